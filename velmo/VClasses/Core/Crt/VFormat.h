// The printf engine. A parse phase walks the format once, converts every
// argument and records the output as a list of segments with their total
// length; a copy phase copies the segments into a destination sized from it.
//
//   FormatContext ctx;
//   if (FormatContextInit(&ctx, fmt, args)) {      // va_list is copied, not consumed
//     FormatCopy(&ctx, buf, len);                  // len >= ctx.total; no terminator
//     FormatFree(&ctx);
//   }
//
// Formats follow C printf with these rules of their own: 'l' is 32 bits
// (ll, j, z, t, I, I64 and L are 64 bits); %g/%G print the shortest text that
// reads back to the same double and ignore the precision; %p prints 16
// upper-case hex digits; %b/%B print binary; %ls/%S/%lc/%C take UTF-16 text;
// an unrecognised conversion prints "%"; width and precision are capped at
// 65536. Never pass outside text as a format (%n writes through a pointer).
#pragma once
#include <stdarg.h>
#include <stdint.h>

namespace velmo {

enum FormatFlag : uint32_t {
  FormatFlag_Left = 0x1,
  FormatFlag_Plus = 0x2,
  FormatFlag_Space = 0x4,
  FormatFlag_Alt = 0x8,
  FormatFlag_Zero = 0x10,
  FormatFlag_Int64 = 0x20,
  FormatFlag_Short = 0x40,
  FormatFlag_Char = 0x80,
  FormatFlag_LongDouble = 0x100,
  FormatFlag_Long = 0x200,
  FormatFlag_InArena = 1u << 28,   // the segment's text lies in the context's arena
  FormatFlag_InlineRecord = 1u << 29,  // the segment record lies in the context
};

enum FormatSegmentKind {
  FormatKind_Literal = 1,
  FormatKind_Char,
  FormatKind_WideChar,
  FormatKind_String,
  FormatKind_WideString,
  FormatKind_Binary,
  FormatKind_Octal,
  FormatKind_Signed,
  FormatKind_Unsigned,
  FormatKind_Hex,
  FormatKind_Exponential,
  FormatKind_Shortest,
  FormatKind_Fixed,
  FormatKind_Pointer,
  FormatKind_Percent,
  FormatKind_Count,
};

struct FormatSegment {
  int kind;
  const char* text;
  int length;
  uint32_t flags;
  int width;
  int precision;
  uint64_t value;
  FormatSegment* next;
};

enum : uint32_t {
  FormatOwner_Caller = 1u << 30,  // caller's storage, not freed by FormatFree
  FormatOwner_Heap = 1u << 31,    // allocated by FormatParse
};

constexpr int kFormatContextTag = 19;
constexpr int kFormatInlineSegments = 16;
constexpr int kFormatArenaBytes = 512;
constexpr int kFormatMaxTotal = 0x7FFFFFFE;
constexpr int kFormatMaxWidth = 65536;

struct FormatContext {
  int kindTag;            // 19
  FormatSegment* tail;    // last segment, null while the list is empty
  int total;              // length of the whole output, at most 0x7FFFFFFE
  uint32_t ownership;     // FormatOwner_*
  int inlineUsed;
  int arenaUsed;
  FormatSegment inlineSegments[kFormatInlineSegments];
  char arena[kFormatArenaBytes];
  FormatSegment* head;    // first segment
};

// Initialises ctx in place and runs the parse phase; null when ctx or fmt is
// null or the run fails (the context is then already freed).
FormatContext* FormatContextInit(FormatContext* ctx, const char* fmt, va_list args);
// Allocates a context from the heap and runs the parse phase; null on failure.
FormatContext* FormatParse(const char* fmt, va_list args);
// The parse phase on an initialised, empty context; frees it and returns null on failure.
FormatContext* FormatRun(FormatContext* ctx, const char* fmt, va_list args);
// Copies the whole output (len >= total) and stores the %n counts; no terminator.
bool FormatCopy(FormatContext* ctx, char* buf, uint32_t len);
// Copies the first n bytes of the output, storing %n counts of the full text;
// buf may be null when n is 0; no terminator.
bool FormatCopyTruncated(FormatContext* ctx, char* buf, uint32_t n);
// Frees what the context owns (and the context itself unless it is caller storage).
void FormatFree(FormatContext* ctx);

// vsnprintf: formats into buf (size bytes, NUL-terminated when size > 0) and
// returns the full length, or -1 (with an empty buf) when formatting fails.
int FormatV(char* buf, int size, const char* fmt, va_list args);

class VString;

// English text for a system error code without a trailing line break, or
// "Unknown error: <code>". On Windows the code is a Win32 error code and the
// text the system's own; on Linux it is the errno value the OS layer leaves.
// The thread's last-error value is left unchanged.
VString& Win32ErrorText(VString& out, uint32_t code);

}  // namespace velmo
