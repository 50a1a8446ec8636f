// The train interface: the command byte, the arrival bit and every access to the printer port.
#pragma once

namespace velkor {

inline constexpr int LPT_DATA = 0x378;
inline constexpr int LPT_STATUS = 0x379;

inline constexpr int CMD_RUN = 0x40;
inline constexpr int CMD_LEFT = 0x20;
inline constexpr int CMD_SLOW = 0x10;
inline constexpr int CMD_STATION = 0x0F;
inline constexpr int CMD_ALL_STOP = 0;
inline constexpr int CMD_NO_STATION = 15;

inline constexpr int STATUS_ARRIVED = 0x08;

// The five protocol operations, each one port access.
void send_command(int command);
void all_stop();
int read_back();
void restore(int word);
int arrived();

// The command of a timetable record (direction and speed characters, station number).
int record_command(int direction, int speed, int station);
// The command of manual control from its remembered flags.
int manual_command(int st, int sl, int ry);

}  // namespace velkor
