// Placeholder until the mode is built: returns to the menu at once.
#include "files/files.h"

namespace velkor {

void file_menu(char*, int*, int*, const double*, const double*) {}

}  // namespace velkor
