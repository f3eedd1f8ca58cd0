#pragma once
// Messages of a run's start, held back until every check of the command line and the inputs
// has passed: a usage error must be the first thing a run says, and a settings listing or a
// warning before it would bury it.

#include <string>
#include <utility>
#include <vector>

namespace velunor {

class HeldMessages {
 public:
  // As log_note, log_warning and log_detail, once released.
  void note(const std::string& text) { held_.push_back({Kind::note, text}); }
  void warning(const std::string& text) { held_.push_back({Kind::warning, text}); }
  void detail(const std::string& text) { held_.push_back({Kind::detail, text}); }

  // Writes the held messages in the order they came, and forgets them.
  void release();

 private:
  enum class Kind { note, warning, detail };
  std::vector<std::pair<Kind, std::string>> held_;
};

}  // namespace velunor
