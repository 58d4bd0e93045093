// A program the crash-reporter tests start: installs the reporter through a
// settings path in a TAVRIX folder under the given data folder, leaves 40
// breadcrumbs and then faults in the named way.
//   crash_child <data folder> <read|write|exec|abort|div|overflow|thread-overflow|heap|twice|wait|raise> [dump]
// "wait" prints "ready" and waits for a signal another process sends;
// "raise" sends itself SIGSEGV.
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#ifdef _WIN32
#include <windows.h>
#endif
#include "TACrash.h"
#include "VAllocator.h"
#include "VFile.h"
#include "VRuntime.h"
#include "VSettingsStore.h"
#include "VThread.h"

namespace {

volatile int gZero = 0;
int* volatile gNull = reinterpret_cast<int*>(uintptr_t(64));

#pragma GCC diagnostic ignored "-Winfinite-recursion"
__attribute__((noinline)) int Recurse(int n) {
  volatile char pad[512];
  pad[0] = char(n);
  return Recurse(n + 1) + pad[0];
}

__attribute__((noinline, no_sanitize("undefined"))) void FaultingFunction(const char* kind) {
  if (!strcmp(kind, "read")) {
    printf("%d\n", *gNull);
  } else if (!strcmp(kind, "write") || !strcmp(kind, "twice")) {
    *reinterpret_cast<int* volatile*>(&gNull)[0] = 5;
    gNull[16] = 7;
  } else if (!strcmp(kind, "exec")) {
    void (*fn)() = reinterpret_cast<void (*)()>(reinterpret_cast<uintptr_t>(gNull) + 0x40);
    fn();
  } else if (!strcmp(kind, "abort")) {
    abort();
  } else if (!strcmp(kind, "div")) {
    printf("%d\n", 10 / gZero);
  } else if (!strcmp(kind, "overflow")) {
    printf("%d\n", Recurse(0));
  } else if (!strcmp(kind, "heap")) {
    // A block freed twice and a block header overwritten: the heap's own
    // checks end the process.
    char* volatile p = static_cast<char*>(malloc(32));
    char* volatile q = static_cast<char*>(malloc(32));
    free(p);
    free(p);
    memset(q - 16, 0x5a, 16);
    free(q);
#ifdef _WIN32
    // Wine's heap does not check: end the way the Windows heap does when it
    // finds the damage.
    RaiseException(0xC0000374u, EXCEPTION_NONCONTINUABLE, 0, nullptr);
#endif
  }
}

int64_t OverflowThread(void*) { return Recurse(0); }

}  // namespace

namespace tavrix {

int main(int argc, char** argv) {
  velmo::RuntimeInitMainThread();
  if (argc < 3) return 2;
  (void)velmo::SetDataDirOverride(argv[1]);  // the test passes a short folder and checks the report there
  if (argc > 3 && !strcmp(argv[3], "dump")) velmo::TACrash::SetMinidumpEnabled(true);
  velmo::VSettingsStore store;
  velmo::VString path = velmo::PathJoin(velmo::PathJoin(velmo::VString(argv[1]), velmo::VString("TAVRIX")),
                                        velmo::VString("prefs.json"));
  store.SetPath(path);
  if (!velmo::TACrash::IsInstalled()) return 3;
  for (int i = 2; i <= 40; i++) {
    char text[32];
    snprintf(text, sizeof text, "step %d", i);
    if (i == 39) velmo::Breadcrumb("auth", "user typed PassWord here", "x");
    else if (i == 40) velmo::Breadcrumb(nullptr, "login", "{\"key\":\"abc\"}");
    else velmo::Breadcrumb("ui", text, nullptr);
  }
  velmo::Breadcrumb("ui", "", "ignored");
  fflush(stdout);
  if (!strcmp(argv[2], "wait")) {
    printf("ready\n");
    fflush(stdout);
    for (;;) velmo::VThread::Sleep(1000);
  }
#ifndef _WIN32
  if (!strcmp(argv[2], "raise")) {
    raise(SIGSEGV);
    return 6;
  }
#endif
  if (!strcmp(argv[2], "thread-overflow")) {
    uint32_t id = 0;
    if (!velmo::VThread::Create(OverflowThread, nullptr, 256 * 1024, 0, false, &id)) return 4;
    (void)velmo::VThread::Join(id, velmo::kWaitInfinite);  // fails only without a record
    return 5;  // the thread's fault should have ended the process
  }
  FaultingFunction(argv[2]);
  return 0;
}

}  // namespace tavrix
