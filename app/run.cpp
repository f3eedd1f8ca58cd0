#include "app/run.h"

namespace velunor {

int run_velunor(int, char**) { return 0; }

}  // namespace velunor
