// Placeholder until the mode is built: returns to the menu at once.
#include "timetable/timetable.h"

namespace velkor {

void automatic_run(char*, const double*, const double*) {}

}  // namespace velkor
