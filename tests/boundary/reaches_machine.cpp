// A program file that reaches past pc.h into the platform. With the program's include path it must
// not compile: the machine is not the program's to see.
#include "platform/machine/machine.h"
#include "platform/pc.h"

int probe() {
    return static_cast<int>(pc::current_machine().now_us());
}
