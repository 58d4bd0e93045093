// A program started by the runtime tests. It goes through the runtime's entry
// like the viewer and reports what it saw, one line per fact, flushing after
// each line (the process may end without the C library's own flush).
//   args         prints argc and each argument in hex
//   exit N       returns N from main
//   handlers     registers exit handlers (one adds another while they run)
//   purecall     calls a pure virtual function
//   worker       returns while a thread keeps allocating and freeing
// The environment variable VELMO_PROBE_FAULT=N makes start-up step N fail.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include "TestThread.h"
#include "VAllocator.h"
#include "VGlobals.h"
#include "VRuntime.h"

namespace {

void Say(const char* text) {
  fputs(text, stdout);
  fputc('\n', stdout);
  fflush(stdout);
}

struct Noisy {
  explicit Noisy(const char* n) : name(n) {
    char line[64];
    snprintf(line, sizeof line, "construct %s", name);
    Say(line);
  }
  ~Noisy() {
    char line[64];
    snprintf(line, sizeof line, "destroy %s", name);
    Say(line);
  }
  const char* name;
};

}  // namespace

VELMO_GLOBAL(Noisy, gSecond, velmo::kGlobalOrder_App, "second");
VELMO_GLOBAL(Noisy, gFirst, velmo::kGlobalOrder_Framework, "first");

extern "C" int VelmoEntryFaultHook(int stage) {
  const char* fault = getenv("VELMO_PROBE_FAULT");
  return fault && *fault && atoi(fault) == stage;
}

namespace {

void HandlerA() { Say("handler A"); }
void HandlerB() { Say("handler B"); }
void HandlerD() { Say("handler D"); }
void HandlerC() {
  Say("handler C");
  velmo::atexit(&HandlerD);
}

struct Base {
  // The call goes through a pointer the compiler cannot see through, so it
  // takes the vtable of the object under construction: Base's, with the pure
  // slot.
  __attribute__((noinline)) Base() {
    Base* volatile self = this;
    self->Method();
  }
  virtual void Method() = 0;
  virtual ~Base() = default;
};
struct Derived : Base {
  void Method() override { Say("derived"); }
};
// A second overrider keeps the compiler from assuming the call in Base's
// constructor can only reach Derived::Method.
struct OtherDerived : Base {
  void Method() override { Say("other"); }
};
Base* volatile gKeepOther = nullptr;

void AllocateForever(void*) {
  unsigned seed = 1;
  void* held[64] = {};
  for (;;) {
    seed = seed * 1103515245u + 12345u;
    unsigned slot = (seed >> 8) & 63;
    velmo::free(held[slot]);
    held[slot] = velmo::malloc(1 + ((seed >> 16) & 4095));
    if (held[slot]) velmo::memset(held[slot], int(seed), 1);
  }
}

}  // namespace

namespace tavrix {

int main(int argc, char** argv) {
  velmo::RuntimeInitMainThread();
  const char* mode = argc > 1 ? argv[1] : "";
  if (strcmp(mode, "args") == 0) {
    char line[64];
    snprintf(line, sizeof line, "argc %d", argc);
    Say(line);
    for (int i = 0; i < argc; i++) {
      std::string hex;
      for (const char* p = argv[i]; *p; p++) {
        char h[4];
        snprintf(h, sizeof h, "%02x", (unsigned char)*p);
        hex += h;
      }
      Say(("arg " + hex).c_str());
    }
    Say(argv[argc] == nullptr ? "terminated" : "not terminated");
    return 0;
  }
  if (strcmp(mode, "exit") == 0 && argc > 2) return atoi(argv[2]);
  if (strcmp(mode, "handlers") == 0) {
    Say("main");
    velmo::atexit(&HandlerA);
    velmo::atexit(&HandlerB);
    velmo::atexit(&HandlerC);
    return 3;
  }
  if (strcmp(mode, "purecall") == 0) {
    if (argc > 5) gKeepOther = new OtherDerived;
    Derived d;
    Say("not reached");
    return 0;
  }
  if (strcmp(mode, "worker") == 0) {
    auto* thread = new testsupport::TestThread;  // never joined: main returns under it
    thread->Start(&AllocateForever, nullptr);
    for (int i = 0; i < 2000; i++) velmo::free(velmo::malloc(size_t(i) + 1));
    return 0;
  }
  Say("unknown mode");
  return 99;
}

}  // namespace tavrix
