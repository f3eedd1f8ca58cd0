/*
 * Values are appended to one string as raw bytes and read back through a cursor that moves past
 * each item. Nothing in the bytes names a type, so the reader must ask for the same types in the
 * packer's order. Strings and matrices carry their sizes in front.
 */
#pragma once
// Packing plain values, strings and Eigen matrices into bytes for the processes of a run,
// which share one build and one machine word layout.

#include <Eigen/Core>
#include <cassert>
#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>

namespace velunor {

class BytePacker {
 public:
  template <class T>
  void put(const T& value) {
    static_assert(std::is_trivially_copyable_v<T>);
    bytes_.append(reinterpret_cast<const char*>(&value), sizeof value);
  }
  void put_string(const std::string& text) {
    // The length goes first as 8 bytes, so "abc" takes 11 bytes and an empty string 8.
    put<std::uint64_t>(text.size());
    bytes_ += text;
  }
  template <class Matrix>
  void put_matrix(const Matrix& m) {
    // Coefficients follow in storage order, so the receiving matrix needs the same scalar type and
    // storage order.
    put<std::int64_t>(m.rows());
    put<std::int64_t>(m.cols());
    bytes_.append(reinterpret_cast<const char*>(m.data()),
                  sizeof(typename Matrix::Scalar) * static_cast<std::size_t>(m.size()));
  }
  const std::string& bytes() const { return bytes_; }
  std::string take() { return std::move(bytes_); }

 private:
  std::string bytes_;
};

// Reads back, in the same order, what a BytePacker put.
class ByteReader {
 public:
  // Keeps a reference, not a copy: the string must outlive the reader.
  explicit ByteReader(const std::string& bytes) : bytes_(bytes) {}

  template <class T>
  T get() {
    static_assert(std::is_trivially_copyable_v<T>);
    T value;
    take(&value, sizeof value);
    return value;
  }
  std::string get_string() {
    const std::size_t n = static_cast<std::size_t>(get<std::uint64_t>());
    assert(at_ + n <= bytes_.size());
    std::string text = bytes_.substr(at_, n);
    at_ += n;
    return text;
  }
  template <class Matrix>
  void get_matrix(Matrix& m) {
    const auto rows = get<std::int64_t>();
    const auto cols = get<std::int64_t>();
    m.resize(rows, cols);
    take(m.data(), sizeof(typename Matrix::Scalar) * static_cast<std::size_t>(m.size()));
  }
  bool at_end() const { return at_ == bytes_.size(); }

 private:
  void take(void* out, std::size_t n) {
    assert(at_ + n <= bytes_.size());
    // An empty matrix may have a null data(), which memcpy must not be given.
    if (n > 0) std::memcpy(out, bytes_.data() + at_, n);
    at_ += n;
  }
  const std::string& bytes_;
  std::size_t at_ = 0;
};

}  // namespace velunor
