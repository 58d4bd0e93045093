// The thread record and the platform half of the thread functions; shared by
// VThread.cpp and the platform files only.
#pragma once
#include <stdint.h>
#include "VThread.h"

namespace velmo {

struct VThreadRecord {
  void* handle;          // system thread handle; null before the thread exists and after a join
  uint32_t threadId;
  VThreadFunction function;
  void* argument;
  uint32_t stackSize;
  uint32_t creationFlags;
  int64_t startSeq;      // start order; an attached thread: its attach time
  int64_t endTime;       // Unix seconds at which the function returned; 0 while running
  int64_t result;
  uint8_t attached;
  uint8_t claimed;       // a joiner has taken the record (or it is not joinable)
  uint8_t free;          // finished and joined, or never started: reusable
  void* startEvent;      // what the new thread waits on before running the function
};

// The registry lock (valid once VThread::InitRegistry has run).
VMutex* ThreadRegistryLock();
// Runs the record's function and stores its result; called by the platform
// thread routine once the start event has been signalled. Returns the exit code.
uint32_t ThreadRunRecord(VThreadRecord* record);

// Platform half.
bool ThreadPlatPrepareStart(VThreadRecord* record);  // create or reset the start event
void ThreadPlatCloseStart(VThreadRecord* record);    // close it (start event null after)
// Creates the system thread, which waits for the start event; fills the
// handle (not the record's) and the id. False when the thread cannot be made.
bool ThreadPlatCreate(VThreadRecord* record, bool inheritHandles, void** handle, uint32_t* threadId);
void ThreadPlatSignalStart(VThreadRecord* record);
// Called under the registry lock when the function has returned.
void ThreadPlatNotifyEnded(VThreadRecord* record);
// Waits (without holding the registry lock) for the thread to end; true when
// it has ended and may be closed.
bool ThreadPlatWait(VThreadRecord* record, void* handle, uint32_t milliseconds);
// The exit code of an ended thread that did not return through the routine.
int64_t ThreadPlatExitCode(void* handle);
// Closes the handle of a thread that has been waited for.
void ThreadPlatCloseHandle(void* handle);
// Lets go of the handle of an ended thread that was never joined.
void ThreadPlatReleaseUnjoined(void* handle);

}  // namespace velmo
