#pragma once
// Byte-level builders for the mesh-file fixtures of the io tests.

#include <cstdint>
#include <cstring>
#include <string>

namespace velunor::test {

// Appends the little-endian bytes of `value` to `bytes`.
template <typename T>
void append_le(std::string& bytes, T value) {
  unsigned char raw[sizeof(T)];
  std::memcpy(raw, &value, sizeof(T));
  const std::uint16_t probe = 1;
  const bool little = *reinterpret_cast<const unsigned char*>(&probe) == 1;
  for (std::size_t k = 0; k < sizeof(T); ++k)
    bytes.push_back(static_cast<char>(raw[little ? k : sizeof(T) - 1 - k]));
}

// Reads a little-endian T at `offset` of `bytes`.
template <typename T>
T read_le(const std::string& bytes, std::size_t offset) {
  unsigned char raw[sizeof(T)];
  const std::uint16_t probe = 1;
  const bool little = *reinterpret_cast<const unsigned char*>(&probe) == 1;
  for (std::size_t k = 0; k < sizeof(T); ++k)
    raw[little ? k : sizeof(T) - 1 - k] = static_cast<unsigned char>(bytes[offset + k]);
  T value;
  std::memcpy(&value, raw, sizeof(T));
  return value;
}

}  // namespace velunor::test
