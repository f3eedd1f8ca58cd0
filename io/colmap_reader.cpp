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
  if (ec || !fs::exists(status)) return Presence::absent;
  return fs::is_regular_file(status) ? Presence::regular : Presence::other;
}

// Reads the pair `cameras` and `images` of `folder` with `read`; the files are known to be
// regular files.
template <typename Reader>
bool read_pair(const fs::path& folder, const char* cameras, const char* images, Reader read,
               ColmapModel& model, std::string& error) {
  std::ifstream camera_file(folder / cameras, std::ios::binary);
  std::ifstream image_file(folder / images, std::ios::binary);
  for (const auto& [file, name] : {std::pair{&camera_file, cameras}, {&image_file, images}}) {
    if (!file->is_open()) {
      error = (folder / name).string() + ": cannot be opened";
      return false;
    }
  }
  return read(camera_file, image_file, folder.string(), model, error);
}

}  // namespace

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
  const char* const text[] = {"cameras.txt", "images.txt"};
  const char* const binary[] = {"cameras.bin", "images.bin"};
  const auto both = [&](const char* const* names) {
    return presence(folder / names[0]) == Presence::regular &&
           presence(folder / names[1]) == Presence::regular;
  };
  if (both(text)) return read_pair(folder, text[0], text[1], read_colmap_text, model, error);
  if (both(binary)) return read_pair(folder, binary[0], binary[1], read_colmap_binary, model, error);
  // Neither pair is whole: name the first file of the pair begun that is wanting.
  for (const char* const* names : {text, binary}) {
    const Presence first = presence(folder / names[0]), second = presence(folder / names[1]);
    if (first == Presence::absent && second == Presence::absent) continue;
    const char* wanting = first != Presence::regular ? names[0] : names[1];
    const Presence p = first != Presence::regular ? first : second;
    error = (folder / wanting).string() + (p == Presence::absent ? ": missing" : ": not a regular file");
    return false;
  }
  error = dir + ": holds no COLMAP model (cameras.txt and images.txt, or cameras.bin and images.bin)";
  return false;
}

}  // namespace velunor
