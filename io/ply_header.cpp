/*
 * Walks the header line by line, splits each line into words and builds the element and property
 * layout that a body reader follows. The current element name and the x, y, z flags carry over
 * from line to line: a property belongs to the element last declared, and missing coordinates are
 * judged only when end_header is reached. Trouble comes in two grades: a refusal returns false
 * with a reason, while an oddity only clears the complete flag and reading goes on.
 */
#include "io/ply_header.h"

#include "io/text_scan.h"

namespace velunor {
namespace {

// The scalar type a PLY type name stands for; false for an unknown name.
bool scalar_of(std::string_view name, PlyScalar& scalar) {
  struct Entry {
    const char* name;
    PlyScalar scalar;
  };
  // Each type has two spellings, a C-like one and a sized one, and both map to the same scalar.
  static const Entry kTypes[] = {{"char", PlyScalar::kInt8},      {"int8", PlyScalar::kInt8},
                                 {"uchar", PlyScalar::kUint8},    {"uint8", PlyScalar::kUint8},
                                 {"short", PlyScalar::kInt16},    {"int16", PlyScalar::kInt16},
                                 {"ushort", PlyScalar::kUint16},  {"uint16", PlyScalar::kUint16},
                                 {"int", PlyScalar::kInt32},      {"int32", PlyScalar::kInt32},
                                 {"uint", PlyScalar::kUint32},    {"uint32", PlyScalar::kUint32},
                                 {"float", PlyScalar::kFloat32},  {"float32", PlyScalar::kFloat32},
                                 {"double", PlyScalar::kFloat64}, {"float64", PlyScalar::kFloat64}};
  for (const Entry& e : kTypes) {
    if (name == e.name) {
      scalar = e.scalar;
      return true;
    }
  }
  return false;
}

bool is_vertex_element(std::string_view name) { return name == "vertex" || name == "vertices"; }

// Stream-like extraction of the next token: `out` keeps its value when none is left.
bool take(std::string_view line, std::size_t& at, std::string& out) {
  std::string_view token;
  if (!text::next_token(line, at, token)) return false;
  out.assign(token);
  return true;
}

}  // namespace

bool read_ply_header(std::string_view text, std::uintmax_t file_size, PlyHeader& header,
                     std::string& reason) {
  header = PlyHeader();
  // Starts true and is only ever cleared below, so one oddity anywhere in the header is enough.
  header.complete = true;
  std::size_t pos = 0, line_number = 0;
  std::string element;
  bool has_x = false, has_y = false, has_z = false, has_vertex = false;
  std::string_view line;
  while (text::next_line(text, pos, line)) {
    ++line_number;
    std::size_t at = 0;
    std::string keyword;
    take(line, at, keyword);
    const std::string where = "header line " + std::to_string(line_number) + ": ";
    if (line_number == 1) {
      if (keyword != "ply") {
        reason = "not a PLY file";
        return false;
      }
      continue;
    }
    if (line_number == 2) {
      // The body reader expects "format <kind> <version>" here and nowhere else.
      std::string kind, version;
      const bool three = keyword == "format" && take(line, at, kind) && take(line, at, version);
      // A missing or unknown format leaves the default kAscii in place, so complete must be
      // checked before format is relied on.
      if (three && kind == "ascii")
        header.format = PlyFormat::kAscii;
      else if (three && kind == "binary_little_endian")
        header.format = PlyFormat::kBinaryLittleEndian;
      else if (three && kind == "binary_big_endian")
        header.format = PlyFormat::kBinaryBigEndian;
      else
        header.complete = false;
    } else if (keyword.empty()) {
      header.complete = false;
    }
    if (keyword == "end_header") {
      // Judged here because x, y and z may be declared in any order; a header with no vertex
      // element passes.
      if (has_vertex && !(has_x && has_y && has_z)) {
        reason = "vertex element lacks x, y or z";
        return false;
      }
      header.body_offset = pos;
      return true;
    }
    if (keyword == "element") {
      std::string count_text;
      take(line, at, element);
      take(line, at, count_text);
      long long count = 0;
      if (!text::parse_integer(count_text, count) || count < 0) {
        reason = where + "bad element count \"" + count_text + "\"";
        return false;
      }
      // The sign was checked above, so the cast keeps the value. In a 500-byte file a count of 500
      // passes and 501 is refused.
      if (static_cast<unsigned long long>(count) > file_size) {
        reason = where + "element count " + count_text + " exceeds what the file can hold";
        return false;
      }
      if (element == "halfedge") {
        reason = where + "unsupported element \"halfedge\"";
        return false;
      }
      has_vertex = has_vertex || is_vertex_element(element);
      header.elements.push_back({element, static_cast<std::size_t>(count), {}});
    } else if (keyword == "property") {
      if (element.empty()) {
        reason = where + "property before any element";
        return false;
      }
      std::string type, name;
      // On a list line, name holds the count type for now. With "property list uchar int
      // vertex_indices", type is list and name is uchar; the branch below moves uchar to
      // count_type, then reads int as the item type and vertex_indices as the name.
      const bool named = take(line, at, type) && take(line, at, name);
      PlyProperty property;
      bool complete = named;
      if (type == "list") {
        const std::string count_type = name;
        std::string item_type;
        complete = named && take(line, at, item_type) && take(line, at, name);
        if (count_type != "uchar" && count_type != "uint8" && count_type != "char" &&
            count_type != "int8" && count_type != "ushort" && count_type != "uint16" &&
            count_type != "short" && count_type != "int16") {
          reason = where + "list count type \"" + count_type + "\" not supported (8 or 16 bits)";
          return false;
        }
        if (!scalar_of(item_type, property.type)) {
          reason = where + "unknown type \"" + item_type + "\"";
          return false;
        }
        property.is_list = true;
        // The result needs no check: the count types let through above are all in the table.
        scalar_of(count_type, property.count_type);
      } else if (!scalar_of(type, property.type)) {
        reason = where + "unknown type \"" + type + "\"";
        return false;
      }
      if (is_vertex_element(element)) {
        if (name == "x" || name == "y" || name == "z") {
          // A list called x is refused here too, since its type word is list.
          if (type != "float" && type != "float32" && type != "double" && type != "float64") {
            reason = where + "coordinate " + name + " must be float or double";
            return false;
          }
          (name == "x" ? has_x : name == "y" ? has_y : has_z) = true;
        }
      }
      if (!complete) header.complete = false;
      property.name = name;
      // A non-empty element name means an entry was pushed, as a bad element line returns first,
      // so back() is valid.
      header.elements.back().properties.push_back(property);
    }
  }
  reason = "PLY header has no end_header";
  return false;
}

}  // namespace velunor
