#include "io/mesh_reader.h"

#include <cstdio>
#include <exception>
#include <filesystem>
#include <memory>
#include <string>

#include "io/cgal_soup_reader.h"
#include "io/obj_reader.h"
#include "io/off_normalise.h"
#include "io/ply_header.h"
#include "io/ply_reader.h"
#include "io/polygon_soup.h"

namespace velunor {
namespace {

// Reads the whole of `path` into `bytes` in one go (sized by `size_hint`, growing if the
// file grew meanwhile).
bool read_file(const std::string& path, std::uintmax_t size_hint, std::string& bytes,
               std::string& reason) {
  const std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"),
                                                             &std::fclose);
  if (!file) {
    reason = "cannot open file";
    return false;
  }
  bytes.resize(static_cast<std::size_t>(size_hint));
  std::size_t used = std::fread(bytes.data(), 1, bytes.size(), file.get());
  while (used == bytes.size()) {
    bytes.resize(used + 65536);
    const std::size_t got = std::fread(bytes.data() + used, 1, 65536, file.get());
    used += got;
    if (got == 0) break;
  }
  if (std::ferror(file.get())) {
    reason = "read error";
    return false;
  }
  bytes.resize(used);
  return true;
}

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
    std::string bytes;
    PolygonSoup soup;
    if (!read_file(path, file_size, bytes, reason) ||
        !read_soup(bytes, extension, file_size, soup, reason) ||
        !soup_to_mesh(soup, V, F, reason))
      return fail(reason);
  } catch (const std::exception& e) {
    return fail(std::string("reading failed: ") + e.what());
  }
  return true;
}

}  // namespace velunor
