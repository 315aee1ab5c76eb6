// DOS build: there is no C library, so platform/dos supplies the few standard C
// routines the program uses (libc.cpp), with their usual meaning.
#ifndef RWFLASH_PLATFORM_CONFIG_H
#define RWFLASH_PLATFORM_CONFIG_H

#include <stddef.h>

// A full DOS path (drive, directories, 8.3 name) and more.
#define PLAT_PATH_MAX 128
// The directory separator of the program's own path.
#define PLAT_PATH_SEP '\\'

extern "C" {
void *memcpy(void *dst, const void *src, size_t n);
void *memmove(void *dst, const void *src, size_t n);
void *memset(void *dst, int value, size_t n);
int memcmp(const void *a, const void *b, size_t n);
void *memchr(const void *s, int value, size_t n);
size_t strlen(const char *s);
int strcmp(const char *a, const char *b);
int strncmp(const char *a, const char *b, size_t n);
char *strcpy(char *dst, const char *src);
char *strncpy(char *dst, const char *src, size_t n);
char *strrchr(const char *s, int c);
long strtol(const char *s, char **end, int base);
}

#endif
