// Placeholder until the mode is built: returns to the menu at once.
#include "manual/manual.h"

namespace velkor {

void manual_control(const double*, const double*) {}

}  // namespace velkor
