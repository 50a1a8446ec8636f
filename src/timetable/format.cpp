// The timetable record: direction "%c,", speed "%c,", wait "%d,", station "%d\n"; the end record is
// "k," alone. Every field is read and written on its own, with these templates.
//
// The readers take a file as it comes. Two rules keep a damaged or hand-made file from holding a
// reader up: the end of the file reads as the end record, and a number field that finds no number
// still takes the byte it stopped at, so that every read either moves on through the file or
// reports its end.
#include <cstdint>

#include "timetable/timetable.h"

namespace velkor {

namespace {

// Values are held as signed 16-bit numbers, as the format has always held them.
int as_16_bits(int n) {
    return static_cast<std::int16_t>(n);
}

// A number field that stored nothing and left the stream where it was stands on a byte that cannot
// begin a number: take that byte, so the next read looks at the one after it.
void pass_unreadable_byte(pc::FILE* f, long before) {
    if (pc::ftell(f) == before) {
        char skipped = 0;
        pc::fscanf(f, "%c", &skipped);
    }
}

int read_number(pc::FILE* f, const char* format, int keep) {
    long before = pc::ftell(f);
    int n = 0;
    int got = pc::fscanf(f, format, &n);
    if (got == 1) return as_16_bits(n);
    if (got != pc::END_OF_FILE) pass_unreadable_byte(f, before);
    return keep;
}

}  // namespace

int read_direction(pc::FILE* f) {
    char c = 0;
    if (pc::fscanf(f, "%c,", &c) < 1) return 'k';
    return static_cast<unsigned char>(c);
}

int read_speed(pc::FILE* f, int keep) {
    char c = 0;
    if (pc::fscanf(f, "%c,", &c) < 1) return keep;
    return static_cast<unsigned char>(c);
}

int read_wait(pc::FILE* f, int keep) {
    return read_number(f, "%d,", keep);
}

int read_station(pc::FILE* f, int keep) {
    return read_number(f, "%d\n", keep);
}

void write_char_field(pc::FILE* f, int c) {
    pc::fprintf(f, "%c,", c);
}

void write_number_field(pc::FILE* f, int n) {
    pc::fprintf(f, "%d,", n);
}

void write_station_field(pc::FILE* f, int n) {
    pc::fprintf(f, "%d\n", n);
}

}  // namespace velkor
