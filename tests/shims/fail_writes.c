/* Preloaded into a program under test: opening for writing a file whose path contains
   $VELUNOR_FAIL_WRITES fails with "No space left on device", as on a full disk; opening one
   whose path contains $VELUNOR_INTERRUPT_WRITES succeeds, and then the process gets SIGINT, as
   from ^C while that file is being written. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <signal.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Returns 1 with errno already set, so each wrapper can return its own failure value before the
   real function is called, and the file is neither created nor truncated. */
static int refused(const char* path, int writing) {
  const char* pattern = getenv("VELUNOR_FAIL_WRITES");
  /* strstr finds an empty pattern in every path, so without the check for '\0' a variable set to
     nothing would refuse all writes. */
  if (!writing || pattern == NULL || *pattern == '\0' || path == NULL) return 0;
  if (strstr(path, pattern) == NULL) return 0;
  errno = ENOSPC;
  return 1;
}

/* After a successful open of `path` for writing. */
static void interrupt_if_asked(const char* path, int writing) {
  /* Matches the path as refused() does, but runs once the real open has succeeded, so the file
     already exists when the signal arrives. If the program handles SIGINT and returns, the caller
     still gets its open file. */
  const char* pattern = getenv("VELUNOR_INTERRUPT_WRITES");
  if (!writing || pattern == NULL || *pattern == '\0' || path == NULL) return;
  if (strstr(path, pattern) != NULL) raise(SIGINT);
}

/* O_RDONLY has none of these bits; O_CREAT counts as writing even when combined with read-only
   access. */
static int flags_write(int flags) { return (flags & (O_WRONLY | O_RDWR | O_CREAT)) != 0; }
/* The '+' catches "r+", which writes without containing 'w' or 'a'; "r" and "rb" do not match. */
static int mode_writes(const char* mode) { return mode != NULL && strpbrk(mode, "wa+") != NULL; }

/* Defines a replacement for the C function `name`. RTLD_NEXT looks up the following definition of
   that symbol; calling it by name would re-enter the wrapper. The real function gets `mode` in
   every case and ignores it when the flags create no file. */
#define OPEN_LIKE(name, ...)                                                   \
  int name(const char* path, int flags, ...) {                                 \
    mode_t mode = 0;                                                           \
    if (flags & (O_CREAT | O_TMPFILE)) {                                       \
      va_list args;                                                            \
      va_start(args, flags);                                                   \
      mode = va_arg(args, mode_t);                                             \
      va_end(args);                                                            \
    }                                                                          \
    if (refused(path, flags_write(flags))) return -1;                          \
    int (*real)(const char*, int, ...) = dlsym(RTLD_NEXT, #name);              \
    const int fd = real(path, flags, mode);                                    \
    if (fd >= 0) interrupt_if_asked(path, flags_write(flags));                 \
    return fd;                                                                 \
  }

/* On glibc, programs built for 64-bit file offsets may call open64 instead of open, so both
   symbols are replaced. */
OPEN_LIKE(open)
OPEN_LIKE(open64)

int openat(int dir, const char* path, int flags, ...) {
  mode_t mode = 0;
  if (flags & (O_CREAT | O_TMPFILE)) {
    va_list args;
    va_start(args, flags);
    mode = va_arg(args, mode_t);
    va_end(args);
  }
  /* The pattern is compared with the path as passed. A path relative to `dir` does not match on
     the name of that directory. */
  if (refused(path, flags_write(flags))) return -1;
  int (*real)(int, const char*, int, ...) = dlsym(RTLD_NEXT, "openat");
  const int fd = real(dir, path, flags, mode);
  if (fd >= 0) interrupt_if_asked(path, flags_write(flags));
  return fd;
}

/* Needs its own wrapper because glibc's fopen does not go through the exported open. */
FILE* fopen(const char* path, const char* mode) {
  if (refused(path, mode_writes(mode))) return NULL;
  FILE* (*real)(const char*, const char*) = dlsym(RTLD_NEXT, "fopen");
  FILE* file = real(path, mode);
  /* When the real call fails, no signal is raised and its errno is left for the caller. */
  if (file != NULL) interrupt_if_asked(path, mode_writes(mode));
  return file;
}

FILE* fopen64(const char* path, const char* mode) {
  if (refused(path, mode_writes(mode))) return NULL;
  FILE* (*real)(const char*, const char*) = dlsym(RTLD_NEXT, "fopen64");
  FILE* file = real(path, mode);
  if (file != NULL) interrupt_if_asked(path, mode_writes(mode));
  return file;
}
