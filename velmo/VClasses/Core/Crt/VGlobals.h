// Global objects with constructors and destructors.
//
// The toolchain's own global-constructor mechanism is not used by the
// framework: a global object lives in zero-initialised static storage and is
// built by RunStaticInitializers (called by the program entry after the
// runtime is up), in ascending order of its order number; objects with the
// same number are built in link order. Each construction registers the
// object's destructor with velmo::atexit, so destructors run in the reverse
// order of construction, before the runtime's own shutdown.
//
//   // in one .cpp (namespace scope):
//   VELMO_GLOBAL(VMutex, gHostsLock, kGlobalOrder_Framework);
//   VELMO_GLOBAL(VSessionController, gSession, kGlobalOrder_App, /*ctor args*/ 3, true);
//   // in a header, for other files:
//   extern velmo::VGlobal<VMutex> gHostsLock;
//   ... gHostsLock->Lock();
//
// Using an object before RunStaticInitializers has built it is a programming
// error; IsConstructed() tells whether it has been built (tests, asserts).
#pragma once
#include <new>
#include <stddef.h>
#include VELMO_PLATFORM_DEFS

namespace velmo {

int atexit(void (*handler)());

// Order numbers by layer; lower numbers are built first.
enum : int {
  kGlobalOrder_Runtime = 100,
  kGlobalOrder_Framework = 200,
  kGlobalOrder_Protocols = 300,
  kGlobalOrder_App = 500,
};

// One entry of the constructor table. A null construct function is skipped.
// Entries are run by ascending order, then ascending sequence (definition
// order within one file), then table position.
struct VGlobalEntry {
  int order;
  int sequence;
  void (*construct)();
};

template <class T>
class VGlobal {
 public:
  constexpr VGlobal() = default;
  VGlobal(const VGlobal&) = delete;
  VGlobal& operator=(const VGlobal&) = delete;

  T* Get() { return reinterpret_cast<T*>(storage_); }
  const T* Get() const { return reinterpret_cast<const T*>(storage_); }
  T* operator->() { return Get(); }
  const T* operator->() const { return Get(); }
  T& operator*() { return *Get(); }
  const T& operator*() const { return *Get(); }
  bool IsConstructed() const { return constructed_; }

  // Builds the object once; false when it was already built.
  template <class... A>
  bool Construct(A&&... args) {
    if (constructed_) return false;
    ::new (static_cast<void*>(storage_)) T(static_cast<A&&>(args)...);
    constructed_ = true;
    return true;
  }
  void Destroy() {
    if (!constructed_) return;
    constructed_ = false;
    Get()->~T();
  }

 private:
  alignas(T) unsigned char storage_[sizeof(T)] = {};
  bool constructed_ = false;
};

// Runs the early-initialiser table: 0, or the first non-zero result.
int RunCInitializers();
// Builds the global objects of the constructor table in order.
void RunStaticInitializers();

}  // namespace velmo

#define VELMO_GLOBAL_CAT2(a, b) a##b
#define VELMO_GLOBAL_CAT(a, b) VELMO_GLOBAL_CAT2(a, b)

// Adds a function to the constructor table with the given order number.
#define VELMO_GLOBAL_CONSTRUCTOR(orderNumber, function) \
  VELMO_GLOBAL_CONSTRUCTOR_SEQ(orderNumber, function, __COUNTER__)
#define VELMO_GLOBAL_CONSTRUCTOR_SEQ(orderNumber, function, seq)                   \
  static constinit ::velmo::VGlobalEntry VELMO_GLOBAL_CAT(velmoGlobalEntry_, seq) \
      __attribute__((used, section(VELMO_GLOBALS_SECTION))) = {(orderNumber), (seq), (function)}

// Defines the global object `name` of Type, built by RunStaticInitializers with
// the given constructor arguments; its destructor is registered at that time.
#define VELMO_GLOBAL(Type, name, orderNumber, ...)                                         \
  constinit ::velmo::VGlobal<Type> name;                                                  \
  static void VELMO_GLOBAL_CAT(velmoGlobalDestroy_, name)() { name.Destroy(); }           \
  static void VELMO_GLOBAL_CAT(velmoGlobalConstruct_, name)() {                           \
    if (name.Construct(__VA_ARGS__)) ::velmo::atexit(&VELMO_GLOBAL_CAT(velmoGlobalDestroy_, name)); \
  }                                                                                       \
  VELMO_GLOBAL_CONSTRUCTOR(orderNumber, &VELMO_GLOBAL_CAT(velmoGlobalConstruct_, name))
