// The global operator new and delete forward to the runtime's malloc and free.
// Failure gives null (no exceptions; the code is built with -fcheck-new).
#include <new>
#include "VRuntime.h"

namespace velmo {
// Referred to by malloc's file, so this file is linked into every program even
// when a sanitizer's runtime library, which comes first on the link line,
// already offers the operators.
extern const int kNewDeleteLinked = 1;
}  // namespace velmo

namespace {

// Over-aligned objects: a malloc block with the raw address stored in the 8
// bytes below the aligned one.
void* AlignedNew(size_t size, std::align_val_t alignment) {
  size_t a = size_t(alignment) < 16 ? 16 : size_t(alignment);
  if ((a & (a - 1)) != 0 || size > (size_t(1) << 48) || a > (size_t(1) << 48)) return nullptr;
  auto raw = reinterpret_cast<uintptr_t>(velmo::malloc(size + a + 8));
  if (!raw) return nullptr;
  uintptr_t aligned = (raw + 8 + (a - 1)) & ~uintptr_t(a - 1);
  reinterpret_cast<uintptr_t*>(aligned)[-1] = raw;
  return reinterpret_cast<void*>(aligned);
}

void AlignedDelete(void* p) {
  if (p) velmo::free(reinterpret_cast<void*>(static_cast<uintptr_t*>(p)[-1]));
}

}  // namespace

void* operator new(size_t size) { return velmo::malloc(size ? size : 1); }
void* operator new[](size_t size) { return velmo::malloc(size ? size : 1); }
void* operator new(size_t size, const std::nothrow_t&) noexcept { return velmo::malloc(size ? size : 1); }
void* operator new[](size_t size, const std::nothrow_t&) noexcept { return velmo::malloc(size ? size : 1); }
void operator delete(void* p) noexcept { velmo::free(p); }
void operator delete[](void* p) noexcept { velmo::free(p); }
void operator delete(void* p, size_t) noexcept { velmo::free(p); }
void operator delete[](void* p, size_t) noexcept { velmo::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { velmo::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { velmo::free(p); }

void* operator new(size_t size, std::align_val_t a) { return AlignedNew(size, a); }
void* operator new[](size_t size, std::align_val_t a) { return AlignedNew(size, a); }
void* operator new(size_t size, std::align_val_t a, const std::nothrow_t&) noexcept { return AlignedNew(size, a); }
void* operator new[](size_t size, std::align_val_t a, const std::nothrow_t&) noexcept { return AlignedNew(size, a); }
void operator delete(void* p, std::align_val_t) noexcept { AlignedDelete(p); }
void operator delete[](void* p, std::align_val_t) noexcept { AlignedDelete(p); }
void operator delete(void* p, size_t, std::align_val_t) noexcept { AlignedDelete(p); }
void operator delete[](void* p, size_t, std::align_val_t) noexcept { AlignedDelete(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { AlignedDelete(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { AlignedDelete(p); }
