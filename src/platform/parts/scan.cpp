// The formatted reading of the program's files: fscanf's white space, literals and %c, %d and %s
// fields, read through a ScanReader.
#include "platform/parts/scan.h"

#include <cstdint>
#include <cstdio>

#include "platform/pc.h"

namespace pc {

namespace {

bool is_space(int c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// Skips white space; returns the first other character (taken), or -1 at the end of the input.
int skip_space(ScanReader& files, FILE* file) {
    int c;
    do {
        c = files.fgetc(file);
    } while (c >= 0 && is_space(c));
    return c;
}

void give_back(ScanReader& files, FILE* file, int c) {
    if (c >= 0) files.unget(file, c, files.last_len(file));
}

}  // namespace

Scanned scan(ScanReader& files, FILE* file, const char* format, va_list args) {
    Scanned scanned;
    int stored = 0;
    bool converted = false;  // a conversion has completed (stored or not)
    bool input_failed = false;
    const char* f = format;
    bool stopped = false;  // a field or a literal did not match: the rest of the format is not used
    while (*f) {
        const auto fc = static_cast<unsigned char>(*f);
        if (is_space(fc)) {
            while (is_space(static_cast<unsigned char>(*f))) f++;
            give_back(files, file, skip_space(files, file));
            continue;
        }
        if (fc != '%' || f[1] == '%') {
            // A literal character must come next.
            const int expect = fc == '%' ? '%' : fc;
            f += fc == '%' ? 2 : 1;
            const int c = files.fgetc(file);
            if (c < 0) {
                input_failed = true;
                stopped = true;
                break;
            }
            if (c != expect) {
                give_back(files, file, c);
                stopped = true;
                break;
            }
            continue;
        }
        f++;
        bool suppress = false;
        if (*f == '*') {
            suppress = true;
            f++;
        }
        int width = 0;
        while (*f >= '0' && *f <= '9') width = width * 10 + (*f++ - '0');
        const char conv = *f ? *f++ : '\0';
        if (conv == 'c') {
            const int n = width > 0 ? width : 1;
            char* dst = suppress ? nullptr : va_arg(args, char*);
            int got = 0;
            for (; got < n; got++) {
                const int c = files.fgetc(file);
                if (c < 0) break;
                if (dst) dst[got] = static_cast<char>(c);
                if (got == 0 && dst && stored == 0) scanned.value = c;
            }
            if (got < n) {
                input_failed = true;
                stopped = true;
                break;
            }
        } else if (conv == 'd') {
            int c = skip_space(files, file);
            if (c < 0) {
                input_failed = true;
                stopped = true;
                break;
            }
            // -1: the input ended; -2: the width is used up, nothing more was read.
            const int limit = width > 0 ? width : 1 << 30;
            int used = 0;
            bool negative = false;
            if (c == '+' || c == '-') {
                negative = c == '-';
                used++;
                c = used < limit ? files.fgetc(file) : -2;
            }
            std::uint32_t value = 0;
            int digits = 0;
            while (c >= '0' && c <= '9') {
                value = (value * 10 + static_cast<std::uint32_t>(c - '0')) & 0xffffu;
                digits++;
                used++;
                c = used < limit ? files.fgetc(file) : -2;
            }
            give_back(files, file, c);
            if (digits == 0) {
                input_failed = c == -1;
                stopped = true;
                break;
            }
            if (negative) value = (0x10000u - value) & 0xffffu;
            // Held as a signed 16-bit value.
            const int held = value >= 0x8000u ? static_cast<int>(value) - 0x10000 : static_cast<int>(value);
            if (!suppress) *va_arg(args, int*) = held;
            if (!suppress && stored == 0) scanned.value = held;
        } else if (conv == 's') {
            if (width == 0) {
                std::fprintf(stderr, "velkor: pc::fscanf needs a width for %%s (as in %%19s)\n");
                stopped = true;
                break;
            }
            char* dst = suppress ? nullptr : va_arg(args, char*);
            int c = skip_space(files, file);
            if (c < 0) {
                input_failed = true;
                stopped = true;
                break;
            }
            int n = 0;
            while (c >= 0 && !is_space(c) && n < width) {
                if (dst) dst[n] = static_cast<char>(c);
                n++;
                c = n < width ? files.fgetc(file) : -2;
            }
            if (c != -2) give_back(files, file, c);
            if (dst) dst[n] = '\0';
        } else {
            std::fprintf(stderr, "velkor: pc::fscanf does not take %%%c\n", conv ? conv : '?');
            stopped = true;
            break;
        }
        converted = true;
        if (!suppress) stored++;
    }
    scanned.whole = !stopped;
    scanned.result = input_failed && !converted ? END_OF_FILE : stored;
    return scanned;
}

}  // namespace pc
