// Types whose width differs between the two builds. Chosen by CMake through
// VELMO_PLATFORM_DEFS; portable code includes that macro, never this file.
#pragma once
namespace velmo {
using VWChar = wchar_t;  // UTF-16 unit as the system calls take it
}
#define VW(s) L##s
// Section that collects the global-object table (VGlobals.h). The linker sorts
// the grouped .data$ sections by name, so the table lies between the markers in
// ".data$velmo_globals_a" and ".data$velmo_globals_z".
#define VELMO_GLOBALS_SECTION ".data$velmo_globals_m"
// printf-style format checking by the rules of our own engine (C99 length
// modifiers such as %zu and %lld), not those of the system's C runtime.
#define VELMO_PRINTF(formatIndex, firstArg) __attribute__((format(gnu_printf, formatIndex, firstArg)))
