#include "io/mesh_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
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

// The bytes of a whole file, read into memory. (A mapping would save the copy, but a file
// cut short by another process while it is read would end the program with SIGBUS.)
class FileBytes {
 public:
  // Fails with "cannot open file" or "read error" in `reason`. A file that shrinks while it
  // is read gives what it held, which the format's reader finds cut short.
  bool load(const std::string& path, std::string& reason) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      reason = "cannot open file";
      return false;
    }
    struct stat info {};
    std::size_t size = 0;
    if (fstat(fd, &info) == 0 && info.st_size > 0) size = static_cast<std::size_t>(info.st_size);
    // Straight into place; a file that grows meanwhile is read to its end.
    bytes_.resize(size + 1);
    std::size_t at = 0;
    ssize_t got = 0;
    for (;;) {
      if (at == bytes_.size()) bytes_.resize(2 * at);
      got = read(fd, bytes_.data() + at, bytes_.size() - at);
      if (got > 0) at += static_cast<std::size_t>(got);
      else if (!(got < 0 && errno == EINTR)) break;
    }
    bytes_.resize(at);
    close(fd);
    if (got < 0) {
      reason = "read error";
      return false;
    }
    return true;
  }

  std::string_view view() const { return bytes_; }

 private:
  std::string bytes_;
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
  if (header.complete) {
    std::string verdict;
    if (read_ply_body(text, header, soup, verdict)) return true;
    if (!verdict.empty()) {
      reason = verdict;
      return false;
    }
  }
  // What the body reader does not take, CGAL's reader judges.
  return read_soup_with_cgal(text, CgalFormat::kPly, max_count, soup, reason);
}

}  // namespace

std::string mesh_file_problem(const std::string& path) {
  const std::size_t dot = path.rfind('.');
  const std::string extension = dot == std::string::npos ? std::string() : path.substr(dot + 1);
  if (extension != "obj" && extension != "off" && extension != "ply")
    return "unknown mesh format \"" + extension + "\" (obj, off or ply expected)";
  std::error_code ec;
  const std::filesystem::file_status status = std::filesystem::status(path, ec);
  if (!std::filesystem::exists(status)) return "no such file";
  if (!std::filesystem::is_regular_file(status)) return "not a regular file";
  return "";
}

bool read_triangle_mesh(const std::string& path, Eigen::MatrixXd& V, Eigen::MatrixXi& F,
                        std::string& error) {
  const auto fail = [&](const std::string& reason) {
    error = path + ": " + reason;
    return false;
  };

  const std::string problem = mesh_file_problem(path);
  if (!problem.empty()) return fail(problem);
  const std::size_t dot = path.rfind('.');
  const std::string extension = path.substr(dot + 1);
  std::error_code ec;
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
