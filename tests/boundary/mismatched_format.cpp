// A formatted call whose argument does not fit its conversion. It must not compile under -Werror.
#include "platform/pc.h"

int probe(pc::FILE* file) {
    int n = 0;
    pc::fscanf(file, "%d", &n);
    return pc::printf("%d", "seven");
}
