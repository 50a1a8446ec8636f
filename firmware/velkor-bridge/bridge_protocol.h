// The line between VELKOR and its serial bridge: the frames each end sends and their check. The
// bridge's sketch (beside this file) and the program's serial device both build on it, so the two
// ends cannot disagree, and the Python tools that speak the line read their codes from it
// (tools/bridge_protocol.py: every `const` below is one line `const TYPE NAME = VALUE;`, and every
// cause one line `NAME = VALUE,`). Plain C++11 with <stdint.h>, as the Arduino toolchain compiles it.
//
// The line: 500000 baud (exact on a 16 MHz ATmega328P with the UART's double speed, and on the
// Uno's USB converter, on FTDI and CH340 ones), 8 data bits, no parity, 1 stop bit, raw.
//
// Computer -> bridge, 4 bytes:  DOWN_MARK  kind  value  check
//   COMMAND  value: the command byte 0..0x7F for the pins.
//   ARM      value: VERSION. Lifts the bridge's latched stop; the program sends it only for the
//            person's own act (a new automatic run, a key in manual control).
// Bridge -> computer, 5 bytes:  UP_MARK  kind  value  state  check
//   ANSWER   to each COMMAND, in order; value: the command now on the pins (0 while latched).
//   ARMED    to each ARM; value: the pins. Its state says whether the bridge is still latched.
//   REPORT   the arrival input changed (steady for FILTER_US); value: the pins.
//   LATCHED  the bridge stopped the train by itself and holds it stopped; value: why (CAUSE_...).
//            Sent once when it latches; the pins are then 0.
//   HELLO    after every reset, before anything else; value: VERSION. A LATCHED with the reset's
//            cause follows: the bridge starts latched.
//   state:   STATE_MARK, and bit 3 (ARRIVED) the arrival input, as the printer port's status
//            register has it, bit 0 (LATCHED_BIT) the bridge is latched; the other bits 0.
//   check:   CRC-8, polynomial CRC_POLYNOMIAL, start 0, over every byte before it, the mark included.
//
// The marks, kinds and states have bit 7 set and the values have it clear, so that a lost or a
// doubled byte puts a byte where it cannot stand; and the codes are chosen so
// that no single flipped bit, lost byte or doubled byte in a stream of valid frames makes another
// valid frame (tests/devices/bridge_protocol_test.cpp tries every one).
#pragma once

#include <stdint.h>

namespace bridge {

const uint8_t VERSION = 2;
const uint32_t BAUD = 500000;
const uint8_t CRC_POLYNOMIAL = 0x2F;  // x^8 + x^5 + x^3 + x^2 + x + 1

const uint8_t DOWN_MARK = 0xA5;
const uint8_t COMMAND = 0xC9;
const uint8_t ARM = 0xD6;
const uint8_t DOWN_SIZE = 4;

const uint8_t UP_MARK = 0x96;
const uint8_t ANSWER = 0x8E;
const uint8_t ARMED = 0xB1;
const uint8_t REPORT = 0x9C;
const uint8_t LATCHED = 0xE3;
const uint8_t HELLO = 0xF0;
const uint8_t UP_SIZE = 5;

// The state byte.
const uint8_t STATE_MARK = 0x80;
const uint8_t ARRIVED = 0x08;
const uint8_t LATCHED_BIT = 0x01;

// Why the bridge latched: the value of its LATCHED frame.
enum Cause : uint8_t {
    CAUSE_NONE = 0,
    CAUSE_STARTED = 1,     // it started; the bootloader kept why to itself
    CAUSE_POWER_ON = 2,    // it was powered up
    CAUSE_RESET_PIN = 3,   // its RESET line (the port opened, the button)
    CAUSE_BROWN_OUT = 4,   // its supply sank below the brown-out level
    CAUSE_HUNG = 5,        // its sketch stopped running its loop: the chip's watchdog reset it
    CAUSE_TRIPPED = 6,     // no command for WATCHDOG_MS while the train ran
    CAUSE_STRAY = 7,       // a byte outside any frame
    CAUSE_CORRUPT = 8,     // a frame whose check, kind or value is wrong
    CAUSE_CUT_SHORT = 9,   // a frame that stopped coming half-way
    CAUSE_FRAMING = 10,    // a byte with a framing error (a wrong line speed, a glitch)
    CAUSE_OVERRUN = 11,    // bytes lost: an overrun, a parity error, a full buffer
    CAUSE_WRONG_ARM = 12,  // an arm frame for another version
};

// The bridge's timing.
const uint16_t WATCHDOG_MS = 1000;   // the silence after which a running train is stopped
const uint16_t FILTER_US = 1000;     // how long the arrival input must stay steady to count
const uint16_t FRAME_GAP_US = 5000;  // the longest pause inside a frame

inline uint8_t crc8(const uint8_t* bytes, uint8_t count) {
    uint8_t crc = 0;
    for (uint8_t i = 0; i < count; ++i) {
        crc = static_cast<uint8_t>(crc ^ bytes[i]);
        for (uint8_t bit = 0; bit < 8; ++bit)
            crc = static_cast<uint8_t>((crc & 0x80) ? (crc << 1) ^ CRC_POLYNOMIAL : crc << 1);
    }
    return crc;
}

inline uint8_t state_byte(bool arrived, bool latched) {
    return static_cast<uint8_t>(STATE_MARK | (arrived ? ARRIVED : 0) | (latched ? LATCHED_BIT : 0));
}

// A whole frame into `out`, its check last.
inline void make_down(uint8_t kind, uint8_t value, uint8_t* out) {
    out[0] = DOWN_MARK;
    out[1] = kind;
    out[2] = value;
    out[3] = crc8(out, 3);
}
inline void make_up(uint8_t kind, uint8_t value, uint8_t state, uint8_t* out) {
    out[0] = UP_MARK;
    out[1] = kind;
    out[2] = value;
    out[3] = state;
    out[4] = crc8(out, 4);
}

// Whether DOWN_SIZE bytes make a frame the bridge takes: the mark, a known kind, a value with bit
// 7 clear, the check. (An ARM of another version is a frame, refused by the bridge.)
inline bool down_valid(const uint8_t* f) {
    return f[0] == DOWN_MARK && (f[1] == COMMAND || f[1] == ARM) && f[2] < 0x80 && f[3] == crc8(f, 3);
}
inline bool up_valid(const uint8_t* f) {
    const bool kind = f[1] == ANSWER || f[1] == ARMED || f[1] == REPORT || f[1] == LATCHED || f[1] == HELLO;
    return f[0] == UP_MARK && kind && f[2] < 0x80 && (f[3] & ~(ARRIVED | LATCHED_BIT)) == STATE_MARK &&
           f[4] == crc8(f, 4);
}

}  // namespace bridge
