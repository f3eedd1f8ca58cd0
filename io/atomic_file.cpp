#include "io/atomic_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <cstring>
#include <filesystem>

#include "io/text_file_writer.h"

namespace velunor {
namespace {

// fsync of the file at `path`; false with errno set when it cannot be done.
bool sync_file(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = ::fsync(fd) == 0;
  const int saved = errno;
  ::close(fd);
  errno = saved;
  return ok;
}

}  // namespace

bool replace_text_file(const std::string& path, const std::function<void(std::ostream&)>& write,
                       std::string& error) {
  namespace fs = std::filesystem;
  const fs::path target(path);
  if (target.filename().empty()) {
    error = path + ": names a folder, not a file";
    return false;
  }
  // Beside the target, so that the rename stays on one file system; hidden, and made here
  // (O_EXCL) with the permissions a new file gets, as the target would have.
  const std::string temporary =
      (target.parent_path() /
       ("." + target.filename().string() + ".velunor-" + std::to_string(::getpid())))
          .string();
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) {
    error = path + ": cannot create a file beside it: " + std::strerror(errno);
    return false;
  }
  ::close(fd);
  std::string write_error;
  bool ok = write_text_file(temporary, write, write_error);
  if (!ok) {
    error = path + ": " + write_error.substr(write_error.find(": ") + 2);
  } else if (!sync_file(temporary)) {
    error = path + ": cannot flush to disk: " + std::strerror(errno);
    ok = false;
  } else if (std::rename(temporary.c_str(), path.c_str()) != 0) {
    error = path + ": cannot replace: " + std::strerror(errno);
    ok = false;
  }
  if (!ok) std::remove(temporary.c_str());
  return ok;
}

}  // namespace velunor
