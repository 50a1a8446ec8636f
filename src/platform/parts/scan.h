// The formatted reading of the program's files, as fscanf reads: white space skips white space, a
// literal must come next, %c takes characters as they are, %d a number held in 16 bits, %s a word
// of at most its width (a width it must have); a * reads a field without storing it.
#pragma once

#include <cstdarg>

#include "platform/pc.h"

namespace pc {

// What the reading reads through: one stream's characters, with the last one given back when a
// field ends before it.
class ScanReader {
public:
    virtual ~ScanReader() = default;
    // The next character of `file`, or -1 once there is none to read.
    virtual int fgetc(FILE* file) = 0;
    // Gives the character `c` back, `len` bytes of the file.
    virtual void unget(FILE* file, int c, int len) = 0;
    // How many bytes of the file the last character read stood for.
    virtual int last_len(const FILE* file) const = 0;
};

struct Scanned {
    int result = 0;      // what fscanf returns: the fields stored, or END_OF_FILE
    bool whole = false;  // the whole format was matched (every literal after the field found)
    int value = 0;       // the first field stored: a character's code or a number
};

// Reads `file` through `files` by `format`, storing the fields through `args`.
Scanned scan(ScanReader& files, FILE* file, const char* format, va_list args);

}  // namespace pc
