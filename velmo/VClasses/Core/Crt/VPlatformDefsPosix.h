// Types whose width differs between the two builds. Chosen by CMake through
// VELMO_PLATFORM_DEFS; portable code includes that macro, never this file.
#pragma once
namespace velmo {
using VWChar = char16_t;  // wchar_t is 32 bits here; UTF-16 units are 16
}
#define VW(s) u##s
// Section that collects the global-object table (VGlobals.h); the linker
// provides __start_/__stop_ symbols around it.
#define VELMO_GLOBALS_SECTION "velmo_globals"
// printf-style format checking.
#define VELMO_PRINTF(formatIndex, firstArg) __attribute__((format(printf, formatIndex, firstArg)))
// The per-thread block is a static TLS variable (VThreadBlock.h).
#define VELMO_THREAD_BLOCK_STATIC_TLS 1
