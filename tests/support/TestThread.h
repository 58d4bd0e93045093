// Minimal thread start/join for tests on both builds (the Windows toolchain's
// win32 thread model has no std::thread).
#pragma once
#ifdef _WIN32
#include <windows.h>
#else
#include <pthread.h>
#endif

namespace testsupport {

class TestThread {
 public:
  using Fn = void (*)(void*);
  TestThread() = default;
  TestThread(const TestThread&) = delete;
  TestThread& operator=(const TestThread&) = delete;
  ~TestThread() { Join(); }

  bool Start(Fn fn, void* arg) {
    fn_ = fn;
    arg_ = arg;
#ifdef _WIN32
    handle_ = CreateThread(nullptr, 0, &Trampoline, this, 0, nullptr);
    return handle_ != nullptr;
#else
    started_ = pthread_create(&thread_, nullptr, &Trampoline, this) == 0;
    return started_;
#endif
  }
  void Join() {
#ifdef _WIN32
    if (handle_) {
      WaitForSingleObject(handle_, INFINITE);
      CloseHandle(handle_);
      handle_ = nullptr;
    }
#else
    if (started_) {
      pthread_join(thread_, nullptr);
      started_ = false;
    }
#endif
  }

 private:
#ifdef _WIN32
  static DWORD WINAPI Trampoline(void* self) {
    auto* t = static_cast<TestThread*>(self);
    t->fn_(t->arg_);
    return 0;
  }
  HANDLE handle_ = nullptr;
#else
  static void* Trampoline(void* self) {
    auto* t = static_cast<TestThread*>(self);
    t->fn_(t->arg_);
    return nullptr;
  }
  pthread_t thread_{};
  bool started_ = false;
#endif
  Fn fn_ = nullptr;
  void* arg_ = nullptr;
};

}  // namespace testsupport
