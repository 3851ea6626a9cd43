/* Exposes C run-time formatting, file and string-parsing functions as exported C-linkage entry
   points that pass their arguments straight to the standard calls. my_strtok keeps its scan
   position per thread through strtok_r. The POSIX feature macro makes strtok_r declared. */
#define _POSIX_C_SOURCE 200809L
#include "myutil.h"

#include <stdlib.h>
#include <string.h>

/* Default visibility keeps these symbols exported from the shared library even when others are
   built hidden. */
#define EXPORT __attribute__((visibility("default")))

EXPORT int my_vsprintf(char* buffer, const char* format, va_list args) {
    return vsprintf(buffer, format, args);
}

EXPORT int my_vsnprintf(char* buffer, size_t size, const char* format, va_list args) {
    return vsnprintf(buffer, size, format, args);
}

/* Returns the length the whole text needs, so a result at or above size means truncation: size 4
   with "hello" stores "hel" and returns 5. */
EXPORT int my_snprintf(char* buffer, size_t size, const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    int n = vsnprintf(buffer, size, format, ap);
    va_end(ap);
    return n;
}

EXPORT int my_fprintf(FILE* stream, const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    int n = vfprintf(stream, format, ap);
    va_end(ap);
    return n;
}

EXPORT FILE* my_fopen(const char* name, const char* mode) {
    return fopen(name, mode);
}
EXPORT int my_fclose(FILE* stream) {
    /* A null stream yields EOF without reaching fclose. */
    return stream ? fclose(stream) : EOF;
}
EXPORT size_t my_fread(void* buffer, size_t size, size_t count, FILE* stream) {
    return fread(buffer, size, count, stream);
}
EXPORT size_t my_fwrite(const void* buffer, size_t size, size_t count, FILE* stream) {
    return fwrite(buffer, size, count, stream);
}
EXPORT int my_fseek(FILE* stream, long offset, int origin) {
    return fseek(stream, offset, origin);
}
EXPORT long my_ftell(FILE* stream) {
    return ftell(stream);
}

/* Each thread starts its own scan by passing non-null text. */
static _Thread_local char* strtok_position;

EXPORT char* my_strtok(char* text, const char* separators) {
    return strtok_r(text, separators, &strtok_position);
}
EXPORT long my_strtol(const char* text, char** end, int base) {
    return strtol(text, end, base);
}
EXPORT double my_strtod(const char* text, char** end) {
    return strtod(text, end);
}
