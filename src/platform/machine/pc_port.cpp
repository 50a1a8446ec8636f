// The pc:: routines of the printer port, on the installed machine.
#include "platform/machine/machine.h"
#include "platform/pc.h"

namespace pc {

void outport(int port, int value) {
    current_machine().outport(port, value);
}
int inport(int port) {
    return current_machine().inport(port);
}
void person_acts() {
    current_machine().person_acts();
}

}  // namespace pc
