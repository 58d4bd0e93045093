// Threads, mutexes and conditions, Windows build: critical sections with
// spin count 4000, condition variables, an auto-reset start event per record.
#include "VThread.h"
#include <windows.h>
#include "VRuntime.h"
#include "VThreadInternal.h"

namespace velmo {

static_assert(sizeof(CRITICAL_SECTION) <= 40, "mutex storage");
static_assert(sizeof(CONDITION_VARIABLE) <= 48, "condition storage");

namespace {

CRITICAL_SECTION* NativeMutex(unsigned char* storage) { return reinterpret_cast<CRITICAL_SECTION*>(storage); }
CONDITION_VARIABLE* NativeCond(unsigned char* storage) { return reinterpret_cast<CONDITION_VARIABLE*>(storage); }

}  // namespace

int VThread::CurrentId() { return int(GetCurrentThreadId()); }

VMutex::VMutex() : m_ownerThreadId(0), m_lockCount(0) {
  InitializeCriticalSectionAndSpinCount(NativeMutex(m_native), 4000);
}

VMutex::~VMutex() { DeleteCriticalSection(NativeMutex(m_native)); }

void VMutex::Lock() {
  EnterCriticalSection(NativeMutex(m_native));
  m_ownerThreadId = int(GetCurrentThreadId());
  m_lockCount++;
}

void VMutex::Unlock() {
  if (m_lockCount > 0) m_lockCount--;
  if (m_lockCount == 0) m_ownerThreadId = 0;
  LeaveCriticalSection(NativeMutex(m_native));
}

VCondition::VCondition(VMutex* mutex) : m_mutex(mutex) { InitializeConditionVariable(NativeCond(m_native)); }

VCondition::~VCondition() {}

bool VCondition::Wait(uint32_t milliseconds) {
  VMutex* m = m_mutex;
  CRITICAL_SECTION* cs = NativeMutex(m->m_native);
  int depth = m->m_lockCount > 0 ? m->m_lockCount : 1;
  m->m_ownerThreadId = 0;
  m->m_lockCount = 0;
  for (int i = 1; i < depth; i++) LeaveCriticalSection(cs);
  BOOL ok = SleepConditionVariableCS(NativeCond(m_native), cs, milliseconds);
  for (int i = 1; i < depth; i++) EnterCriticalSection(cs);
  m->m_ownerThreadId = int(GetCurrentThreadId());
  m->m_lockCount = depth;
  return ok != 0;
}

void VCondition::Signal() { WakeConditionVariable(NativeCond(m_native)); }
void VCondition::SignalAll() { WakeAllConditionVariable(NativeCond(m_native)); }

// ---- thread records ----

namespace {

DWORD WINAPI ThreadMain(LPVOID p) {
  auto* r = static_cast<VThreadRecord*>(p);
  WaitForSingleObject(HANDLE(r->startEvent), INFINITE);
  return ThreadRunRecord(r);
}

}  // namespace

bool ThreadPlatPrepareStart(VThreadRecord* r) {
  if (r->startEvent) {
    ResetEvent(HANDLE(r->startEvent));
    return true;
  }
  HANDLE e = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  if (!e) return false;
  r->startEvent = e;
  return true;
}

void ThreadPlatCloseStart(VThreadRecord* r) {
  if (!r->startEvent) return;
  CloseHandle(HANDLE(r->startEvent));
  r->startEvent = nullptr;
}

bool ThreadPlatCreate(VThreadRecord* r, bool inheritHandles, void** handle, uint32_t* threadId) {
  SECURITY_ATTRIBUTES sa;
  sa.nLength = sizeof(sa);
  sa.lpSecurityDescriptor = nullptr;
  sa.bInheritHandle = TRUE;
  DWORD id = 0;
  HANDLE h = CreateThread(inheritHandles ? &sa : nullptr, r->stackSize, ThreadMain, r, r->creationFlags, &id);
  if (!h) return false;
  *handle = h;
  *threadId = id;
  return true;
}

void ThreadPlatSignalStart(VThreadRecord* r) { SetEvent(HANDLE(r->startEvent)); }

void ThreadPlatNotifyEnded(VThreadRecord*) {}

bool ThreadPlatWait(VThreadRecord*, void* handle, uint32_t milliseconds) {
  return WaitForSingleObject(HANDLE(handle), milliseconds) == WAIT_OBJECT_0;
}

int64_t ThreadPlatExitCode(void* handle) {
  DWORD code = 0;
  GetExitCodeThread(HANDLE(handle), &code);
  return int64_t(code);
}

void ThreadPlatCloseHandle(void* handle) { CloseHandle(HANDLE(handle)); }

void ThreadPlatReleaseUnjoined(void* handle) { CloseHandle(HANDLE(handle)); }

}  // namespace velmo
