"""The serial bridge's line for the Python tools, read from the one place it is said:
firmware/velkor-bridge/bridge_protocol.h, which the sketch and the program's serial device build on.

    from bridge_protocol import PROTOCOL as P, crc8, down_frame, up_frame
    P.COMMAND, P.UP_MARK, P.CAUSE_STRAY ...

Run by itself it prints every frame it makes, one a line in hex (for the test that holds them
against the C++ header's own frames), after the codes it read:

    python3 tools/bridge_protocol.py [HEADER]
"""
import os
import re
import sys
import types

HEADER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "firmware", "velkor-bridge",
                      "bridge_protocol.h")

# The names the tools use; the header must say each.
NEEDED = ("VERSION", "BAUD", "CRC_POLYNOMIAL", "DOWN_MARK", "COMMAND", "ARM", "DOWN_SIZE", "UP_MARK",
          "ANSWER", "ARMED", "REPORT", "LATCHED", "HELLO", "UP_SIZE", "STATE_MARK", "ARRIVED",
          "LATCHED_BIT", "CAUSE_POWER_ON", "CAUSE_STRAY", "CAUSE_CORRUPT", "WATCHDOG_MS")


def read(path=HEADER):
    """The header's constants and causes, by name."""
    with open(path, encoding="utf-8") as f:
        text = f.read()
    codes = {}
    for m in re.finditer(r"^\s*const\s+uint(?:8|16|32)_t\s+(\w+)\s*=\s*(0x[0-9A-Fa-f]+|\d+)\s*;", text, re.M):
        codes[m.group(1)] = int(m.group(2), 0)
    for m in re.finditer(r"^\s*(CAUSE_\w+)\s*=\s*(\d+)\s*,", text, re.M):
        codes[m.group(1)] = int(m.group(2))
    missing = [name for name in NEEDED if name not in codes]
    if missing:
        raise ValueError(f"{path} does not say {', '.join(missing)}")
    return types.SimpleNamespace(**codes)


PROTOCOL = read()


def crc8(data, protocol=PROTOCOL):
    """The frames' check: CRC-8 over `data`, start 0."""
    crc = 0
    for b in data:
        crc ^= b
        for _ in range(8):
            crc = ((crc << 1) ^ protocol.CRC_POLYNOMIAL) & 0xFF if crc & 0x80 else (crc << 1) & 0xFF
    return crc


def down_frame(kind, value, protocol=PROTOCOL):
    """A frame from the computer to the bridge."""
    frame = [protocol.DOWN_MARK, kind, value]
    return bytes(frame + [crc8(frame, protocol)])


def state_byte(arrived=False, latched=False, protocol=PROTOCOL):
    return (protocol.STATE_MARK | (protocol.ARRIVED if arrived else 0) |
            (protocol.LATCHED_BIT if latched else 0))


def up_frame(kind, value, arrived=False, latched=False, protocol=PROTOCOL):
    """A frame from the bridge to the computer."""
    frame = [protocol.UP_MARK, kind, value, state_byte(arrived, latched, protocol)]
    return bytes(frame + [crc8(frame, protocol)])


def main():
    protocol = read(sys.argv[1]) if len(sys.argv) > 1 else PROTOCOL
    for name, value in sorted(vars(protocol).items()):
        print(f"{name} {value}")
    for kind in (protocol.COMMAND, protocol.ARM):
        for value in range(0x80):
            print(down_frame(kind, value, protocol).hex())
    for kind in (protocol.ANSWER, protocol.ARMED, protocol.REPORT, protocol.LATCHED, protocol.HELLO):
        for value in range(0x80):
            for arrived in (False, True):
                for latched in (False, True):
                    print(up_frame(kind, value, arrived, latched, protocol).hex())


if __name__ == "__main__":
    main()
