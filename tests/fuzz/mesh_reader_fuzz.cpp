// libFuzzer target: the mesh reader. The first byte picks the format by its value modulo
// three ('0' obj, '1' off, '2' ply); the rest is written to a scratch file of that
// extension, because the reader takes a path.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "io/mesh_reader.h"

namespace {

// One scratch folder per process, removed at exit.
struct ScratchFolder {
  std::filesystem::path path = std::filesystem::temp_directory_path() /
                               ("velunor-mesh-fuzz-" + std::to_string(getpid()));
  ScratchFolder() { std::filesystem::create_directories(path); }
  ~ScratchFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const ScratchFolder folder;
  if (size == 0) return 0;
  static const char* const kExtensions[] = {"obj", "off", "ply"};
  const std::string path = (folder.path / (std::string("mesh.") + kExtensions[data[0] % 3])).string();
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data + 1), static_cast<std::streamsize>(size - 1));
    if (!out) std::abort();
  }
  Eigen::MatrixXd V;
  Eigen::MatrixXi F;
  std::string error;
  if (velunor::read_triangle_mesh(path, V, F, error)) {
    // What the reader promises of a mesh it accepts.
    if (V.cols() != 3 || F.cols() != 3 || V.rows() == 0 || F.rows() == 0) std::abort();
    if (!V.allFinite()) std::abort();
    if (F.minCoeff() < 0 || F.maxCoeff() >= V.rows()) std::abort();
  } else {
    // A failure names the file and a reason.
    if (error.rfind(path + ": ", 0) != 0 || error.size() <= path.size() + 2) std::abort();
  }
  return 0;
}
