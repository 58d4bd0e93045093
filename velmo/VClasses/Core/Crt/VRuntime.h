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
int snprintf(char* buffer, int size, const char* format, ...) VELMO_PRINTF(3, 4);
double strtod(const char* s, char** end);
double StrToDoubleEx(const char* s, char** end, bool asFloat);
double StrToDoubleN(const char* s, int maxChars, char** end);
void StrToLowerAscii(char* s);
char* FormatUInt64Backward(char* end, uint64_t value, int* outLength);

// The calling thread's errno word and system error word (per-thread block).
int* _errno();
int* __doserrno();

// Process entry: brings the runtime up, builds the global objects, splits the
// command line, calls the application's main and ends the process.
[[noreturn]] void ProgramEntry(int argc, char** argv);
// Ends the process with exit code 0xC0000025 (37 on Linux); fills every pure
// virtual slot.
[[noreturn]] void _purecall();

// Splits a command line the way the system's programs do (argv[0] by the
// program-name rules). With argv or strings null it only counts. Returns argc;
// *outBytes receives the bytes of all arguments with their NULs. argv gets
// argc + 1 entries (the last one null) when writing.
int CommandLineToArgvUtf8(const char* text, char** argv, char* strings, int64_t* outBytes);
// One argument in the quoting of the Windows command line, written to out
// when it is not null; returns the length of the quoted text (no NUL).
size_t QuoteArgumentBytes(const char* arg, size_t length, char* out);

// Exit handlers and process end.
// Registers a handler to run at exit, newest first; 0, or -1 for a null
// handler, no memory, or once the handlers have run.
int atexit(void (*handler)());
// Runs and removes the handlers, newest first; once per process.
void RunExitHandlers();
[[noreturn]] void OsExitProcess(int code);

}  // namespace velmo
