#include "app/output_folder.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace velunor {
namespace fs = std::filesystem;

namespace {

std::string reason(int error_number) { return std::strerror(error_number); }

// Opens `dir` and takes its lock without waiting; -1 (errno set) when it cannot.
int lock_folder(const fs::path& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return -1;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int e = errno;
    ::close(fd);
    errno = e;
    return -1;
  }
  return fd;
}

// fsync of a file or folder; false when it cannot be opened or flushed.
bool sync_path(const fs::path& path, bool folder) {
  const int fd = ::open(path.c_str(), (folder ? O_RDONLY | O_DIRECTORY : O_RDONLY) | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = ::fsync(fd) == 0;
  ::close(fd);
  return ok;
}

// Every file and folder below `dir`, then `dir` itself, flushed to disk.
bool sync_tree(const fs::path& dir, std::string& error) {
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    const bool folder = it->is_directory(ec);
    if (!sync_path(it->path(), folder)) {
      error = "cannot flush " + it->path().string() + " to disk: " + reason(errno);
      return false;
    }
  }
  if (ec || !sync_path(dir, true)) {
    error = "cannot flush " + dir.string() + " to disk: " + (ec ? ec.message() : reason(errno));
    return false;
  }
  return true;
}

// textured_mesh_<K>.png: a page of the texture atlas, as many as a run needs.
bool is_atlas_page(const std::string& name) {
  const std::string head = "textured_mesh_", tail = ".png";
  if (name.size() <= head.size() + tail.size() || name.compare(0, head.size(), head) != 0 ||
      name.compare(name.size() - tail.size(), tail.size(), tail) != 0)
    return false;
  const std::string number = name.substr(head.size(), name.size() - head.size() - tail.size());
  return std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// An entry of out_dir that a run does not write, or empty.
std::string foreign_entry(const fs::path& out_dir) {
  std::error_code ec;
  const std::vector<std::string>& names = output_names();
  for (auto it = fs::directory_iterator(out_dir, ec); !ec && it != fs::end(it); it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (std::find(names.begin(), names.end(), name) == names.end() && !is_atlas_page(name))
      return name;
  }
  return "";
}

}  // namespace

const std::vector<std::string>& output_names() {
  static const std::vector<std::string> names = {
      "colored_mesh.ply", "refined_poses.txt", "exposure_gains.txt", "report.json",
      "preview.png",      "colmap",            "overlay",
      "textured_mesh.obj", "textured_mesh.mtl"};
  return names;
}

fs::path staging_folder_for(const fs::path& out_dir) {
  fs::path dir = out_dir.lexically_normal();
  if (dir.filename().empty()) dir = dir.parent_path();  // "out/" names "out"
  const std::string name = dir.filename().string();
  return dir.parent_path() / ("." + (name.empty() || name == "." ? std::string("out") : name) +
                              ".velunor-incomplete");
}

OutputFolder::~OutputFolder() { abandon(); }

bool OutputFolder::claim(const fs::path& out_dir, std::string& error) {
  out_dir_ = out_dir;
  std::error_code ec;
  const fs::file_status status = fs::status(out_dir, ec);
  if (fs::exists(status)) {
    if (!fs::is_directory(status)) {
      error = "cannot create output folder " + out_dir.string() + ": not a folder";
      return false;
    }
    const std::string foreign = foreign_entry(out_dir);
    if (!foreign.empty()) {
      error = "output folder " + out_dir.string() + " holds '" + foreign +
              "', which is not a file this program writes: a run replaces the whole folder, "
              "so give it a folder of its own (a new or empty one)";
      return false;
    }
  }
  staging_ = staging_folder_for(out_dir);
  ec.clear();
  if (!staging_.parent_path().empty()) fs::create_directories(staging_.parent_path(), ec);
  if (ec) {
    error = "cannot create output folder " + out_dir.string() + ": " + ec.message();
    return false;
  }
  // The staging folder's lock is the run's claim. It is made under a name of this process's,
  // locked, and only then given the staging name, so that no other run ever sees it unlocked;
  // a staging folder whose lock can be taken was left by a run that ended before putting it
  // in place.
  fs::path mine = staging_;
  mine += "." + std::to_string(::getpid());
  for (int attempt = 0; attempt < 2 && lock_fd_ < 0; ++attempt) {
    fs::remove_all(mine, ec);
    int fd = -1;
    if (::mkdir(mine.c_str(), 0777) != 0 || (fd = lock_folder(mine)) < 0) {
      error = "cannot create output folder " + out_dir.string() + ": cannot make " +
              mine.string() + ": " + reason(errno);
      fs::remove(mine, ec);
      return false;
    }
    int moved = ::renameat2(AT_FDCWD, mine.c_str(), AT_FDCWD, staging_.c_str(), RENAME_NOREPLACE);
    if (moved != 0 && (errno == EINVAL || errno == ENOSYS)) {
      // A file system without the no-replace rename: a plain one where nothing stands.
      errno = EEXIST;
      if (!fs::exists(staging_, ec)) moved = ::rename(mine.c_str(), staging_.c_str());
    }
    if (moved == 0) {
      lock_fd_ = fd;
      break;
    }
    const int e = errno;
    ::close(fd);
    fs::remove(mine, ec);
    if (e != EEXIST) {
      error = "cannot create output folder " + out_dir.string() + ": cannot make " +
              staging_.string() + ": " + reason(e);
      return false;
    }
    const int held = lock_folder(staging_);
    if (held < 0 && errno == EWOULDBLOCK) {
      error = "another run is writing to " + out_dir.string() + " (it holds " + staging_.string() +
              "); wait for it to end or choose another out_dir";
      return false;
    }
    if (held >= 0) ::close(held);
    fs::remove_all(staging_, ec);
    if (ec) {
      error = "cannot remove " + staging_.string() + ", left by an earlier run: " + ec.message();
      return false;
    }
  }
  if (lock_fd_ < 0) {
    error = "cannot create output folder " + out_dir.string();
    return false;
  }
  claimed_ = true;
  return true;
}

bool OutputFolder::commit(std::string& error) {
  if (!claimed_) {
    error = "no output folder was claimed";
    return false;
  }
  if (!sync_tree(staging_, error)) return false;
  std::error_code ec;
  const bool had_outputs = fs::is_directory(out_dir_, ec);
  // While the previous outputs are moved out they keep a lock, so that a run starting then
  // does not take them for an abandoned staging folder.
  const int old_fd = had_outputs ? lock_folder(out_dir_) : -1;
  bool swapped = false;
  if (had_outputs) {
    // One step: the new folder takes out_dir's place and the old one the staging name.
    swapped = ::renameat2(AT_FDCWD, staging_.c_str(), AT_FDCWD, out_dir_.c_str(),
                          RENAME_EXCHANGE) == 0;
    if (!swapped && errno != EINVAL && errno != ENOSYS && errno != EXDEV) {
      error = "cannot put the outputs in place of " + out_dir_.string() + ": " + reason(errno);
      if (old_fd >= 0) ::close(old_fd);
      return false;
    }
  }
  if (!swapped) {
    // A file system without exchange: the old folder aside first, then the new one in.
    fs::path aside = staging_;
    aside += ".old";
    if (had_outputs && ::rename(out_dir_.c_str(), aside.c_str()) != 0) {
      error = "cannot move the previous outputs of " + out_dir_.string() + " aside: " + reason(errno);
      if (old_fd >= 0) ::close(old_fd);
      return false;
    }
    if (::rename(staging_.c_str(), out_dir_.c_str()) != 0) {
      error = "cannot put the outputs in place of " + out_dir_.string() + ": " + reason(errno);
      if (had_outputs) ::rename(aside.c_str(), out_dir_.c_str());
      if (old_fd >= 0) ::close(old_fd);
      return false;
    }
    if (had_outputs) fs::remove_all(aside, ec);
  } else {
    fs::remove_all(staging_, ec);
  }
  if (old_fd >= 0) ::close(old_fd);
  sync_path(out_dir_.parent_path().empty() ? fs::path(".") : out_dir_.parent_path(), true);
  ::close(lock_fd_);
  lock_fd_ = -1;
  claimed_ = false;
  return true;
}

void OutputFolder::abandon() {
  if (claimed_) {
    std::error_code ec;
    fs::remove_all(staging_, ec);
    claimed_ = false;
  }
  if (lock_fd_ >= 0) ::close(lock_fd_);
  lock_fd_ = -1;
}

}  // namespace velunor
