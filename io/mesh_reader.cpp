#include "io/mesh_reader.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <exception>
#include <filesystem>
#include <string>
#include <string_view>

#include "io/cgal_soup_reader.h"
#include "io/obj_reader.h"
#include "io/off_normalise.h"
#include "io/ply_header.h"
#include "io/ply_reader.h"
#include "io/polygon_soup.h"

namespace velunor {
namespace {

// The bytes of a whole file, mapped read-only (page cache, no copy) where the system
// allows, else read into memory.
class FileBytes {
 public:
  FileBytes() = default;
  FileBytes(const FileBytes&) = delete;
  FileBytes& operator=(const FileBytes&) = delete;
  ~FileBytes() {
    if (map_) munmap(map_, size_);
  }

  // Fails with "cannot open file" or "read error" in `reason`.
  bool load(const std::string& path, std::string& reason) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      reason = "cannot open file";
      return false;
    }
    struct stat info {};
    if (fstat(fd, &info) == 0 && info.st_size > 0) {
      void* map = mmap(nullptr, static_cast<std::size_t>(info.st_size), PROT_READ,
                       MAP_PRIVATE | MAP_POPULATE, fd, 0);
      if (map != MAP_FAILED) {
        map_ = map;
        size_ = static_cast<std::size_t>(info.st_size);
        close(fd);
        return true;
      }
    }
    // Empty files and what cannot be mapped are read.
    char chunk[65536];
    ssize_t got = 0;
    while ((got = read(fd, chunk, sizeof chunk)) > 0)
      copy_.append(chunk, static_cast<std::size_t>(got));
    close(fd);
    if (got < 0) {
      reason = "read error";
      return false;
    }
    return true;
  }

  std::string_view view() const {
    return map_ ? std::string_view(static_cast<const char*>(map_), size_) : std::string_view(copy_);
  }

 private:
  void* map_ = nullptr;
  std::size_t size_ = 0;
  std::string copy_;
};

// The polygon soup of `text` in the format of `extension`.
bool read_soup(std::string_view text, const std::string& extension, std::uintmax_t file_size,
               PolygonSoup& soup, std::string& reason) {
  // Every vertex, face and corner takes at least two bytes of the file.
  const std::size_t max_count = static_cast<std::size_t>(file_size / 2 + 16);
  if (extension == "obj") return read_obj_soup(text, soup, reason);
  if (extension == "off") {
    std::string normalised;
    if (!normalise_off(text, normalised, reason)) return false;
    return read_soup_with_cgal(normalised, CgalFormat::kOff, max_count, soup, reason);
  }
  PlyHeader header;
  if (!read_ply_header(text, file_size, header, reason)) return false;
  if (header.complete && read_ply_body(text, header, soup)) return true;
  // What the body reader does not take, CGAL's reader judges.
  return read_soup_with_cgal(text, CgalFormat::kPly, max_count, soup, reason);
}

}  // namespace

bool read_triangle_mesh(const std::string& path, Eigen::MatrixXd& V, Eigen::MatrixXi& F,
                        std::string& error) {
  const auto fail = [&](const std::string& reason) {
    error = path + ": " + reason;
    return false;
  };

  const std::size_t dot = path.rfind('.');
  const std::string extension = dot == std::string::npos ? std::string() : path.substr(dot + 1);
  if (extension != "obj" && extension != "off" && extension != "ply")
    return fail("unknown mesh format \"" + extension + "\" (obj, off or ply expected)");

  std::error_code ec;
  const std::filesystem::file_status status = std::filesystem::status(path, ec);
  if (!std::filesystem::exists(status)) return fail("no such file");
  if (!std::filesystem::is_regular_file(status)) return fail("not a regular file");
  const std::uintmax_t file_size = std::filesystem::file_size(path, ec);
  if (ec) return fail("cannot read file size");

  std::string reason;
  try {
    FileBytes bytes;
    PolygonSoup soup;
    if (!bytes.load(path, reason) || !read_soup(bytes.view(), extension, file_size, soup, reason) ||
        !soup_to_mesh(soup, V, F, reason))
      return fail(reason);
  } catch (const std::exception& e) {
    return fail(std::string("reading failed: ") + e.what());
  }
  return true;
}

}  // namespace velunor
