// The printer port as the train uses it: the three registers at the DOS base address, the named
// bits of the command byte the program writes to the data register, and the arrival bit of the
// status register.
//
// This is the one contract between the program's train interface (src/port), the port devices that
// stand in for the train (src/platform/devices) and the tests that play either side.
#pragma once

namespace pc::lpt {

// The registers.
inline constexpr int DATA = 0x378;     // the command byte; reads back what was written last
inline constexpr int STATUS = 0x379;   // read-only: the sensor
inline constexpr int CONTROL = 0x37A;  // not used by the train

// The command byte.
inline constexpr int RUN = 0x40;       // the train moves
inline constexpr int LEFT = 0x20;      // to the left (else to the right)
inline constexpr int SLOW = 0x10;      // slowly (else fast)
inline constexpr int STATION = 0x0F;   // the station bits: where the train stops
inline constexpr int NO_STATION = 15;  // the station bits naming no station: the train never arrives
inline constexpr int ALL_STOP = 0;     // everything off

// The status byte.
inline constexpr int ARRIVED = 0x08;  // the train stands at the station of the last command

}  // namespace pc::lpt
