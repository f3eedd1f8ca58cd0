/*
 * Parses an OBJ and its MTL files line by line into a TexturedMesh, and looks colours up in such a
 * mesh by face and barycentric coordinates. Vertices, texture coordinates and faces gather in
 * growing lists that become matrices only after the last line, while a page is decoded when its
 * material is first used. The current page index carries over from each usemtl to the faces after
 * it. Statement order in the file therefore matters: mtllib before usemtl, and vertices before the
 * faces that name them.
 */
#include "tools/textured_obj.h"

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <opencv2/imgcodecs.hpp>
#include <sstream>

#include "image/sample_bilinear.h"

namespace velunor {
namespace {

// Returns false so that a caller can set the message and leave in a single return statement.
bool fail_at(std::string& error, const std::string& path, long line, const std::string& problem) {
  error = path + ": line " + std::to_string(line) + ": " + problem;
  return false;
}

// The whole word has to be a number, so "1.5x" fails, and so does "1e999", which strtod turns into
// infinity. On failure `value` may already be overwritten.
bool read_number(std::istringstream& words, double& value) {
  std::string word;
  if (!(words >> word)) return false;
  char* end = nullptr;
  value = std::strtod(word.c_str(), &end);
  return *end == '\0' && std::isfinite(value);
}

// A 1-based (or negative, relative) OBJ index among `count` into 0-based; -1 when invalid.
long resolve_index(const std::string& text, long count) {
  if (text.empty()) return -1;
  char* end = nullptr;
  const long k = std::strtol(text.c_str(), &end, 10);
  // OBJ has no index 0, and strtol also returns 0 when it finds no digits.
  if (*end != '\0' || k == 0) return -1;
  // With 5 entries, 5 and -1 both give 4 and -5 gives 0, while 6 and -6 fall outside and give -1.
  const long index = k > 0 ? k - 1 : count + k;
  return index >= 0 && index < count ? index : -1;
}

// The file `name` as seen from the folder of `from`.
std::string beside(const std::string& from, const std::string& name) {
  const std::filesystem::path p(name);
  if (p.is_absolute()) return name;
  // "run/mesh.obj" and "page.png" give "run/page.png"; when `from` has no folder, the name stays
  // relative to the working directory.
  return (std::filesystem::path(from).parent_path() / p).string();
}

// newmtl -> page path (empty when the material maps no colour).
bool read_mtl(const std::string& path, std::map<std::string, std::string>& materials,
              std::string& error) {
  std::ifstream in(path);
  if (!in) {
    error = path + ": cannot be opened";
    return false;
  }
  std::string line, current;
  long number = 0;
  while (std::getline(in, line)) {
    ++number;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::istringstream words(line);
    std::string key;
    if (!(words >> key) || key[0] == '#') continue;
    if (key == "newmtl") {
      if (!(words >> current)) return fail_at(error, path, number, "newmtl without a name");
      // Makes the entry even if no map_Kd follows, so that usemtl can tell a material without an
      // image from an unknown one.
      materials[current];
    } else if (key == "map_Kd") {
      std::string file, word;
      while (words >> word) file = word;  // options such as -s come before the file name
      if (current.empty()) return fail_at(error, path, number, "map_Kd before any newmtl");
      if (file.empty()) return fail_at(error, path, number, "map_Kd without a file");
      materials[current] = beside(path, file);
    }
  }
  return true;
}

}  // namespace

bool read_textured_obj(const std::string& path, TexturedMesh& mesh, std::string& error) {
  // Drops what an earlier read left. After a failure the matrices are still empty, but face_page
  // and pages may hold what was read up to the broken line.
  mesh = TexturedMesh();
  std::ifstream in(path);
  if (!in) {
    error = path + ": cannot be opened";
    return false;
  }
  std::vector<Eigen::Vector3d> V;
  std::vector<Eigen::Vector2d> UV;
  std::vector<Eigen::Vector3i> F, TF;
  std::map<std::string, std::string> materials;
  std::map<std::string, int> page_of;  // material -> page index, made when first used
  // Faces ahead of the first usemtl keep this -1.
  int page = -1;
  std::string line;
  long number = 0;
  while (std::getline(in, line)) {
    ++number;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::istringstream words(line);
    std::string key;
    if (!(words >> key) || key[0] == '#') continue;
    if (key == "v") {
      Eigen::Vector3d p;
      if (!read_number(words, p.x()) || !read_number(words, p.y()) || !read_number(words, p.z()))
        return fail_at(error, path, number, "a vertex needs three finite numbers");
      V.push_back(p);
    } else if (key == "vt") {
      Eigen::Vector2d t;
      if (!read_number(words, t.x()) || !read_number(words, t.y()))
        return fail_at(error, path, number, "a texture coordinate needs two finite numbers");
      UV.push_back(t);
    } else if (key == "f") {
      std::vector<std::string> corners;
      for (std::string c; words >> c;) corners.push_back(c);
      if (corners.size() != 3)
        return fail_at(error, path, number,
                       "a face has " + std::to_string(corners.size()) + " corners, not 3");
      Eigen::Vector3i f, t;
      for (int k = 0; k < 3; ++k) {
        const std::string& c = corners[static_cast<std::size_t>(k)];
        const std::size_t slash = c.find('/');
        // The count so far is the base for relative indices, so -1 means the latest vertex above
        // this line, and a vertex defined further down cannot be named.
        f(k) = static_cast<int>(resolve_index(c.substr(0, slash), static_cast<long>(V.size())));
        if (f(k) < 0)
          return fail_at(error, path, number,
                         "vertex " + c.substr(0, slash) + " is not among the " +
                             std::to_string(V.size()) + " vertices so far");
        t(k) = -1;
        if (slash == std::string::npos) continue;
        // "3/5/7" and "3/5" both yield "5", while "3//7" yields an empty string and the corner
        // keeps its -1.
        const std::size_t next = c.find('/', slash + 1);
        const std::string vt =
            c.substr(slash + 1, next == std::string::npos ? std::string::npos : next - slash - 1);
        if (vt.empty()) continue;
        t(k) = static_cast<int>(resolve_index(vt, static_cast<long>(UV.size())));
        if (t(k) < 0)
          return fail_at(error, path, number,
                         "texture coordinate " + vt + " is not among the " +
                             std::to_string(UV.size()) + " given so far");
      }
      // Every face adds one entry to each of the three lists, so one face index serves F, TF and
      // face_page alike.
      F.push_back(f);
      TF.push_back(t);
      mesh.face_page.push_back(page);
    } else if (key == "mtllib") {
      std::string name;
      if (!(words >> name)) return fail_at(error, path, number, "mtllib without a file");
      // Materials of several mtllib statements add up in the one map.
      if (!read_mtl(beside(path, name), materials, error)) return false;
    } else if (key == "usemtl") {
      std::string name;
      if (!(words >> name)) return fail_at(error, path, number, "usemtl without a name");
      const auto material = materials.find(name);
      if (material == materials.end())
        return fail_at(error, path, number, "material " + name + " is in no mtllib read before");
      if (material->second.empty()) {
        page = -1;
        continue;
      }
      // The key is the material's name: returning to a material reuses its page, while two
      // materials that map the same image each load their own copy.
      const auto known = page_of.find(name);
      if (known != page_of.end()) {
        page = known->second;
        continue;
      }
      const cv::Mat image = cv::imread(material->second, cv::IMREAD_COLOR);
      if (image.empty()) {
        error = material->second + ": cannot be read as an image (material " + name + ", " + path +
                " line " + std::to_string(number) + ")";
        return false;
      }
      cv::Mat as_float;
      image.convertTo(as_float, CV_32FC3, 1.0 / 255.0);
      // Taken before the push, so it is the slot the new page gets in both pages and page_paths.
      page = static_cast<int>(mesh.pages.size());
      page_of[name] = page;
      mesh.pages.push_back(as_float);
      mesh.page_paths.push_back(material->second);
    }
  }
  if (F.empty()) {
    error = path + ": no faces";
    return false;
  }
  mesh.V.resize(static_cast<Eigen::Index>(V.size()), 3);
  for (std::size_t i = 0; i < V.size(); ++i) mesh.V.row(static_cast<Eigen::Index>(i)) = V[i];
  mesh.UV.resize(static_cast<Eigen::Index>(UV.size()), 2);
  for (std::size_t i = 0; i < UV.size(); ++i) mesh.UV.row(static_cast<Eigen::Index>(i)) = UV[i];
  mesh.F.resize(static_cast<Eigen::Index>(F.size()), 3);
  mesh.TF.resize(static_cast<Eigen::Index>(F.size()), 3);
  for (std::size_t i = 0; i < F.size(); ++i) {
    mesh.F.row(static_cast<Eigen::Index>(i)) = F[i];
    mesh.TF.row(static_cast<Eigen::Index>(i)) = TF[i];
  }
  return true;
}

bool sample_texture(const TexturedMesh& mesh, Eigen::Index f, const Eigen::Vector3d& b,
                    Eigen::Vector3d& rgb) {
  const int page = mesh.face_page[static_cast<std::size_t>(f)];
  // Has to come before the lookups below, where -1 would index outside pages or UV. `rgb` is left
  // as it was.
  if (page < 0 || (mesh.TF.row(f).array() < 0).any()) return false;
  Eigen::Vector2d uv = Eigen::Vector2d::Zero();
  for (int k = 0; k < 3; ++k) uv += b(k) * mesh.UV.row(mesh.TF(f, k)).transpose();
  // With 4 columns, u = 0.125 lands at x = 0, the centre of the first column; v = 1 lands at y =
  // -0.5, the upper edge of the first row.
  const cv::Mat& image = mesh.pages[static_cast<std::size_t>(page)];
  // Pixel centres at integers, rows from the top: the inverse of the texel-centre rule.
  const Eigen::Vector3d bgr =
      sample_bilinear(image, uv.x() * image.cols - 0.5, (1.0 - uv.y()) * image.rows - 0.5);
  // OpenCV's channel order is blue first; callers get red first.
  rgb = Eigen::Vector3d(bgr(2), bgr(1), bgr(0));
  return true;
}

}  // namespace velunor
