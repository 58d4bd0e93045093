// VBigNum: arbitrary-precision signed integer for RSA and Diffie-Hellman
// values, with the magnitude kept as big-endian bytes so that numbers move to
// and from wire formats by plain copying.
//
// Layout (read directly by the RSA code, so it is part of the interface):
// `block` points to one heap block, a VBigNumBlock header followed at once by
// `capacity` bytes; the magnitude is the last `length` bytes of that area and
// `digits` points at its first (most significant) byte. The room in front of
// the magnitude lets it grow at the top without moving.
//
// Conventions:
// - Empty (null block) is its own state and is not zero; most operations
//   refuse an empty operand. Zero is a magnitude of zero bytes, normally the
//   single byte 0; no operation leaves a negative zero.
// - Leading zero bytes may stay in a magnitude (copies and sums keep those of
//   their operands); every reader skips them.
// - A number owns its block; copies are deep. Every block is overwritten with
//   zeros (header and all capacity bytes) before it is freed, on every path,
//   because the values are often private keys and shared secrets.
// - There is no automatic destruction: end a number's life with Release,
//   Clear or ExportAndRelease.
// - Operations never leave a value half-written: results are built in a new
//   block or in room reserved beforehand and installed only on success.
#pragma once
#include <stddef.h>
#include <stdint.h>

namespace velmo {

struct VBigNumBlock {
  int32_t negative;  // 0 or 1
  int32_t length;    // magnitude bytes, leading zero bytes included
  int32_t capacity;  // bytes that follow this header
  uint8_t* Bytes() { return reinterpret_cast<uint8_t*>(this + 1); }
};

struct VBigNum {
  static constexpr int32_t kMaxBytes = 0x7ffffff;

  VBigNumBlock* block = nullptr;
  uint8_t* digits = nullptr;

  // --- Construction, conversion and release -------------------------------
  // Sets both pointers to null, then SetWord.
  static bool InitWord(VBigNum* bn, uint32_t value);
  // Constructs dst (its pointers are overwritten, not released) as a deep copy
  // of src with the same negative, length and capacity. dst stays empty when
  // src is empty or its block is invalid, or memory runs out.
  static void Copy(VBigNum* dst, const VBigNum* src);
  // Value of n (1..kMaxBytes) big-endian bytes, leading zero bytes skipped
  // (all zero gives the one byte 0), non-negative. False with bn unchanged for
  // null bytes, n out of range or no memory. bytes may point into bn.
  static bool SetBytes(VBigNum* bn, const uint8_t* bytes, uint32_t n);
  // Releases the old block, then holds value in the fewest bytes (capacity 4).
  // False when memory runs out (bn is then empty).
  static bool SetWord(VBigNum* bn, uint32_t value);
  // Value of count 32-bit words, least significant first, with the given sign
  // (0 for a zero value). False (bn unchanged) for a null words array with
  // count > 0 or no memory.
  static bool SetWords(const uint32_t* words, int count, int negative, VBigNum* bn);
  // Writes the magnitude big-endian, right-aligned in len bytes (zeros in
  // front; a longer magnitude contributes its last len bytes; an empty bn
  // gives zeros), then releases bn. Nothing at all for a null out or len
  // outside 1..kMaxBytes.
  static void ExportAndRelease(VBigNum* bn, uint8_t* out, int len);
  // Wipes and frees the block; both pointers become null.
  static void Clear(VBigNum* bn);
  static void Release(VBigNum* bn);
  // dst becomes a deep copy of src (empty when src is). False with dst
  // unchanged when src has a block that could not be copied.
  static bool Assign(VBigNum* dst, const VBigNum* src);

  // --- Queries ------------------------------------------------------------
  static bool IsEmpty(const VBigNum* bn);
  static int ByteLength(const VBigNum* bn);  // length, leading zeros included
  static int IsNegative(const VBigNum* bn);
  static bool IsOdd(const VBigNum* bn);
  static int BitLength(const VBigNum* bn);  // significant bits; 0 for empty or zero
  // 1, 0 or -1 as abs(a) is above, equal to or below abs(b); an empty or
  // invalid number counts as zero.
  static int CompareMagnitude(const VBigNum* a, const VBigNum* b);
  // Signed comparison; the sign of a zero is ignored.
  static int Compare(const VBigNum* a, const VBigNum* b);

  // --- Arithmetic, in place on the first operand ---------------------------
  // a's magnitude becomes abs(a) + abs(b); a's sign flag stays as it was.
  static bool Add(VBigNum* a, const VBigNum* b);
  // a becomes a - b with full sign handling.
  static bool Sub(VBigNum* a, const VBigNum* b);
  // a's magnitude becomes abs(a) - abs(b) for abs(a) >= abs(b), trimmed; a
  // smaller abs(a) gives the single byte 0.
  static void SubMagnitude(VBigNum* a, const VBigNum* b);
  // a becomes a x b. A failure shows only as a block pointer that did not
  // change (out of memory) or became null (an operand above 0x1fffffff bytes).
  static void Mul(VBigNum* a, const VBigNum* b);
  // Truncating division: a becomes the remainder (sign of a) and q, when
  // given, the quotient; when q is a, a becomes the quotient. A zero divisor
  // leaves the remainder slot unchanged and makes q zero.
  static void DivMod(VBigNum* a, const VBigNum* b, VBigNum* q);
  // Puts a byte 1 in front of the magnitude, growing the block when full.
  static bool PushCarry(VBigNum* bn);
  // Room for at least capacity bytes.
  static bool Reserve(VBigNum* bn, int capacity);
  // Drops leading zero bytes, keeping one; a zero becomes non-negative.
  static void Trim(VBigNum* bn);

  // --- Modular exponentiation (VModExp.cpp) -------------------------------
  // out becomes base^exp mod mod. Odd moduli use the constant-time Montgomery
  // engine (signs ignored); even moduli, and a failed work-area allocation,
  // use ModExpGeneric. An empty operand, a zero modulus and the modulus 1 give
  // 0. out may be one of the operands. Callers check IsEmpty on out: empty
  // means memory ran out.
  static void ModExp(const VBigNum* base, const VBigNum* exp, const VBigNum* mod, VBigNum* out);
  // The same by square-and-multiply with Mul and DivMod (slow; for even
  // moduli). out is cleared (empty) when memory runs out.
  static void ModExpGeneric(const VBigNum* base, const VBigNum* exp, const VBigNum* mod, VBigNum* out);
};

#ifdef VELMO_TEST_HOOKS
// Test builds only. Called with each block just before it is freed (after it
// was wiped); null removes the hook.
typedef void (*BigNumFreeHookFn)(const void* block, size_t bytes);
void BigNumTestSetFreeHook(BigNumFreeHookFn fn);
// Makes the allocation with the given number (0 = the next one) of the big
// number and exponentiation code fail; -1 switches this off. Returns the
// number of allocations made since the previous call.
int64_t BigNumTestFailAllocation(int64_t index);
#endif

// Allocation and release of every block and work area of the big-number and
// exponentiation code (release wipes first).
void* BigNumAlloc(size_t bytes);
void BigNumFree(void* p, size_t bytes);

}  // namespace velmo
