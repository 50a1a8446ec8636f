// The timetable record: direction and speed (CHAR_FIELD), wait (NUMBER_FIELD), station
// (STATION_FIELD); the end record is "k," alone. Every field is read and written on its own, with
// these templates (timetable.h).
//
// The readers take a file as it comes, exactly as the templates read it: a number field that finds
// no number leaves the byte it stopped at for the next field. A damaged or hand-made file still
// cannot hold a reader up: every record begins with a character field, which always takes a byte,
// and the end of the file reads as the end record.
#include <cstdint>

#include "timetable/timetable.h"

namespace velkor {

namespace {

// Values are held as signed 16-bit numbers, as the format has always held them.
int as_16_bits(int n) {
    return static_cast<std::int16_t>(n);
}

int read_number(pc::FILE* f, const char* format, int keep) {
    int n = 0;
    if (pc::fscanf(f, format, &n) == 1) return as_16_bits(n);
    return keep;
}

}  // namespace

int read_direction(pc::FILE* f) {
    char c = 0;
    if (pc::fscanf(f, CHAR_FIELD, &c) < 1) return END_RECORD;
    return static_cast<unsigned char>(c);
}

int read_speed(pc::FILE* f, int keep) {
    char c = 0;
    if (pc::fscanf(f, CHAR_FIELD, &c) < 1) return keep;
    return static_cast<unsigned char>(c);
}

int read_wait(pc::FILE* f, int keep) {
    return read_number(f, NUMBER_FIELD, keep);
}

int read_station(pc::FILE* f, int keep) {
    return read_number(f, STATION_FIELD, keep);
}

int write_char_field(pc::FILE* f, int c) {
    return pc::fprintf(f, CHAR_FIELD, c);
}

int write_number_field(pc::FILE* f, int n) {
    return pc::fprintf(f, NUMBER_FIELD, n);
}

int write_station_field(pc::FILE* f, int n) {
    return pc::fprintf(f, STATION_FIELD, n);
}

}  // namespace velkor
