// Threads and the process-wide thread registry.
// (Only the registry entry points the runtime's start-up calls are declared so
// far; the threads unit declares the rest.)
#pragma once

namespace velmo {

class VThread {
 public:
  // Once: empty list, registry lock, initialised flag.
  static void InitRegistry();
  // Enters the calling thread into an empty registry; false otherwise.
  static bool RegisterCurrent();
  // Releases the records of the registry.
  static void ShutdownRegistry();
  // As ShutdownRegistry, then deletes the registry lock.
  static void DestroyRegistry();
};

}  // namespace velmo
