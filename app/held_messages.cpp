/*
 * Replays the queued messages through the log in arrival order, then empties the queue so a second
 * release repeats nothing.
 */
#include "app/held_messages.h"

#include "app/log.h"

namespace velunor {

void HeldMessages::release() {
  for (const auto& [kind, text] : held_) {
    if (kind == Kind::warning) log_warning(text);
    else if (kind == Kind::detail) log_detail(text);
    else log_note(text);
  }
  held_.clear();
}

}  // namespace velunor
