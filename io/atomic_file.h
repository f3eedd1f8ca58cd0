#pragma once
// Replacing a file in one step: a reader sees the old file or the whole new one, never a part.

#include <functional>
#include <ostream>
#include <string>

namespace velunor {

// Writes the text file `path` as write_text_file does, but into a new file beside it, flushed
// to disk and then renamed onto `path`. False, with `error` naming the file and the reason,
// when any of it fails; `path` is then as it was and no temporary file is left.
bool replace_text_file(const std::string& path, const std::function<void(std::ostream&)>& write,
                       std::string& error);

}  // namespace velunor
