/*
 * Rewrites OFF text into one plain form: the keyword, the counts, then one vertex or face per line
 * with extra values dropped. A single pass checks while it copies, header first, then vertices,
 * then faces, so face indices can be held against the vertex count. Header tokens may be spread
 * over lines freely, whereas each vertex and face must end with its line; both ways of reading
 * share the current line and the position of its first unused token. The result is built aside and
 * handed over only on success, so a failure leaves the output untouched.
 */
#include "io/off_normalise.h"

#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "io/text_scan.h"

namespace velunor {
namespace {

// The tokens of one line after its comment ('#' to the end) is cut off.
struct Line {
  // Counted from 1 and including blank and comment lines, so that messages match what an editor
  // shows.
  std::size_t number = 0;
  // These views own no characters: the text they were cut from must outlive them.
  std::vector<std::string_view> tokens;
};

// Reads the next line of `text` from `pos` that holds a token; false at the end.
bool next_line(std::string_view text, std::size_t& pos, std::size_t& line_number, Line& line) {
  std::string_view content;
  while (text::next_line(text, pos, content)) {
    ++line_number;
    // Without a '#', find returns npos and the whole line stays; a line that is all comment yields
    // no tokens and is passed over.
    content = content.substr(0, content.find('#'));
    line.number = line_number;
    line.tokens.clear();
    std::size_t at = 0;
    std::string_view token;
    while (text::next_token(content, at, token)) line.tokens.push_back(token);
    if (!line.tokens.empty()) return true;
  }
  return false;
}

// A whole token as a non-negative decimal integer that fits in `long long`.
bool parse_count(std::string_view token, long long& value) {
  if (token.empty()) return false;
  // Refuses signs and decimal points, so "-1", "+3" and "3.0" all fail before the number is
  // parsed.
  for (char c : token)
    if (c < '0' || c > '9') return false;
  return text::parse_integer(token, value);
}

// A whole token as a finite number (a stream refuses overflow, inf and nan).
bool parse_coordinate(std::string_view token) {
  double value = 0;
  return text::parse_double(token, value);
}

std::string at_line(std::size_t number) { return "line " + std::to_string(number) + ": "; }

}  // namespace

bool normalise_off(std::string_view in, std::string& out, std::string& error) {
  std::size_t pos = 0, line_number = 0;
  Line line;
  std::size_t next = 0;  // first token of `line` not yet used
  // The header's tokens may share lines in any way; the vertex lines start after them.
  const auto next_token = [&](std::string_view& token) {
    if (next == line.tokens.size()) {
      if (!next_line(in, pos, line_number, line)) return false;
      next = 0;
    }
    token = line.tokens[next++];
    return true;
  };

  std::string_view keyword;
  if (!next_token(keyword)) {
    error = "empty OFF file";
    return false;
  }
  std::string kind(keyword);
  // "STOFF" is treated as "OFF" and "STCOFF" as "COFF". The extra values of these kinds need no
  // handling of their own, since only the first three tokens of a vertex line are kept.
  if (kind.rfind("ST", 0) == 0) kind = kind.substr(2);
  if (kind != "OFF" && kind != "COFF" && kind != "NOFF" && kind != "CNOFF") {
    if (kind.find("OFF") != std::string::npos)
      error = at_line(line.number) + "OFF variant \"" + std::string(keyword) + "\" not supported";
    else
      error = at_line(line.number) + "not an OFF file (header \"" + std::string(keyword) + "\")";
    return false;
  }
  long long counts[3] = {0, 0, 0};
  const char* const kCountNames[3] = {"vertex count", "face count", "edge count"};
  // The edge count must be present and well formed, but its value is not used: the output declares
  // 0 edges.
  for (int k = 0; k < 3; ++k) {
    std::string_view token;
    if (!next_token(token)) {
      error = std::string("header ends before its ") + kCountNames[k];
      return false;
    }
    // The word can stand only directly after the keyword, where the vertex count would otherwise
    // be.
    if (k == 0 && token == "BINARY") {
      error = at_line(line.number) + "binary OFF not supported";
      return false;
    }
    if (!parse_count(token, counts[k])) {
      error = at_line(line.number) + "bad " + kCountNames[k] + " \"" + std::string(token) + "\"";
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

  std::string text = "OFF\n" + std::to_string(n_vertices) + ' ' + std::to_string(n_faces) + " 0\n";
  // The rest of the last header line, if any, is the first vertex line.
  const auto take_line = [&]() {
    // After "OFF 3 1 0 0.5 0 0" four tokens are used, and erasing them leaves "0.5 0 0" as the
    // first vertex. Setting next to the token count marks the line as used, so the following call
    // reads a new one.
    if (next < line.tokens.size()) {
      line.tokens.erase(line.tokens.begin(), line.tokens.begin() + static_cast<long>(next));
      next = line.tokens.size();
      return true;
    }
    if (!next_line(in, pos, line_number, line)) return false;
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
      error =
          at_line(line.number) + "vertex " + std::to_string(v) + " has fewer than 3 coordinates";
      return false;
    }
    for (int k = 0; k < 3; ++k) {
      if (!parse_coordinate(line.tokens[k])) {
        error = at_line(line.number) + "vertex " + std::to_string(v) + " has a bad coordinate \"" +
                std::string(line.tokens[k]) + "\"";
        return false;
      }
    }
    for (int k = 0; k < 3; ++k) {
      // The token is copied as the file spells it, not printed from the parsed value, so no digits
      // are lost.
      text.append(line.tokens[k]);
      text += k < 2 ? ' ' : '\n';
    }
  }
  for (long long f = 0; f < n_faces; ++f) {
    if (!take_line()) {
      error = "declares " + std::to_string(n_faces) + " faces but holds only " + std::to_string(f);
      return false;
    }
    const std::string where = at_line(line.number) + "face " + std::to_string(f);
    long long n_corners = 0;
    // The first token is sure to exist, because take_line hands out only lines that hold at least
    // one.
    if (!parse_count(line.tokens[0], n_corners)) {
      error = where + " has a bad corner count \"" + std::string(line.tokens[0]) + "\"";
      return false;
    }
    // One token is the count itself, so a line of four tokens can hold at most three corners.
    // Tokens after the declared corners, such as a colour, are ignored, and counts below three
    // pass through unchanged.
    if (n_corners > static_cast<long long>(line.tokens.size()) - 1) {
      error = where + " declares " + std::string(line.tokens[0]) + " corners but lists fewer";
      return false;
    }
    text += std::to_string(n_corners);
    for (long long k = 1; k <= n_corners; ++k) {
      const std::string_view token = line.tokens[static_cast<std::size_t>(k)];
      long long index = 0;
      if (!parse_count(token, index)) {
        error = where + " has a bad vertex index \"" + std::string(token) + "\"";
        return false;
      }
      // parse_count has already refused negatives, so only the upper bound is left: with 8
      // vertices, 7 passes and 8 does not.
      if (index >= n_vertices) {
        error = where + " refers to vertex " + std::string(token) + " but there are only " +
                std::to_string(n_vertices) + " vertices";
        return false;
      }
      text += ' ';
      text += std::to_string(index);
    }
    text += '\n';
  }
  // Whatever follows the last declared face is not read.
  out = std::move(text);
  return true;
}

}  // namespace velunor
