// The runtime's own C-library surface. Everything here lives in namespace
// velmo so it never clashes with the toolchain's C runtime, which is still
// linked underneath.
#pragma once
#include <stddef.h>
#include <stdint.h>
#include VELMO_PLATFORM_DEFS

namespace velmo {

// Allocation (every framework allocation goes through these).
void* malloc(size_t size);
void* calloc(int64_t count, size_t size);
void* realloc(void* p, size_t size);
void free(void* p);

// Byte-string and memory functions.
void* memcpy(void* dst, const void* src, size_t n);
void* CopyBytes(void* dst, const void* src, size_t n);
void* memmove(void* dst, const void* src, size_t n);
void* memset(void* dst, int byte, size_t n);
void* FillBytes(void* dst, int byte, size_t n);
int memcmp(const void* a, const void* b, size_t n);
const void* memchr(const void* p, int byte, size_t n);
size_t strlen(const char* s);
size_t strnlen(const char* s, size_t max);
int strcmp(const char* a, const char* b);
int strncmp(const char* a, const char* b, size_t n);
int strcasecmp(const char* a, const char* b);
const char* strchr(const char* s, int c);
const char* strrchr(const char* s, int c);
const char* strpbrk(const char* s, const char* set);
char* strncpy(char* dst, const char* src, size_t n);
const char* strstr(const char* haystack, const char* needle);
const void* MemSearch(const void* haystack, size_t n, const void* needle, size_t m);
int wcscmp(const VWChar* a, const VWChar* b);
size_t wcslen(const VWChar* s);
uint32_t ByteSwap32(uint32_t x);
int abs(int x);
int atoi(const char* s);
int snprintf(char* buffer, int size, const char* format, ...) __attribute__((format(printf, 3, 4)));
double strtod(const char* s, char** end);
double StrToDoubleEx(const char* s, char** end, bool asFloat);
double StrToDoubleN(const char* s, int maxChars, char** end);
void StrToLowerAscii(char* s);
char* FormatUInt64Backward(char* end, uint64_t value, int* outLength);

// Exit handlers and process end.
// Registers a handler to run at exit, newest first; 0, or -1 for a null
// handler, no memory, or once the handlers have run.
int atexit(void (*handler)());
// Runs and removes the handlers, newest first; once per process.
void RunExitHandlers();
[[noreturn]] void OsExitProcess(int code);

}  // namespace velmo
