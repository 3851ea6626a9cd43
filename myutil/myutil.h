/* The support library: C run-time functions with the C calling convention. */
#ifndef MYUTIL_H
#define MYUTIL_H
#include <stdarg.h>
#include <stddef.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

int my_vsprintf(char* buffer, const char* format, va_list args);
int my_vsnprintf(char* buffer, size_t size, const char* format, va_list args);
int my_snprintf(char* buffer, size_t size, const char* format, ...) __attribute__((format(printf, 3, 4)));
int my_fprintf(FILE* stream, const char* format, ...) __attribute__((format(printf, 2, 3)));
FILE* my_fopen(const char* name, const char* mode);
int my_fclose(FILE* stream);
size_t my_fread(void* buffer, size_t size, size_t count, FILE* stream);
size_t my_fwrite(const void* buffer, size_t size, size_t count, FILE* stream);
int my_fseek(FILE* stream, long offset, int origin);
long my_ftell(FILE* stream);
/* Keeps its position per thread, so two jobs set up at once cannot disturb each other. */
char* my_strtok(char* text, const char* separators);
long my_strtol(const char* text, char** end, int base);
double my_strtod(const char* text, char** end);

#ifdef __cplusplus
}
#endif
#endif
