// Timetable file management: the file menu with the file list, the viewer and the editor.
#pragma once

namespace velkor {

void file_menu(char* s, int* graphdriver, int* graphmode, const double* line, const double* stan);
void file_list();
void viewer(char* s);
void editor(char* s, int* graphdriver, int* graphmode, const double* line, const double* stan);

}  // namespace velkor
