// The pc:: routines of the printer port, on the installed machine.
#include "platform/core/computer.h"
#include "platform/pc.h"

namespace pc {

void outport(int port, int value) {
    current_computer().outport(port, value);
}
int inport(int port) {
    return current_computer().inport(port);
}
void person_acts() {
    current_computer().person_acts();
}

}  // namespace pc
