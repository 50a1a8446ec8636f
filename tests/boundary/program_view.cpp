// A program file as the program's folders write them: pc.h, the printer port's bits, the key codes
// and the program's own headers, and the track's reading of its tables as the simulated layout.
// Compiled with the program's include path, it must build.
#include "platform/dos_keys.h"
#include "platform/lpt.h"
#include "platform/pc.h"
#include "port/port.h"
#include "shell/shell.h"
#include "track/sim_layout.h"
#include "track/track.h"

int probe() {
    pc::printf("%d %d %s\n", velkor::CMD_RUN, pc::dos_keys::ESC, "ok");
    return pc::lpt::ARRIVED + static_cast<int>(velkor::sim_layout().stations.size());
}
