#include "io/off_normalise.h"

#include <cmath>
#include <istream>
#include <limits>
#include <locale>
#include <sstream>
#include <string>
#include <vector>

namespace velunor {
namespace {

// The tokens of one line after its comment ('#' to the end) is cut off.
struct Line {
  std::size_t number = 0;
  std::vector<std::string> tokens;
};

// Reads the next line that holds a token; false at the end of the text.
bool next_line(std::istream& in, std::size_t& line_number, Line& line) {
  std::string text;
  while (std::getline(in, text)) {
    ++line_number;
    const std::size_t hash = text.find('#');
    if (hash != std::string::npos) text.resize(hash);
    std::istringstream words(text);
    line.number = line_number;
    line.tokens.clear();
    std::string token;
    while (words >> token) line.tokens.push_back(token);
    if (!line.tokens.empty()) return true;
  }
  return false;
}

// A whole token as a non-negative decimal integer that fits in `long long`.
bool parse_count(const std::string& text, long long& value) {
  if (text.empty() || text[0] == '-' || text[0] == '+') return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  std::istringstream in(text);
  in >> value;
  return !in.fail() && in.peek() == std::char_traits<char>::eof();
}

// A whole token as a finite number.
bool parse_coordinate(const std::string& text) {
  std::istringstream in(text);
  in.imbue(std::locale::classic());
  double value = 0;
  in >> value;
  return !in.fail() && in.peek() == std::char_traits<char>::eof() && std::isfinite(value);
}

std::string at_line(std::size_t number) { return "line " + std::to_string(number) + ": "; }

}  // namespace

bool normalise_off(std::istream& in, std::string& out, std::string& error) {
  std::size_t line_number = 0;
  Line line;
  std::size_t next = 0;  // first token of `line` not yet used
  // The header's tokens may share lines in any way; the vertex lines start after them.
  const auto next_token = [&](std::string& token) {
    if (next == line.tokens.size()) {
      if (!next_line(in, line_number, line)) return false;
      next = 0;
    }
    token = line.tokens[next++];
    return true;
  };

  std::string keyword;
  if (!next_token(keyword)) {
    error = "empty OFF file";
    return false;
  }
  std::string kind = keyword;
  if (kind.rfind("ST", 0) == 0) kind = kind.substr(2);
  if (kind != "OFF" && kind != "COFF" && kind != "NOFF" && kind != "CNOFF") {
    if (kind.find("OFF") != std::string::npos)
      error = at_line(line.number) + "OFF variant \"" + keyword + "\" not supported";
    else
      error = at_line(line.number) + "not an OFF file (header \"" + keyword + "\")";
    return false;
  }
  long long counts[3] = {0, 0, 0};
  const char* const kCountNames[3] = {"vertex count", "face count", "edge count"};
  for (int k = 0; k < 3; ++k) {
    std::string token;
    if (!next_token(token)) {
      error = std::string("header ends before its ") + kCountNames[k];
      return false;
    }
    if (k == 0 && token == "BINARY") {
      error = at_line(line.number) + "binary OFF not supported";
      return false;
    }
    if (!parse_count(token, counts[k])) {
      error = at_line(line.number) + "bad " + kCountNames[k] + " \"" + token + "\"";
      return false;
    }
  }
  // CGAL reads the counts as int.
  if (counts[0] > std::numeric_limits<int>::max() || counts[1] > std::numeric_limits<int>::max()) {
    error = "vertex or face count beyond 2147483647";
    return false;
  }
  const long long n_vertices = counts[0];
  const long long n_faces = counts[1];

  std::ostringstream text;
  text << "OFF\n" << n_vertices << ' ' << n_faces << " 0\n";
  // The rest of the last header line, if any, is the first vertex line.
  const auto take_line = [&]() {
    if (next < line.tokens.size()) {
      line.tokens.erase(line.tokens.begin(), line.tokens.begin() + static_cast<long>(next));
      next = line.tokens.size();
      return true;
    }
    if (!next_line(in, line_number, line)) return false;
    next = line.tokens.size();
    return true;
  };
  for (long long v = 0; v < n_vertices; ++v) {
    if (!take_line()) {
      error = "declares " + std::to_string(n_vertices) + " vertices but holds only " +
              std::to_string(v);
      return false;
    }
    if (line.tokens.size() < 3) {
      error = at_line(line.number) + "vertex " + std::to_string(v) + " has fewer than 3 coordinates";
      return false;
    }
    for (int k = 0; k < 3; ++k) {
      if (!parse_coordinate(line.tokens[k])) {
        error = at_line(line.number) + "vertex " + std::to_string(v) + " has a bad coordinate \"" +
                line.tokens[k] + "\"";
        return false;
      }
    }
    text << line.tokens[0] << ' ' << line.tokens[1] << ' ' << line.tokens[2] << '\n';
  }
  for (long long f = 0; f < n_faces; ++f) {
    if (!take_line()) {
      error = "declares " + std::to_string(n_faces) + " faces but holds only " + std::to_string(f);
      return false;
    }
    const std::string where = at_line(line.number) + "face " + std::to_string(f);
    long long n_corners = 0;
    if (!parse_count(line.tokens[0], n_corners)) {
      error = where + " has a bad corner count \"" + line.tokens[0] + "\"";
      return false;
    }
    if (n_corners > static_cast<long long>(line.tokens.size()) - 1) {
      error = where + " declares " + line.tokens[0] + " corners but lists fewer";
      return false;
    }
    text << n_corners;
    for (long long k = 1; k <= n_corners; ++k) {
      const std::string& token = line.tokens[static_cast<std::size_t>(k)];
      long long index = 0;
      if (!parse_count(token, index)) {
        error = where + " has a bad vertex index \"" + token + "\"";
        return false;
      }
      if (index >= n_vertices) {
        error = where + " refers to vertex " + token + " but there are only " +
                std::to_string(n_vertices) + " vertices";
        return false;
      }
      text << ' ' << index;
    }
    text << '\n';
  }
  if (in.bad()) {
    error = "read error";
    return false;
  }
  out = text.str();
  return true;
}

}  // namespace velunor
