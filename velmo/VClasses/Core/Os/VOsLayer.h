// Thin layer between the framework and the operating system: clocks, CPU
// features, the system random generator and the other kernel services the
// rest of the runtime uses instead of calling the system directly.
// All texts at this interface are UTF-8.
#pragma once
#include <stddef.h>
#include <stdint.h>
#include VELMO_PLATFORM_DEFS

namespace velmo {

// CPU feature bit numbers for CpuHasFeature (bit 0 only marks that detection ran).
enum CpuFeature : uint32_t {
  CpuFeature_SSSE3 = 1,
  CpuFeature_SSE42 = 2,
  CpuFeature_AVX2 = 3,
  CpuFeature_PCLMULQDQ = 4,
  CpuFeature_SSE41 = 5,
  CpuFeature_AESNI = 6,
  CpuFeature_SHA = 7,
  CpuFeature_AVX = 8,
  CpuFeature_AVX512F = 9,
  CpuFeature_AVX512BW = 10,
  CpuFeature_AVX512VL = 11,
  CpuFeature_VAES = 12,
  CpuFeature_VPCLMULQDQ = 13,
  CpuFeature_BMI2 = 14,
  CpuFeature_ADX = 15,
};

// True when the processor (and the system, for the vector-state features)
// supports the feature; false for bits outside 1..15. Detection runs once.
bool CpuHasFeature(uint32_t bit);
// Feature test of a second hardware family (bits 1..6); never filled on
// x86-64, so always false.
bool CpuHasAltFeature(uint32_t bit);

// Milliseconds / nanoseconds of the monotonic clock; 0 when it is unusable.
uint64_t OsMonotonicMs();
int64_t OsMonotonicNs();

#ifdef VELMO_TEST_HOOKS
// Test builds only: while on, CpuHasFeature answers false for every bit, so
// each dispatch on a feature bit takes its baseline x86-64 (SSE2) path, and
// CpuTestScalarForced is true; of the paths that are SSE2 lanes already,
// only the AV1 loop filter reads it and takes its one-sample-at-a-time
// form. false forgets the word, so the next CpuHasFeature call detects the
// features again. Two AV1 references that no feature bit selects have
// switches of their own: Av1TestForceScalarFwdTx (the encoder's 64-bit
// forward transform) and Av1TestForceCdefByBlock (CDEF block by block).
void CpuTestForceScalar(bool on);
bool CpuTestScalarForced();
// Test builds only: while ms is not 0, OsMonotonicMs answers ms instead of
// reading the clock (OsMonotonicNs is not affected); 0 restores the clock.
void OsTestSetMonotonicMs(uint64_t ms);
#endif

// Fills count bytes from the system's preferred random generator. False for
// a null buffer, count <= 0 or a failing generator.
[[nodiscard]] bool OsRandomFill(void* buffer, int count);

// The calling thread's last system error code (GetLastError on Windows,
// errno on Linux) and its replacement. Win32ErrorText gives its text.
uint32_t OsLastError();
void OsSetLastError(uint32_t code);

// ---- paths and files ----
// Every path is UTF-8; a path that is not valid UTF-8 fails every operation.
// A failing call leaves the system error code in the thread's last error
// (GetLastError / errno).

// A converted path: the inline buffer, or the heap text when heap is set.
struct OsPathW {
  VWChar inlineText[1024];
  VWChar* heap;
  const VWChar* Text() const { return heap ? heap : inlineText; }
};
// UTF-8 to UTF-16 for system calls. On Windows a path that is too long for
// the system's classic limit gets the \\?\ (or \\?\UNC\) prefix of its full
// path. False for a null path or invalid UTF-8; out->heap is then null.
[[nodiscard]] bool Utf8ToWidePath(const char* path, OsPathW* out);
// Frees the heap text of a converted path (if any).
void OsPathFree(OsPathW* path);

enum OsOpenFlags : uint32_t {
  OsOpen_Read = 0x1,
  OsOpen_Write = 0x2,
  OsOpen_ReadWrite = 0x4,
  OsOpen_Create = 0x10,
  OsOpen_Truncate = 0x20,
  OsOpen_Append = 0x40,
  OsOpen_Exclusive = 0x80,  // with OsOpen_Create: fail when the file exists
};

struct VFileStat {
  uint8_t isDir;
  uint8_t isFile;
  uint8_t isLink;
  uint8_t isHidden;
  uint64_t size;
  int64_t creationTime;  // Unix seconds; times before 1970 read as 0
  int64_t accessTime;
  int64_t writeTime;
};

// Handles are ints; -1 (and 0) are never valid.
[[nodiscard]] int OsOpen(const char* path, uint32_t flags);
// Writes at the current position; count capped at 2^31 - 1. Bytes written,
// 0 for null data or count 0, -1 for a bad handle or on failure.
[[nodiscard]] int OsWrite(int handle, const void* data, uint32_t count);
// Positional write. Bytes written, 0 for count 0, -1 for a bad handle,
// negative count or offset, null data or failure.
[[nodiscard]] int OsWriteAt(int handle, const void* data, int count, int64_t offset);
[[nodiscard]] bool OsFlush(int handle);
// Non-zero when the handle was closed; 0 and -1 are not closed.
int OsClose(int handle);
// Status following links: a link to a folder reports isDir 1, isLink 0.
[[nodiscard]] bool OsStat(const char* path, VFileStat* out);
// Status of the path itself: a link reports isLink 1, isDir 0, isFile 0.
[[nodiscard]] bool OsLstat(const char* path, VFileStat* out);
// True for a symbolic link, a junction or another name-surrogate reparse point.
bool OsIsLinkPath(const VWChar* path);
[[nodiscard]] bool OsDeleteFile(const char* path);
// Replaces an existing target.
[[nodiscard]] bool OsMoveFile(const char* from, const char* to);
// One level; the folder is private to the user on Linux (0700).
[[nodiscard]] bool OsCreateDirectory(const char* path);
[[nodiscard]] bool OsRemoveDirectory(const char* path);

// ---- clocks and time ----

// Calendar time; note the second comes before the minute.
struct VCivilTime {
  int year;
  int month;   // 1-12
  int day;     // 1-31
  int hour;
  int second;
  int minute;
};

// Seconds since 1970-01-01 UTC.
int64_t OsUnixTime();

struct VTime {
  static int64_t Now();
  static uint64_t TickMs();
  // 100-ns units since 1601-01-01 UTC.
  static uint64_t NowFileTime();
  // Proleptic Gregorian calendar conversion of seconds since 1970 (UTC); the
  // year is clamped to the int range. Nothing for a null output.
  static void ToCivil(uint64_t seconds, VCivilTime* out);
};

// "HH:MM:SS.mmm" of the local wall clock plus a NUL; returns 12, or 0 (and
// writes nothing) for a null buffer or size < 13. Cached per thread and second.
int OsLocalTimeText(char* buffer, int size);

// ---- system and process ----

// At least 1.
uint32_t OsProcessorCount();
// 0xFFFFFFFF sleeps 0xFFFFFFFE ms and then 1 ms instead of forever.
void OsSleep(uint32_t milliseconds);
int OsStdOut();
int OsStdErr();
// The user's locale as 7-bit "language-REGION" text ("zh-CN"). Needs
// size > 2; on failure or an empty name the buffer receives "en" and the
// result is false.
[[nodiscard]] bool OsLocaleName(char* buffer, int size);
// Return addresses from the caller's frame outward; the count stored.
int OsCaptureStackBackTrace(void** frames, int max);

}  // namespace velmo
