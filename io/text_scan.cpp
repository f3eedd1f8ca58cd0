#include "io/text_scan.h"

#include <cctype>
#include <charconv>
#include <limits>
#include <locale>
#include <sstream>
#include <string>
#include <system_error>
#include <type_traits>

namespace velunor::text {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Moves `pos` (spaces already skipped) past the characters libstdc++'s num_get gathers
// for a floating-point number. The stream converts the gathered text with leading zeros
// collapsed and 'E' as 'e', which changes no value, so the span of the text is converted.
void gather_float(std::string_view text, std::size_t& pos) {
  const std::size_t end = text.size();
  if (pos < end && (text[pos] == '+' || text[pos] == '-')) ++pos;
  bool found_mantissa = false;
  while (pos < end && text[pos] == '0') {
    found_mantissa = true;
    ++pos;
  }
  bool found_dec = false, found_sci = false;
  while (pos < end) {
    const char c = text[pos];
    if (is_digit(c)) {
      found_mantissa = true;
    } else if (c == '.' && !found_dec && !found_sci) {
      found_dec = true;
    } else if ((c == 'e' || c == 'E') && !found_sci && found_mantissa) {
      found_sci = true;
      ++pos;
      // A sign right after the 'e' is taken; any other character is looked at afresh.
      if (pos >= end || (text[pos] != '+' && text[pos] != '-')) continue;
    } else {
      break;
    }
    ++pos;
  }
}

// Converts a gathered span the way num_get does: all of it must convert and the value must
// not overflow. from_chars settles the common case; what it refuses or calls out of range
// (underflow is no error to the stream) goes to a classic-locale stream, the definition.
template <typename Real>
bool convert_gathered(std::string_view span, Real& value) {
  const char* first = span.data();
  const char* last = first + span.size();
  if (first != last && *first == '+') ++first;
  Real v = 0;
  const auto [ptr, ec] = std::from_chars(first, last, v);
  if (ec == std::errc() && ptr == last) {
    value = v;
    return true;
  }
  std::istringstream in{std::string(span)};
  in.imbue(std::locale::classic());
  in >> v;
  if (in.fail()) return false;
  value = v;
  return true;
}

template <typename Real>
bool extract_real(std::string_view text, std::size_t& pos, Real& value) {
  while (pos < text.size() && is_space(text[pos])) ++pos;
  const std::size_t start = pos;
  gather_float(text, pos);
  return convert_gathered(text.substr(start, pos - start), value);
}

}  // namespace

bool next_line(std::string_view text, std::size_t& pos, std::string_view& line) {
  if (pos >= text.size()) return false;
  const std::size_t newline = text.find('\n', pos);
  const std::size_t end = newline == std::string_view::npos ? text.size() : newline;
  line = text.substr(pos, end - pos);
  pos = newline == std::string_view::npos ? text.size() : newline + 1;
  return true;
}

bool next_token(std::string_view text, std::size_t& pos, std::string_view& token) {
  const std::size_t end = text.size();
  while (pos < end && is_space(text[pos])) ++pos;
  if (pos == end) return false;
  const std::size_t start = pos;
  while (pos < end && !is_space(text[pos])) ++pos;
  token = text.substr(start, pos - start);
  return true;
}

bool parse_integer(std::string_view token, long long& value) {
  std::size_t pos = 0;
  long long v = 0;
  if (!extract_integer(token, pos, v) || pos != token.size()) return false;
  value = v;
  return true;
}

template <typename T>
bool extract_integer(std::string_view text, std::size_t& pos, T& value) {
  using Unsigned = std::make_unsigned_t<T>;
  const std::size_t end = text.size();
  while (pos < end && is_space(text[pos])) ++pos;
  bool negative = false;
  if (pos < end && (text[pos] == '+' || text[pos] == '-')) {
    negative = text[pos] == '-';
    ++pos;
  }
  const Unsigned max = (negative && std::is_signed_v<T>)
                           ? static_cast<Unsigned>(
                                 Unsigned(0) - static_cast<Unsigned>(std::numeric_limits<T>::min()))
                           : static_cast<Unsigned>(std::numeric_limits<T>::max());
  Unsigned magnitude = 0;
  bool overflow = false, any_digit = false;
  for (; pos < end && is_digit(text[pos]); ++pos) {
    any_digit = true;
    const Unsigned digit = static_cast<Unsigned>(text[pos] - '0');
    if (magnitude > (max - digit) / 10)
      overflow = true;
    else
      magnitude = static_cast<Unsigned>(magnitude * 10 + digit);
  }
  if (!any_digit || overflow) return false;
  value = static_cast<T>(negative ? static_cast<Unsigned>(Unsigned(0) - magnitude) : magnitude);
  return true;
}

template bool extract_integer<short>(std::string_view, std::size_t&, short&);
template bool extract_integer<unsigned short>(std::string_view, std::size_t&, unsigned short&);
template bool extract_integer<int>(std::string_view, std::size_t&, int&);
template bool extract_integer<unsigned int>(std::string_view, std::size_t&, unsigned int&);
template bool extract_integer<long long>(std::string_view, std::size_t&, long long&);

bool extract_double(std::string_view text, std::size_t& pos, double& value) {
  return extract_real(text, pos, value);
}

bool extract_float(std::string_view text, std::size_t& pos, float& value) {
  return extract_real(text, pos, value);
}

bool parse_double(std::string_view token, double& value) {
  std::size_t pos = 0;
  double v = 0;
  if (!extract_double(token, pos, v) || pos != token.size()) return false;
  value = v;
  return true;
}

bool at_non_finite_word(std::string_view text, std::size_t pos) {
  std::string_view token;
  if (!next_token(text, pos, token)) return false;
  if (token[0] == '+' || token[0] == '-') token.remove_prefix(1);
  std::string lower(token);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower == "nan" || lower == "inf" || lower == "infinity";
}

}  // namespace velunor::text
