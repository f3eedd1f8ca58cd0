/*
 * Stores how a synthetic scene's project world relates to the generator's frame as a short text
 * file of "key value" lines, and reads it back. The writer and the reader share the key names and
 * the exact first line, so a key renamed on one side must be renamed on the other: the reader
 * skips keys it does not know without reporting them.
 */
#include "tools/colmap_scene_info.h"

#include <cmath>
#include <fstream>
#include <sstream>

#include "io/text_file_writer.h"

namespace velunor {

bool write_colmap_scene_info(const std::string& path, const ColmapSceneInfo& info,
                             std::string& error) {
  return write_text_file(
      path,
      [&](std::ostream& out) {
        out << "format colmap\n"
            << "units_scale " << info.units_scale << '\n'
            << "offset " << info.offset.x() << ' ' << info.offset.y() << ' ' << info.offset.z()
            << '\n'
            << "object_size " << info.object_size << '\n'
            << "model " << info.model << '\n'
            << "images " << info.images << '\n'
            << "mesh " << info.mesh << '\n';
      },
      error);
}

bool read_colmap_scene_info(const std::string& path, ColmapSceneInfo& info, std::string& error) {
  std::ifstream in(path);
  if (!in) {
    error = path + ": cannot be opened";
    return false;
  }
  std::string line;
  if (!std::getline(in, line) || line != "format colmap") {
    error = path + ": does not start with \"format colmap\"";
    return false;
  }
  // The reset comes after the first line is accepted, so a file of another kind leaves the
  // caller's `info` alone. A key absent from the file then keeps its default.
  info = ColmapSceneInfo();
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string key;
    // A blank line yields no key and is passed over.
    if (!(words >> key)) continue;
    bool ok = true;
    if (key == "units_scale")
      ok = static_cast<bool>(words >> info.units_scale) && info.units_scale > 0.0 &&
           std::isfinite(info.units_scale);
    else if (key == "offset")
      ok = static_cast<bool>(words >> info.offset.x() >> info.offset.y() >> info.offset.z()) &&
           info.offset.allFinite();
    else if (key == "object_size")
      ok = static_cast<bool>(words >> info.object_size) && info.object_size > 0.0;
    else if (key == "model")
      ok = static_cast<bool>(words >> info.model);
    else if (key == "images")
      ok = static_cast<bool>(words >> info.images);
    else if (key == "mesh")
      ok = static_cast<bool>(words >> info.mesh);
    // A NaN scale or size also ends here, since it fails the test against zero.
    if (!ok) {
      error = path + ": bad value of " + key;
      return false;
    }
  }
  return true;
}

}  // namespace velunor
