#include "io/pose_file.h"

#include <cctype>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <istream>
#include <limits>
#include <locale>
#include <sstream>
#include <string>

#include "io/text_file_writer.h"

namespace velunor {
namespace {

// Far more views than any capture holds; a larger count is a corrupt file, and resizing
// to it would only exhaust memory.
constexpr long long kMaxViewCount = 1000000;

// A token names a PNG when the text after its last '.' (the whole token without a '.')
// is exactly "png".
bool is_png_token(const std::string& token) {
  const std::size_t dot = token.rfind('.');
  const std::string extension = dot == std::string::npos ? token : token.substr(dot + 1);
  return extension == "png";
}

// A token that names an image file but is not a marker: another extension, or png in
// another case (IMG_0001.PNG). Users are told about it when views go missing.
bool looks_like_image_name(const std::string& token) {
  const std::size_t dot = token.rfind('.');
  if (dot == std::string::npos) return false;
  std::string extension = token.substr(dot + 1);
  for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (const char* known : {"png", "jpg", "jpeg", "tif", "tiff", "bmp", "exr", "webp"})
    if (extension == known) return true;
  return false;
}

// Reads whole lines from the current position until one holds a PNG token. Returns false
// at the end of the stream. The first skipped line that names an image in another way is
// kept in `near_miss` (when empty).
bool skip_to_marker_line(std::istream& in, std::string& near_miss) {
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    std::istringstream tokens(line);
    std::string token;
    bool image_like = false;
    while (tokens >> token) {
      if (is_png_token(token)) return true;
      image_like = image_like || looks_like_image_name(token);
    }
    if (image_like && near_miss.empty()) near_miss = line;
  }
  return false;
}

// A line quoted in a message: without a carriage return, cut short when long.
std::string quoted_line(std::string line) {
  if (!line.empty() && line.back() == '\r') line.pop_back();
  if (line.size() > 60) line = line.substr(0, 60) + "...";
  return "\"" + line + "\"";
}

void set_problem(std::string* problem, const std::string& text) {
  if (problem) *problem = text;
}

}  // namespace

void read_pose_stream(std::istream& in, Poses& poses, const PoseFileLayout& layout,
                      std::string* problem, int* extra_views) {
  if (problem) problem->clear();
  long long count = 0;
  if (!(in >> count)) {
    poses.clear();
    set_problem(problem, "view count is missing or not a number; no views read");
    return;
  }
  if (count < 0) {
    poses.clear();
    set_problem(problem, "view count " + std::to_string(count) + " is negative; no views read");
    return;
  }
  if (count > kMaxViewCount) {
    poses.clear();
    set_problem(problem,
                "view count " + std::to_string(count) + " is implausibly large; no views read");
    return;
  }

  const int n = static_cast<int>(count);
  const int n_numbers = layout.full_matrix ? 16 : 12;
  poses.assign(n, Eigen::Matrix4d::Zero());
  int complete = 0;         // views whose numbers all read
  bool non_number = false;  // a read failed before the end of the stream
  bool marker_missing = false;
  std::string near_miss;
  for (int i = 0; i < n; ++i) {
    // Once the stream has failed, every later read fails too and the views are padded.
    if (!in.fail() && !skip_to_marker_line(in, near_miss)) marker_missing = true;
    double m[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    int read = 0;
    for (; read < n_numbers; ++read) {
      double value = 0;
      if (!(in >> value)) break;
      m[read] = value;
    }
    if (read == n_numbers) {
      ++complete;
    } else if (!in.eof() && !non_number && complete == i) {
      non_number = true;
    }
    if (!layout.full_matrix) {
      m[12] = m[13] = m[14] = 0;
      m[15] = 1;
    }
    Eigen::Matrix4d& pose = poses[i];
    for (int k = 0; k < 16; ++k) {
      if (layout.column_major)
        pose(k % 4, k / 4) = m[k];
      else
        pose(k / 4, k % 4) = m[k];
    }
  }
  if (extra_views != nullptr) {
    // Whole views after the declared ones: the count is likely out of date.
    *extra_views = 0;
    std::string ignored;
    while (complete == n && !in.fail() && skip_to_marker_line(in, ignored)) {
      int read = 0;
      for (double value = 0; read < n_numbers && (in >> value); ++read) {
      }
      if (read < n_numbers) break;
      ++*extra_views;
    }
  }
  if (complete < n) {
    std::ostringstream text;
    text << "declares " << n << " views but holds only " << complete;
    if (non_number) text << " (view " << complete << " holds a token that is not a number)";
    if (marker_missing) {
      text << "; a view starts at a line naming a .png file (lower case)";
      if (!near_miss.empty())
        text << ", and " << quoted_line(near_miss)
             << " looks like an image name but does not count";
    }
    text << "; the rest are padded";
    set_problem(problem, text.str());
  }
}

bool read_pose_file(Poses& poses, const std::string& path, const PoseFileLayout& layout,
                    std::string* problem, int* extra_views) {
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec)) {
    set_problem(problem, path + ": is a directory, not a pose file");
    return false;
  }
  std::ifstream in(path);
  if (!in.is_open()) {
    set_problem(problem, path + ": cannot open pose file");
    return false;
  }
  read_pose_stream(in, poses, layout, problem, extra_views);
  if (problem && !problem->empty()) *problem = path + ": " + *problem;
  return true;
}

bool write_pose_file(const Poses& poses, const std::string& path, std::string& error) {
  for (std::size_t i = 0; i < poses.size(); ++i) {
    if (!poses[i].topRows<3>().allFinite()) {
      error = path + ": pose of view " + std::to_string(i) + " is not finite; not written";
      return false;
    }
  }
  return write_text_file(
      path,
      [&](std::ostream& out) {
        out << poses.size() << '\n';
        for (std::size_t i = 0; i < poses.size(); ++i) {
          out << "color" << i << ".png\n";
          for (int r = 0; r < 3; ++r) {
            out << poses[i](r, 0) << ' ' << poses[i](r, 1) << ' ' << poses[i](r, 2) << ' '
                << poses[i](r, 3) << '\n';
          }
        }
      },
      error);
}

}  // namespace velunor
