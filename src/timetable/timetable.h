// Automatic running from a timetable: the record format, the run, the waits with the run-time keys,
// and the progress panel.
#pragma once

#include "platform/pc.h"

namespace velkor {

// --- The record format -------------------------------------------------------------------------

// The templates of a record's fields: the direction's and the speed's, the wait's, the station's.
// The end record is CHAR_FIELD with END_RECORD alone; END_RECORD as a speed ends the run too.
inline constexpr int END_RECORD = 'k';
inline constexpr const char* CHAR_FIELD = "%c,";
inline constexpr const char* NUMBER_FIELD = "%d,";
inline constexpr const char* STATION_FIELD = "%d\n";

// Reads a direction with "%c,": the very next byte, whatever it is. The end of the file reads as
// the end record 'k', so every reader stops there.
int read_direction(pc::FILE* f);
// Reads a speed with "%c,"; returns `keep` when the file has ended.
int read_speed(pc::FILE* f, int keep);
// Reads the wait with "%d," as a signed 16-bit value; `keep` when no number could be read (the byte
// that cannot begin a number is then left for the next field).
int read_wait(pc::FILE* f, int keep);
// Reads the station with "%d\n", swallowing every blank and line end after it; `keep` as read_wait.
int read_station(pc::FILE* f, int keep);

// The writers return what fprintf returns: negative when the field could not be written whole.
int write_char_field(pc::FILE* f, int c);     // "%c,"
int write_number_field(pc::FILE* f, int n);   // "%d,"
int write_station_field(pc::FILE* f, int n);  // "%d\n"

// --- The automatic run ('g' at the main menu) ---------------------------------------------------

void automatic_run(char* s, const double* line, const double* stan);

// Polls the keyboard once and handles the run-time keys; 0, 1 (step key), 'a' or 'n'.
int key();

// The step's wait: the countdown of `m` seconds, or with `m` 0 (or below, which no count could
// run down from) the sensor wait. Returns the last result of key(); keeps the marker's station in
// *l.
int step_wait(int m, int v, const double* line, const double* stan, int* l);

// The progress panel around record `a`; `b` is what the previous call returned. Returns `a`.
int prinfile(int a, int b, pc::FILE* f);

}  // namespace velkor
