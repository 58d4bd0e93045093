// The two initialiser tables run by the program entry.
#include "VRuntime.h"
#include "VRuntimeInternal.h"

namespace velmo {

namespace {
// The early-initialiser table: functions run before any global object is
// built; the first non-zero result stops the run. It holds no entry of its own.
using EarlyInitializer = int (*)();
constexpr EarlyInitializer kEarlyInitializers[] = {nullptr};
}  // namespace

int RunCInitializers() {
  for (auto* init : kEarlyInitializers) {
    if (!init) continue;
    int result = init();
    if (result != 0) return result;
  }
  return 0;
}

void RunStaticInitializers() {
  VGlobalEntry* begin = nullptr;
  VGlobalEntry* end = nullptr;
  GlobalTableBounds(&begin, &end);
  if (!begin || end <= begin) return;
  // Entries are built by (order, sequence, table position). The table is
  // small (tens of entries) and this runs once, so each step scans for the
  // next entry instead of sorting into a buffer.
  auto before = [](const VGlobalEntry* a, const VGlobalEntry* b) {
    if (a->order != b->order) return a->order < b->order;
    if (a->sequence != b->sequence) return a->sequence < b->sequence;
    return a < b;
  };
  const VGlobalEntry* last = nullptr;
  for (;;) {
    const VGlobalEntry* next = nullptr;
    for (const VGlobalEntry* e = begin; e < end; e++) {
      if (!e->construct) continue;
      if (last && !before(last, e)) continue;
      if (!next || before(e, next)) next = e;
    }
    if (!next) return;
    last = next;
    next->construct();
  }
}

}  // namespace velmo
