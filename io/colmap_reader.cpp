/*
 * Finds out which form of COLMAP model a folder holds and passes its opened files to the matching
 * parser. read_colmap_model prefers the text pair, falls back to the binary pair, and otherwise
 * reports what is wanting. read_pair opens the chosen pair and the optional points file, then
 * calls the parser it was given, which fills the model or the error.
 */
#include "io/colmap_reader.h"

#include <filesystem>
#include <fstream>

namespace velunor {
namespace {

namespace fs = std::filesystem;

enum class Presence { absent, regular, other };

Presence presence(const fs::path& path) {
  std::error_code ec;
  const fs::file_status status = fs::status(path, ec);
  // A path whose status cannot be queried counts as absent. Links are followed, so a link to a
  // regular file is regular.
  if (ec || !fs::exists(status)) return Presence::absent;
  return fs::is_regular_file(status) ? Presence::regular : Presence::other;
}

// Reads the pair `cameras` and `images` of `folder` with `read`, and `points` beside them when
// it is there; the pair are known to be regular files.
template <typename Reader>
bool read_pair(const fs::path& folder, const char* const* names, Reader read, ColmapModel& model,
               std::string& error) {
  std::ifstream camera_file(folder / names[0], std::ios::binary);
  std::ifstream image_file(folder / names[1], std::ios::binary);
  std::ifstream point_file;
  const Presence points = presence(folder / names[2]);
  if (points == Presence::other) {
    error = (folder / names[2]).string() + ": not a regular file";
    return false;
  }
  if (points == Presence::regular) point_file.open(folder / names[2], std::ios::binary);
  // A null entry stands for an absent points file, which is allowed and so is not reported here.
  for (const auto& [file, name] :
       {std::pair{&camera_file, names[0]},
        {&image_file, names[1]},
        {points == Presence::regular ? &point_file : nullptr, names[2]}}) {
    if (file != nullptr && !file->is_open()) {
      error = (folder / name).string() + ": cannot be opened";
      return false;
    }
  }
  return read(camera_file, image_file, points == Presence::regular ? &point_file : nullptr,
              folder.string(), model, error);
}

}  // namespace

// The pointer leads into `cameras` and holds only until that vector is changed.
const Camera* ColmapModel::camera(int id) const {
  for (const Camera& c : cameras)
    if (c.id == id) return &c;
  return nullptr;
}

bool read_colmap_model(const std::string& dir, ColmapModel& model, std::string& error) {
  const fs::path folder(dir);
  if (presence(folder) == Presence::absent) {
    error = dir + ": no such folder";
    return false;
  }
  const char* const text[] = {"cameras.txt", "images.txt", "points3D.txt"};
  const char* const binary[] = {"cameras.bin", "images.bin", "points3D.bin"};
  const auto both = [&](const char* const* names) {
    return presence(folder / names[0]) == Presence::regular &&
           presence(folder / names[1]) == Presence::regular;
  };
  if (both(text)) return read_pair(folder, text, read_colmap_text, model, error);
  if (both(binary)) return read_pair(folder, binary, read_colmap_binary, model, error);
  // Neither pair is whole: name the first file of the pair begun that is wanting.
  for (const char* const* names : {text, binary}) {
    const Presence first = presence(folder / names[0]), second = presence(folder / names[1]);
    // Text is looked at first, so a folder with only images.txt and cameras.bin is told that
    // cameras.txt is missing.
    if (first == Presence::absent && second == Presence::absent) continue;
    // With cameras.txt a regular file and images.txt absent, this picks images.txt and `p` is
    // absent, giving "images.txt: missing".
    const char* wanting = first != Presence::regular ? names[0] : names[1];
    const Presence p = first != Presence::regular ? first : second;
    error = (folder / wanting).string() + (p == Presence::absent ? ": missing" : ": not a regular file");
    return false;
  }
  error = dir + ": holds no COLMAP model (cameras.txt and images.txt, or cameras.bin and images.bin)";
  return false;
}

}  // namespace velunor
