// Maximizing a test window and waiting until the system reports it
// maximized, for tests that go on to check what a maximized window does.
//
// Under wine with no window manager (the wine stage of the test run), wine's
// X11 driver can restore a maximized window by itself. It makes no X request
// for the maximize of a window with a caption, leaving that to a window
// manager, so the X window keeps its normal size; any configure event that it
// does not take for the answer to an older request of its own then tells it
// that the window is no longer maximized: it sizes the window back and sends
// it the system command SC_RESTORE. On a loaded machine two such events were
// seen: the late answer to a resize made just before the maximize, and the
// answer to the restack when the maximized window is raised above another
// program's window (entering fullscreen raises it).
//
// The helpers here maximize again only after such a system restore, which
// they see through a hook on the window's thread (the window layer never
// sends that command itself). A window that leaves the maximized state any
// other way, the program undoing the maximize, is not maximized again and the
// wait fails. Outside Windows no restore is counted: the first maximize must
// hold.
#pragma once
#include <gtest/gtest.h>
#include <stdio.h>

#include <chrono>

#include "VUIWindow.h"
#ifdef _WIN32
#include <windows.h>
#endif

namespace testsupport {

// Counts the restore system commands (WM_SYSCOMMAND, SC_RESTORE) sent to one
// window while the watch lives; always 0 outside Windows. Watches on one
// thread nest: each ends before the one made before it.
class SystemRestoreWatch {
 public:
  explicit SystemRestoreWatch(const velmo::VUIWindow& w) {
#ifdef _WIN32
    hwnd_ = static_cast<HWND>(w.GetHwnd());
    // The outermost watch of the thread sets the one hook all of them share.
    if (!current_) hook_ = SetWindowsHookExW(WH_CALLWNDPROC, &SeeMessage, nullptr, GetCurrentThreadId());
    outer_ = current_;
    current_ = this;
#else
    (void)w;
#endif
  }
  ~SystemRestoreWatch() {
#ifdef _WIN32
    current_ = outer_;
    if (!current_ && hook_) {
      UnhookWindowsHookEx(hook_);
      hook_ = nullptr;
    }
#endif
  }
  SystemRestoreWatch(const SystemRestoreWatch&) = delete;
  SystemRestoreWatch& operator=(const SystemRestoreWatch&) = delete;

  int Count() const { return count_; }
  // False when the hook could not be set: restores then go unseen.
  bool Watching() const {
#ifdef _WIN32
    return hook_ != nullptr;
#else
    return true;
#endif
  }

 private:
  int count_ = 0;
#ifdef _WIN32
  HWND hwnd_ = nullptr;
  SystemRestoreWatch* outer_ = nullptr;
  static inline thread_local SystemRestoreWatch* current_ = nullptr;
  static inline thread_local HHOOK hook_ = nullptr;

  static LRESULT CALLBACK SeeMessage(int code, WPARAM wParam, LPARAM lParam) {
    const CWPSTRUCT* m = reinterpret_cast<const CWPSTRUCT*>(lParam);
    if (code == HC_ACTION && m->message == WM_SYSCOMMAND && (m->wParam & 0xFFF0) == SC_RESTORE)
      for (SystemRestoreWatch* w = current_; w; w = w->outer_)
        if (w->hwnd_ == m->hwnd) w->count_++;
    return CallNextHookEx(nullptr, code, wParam, lParam);
  }
#endif
};

// Maximizes w, then calls pump() (which takes the window's pending events as
// the caller's own loop does) until the window reports itself maximized and
// done() holds, giving up 30 s by the clock after the maximize (the wait
// between pumps ends early on any event, so rounds do not measure time).
// After each system restore the window is maximized again, and that is
// printed.
template <class Pump, class Done>
::testing::AssertionResult MaximizeAndWait(velmo::VUIWindow& w, Pump pump, Done done) {
  SystemRestoreWatch watch(w);
  if (!watch.Watching()) return ::testing::AssertionFailure() << "no hook to see the system's restore with";
  w.Maximize();
  const auto giveUpAt = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  int answered = 0;  // system restores already maximized again
  bool wasMaximized = false;
  for (;;) {
    pump();
    const bool maximized = w.IsMaximized();
    const bool restored = !maximized && watch.Count() > answered;
    if (restored) {
      answered = watch.Count();
      printf("MaximizeAndWait: the system restored the window (%d so far); maximizing it again\n", answered);
      fflush(stdout);
      w.Maximize();
    } else {
      if (!maximized && wasMaximized)
        return ::testing::AssertionFailure() << "the window left the maximized state without a restore from the system";
      wasMaximized = maximized;
      if (maximized && done()) return ::testing::AssertionSuccess();
    }
    // Checked after the pump, so the events a wait brought are looked at
    // before the deadline ends the loop.
    if (std::chrono::steady_clock::now() >= giveUpAt) break;
    if (!restored) w.WaitEvents(50);
  }
  return ::testing::AssertionFailure() << "not maximized within 30 s (maximized: " << w.IsMaximized()
                                       << ", system restores: " << watch.Count() << ")";
}

// The same with the window's events taken and dropped, waiting only for the
// maximized state.
inline ::testing::AssertionResult MaximizeAndWait(velmo::VUIWindow& w) {
  return MaximizeAndWait(
      w,
      [&w] {
        velmo::VUIEvent e;
        while (w.PollEvent(&e)) {
        }
      },
      [] { return true; });
}

}  // namespace testsupport
