#include "io/ply_reader.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <utility>

#include "io/text_scan.h"

namespace velunor {
namespace {

// Reads one value after another from the body, in the file's format.
class BodyCursor {
 public:
  BodyCursor(std::string_view text, std::size_t pos, PlyFormat format)
      : text_(text), pos_(pos), format_(format) {
    const std::uint16_t probe = 1;
    unsigned char first = 0;
    std::memcpy(&first, &probe, 1);
    swap_ = (format == PlyFormat::kBinaryBigEndian) == (first == 1);
  }

  std::size_t bytes_left() const { return text_.size() - pos_; }

  // Whether an ASCII body's next word is nan or inf.
  bool at_non_finite_word() const {
    return format_ == PlyFormat::kAscii && text::at_non_finite_word(text_, pos_);
  }

  // A scalar as a double (coordinates) or as the index type's bits widened to size_t the
  // way a cast from that type does (list counts and indices).
  bool read(PlyScalar type, double* real, std::size_t* index) {
    switch (type) {
      case PlyScalar::kInt8:
        return read_integer<std::int8_t, short>(real, index);
      case PlyScalar::kUint8:
        return read_integer<std::uint8_t, unsigned short>(real, index);
      case PlyScalar::kInt16:
        return read_integer<std::int16_t, short>(real, index);
      case PlyScalar::kUint16:
        return read_integer<std::uint16_t, unsigned short>(real, index);
      case PlyScalar::kInt32:
        return read_integer<std::int32_t, int>(real, index);
      case PlyScalar::kUint32:
        return read_integer<std::uint32_t, unsigned int>(real, index);
      case PlyScalar::kFloat32:
        return read_real<float>(real);
      case PlyScalar::kFloat64:
        return read_real<double>(real);
    }
    return false;
  }

 private:
  template <typename T>
  bool read_binary(T& value) {
    if (bytes_left() < sizeof(T)) return false;
    unsigned char raw[sizeof(T)];
    std::memcpy(raw, text_.data() + pos_, sizeof(T));
    pos_ += sizeof(T);
    if (swap_) {
      for (std::size_t k = 0; k < sizeof(T) / 2; ++k) std::swap(raw[k], raw[sizeof(T) - 1 - k]);
    }
    std::memcpy(&value, raw, sizeof(T));
    return true;
  }

  // T is the stored type; Text the type an ASCII value is read as before it is cast to T
  // (bytes are read as 16-bit numbers, as a stream would read them as characters otherwise).
  template <typename T, typename Text>
  bool read_integer(double* real, std::size_t* index) {
    T value = 0;
    if (format_ == PlyFormat::kAscii) {
      Text wide = 0;
      if (!text::extract_integer(text_, pos_, wide)) return false;
      value = static_cast<T>(wide);
    } else if (!read_binary(value)) {
      return false;
    }
    if (real) *real = static_cast<double>(value);
    if (index) *index = static_cast<std::size_t>(value);
    return true;
  }

  template <typename Real>
  bool read_real(double* real) {
    Real value = 0;
    if (format_ == PlyFormat::kAscii) {
      bool ok = false;
      if constexpr (sizeof(Real) == sizeof(float))
        ok = text::extract_float(text_, pos_, value);
      else
        ok = text::extract_double(text_, pos_, value);
      if (!ok) return false;
    } else if (!read_binary(value)) {
      return false;
    }
    if (real) *real = static_cast<double>(value);
    return true;
  }

  std::string_view text_;
  std::size_t pos_;
  PlyFormat format_;
  bool swap_ = false;
};

// Index of the first property called `name`, or -1.
int find_property(const PlyElement& element, const char* name) {
  for (std::size_t k = 0; k < element.properties.size(); ++k)
    if (element.properties[k].name == name) return static_cast<int>(k);
  return -1;
}

bool is_index_list(const PlyElement& element, int k) {
  if (k < 0) return false;
  const PlyProperty& p = element.properties[static_cast<std::size_t>(k)];
  return p.is_list && (p.type == PlyScalar::kInt32 || p.type == PlyScalar::kUint32);
}

}  // namespace

bool read_ply_body(std::string_view text, const PlyHeader& header, PolygonSoup& soup,
                   std::string& verdict) {
  soup = PolygonSoup();
  verdict.clear();
  BodyCursor cursor(text, header.body_offset, header.format);
  for (const PlyElement& element : header.elements) {
    const bool is_vertex = element.name == "vertex" || element.name == "vertices";
    const bool is_face = element.name == "face" || element.name == "faces";
    // A header's count is only trusted as far as the bytes left could hold it.
    const std::size_t reservable = std::min(element.count, cursor.bytes_left());
    int coordinate[3] = {-1, -1, -1};
    int indices = -1;
    if (is_vertex) {
      coordinate[0] = find_property(element, "x");
      coordinate[1] = find_property(element, "y");
      coordinate[2] = find_property(element, "z");
      soup.xyz.reserve(soup.xyz.size() + 3 * reservable);
    } else if (is_face) {
      indices = find_property(element, "vertex_indices");
      if (!is_index_list(element, indices)) indices = find_property(element, "vertex_index");
      if (!is_index_list(element, indices)) return false;
      soup.offsets.reserve(soup.offsets.size() + reservable);
      soup.corners.reserve(soup.corners.size() + 3 * reservable);
    }
    for (std::size_t item = 0; item < element.count; ++item) {
      double xyz[3] = {0, 0, 0};
      for (std::size_t k = 0; k < element.properties.size(); ++k) {
        const PlyProperty& property = element.properties[k];
        const int slot = static_cast<int>(k);
        if (!property.is_list) {
          double value = 0;
          if (!cursor.read(property.type, &value, nullptr)) {
            const bool is_coordinate =
                slot == coordinate[0] || slot == coordinate[1] || slot == coordinate[2];
            if (is_coordinate && cursor.at_non_finite_word())
              verdict = "vertex " + std::to_string(soup.vertex_count()) +
                        " has a coordinate that is not finite";
            return false;
          }
          for (int c = 0; c < 3; ++c)
            if (slot == coordinate[c]) xyz[c] = value;
          continue;
        }
        std::size_t count = 0;
        if (!cursor.read(property.count_type, nullptr, &count)) return false;
        // Every item takes at least a byte; more than are left cannot be read.
        if (count > cursor.bytes_left()) return false;
        const bool keep = slot == indices;
        for (std::size_t i = 0; i < count; ++i) {
          std::size_t index = 0;
          if (!cursor.read(property.type, nullptr, &index)) return false;
          if (keep) soup.corners.push_back(index);
        }
        if (keep) soup.close_polygon();
      }
      if (is_vertex) soup.xyz.insert(soup.xyz.end(), xyz, xyz + 3);
    }
  }
  return true;
}

}  // namespace velunor
