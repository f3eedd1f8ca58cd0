#pragma once
// Writing a text file in one go, with one report of what went wrong.

#include <functional>
#include <ostream>
#include <string>

namespace velunor {

// Creates (or replaces) the text file `path`, lets `write` fill it, then flushes and closes it.
// The stream uses the classic locale and max_digits10 significant digits, so that doubles read
// back to the very same values. False, with `error` = path + ": " + the reason ("cannot open
// for writing: <system reason>" or "writing failed"), when any of it fails.
bool write_text_file(const std::string& path, const std::function<void(std::ostream&)>& write,
                     std::string& error);

}  // namespace velunor
