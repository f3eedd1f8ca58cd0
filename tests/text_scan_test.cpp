/*
 * Holds the text scanner to two kinds of reference. Number extraction is compared with what a
 * standard string stream reads from the same text, over a fixed list and over random strings: both
 * readers start at the first character and must agree on verdict, value bits and stopping place.
 * Whole-token parsing and the splitting into lines and tokens are compared with results written
 * out in the tests.
 */
#include "io/text_scan.h"

#include <gtest/gtest.h>

#include <cstring>
#include <locale>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace velunor {
namespace {

// What a classic-locale stream makes of `text` for one extraction of T: success, the value
// and how many characters it took.
template <typename T>
struct StreamRead {
  // `value` and `used` are compared only when `ok` is true; `used` stays 0 after a failed read.
  bool ok = false;
  T value{};
  std::size_t used = 0;
};

// The reference reader, using operator>> with its default skipping of leading white space.
template <typename T>
StreamRead<T> stream_read(const std::string& text) {
  std::istringstream in(text);
  // A new stream takes the global locale, which could change the decimal point or allow digit
  // grouping. In the classic locale "1,5" reads as 1 and stops at the comma.
  in.imbue(std::locale::classic());
  StreamRead<T> r;
  in >> r.value;
  // A number that ends the text sets eofbit although the read succeeded, so good() would be the
  // wrong test here.
  r.ok = !in.fail();
  // With eofbit set, tellg() fails and returns -1, so the size of the text stands in. "42" gives 2
  // this way; "12abc" read as int stops before the 'a', and tellg() gives 2.
  if (r.ok) r.used = in.eof() ? text.size() : static_cast<std::size_t>(in.tellg());
  return r;
}

// Picks the scanner function by type: double and float have their own, and every other T goes to
// extract_integer, whose range depends on T.
template <typename T>
bool scan(const std::string& text, std::size_t& pos, T& value) {
  if constexpr (std::is_same_v<T, double>)
    return text::extract_double(text, pos, value);
  else if constexpr (std::is_same_v<T, float>)
    return text::extract_float(text, pos, value);
  else
    return text::extract_integer(text, pos, value);
}

// Expects the scanner to agree with the stream on `text`: same verdict, and on success the
// same bits and the same stopping place.
template <typename T>
void expect_same_as_stream(const std::string& text) {
  // Adds the text to each failure message below, which would otherwise not tell which of many
  // inputs failed.
  SCOPED_TRACE("\"" + text + "\"");
  const StreamRead<T> want = stream_read<T>(text);
  std::size_t pos = 0;
  T got{};
  const bool ok = scan(text, pos, got);
  // A failed ASSERT leaves only this function, not the calling test.
  ASSERT_EQ(ok, want.ok);
  if (!ok) return;
  // Compares bytes because == treats -0.0 and 0.0 as equal, and "-0" must keep its sign.
  EXPECT_EQ(std::memcmp(&got, &want.value, sizeof(T)), 0) << got << " vs " << want.value;
  EXPECT_EQ(pos, want.used);
}

// Each text is tried with several types, so one entry checks different things: "1.5" is a whole
// double, but an int stops at the dot after reading 1. Many come in pairs around a limit, such as
// 32767, which fits a short, and 32768, which does not. The "\x01" and "5" near the end are one
// entry written as two literals, since a hex escape would otherwise take the 5 as a further digit.
const std::vector<std::string> kNumberTexts = {"0",
                                               "-0",
                                               "+0",
                                               "7",
                                               "+7",
                                               "-7",
                                               "007",
                                               "1.5",
                                               "-.5",
                                               ".5",
                                               "5.",
                                               ".",
                                               "-",
                                               "+",
                                               "",
                                               "   42",
                                               "\t\r\v\f\n3 ",
                                               "1e5",
                                               "1E5",
                                               "1e+5",
                                               "1e-5",
                                               "1e",
                                               "1e+",
                                               "1e-",
                                               "1ee5",
                                               "1e5e",
                                               "1.2.3",
                                               "1e5.5",
                                               ".e5",
                                               "0e5",
                                               "00.5e-3",
                                               "0x10",
                                               "1,5",
                                               "inf",
                                               "-inf",
                                               "nan",
                                               "infinity",
                                               "1e400",
                                               "-1e400",
                                               "1e-400",
                                               "4.9e-324",
                                               "2.4e-324",
                                               "1e-310",
                                               "1e-46",
                                               "3.4028236e38",
                                               "1.7976931348623157e308",
                                               "1.7976931348623159e308",
                                               "123456.789012345",
                                               "0.1",
                                               "-1e-7",
                                               "32767",
                                               "32768",
                                               "-32768",
                                               "-32769",
                                               "65535",
                                               "65536",
                                               "-1",
                                               "-65535",
                                               "-65536",
                                               "2147483647",
                                               "2147483648",
                                               "-2147483648",
                                               "-2147483649",
                                               "4294967295",
                                               "4294967296",
                                               "9223372036854775807",
                                               "9223372036854775808",
                                               "-9223372036854775808",
                                               "+-1",
                                               "-+1",
                                               "--1",
                                               "12abc",
                                               "abc",
                                               "1 2",
                                               "0000000000000000000000000000001",
                                               "99999999999999999999999999",
                                               "1.00000000000000000000000000000000001",
                                               "\x01"
                                               "5",
                                               "5\xff"};

TEST(TextScan, NumbersReadAsAStreamReadsThem) {
  for (const std::string& t : kNumberTexts) {
    expect_same_as_stream<double>(t);
    expect_same_as_stream<float>(t);
    expect_same_as_stream<short>(t);
    // Unsigned types get the texts with a minus sign too; the stream decides whether they are
    // accepted and what value they give.
    expect_same_as_stream<unsigned short>(t);
    expect_same_as_stream<int>(t);
    expect_same_as_stream<unsigned int>(t);
    expect_same_as_stream<long long>(t);
  }
}

// Random strings over the characters that matter to a number, compared with the stream.
TEST(TextScan, RandomTextReadsAsAStreamReadsIt) {
  // The digits 0 to 5 appear twice, which makes 16 of the 25 characters digits, so that random
  // strings often hold a number.
  const std::string alphabet = "0123456789012345+-.eE \t\nx";
  // The fixed seed and the plain remainders below give the same strings on every run, so a failing
  // text comes up again.
  std::mt19937 rng(2024);
  for (int trial = 0; trial < 20000; ++trial) {
    std::string t;
    // Lengths run from 1 to 12.
    const int length = 1 + static_cast<int>(rng() % 12);
    for (int k = 0; k < length; ++k) t += alphabet[rng() % alphabet.size()];
    expect_same_as_stream<double>(t);
    expect_same_as_stream<float>(t);
    expect_same_as_stream<short>(t);
    expect_same_as_stream<unsigned int>(t);
    // Ends the test at the first differing verdict. Without it the loop would go on through the
    // remaining trials, as the ASSERT in the helper returns only from the helper.
    if (HasFatalFailure()) return;
  }
}

TEST(TextScan, WholeTokensAsIntegersAndNumbers) {
  // The expected value counts only where its flag is true; the zeros in the other rows are never
  // compared.
  struct Case {
    const char* token;
    bool integer_ok;
    long long integer;
    bool number_ok;
    double number;
  };
  // The whole token must be used up: "12x" and "1 " fail, while leading space passes. "1e3" is a
  // number but not an integer. The last row is one above the largest long long, so it fails as an
  // integer, yet a double holds it exactly.
  const Case cases[] = {
      {"12", true, 12, true, 12},
      {"+12", true, 12, true, 12},
      {"-12", true, -12, true, -12},
      {"1.5", false, 0, true, 1.5},
      {"12x", false, 0, false, 0},
      {"", false, 0, false, 0},
      {" 1", true, 1, true, 1},
      {"1 ", false, 0, false, 0},
      {"1e3", false, 0, true, 1000},
      {"1e", false, 0, false, 0},
      {"nan", false, 0, false, 0},
      {"1e999", false, 0, false, 0},
      {"9223372036854775808", false, 0, true, 9223372036854775808.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.token);
    // No row expects -99, so a parser that reports success without storing a value is caught.
    long long i = -99;
    EXPECT_EQ(text::parse_integer(c.token, i), c.integer_ok);
    if (c.integer_ok) {
      EXPECT_EQ(i, c.integer);
    }
    double d = -99;
    EXPECT_EQ(text::parse_double(c.token, d), c.number_ok);
    if (c.number_ok) {
      EXPECT_EQ(d, c.number);
    }
  }
}

TEST(TextScan, LinesAndTokens) {
  // Covers "\r\n", whose '\r' must not end up in a token, an empty line, tabs and repeated spaces
  // between tokens, and a last line without '\n'.
  const std::string text = "v 1 2\r\n\n  f\t1/2  3 \nlast";
  std::vector<std::vector<std::string>> lines;
  std::size_t pos = 0;
  std::string_view line, token;
  // `pos` carries the place in the text from call to call until no line is left.
  while (text::next_line(text, pos, line)) {
    std::vector<std::string> tokens;
    // Token positions count from the start of the line, so each line begins again at 0.
    std::size_t at = 0;
    while (text::next_token(line, at, token)) tokens.emplace_back(token);
    lines.push_back(tokens);
  }
  // The empty line yields an empty list instead of being skipped, which would matter to a caller
  // that counts lines.
  const std::vector<std::vector<std::string>> want = {
      {"v", "1", "2"}, {}, {"f", "1/2", "3"}, {"last"}};
  EXPECT_EQ(lines, want);
  // A text ending in '\n' has no empty line after it.
  pos = 0;
  // `pos` still stood where the previous text ended, hence the reset before this loop.
  int count = 0;
  while (text::next_line("a\nb\n", pos, line)) ++count;
  EXPECT_EQ(count, 2);
}

}  // namespace
}  // namespace velunor
