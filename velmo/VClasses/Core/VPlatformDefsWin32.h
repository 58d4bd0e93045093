// Types whose width differs between the two builds. Chosen by CMake through
// VELMO_PLATFORM_DEFS; portable code includes that macro, never this file.
#pragma once
namespace velmo {
using VWChar = wchar_t;  // UTF-16 unit as the system calls take it
}
#define VW(s) L##s
