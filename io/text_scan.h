#pragma once
// The token parser shared by the mesh readers: lines, whitespace-delimited tokens and
// numbers of a text held in memory, read exactly as the standard streams read them in the
// classic locale (the readers' checks and the meshes they accept were defined that way).

#include <cstddef>
#include <string_view>

namespace velunor::text {

// The characters std::istream skips in the classic locale: space, \t, \n, \v, \f, \r.
inline bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Sets `line` to the text from `pos` up to the next '\n' (excluded) and moves `pos` past
// that '\n'. A last line without '\n' counts; false once `pos` reached the end.
bool next_line(std::string_view text, std::size_t& pos, std::string_view& line);

// Sets `token` to the next run of non-space characters of `text` from `pos` and moves
// `pos` to just after it; false (and `pos` at the end) when only spaces remain.
bool next_token(std::string_view text, std::size_t& pos, std::string_view& token);

// A whole token as `std::istream >> long long` reads it: an optional sign, then decimal
// digits, nothing after them, within the range of long long.
bool parse_integer(std::string_view token, long long& value);

// Extracts an integer of type T (short, unsigned short, int or unsigned int) at `pos` as
// `std::istream >> T` does: leading spaces skipped, an optional sign, decimal digits up to
// the first other character; out of range fails and a minus on an unsigned type wraps.
// On success `pos` is just after the digits.
template <typename T>
bool extract_integer(std::string_view text, std::size_t& pos, T& value);

// Extracts a number at `pos` as `std::istream >> double` (or float) does: leading spaces
// skipped, then the longest prefix of the form [+-]digits[.digits][e[+-]digits] that the
// stream would gather, which must convert as a whole and not overflow (no inf, nan or hex).
// On success `pos` is just after the gathered characters.
bool extract_double(std::string_view text, std::size_t& pos, double& value);
bool extract_float(std::string_view text, std::size_t& pos, float& value);

// A whole token as a number that `extract_double` reads entirely.
bool parse_double(std::string_view token, double& value);

// Whether the token at `pos` (leading spaces skipped) spells a value that is not finite:
// nan or inf(inity), any case, with an optional sign. The streams refuse these words, so a
// reader that stopped on one can say why.
bool at_non_finite_word(std::string_view text, std::size_t pos);

}  // namespace velunor::text
