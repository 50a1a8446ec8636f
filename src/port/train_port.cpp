// The train interface: the only code that touches the printer port. A command byte goes to the
// data register, the arrival sensor is bit 3 of the status register; every access is one 16-bit
// word, as the port functions of the console library make it.
#include "platform/pc.h"
#include "port/port.h"

namespace velkor {

void send_command(int command) {
    pc::outport(LPT_DATA, command);
}

void all_stop() {
    pc::outport(LPT_DATA, CMD_ALL_STOP);
}

// The data register with the status register in the high byte; the caller holds the word whole.
int read_back() {
    return pc::inport(LPT_DATA);
}

// Writes back exactly the word that read_back gave, high byte included.
void restore(int word) {
    pc::outport(LPT_DATA, word);
}

int arrived() {
    return (pc::inport(LPT_STATUS) & STATUS_ARRIVED) != 0;
}

void person_acts() {
    pc::person_acts();
}

int record_command(int direction, int speed, int station) {
    // A station the four station bits cannot hold would spill into the flags (a stop record could
    // set the run bit): such a record stops the train for its step instead.
    if (station < 0 || station > CMD_STATION) {
        return CMD_ALL_STOP;
    }
    int command = 0;
    if (direction == 'l') {
        command += CMD_LEFT;
    }
    if (direction != 's') {
        command += CMD_RUN;
    }
    if (speed == 'p') {
        command += CMD_SLOW;
    }
    return command + station;
}

int manual_command(int st, int sl, int ry) {
    return st + sl + ry + CMD_NO_STATION;
}

}  // namespace velkor
