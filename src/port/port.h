// The train interface: the command byte, the arrival bit and every access to the printer port.
#pragma once

#include "platform/lpt.h"

namespace velkor {

inline constexpr int LPT_DATA = pc::lpt::DATA;
inline constexpr int LPT_STATUS = pc::lpt::STATUS;

inline constexpr int CMD_RUN = pc::lpt::RUN;
inline constexpr int CMD_LEFT = pc::lpt::LEFT;
inline constexpr int CMD_SLOW = pc::lpt::SLOW;
inline constexpr int CMD_STATION = pc::lpt::STATION;
inline constexpr int CMD_ALL_STOP = pc::lpt::ALL_STOP;
inline constexpr int CMD_NO_STATION = pc::lpt::NO_STATION;

inline constexpr int STATUS_ARRIVED = pc::lpt::ARRIVED;

// The five protocol operations, each one port access.
void send_command(int command);
void all_stop();
int read_back();
void restore(int word);
int arrived();
// The person asked the train to move (a new automatic run, a key in manual control): a train that
// the platform stopped for a fault may move again.
void person_acts();

// The command of a timetable record (direction and speed characters, station number).
int record_command(int direction, int speed, int station);
// The command of manual control from its remembered flags.
int manual_command(int st, int sl, int ry);

}  // namespace velkor
