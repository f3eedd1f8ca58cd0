#include "io/run_config.h"

#include <fstream>
#include <istream>
#include <string>

namespace velunor {
namespace {

// Formatted extraction into a scratch value; `field` changes only when it succeeds, so an
// out-of-range integer (which the stream clamps) keeps the default. The end of the text is a
// short file and no problem; text that does not read as the field's kind is described in
// `problem`.
template <typename T>
bool extract(std::istream& in, T& field, int position, const char* name, const char* kind,
             std::string* problem) {
  in >> std::ws;
  if (in.peek() == std::char_traits<char>::eof()) return false;
  const std::streampos start = in.tellg();
  T value{};
  if (!(in >> value)) {
    if (problem) {
      // The failed extraction may have consumed the text (an integer out of range); go back
      // to quote it whole.
      in.clear();
      if (start != std::streampos(-1)) in.seekg(start);
      std::string token;
      in >> token;
      if (token.size() > 40) token = token.substr(0, 40) + "...";
      *problem = "field " + std::to_string(position) + " (" + name + ") \"" + token +
                 "\" is not " + kind + "; it and the later fields keep their defaults";
    }
    return false;
  }
  field = value;
  return true;
}

}  // namespace

int read_run_config(std::istream& in, RunConfig& config, std::string* problem) {
  if (problem) problem->clear();
  int read = 0;
  // Counts each field as it reads, so the chain below stays one expression.
  const auto counted = [&read](bool ok) {
    read += ok ? 1 : 0;
    return ok;
  };
  const char* integer = "a 32-bit integer";
  const char* number = "a number";
  counted(extract(in, config.meshfile, 1, "meshfile", "a path", problem)) &&
      counted(extract(in, config.posefile, 2, "posefile", "a path", problem)) &&
      counted(extract(in, config.out_dir, 3, "out_dir", "a path", problem)) &&
      counted(extract(in, config.iter_max, 4, "iter_max", integer, problem)) &&
      counted(extract(in, config.iter_max_T, 5, "iter_max_T", integer, problem)) &&
      counted(extract(in, config.intrinsic_params.fx, 6, "fx", number, problem)) &&
      counted(extract(in, config.intrinsic_params.fy, 7, "fy", number, problem)) &&
      counted(extract(in, config.intrinsic_params.cx, 8, "cx", number, problem)) &&
      counted(extract(in, config.intrinsic_params.cy, 9, "cy", number, problem));
  // A field cannot be empty between blanks: a pair of quotes is how the file says "nowhere".
  if (read >= 3 && (config.out_dir == "\"\"" || config.out_dir == "''")) config.out_dir.clear();
  return read;
}

bool read_run_config_file(const std::string& path, RunConfig& config, std::string* problem,
                          int* fields_read) {
  if (problem) problem->clear();
  if (fields_read) *fields_read = 0;
  std::ifstream in(path);
  if (!in.is_open()) return false;
  const int read = read_run_config(in, config, problem);
  if (fields_read) *fields_read = read;
  if (problem && !problem->empty()) *problem = path + ": " + *problem;
  return true;
}

}  // namespace velunor
