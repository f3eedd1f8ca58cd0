#pragma once
// PLY header: the checks that guard the body reader, and the layout it reads by.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace velunor {

enum class PlyScalar { kInt8, kUint8, kInt16, kUint16, kInt32, kUint32, kFloat32, kFloat64 };
enum class PlyFormat { kAscii, kBinaryLittleEndian, kBinaryBigEndian };

// One property of an element: a scalar, or a list whose count comes first.
struct PlyProperty {
  std::string name;
  bool is_list = false;
  PlyScalar count_type = PlyScalar::kUint8;  // lists only
  PlyScalar type = PlyScalar::kFloat32;      // the scalar, or a list's items
};

struct PlyElement {
  std::string name;
  std::size_t count = 0;
  std::vector<PlyProperty> properties;
};

// The header as the body reader needs it. `complete` is false when the header passed the
// checks but holds something the body reader leaves to the general reader (a format line
// that is not the second line, an empty header line, a property line missing its name).
struct PlyHeader {
  PlyFormat format = PlyFormat::kAscii;
  std::vector<PlyElement> elements;
  std::size_t body_offset = 0;  // first byte after the end_header line
  bool complete = false;
};

// Checks the PLY header at the start of `text` for what must not reach a body reader: a
// property before any element, coordinates that are not float or double, a halfedge
// element, lists with 32-bit counts (one corrupt count would allocate gigabytes), and
// element counts that are not whole numbers or exceed `file_size`. Fills `header`; fails
// with the reason (and header line number) in `reason`.
bool read_ply_header(std::string_view text, std::uintmax_t file_size, PlyHeader& header,
                     std::string& reason);

}  // namespace velunor
