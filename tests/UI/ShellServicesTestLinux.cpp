// Linux shell services against independent peers: xclip for the CLIPBOARD
// selection (both directions, large texts in pieces), hand-written Xlib
// owners that stall, refuse or send piecewise, xprop on a private Xvfb for
// the scale, and stand-in "zenity", "kdialog" and "xmessage" scripts that
// behave as the real programs do for the file chooser and the message box.
// velmo-test-libs: X11
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "TestPaths.h"
#include "VShellServices.h"
#include "VShellServicesX11.h"
#include "VUIDisplayX11.h"

extern char** environ;

using namespace velmo;

namespace {

bool HaveProgram(const char* path) { return access(path, X_OK) == 0; }

// Starts argv[0] (a full path) with optional pipes; -1 for a stream not piped.
struct Child {
  pid_t pid = -1;
  int in = -1;
  int out = -1;
};

Child Spawn(const std::vector<std::string>& args, bool pipeIn, bool pipeOut,
            const std::vector<std::string>& extraEnv = {}) {
  Child c;
  int inPipe[2] = {-1, -1}, outPipe[2] = {-1, -1};
  if (pipeIn && pipe2(inPipe, O_CLOEXEC) != 0) return c;
  if (pipeOut && pipe2(outPipe, O_CLOEXEC) != 0) return c;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  if (pipeIn)
    posix_spawn_file_actions_adddup2(&fa, inPipe[0], 0);
  else
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  if (pipeOut)
    posix_spawn_file_actions_adddup2(&fa, outPipe[1], 1);
  else
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<std::string> envStore;
  for (char** e = environ; *e; ++e) envStore.push_back(*e);
  for (const std::string& x : extraEnv) {
    std::string name = x.substr(0, x.find('=') + 1);
    for (std::string& e : envStore)
      if (e.compare(0, name.size(), name) == 0) e = "#";
    envStore.push_back(x);
  }
  std::vector<char*> envp;
  for (std::string& e : envStore)
    if (e != "#") envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  if (posix_spawn(&c.pid, argv[0], &fa, nullptr, argv.data(), envp.data()) != 0) c.pid = -1;
  posix_spawn_file_actions_destroy(&fa);
  if (pipeIn) {
    close(inPipe[0]);
    c.in = inPipe[1];
  }
  if (pipeOut) {
    close(outPipe[1]);
    c.out = outPipe[0];
  }
  return c;
}

int Reap(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Runs a child to its end, collecting its output while the clipboard answers
// the X server (the child may be asking this process for the selection):
// through the window layer's event pump, or the clipboard's own.
bool RunServing(const std::vector<std::string>& args, std::string* out, int* exitCode, bool windowPump = false) {
  Child c = Spawn(args, false, true);
  if (c.pid < 0) return false;
  auto start = std::chrono::steady_clock::now();
  char buf[65536];
  for (;;) {
    if (windowPump)
      X11PumpEvents();
    else
      ClipboardX11ServicePending();
    pollfd p = {c.out, POLLIN, 0};
    int r = poll(&p, 1, 10);
    if (r > 0) {
      ssize_t n = read(c.out, buf, sizeof buf);
      if (n <= 0) break;
      out->append(buf, size_t(n));
    }
    if (std::chrono::steady_clock::now() - start > std::chrono::seconds(30)) {
      kill(c.pid, SIGKILL);
      break;
    }
  }
  close(c.out);
  *exitCode = Reap(c.pid);
  return true;
}

// xclip holding the given text as the CLIPBOARD owner until killed.
struct XclipOwner {
  pid_t pid = -1;
  explicit XclipOwner(const std::string& text) {
    Child c = Spawn({"/usr/bin/xclip", "-quiet", "-selection", "clipboard", "-i"}, true, false);
    pid = c.pid;
    if (pid < 0) return;
    size_t off = 0;
    while (off < text.size()) {
      ssize_t n = write(c.in, text.data() + off, text.size() - off);
      if (n <= 0) break;
      off += size_t(n);
    }
    close(c.in);
  }
  ~XclipOwner() {
    if (pid > 0) {
      kill(pid, SIGTERM);
      kill(pid, SIGCONT);  // a stopped one ends only once it runs again
      Reap(pid);
    }
  }
};

// ClipboardGetText until it gives want (another program takes the selection
// at its own pace); the last text read.
std::string GetUntil(const std::string& want) {
  std::string got;
  for (int i = 0; i < 300; ++i) {
    VString t = ClipboardGetText();
    got.assign(t.Data(), size_t(t.Length()));
    if (got == want) break;
    usleep(20000);
  }
  return got;
}

std::string BigText() {
  // 1 MiB of mixed one- to four-byte characters.
  static const char* kPieces[] = {"abc ", "\xC3\xA4\xC3\xB6", "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "\n"};
  std::string s;
  for (int i = 0; s.size() < (1u << 20); ++i) s += kPieces[i % 5];
  while (s.size() > (1u << 20)) s.pop_back();
  while ((static_cast<unsigned char>(s.back()) & 0xC0) == 0x80 || static_cast<unsigned char>(s.back()) >= 0xC0)
    s.pop_back();
  return s;
}

// Starts "Xvfb -displayfd" with extra arguments; the display number, or an
// empty string when it did not start.
std::string StartXvfb(pid_t* pid, const std::vector<std::string>& extra) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return std::string();
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, fds[1], 3);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  std::vector<std::string> args = {"/usr/bin/Xvfb", "-displayfd", "3", "-nolisten", "tcp"};
  args.insert(args.end(), extra.begin(), extra.end());
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(&a[0]);
  argv.push_back(nullptr);
  if (posix_spawn(pid, argv[0], &fa, nullptr, argv.data(), environ) != 0) *pid = -1;
  posix_spawn_file_actions_destroy(&fa);
  close(fds[1]);
  std::string number;
  char ch;
  while (*pid > 0 && read(fds[0], &ch, 1) == 1 && ch != '\n') number.push_back(ch);
  close(fds[0]);
  return number;
}

// The clipboard tests own a private X server, so no other test running at
// the same time can take the selection from them. It replaces DISPLAY before
// the process's X connection opens.
bool g_hadDisplay = false;

class PrivateServer : public ::testing::Environment {
 public:
  void SetUp() override {
    g_hadDisplay = getenv("DISPLAY") != nullptr;
    if (!g_hadDisplay || !HaveProgram("/usr/bin/Xvfb")) return;
    std::string number = StartXvfb(&pid_, {"-screen", "0", "320x200x24"});
    if (!number.empty()) setenv("DISPLAY", (":" + number).c_str(), 1);
  }
  void TearDown() override {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      Reap(pid_);
    }
  }

 private:
  pid_t pid_ = -1;
};

const ::testing::Environment* const g_privateServer = ::testing::AddGlobalTestEnvironment(new PrivateServer);

class X11Clipboard : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!g_hadDisplay) GTEST_SKIP() << "DISPLAY is not set; the clipboard needs an X server";
    if (!HaveProgram("/usr/bin/xclip")) GTEST_SKIP() << "xclip is not installed";
  }
};

// A second client that owns CLIPBOARD in a thread of its own and answers
// requests as the test says.
class PeerOwner {
 public:
  enum Mode { Silent, Refuse, Incremental, Whole, Numbers };
  PeerOwner(Mode mode, std::string text = std::string()) : mode_(mode), text_(std::move(text)) {
    dpy_ = XOpenDisplay(nullptr);
    if (!dpy_) return;
    win_ = XCreateSimpleWindow(dpy_, DefaultRootWindow(dpy_), 0, 0, 1, 1, 0, 0, 0);
    clipboard_ = XInternAtom(dpy_, "CLIPBOARD", False);
    utf8_ = XInternAtom(dpy_, "UTF8_STRING", False);
    incr_ = XInternAtom(dpy_, "INCR", False);
    XSetSelectionOwner(dpy_, clipboard_, win_, CurrentTime);
    XSync(dpy_, False);
    thread_ = std::thread([this] { Run(); });
  }
  ~PeerOwner() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (dpy_) XCloseDisplay(dpy_);
  }
  bool ok() const { return dpy_ != nullptr; }
  int pieces() const { return pieces_; }
  // Selection requests that reached this owner. Call after XSync on the
  // asking connection: the owner then takes every event sent before.
  int Requests() {
    barrier_ = true;
    WaitCleared(barrier_, "barrier");
    return requests_;
  }
  // A silent owner comes back: the request it left waiting gets the text,
  // and so does every later one.
  void AnswerLate(const std::string& text) {
    text_ = text;
    late_ = true;
    WaitCleared(late_, "late answer");
  }
  // The owner's thread clears the flag in its next turn; a thread that has
  // stopped turning fails the test instead of holding it.
  static void WaitCleared(std::atomic<bool>& flag, const char* what) {
    for (int waited = 0; flag; waited++) {
      if (waited == 60000) {
        ADD_FAILURE() << "the owner thread never took the " << what;
        return;
      }
      usleep(1000);
    }
  }
  // Gives up the selection by destroying the owner window.
  void Vanish() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    XDestroyWindow(dpy_, win_);
    XSync(dpy_, False);
  }

 private:
  void Run() {
    size_t offset = 0;
    Window requestor = None;
    Atom property = None;
    bool sending = false;
    XSelectionRequestEvent waiting = {};
    bool haveWaiting = false;
    while (!stop_) {
      // Every event the server sent before this round trip is taken in
      // this turn.
      const bool barrier = barrier_;
      if (barrier) XSync(dpy_, False);
      if (late_) {
        mode_ = Whole;
        if (haveWaiting) {
          XEvent ev;
          ev.xselectionrequest = waiting;
          XPutBackEvent(dpy_, &ev);
          requests_--;  // counted again below
          haveWaiting = false;
        }
        late_ = false;
      }
      while (XPending(dpy_)) {
        XEvent ev;
        XNextEvent(dpy_, &ev);
        if (ev.type == SelectionRequest) requests_++;
        if (ev.type == SelectionRequest && mode_ == Silent) {
          waiting = ev.xselectionrequest;
          haveWaiting = true;
        }
        if (ev.type == SelectionRequest && mode_ != Silent) {
          XSelectionRequestEvent& r = ev.xselectionrequest;
          XSelectionEvent reply = {};
          reply.type = SelectionNotify;
          reply.requestor = r.requestor;
          reply.selection = r.selection;
          reply.target = r.target;
          reply.time = r.time;
          reply.property = None;
          if (mode_ == Whole && r.target == utf8_) {
            XChangeProperty(dpy_, r.requestor, r.property, utf8_, 8, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(text_.data()), int(text_.size()));
            reply.property = r.property;
          } else if (mode_ == Numbers) {
            // 32-bit items where text was asked for.
            Atom items[2] = {utf8_, incr_};
            XChangeProperty(dpy_, r.requestor, r.property, XA_ATOM, 32, PropModeReplace,
                            reinterpret_cast<unsigned char*>(items), 2);
            reply.property = r.property;
          } else if (mode_ == Incremental && r.target == utf8_) {
            int64_t size = int64_t(text_.size());  // format 32 items are C longs
            XSelectInput(dpy_, r.requestor, PropertyChangeMask);
            XChangeProperty(dpy_, r.requestor, r.property, incr_, 32, PropModeReplace,
                            reinterpret_cast<unsigned char*>(&size), 1);
            requestor = r.requestor;
            property = r.property;
            offset = 0;
            sending = true;
            reply.property = r.property;
          }
          XSendEvent(dpy_, r.requestor, False, 0, reinterpret_cast<XEvent*>(&reply));
        } else if (ev.type == PropertyNotify && sending && ev.xproperty.window == requestor &&
                   ev.xproperty.atom == property && ev.xproperty.state == PropertyDelete) {
          size_t n = std::min<size_t>(text_.size() - offset, 100000);
          XChangeProperty(dpy_, requestor, property, utf8_, 8, PropModeReplace,
                          reinterpret_cast<const unsigned char*>(text_.data() + offset), int(n));
          offset += n;
          ++pieces_;
          if (n == 0) sending = false;
        }
        XFlush(dpy_);
      }
      if (barrier) barrier_ = false;
      pollfd p = {ConnectionNumber(dpy_), POLLIN, 0};
      poll(&p, 1, 10);
    }
  }

  std::atomic<Mode> mode_;
  std::string text_;
  std::atomic<bool> barrier_{false};
  std::atomic<bool> late_{false};
  std::atomic<int> requests_{0};
  Display* dpy_ = nullptr;
  Window win_ = None;
  Atom clipboard_ = None, utf8_ = None, incr_ = None;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<int> pieces_{0};
};

}  // namespace

TEST_F(X11Clipboard, XclipReadsWhatWeSet) {
  const std::string texts[] = {"plain ASCII", "Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC \xF0\x9F\x98\x80\nline two",
                               BigText()};
  for (bool windowPump : {false, true}) {
    for (const std::string& text : texts) {
      SCOPED_TRACE(text.size());
      SCOPED_TRACE(windowPump ? "window pump" : "clipboard pump");
      ASSERT_TRUE(ClipboardSetText(VString(text.data(), int(text.size()))));
      std::string out;
      int code = -1;
      ASSERT_TRUE(RunServing({"/usr/bin/xclip", "-selection", "clipboard", "-o"}, &out, &code, windowPump));
      EXPECT_EQ(code, 0);
      EXPECT_TRUE(out == text) << "got " << out.size() << " bytes";
      // Our own selection reads back from the in-process copy.
      VString back = ClipboardGetText();
      EXPECT_TRUE(std::string(back.Data(), size_t(back.Length())) == text);
    }
  }
  std::string targets;
  int code = -1;
  ASSERT_TRUE(RunServing({"/usr/bin/xclip", "-selection", "clipboard", "-o", "-t", "TARGETS"}, &targets, &code));
  EXPECT_NE(targets.find("UTF8_STRING"), std::string::npos) << targets;
  EXPECT_NE(targets.find("TARGETS"), std::string::npos) << targets;
}

TEST_F(X11Clipboard, PiecewiseSendInSmallChunks) {
  // A small piece size makes even a modest text go piecewise.
  ClipboardX11SetChunkLimit(4096);
  std::string text;
  for (int i = 0; i < 5000; ++i) text += "line " + std::to_string(i) + " \xC3\xA9\n";
  ASSERT_TRUE(ClipboardSetText(VString(text.data(), int(text.size()))));
  std::string out;
  int code = -1;
  ASSERT_TRUE(RunServing({"/usr/bin/xclip", "-selection", "clipboard", "-o"}, &out, &code));
  ClipboardX11SetChunkLimit(0);
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(out == text) << "got " << out.size() << " of " << text.size() << " bytes";
}

TEST_F(X11Clipboard, WeReadWhatXclipHolds) {
  const std::string texts[] = {"from xclip", "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82 \xE4\xBD\xA0\xE5\xA5\xBD",
                               BigText()};
  for (const std::string& text : texts) {
    SCOPED_TRACE(text.size());
    ClipboardSetText(VString("stale"));
    XclipOwner owner(text);
    ASSERT_GT(owner.pid, 0);
    std::string got = GetUntil(text);
    EXPECT_TRUE(got == text) << "got " << got.size() << " bytes";
  }
}

TEST_F(X11Clipboard, PiecewiseReceive) {
  std::string text = BigText();
  PeerOwner peer(PeerOwner::Incremental, text);
  ASSERT_TRUE(peer.ok());
  VString got = ClipboardGetText();
  EXPECT_TRUE(std::string(got.Data(), size_t(got.Length())) == text) << got.Length();
  EXPECT_GE(peer.pieces(), 11);  // 1 MiB in pieces of 100000 bytes, then the empty one
}

TEST_F(X11Clipboard, SilentOwnerGivesTheInProcessCopy) {
  ClipboardSetText(VString("kept here"));
  PeerOwner peer(PeerOwner::Silent);
  ASSERT_TRUE(peer.ok());
  EXPECT_STREQ(ClipboardGetText().Data(), "kept here");
}

// An owner that lets a read time out costs one wait: later reads give the
// in-process copy without asking it again, until another program takes the
// selection or the owner answers late.
TEST_F(X11Clipboard, SilentOwnerIsAskedOnceUntilTheClipboardChanges) {
  ClipboardSetText(VString("kept here"));
  PeerOwner silent(PeerOwner::Silent);
  ASSERT_TRUE(silent.ok());
  for (int i = 0; i < 4; ++i) EXPECT_STREQ(ClipboardGetText().Data(), "kept here") << i;
  XSync(X11Display(), False);
  EXPECT_EQ(silent.Requests(), 1);
  {
    // Another owner: asked at once.
    PeerOwner other(PeerOwner::Whole, "from the other");
    ASSERT_TRUE(other.ok());
    EXPECT_EQ(std::string(ClipboardGetText().Data()), "from the other");
  }
  // The silent one takes the selection again and stays silent...
  ClipboardSetText(VString("kept again"));
  PeerOwner stopped(PeerOwner::Silent);
  ASSERT_TRUE(stopped.ok());
  EXPECT_STREQ(ClipboardGetText().Data(), "kept again");
  EXPECT_STREQ(ClipboardGetText().Data(), "kept again");
  XSync(X11Display(), False);
  EXPECT_EQ(stopped.Requests(), 1);
  // ...until it answers the waiting request late: then it is asked again.
  stopped.AnswerLate("awake");
  EXPECT_EQ(GetUntil("awake"), "awake");
  EXPECT_EQ(stopped.Requests(), 2);
}

// A silent owner that goes away with its connection: the next program's
// owner window may get the same id, and it is asked.
TEST_F(X11Clipboard, OwnerAfterASilentOneThatWentIsAsked) {
  for (int i = 0; i < 3; ++i) {
    ClipboardSetText(VString("kept here"));
    {
      PeerOwner gone(PeerOwner::Silent);
      ASSERT_TRUE(gone.ok());
      EXPECT_STREQ(ClipboardGetText().Data(), "kept here");
    }
    PeerOwner next(PeerOwner::Whole, "next owner " + std::to_string(i));
    ASSERT_TRUE(next.ok());
    EXPECT_EQ(std::string(ClipboardGetText().Data()), "next owner " + std::to_string(i));
  }
}

// xclip stopped (SIGSTOP) while it holds the selection, then continued: the
// reads while it is stopped give the in-process copy, and once it runs again
// its text is read.
TEST_F(X11Clipboard, StoppedXclipThenContinued) {
  ClipboardSetText(VString("ours"));
  XclipOwner owner("held by xclip");
  ASSERT_GT(owner.pid, 0);
  ASSERT_EQ(GetUntil("held by xclip"), "held by xclip");
  ASSERT_EQ(kill(owner.pid, SIGSTOP), 0);
  ClipboardSetInProcessCopy(VString("ours"));
  for (int i = 0; i < 3; ++i) EXPECT_STREQ(ClipboardGetText().Data(), "ours") << i;
  ASSERT_EQ(kill(owner.pid, SIGCONT), 0);
  EXPECT_EQ(GetUntil("held by xclip"), "held by xclip");
}

// While xclip is a silent owner its window is watched for its end; once
// done with it (it answers late, another program takes the selection, or we
// do), its changes no longer reach this process's connection, where each
// would wake the event loop. The changes are made by a third client.
TEST_F(X11Clipboard, SilentOwnersWindowIsLetGoWhenDone) {
  Display* other = XOpenDisplay(nullptr);
  ASSERT_NE(other, nullptr);
  const Atom clipboard = XInternAtom(other, "CLIPBOARD", False);
  // Moves the window from the other connection; the events that caused on
  // ours (taken from its queue).
  auto eventsFrom = [&](Window w) {
    for (int i = 0; i < 3; ++i) XMoveWindow(other, w, 10 + i, 10);
    XSync(other, False);
    Display* ours = X11Display();
    XSync(ours, False);
    int n = 0;
    XEvent ev;
    while (XCheckIfEvent(
        ours, &ev,
        [](Display*, XEvent* e, XPointer w) { return e->xany.window == *reinterpret_cast<Window*>(w) ? True : False; },
        reinterpret_cast<XPointer>(&w)))
      ++n;
    return n;
  };
  enum Done { AnswersLate, AnotherOwner, WeTakeIt };
  for (Done done : {AnswersLate, AnotherOwner, WeTakeIt}) {
    SCOPED_TRACE(done == AnswersLate ? "answers late" : done == AnotherOwner ? "another owner" : "we take it");
    ClipboardSetText(VString("ours"));
    XclipOwner silent("held by xclip");
    ASSERT_GT(silent.pid, 0);
    ASSERT_EQ(GetUntil("held by xclip"), "held by xclip");
    const Window window = XGetSelectionOwner(other, clipboard);
    ASSERT_NE(window, None);
    ASSERT_EQ(kill(silent.pid, SIGSTOP), 0);
    ClipboardSetInProcessCopy(VString("ours"));
    EXPECT_STREQ(ClipboardGetText().Data(), "ours");  // timed out
    EXPECT_EQ(eventsFrom(window), 3);
    if (done == AnswersLate) {
      ASSERT_EQ(kill(silent.pid, SIGCONT), 0);
      EXPECT_EQ(GetUntil("held by xclip"), "held by xclip");
    } else if (done == AnotherOwner) {
      XclipOwner next("next owner");
      ASSERT_GT(next.pid, 0);
      EXPECT_EQ(GetUntil("next owner"), "next owner");
    } else {
      EXPECT_TRUE(ClipboardSetText(VString("ours again")));
    }
    EXPECT_EQ(eventsFrom(window), 0);
  }
  XCloseDisplay(other);
}

TEST_F(X11Clipboard, RefusingOwnerOrNoOwnerGivesEmpty) {
  ClipboardSetText(VString("not this"));
  {
    PeerOwner peer(PeerOwner::Refuse);
    ASSERT_TRUE(peer.ok());
    VString t = ClipboardGetText();
    EXPECT_TRUE(t.IsEmpty()) << t.Data();
    peer.Vanish();
    // The owner window is gone: no owner at all.
    t = ClipboardGetText();
    EXPECT_TRUE(t.IsEmpty()) << t.Data();
  }
}

TEST_F(X11Clipboard, ReceivedBytesBecomeText) {
  struct Case {
    PeerOwner::Mode mode;
    std::string sent, text;
  } cases[] = {
      {PeerOwner::Whole, "plain", "plain"},
      {PeerOwner::Whole, "ab\xFF" "cd\xE2\x82", "ab\xEF\xBF\xBD" "cd\xEF\xBF\xBD"},  // malformed: U+FFFD
      {PeerOwner::Whole, std::string("ab\0cd", 5), "ab"},                                  // up to a NUL
      {PeerOwner::Whole, "", ""},
      {PeerOwner::Numbers, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sent);
    ClipboardSetText(VString("not this"));
    PeerOwner peer(c.mode, c.sent);
    ASSERT_TRUE(peer.ok());
    VString got = ClipboardGetText();
    EXPECT_EQ(std::string(got.Data(), size_t(got.Length())), c.text);
  }
}

TEST(ShellServicesX11, WithoutAnXServer) {
  // No server: setting fails, reading gives the in-process copy, the scale is 1.
  for (const char* v : {"clip", ""}) {
    std::vector<std::string> args = {std::string(VELMO_BINARY_DIR) + "/probe_shell_scale"};
    if (*v) args.push_back(v);
    Child c = Spawn(args, false, true, {"DISPLAY=:9999"});
    ASSERT_GT(c.pid, 0);
    std::string out;
    char buf[256];
    ssize_t n;
    while ((n = read(c.out, buf, sizeof buf)) > 0) out.append(buf, size_t(n));
    close(c.out);
    EXPECT_EQ(Reap(c.pid), 0);
    EXPECT_EQ(out, *v ? "set 0\nprobe text \xC3\xA4\n" : "1.000\n");
  }
}

TEST(ShellScaleX11, ResourceTextTable) {
  struct Case {
    std::string text;
    float scale;
  } cases[] = {
      {"Xft.dpi:\t144\n", 1.5f},
      {"Xft.antialias:\t1\nXft.dpi: 192\nXft.hinting:\t1\n", 2.0f},
      {"Xft.dpi:96", 1.0f},
      {"  Xft.dpi :  120  \n", 1.25f},
      {"Xft.dpi:\t144\nXft.dpi:\t72\n", 0.75f},  // the last entry holds
      {"Xft.dpi:\t0\n", 1.0f},
      {"Xft.dpi:\t-96\n", 1.0f},
      {"Xft.dpi:\tabc\n", 1.0f},
      {"Xft.dpi:\t144x\n", 1.0f},
      {"Xft.dpi:\tnan\n", 1.0f},
      {"Xft.dpix:\t144\n", 1.0f},
      {"*dpi:\t144\n", 1.0f},
      {"Xft.dpi", 1.0f},
      {"", 1.0f},
  };
  for (const Case& c : cases) {
    EXPECT_FLOAT_EQ(ScaleFromXResources(c.text.data(), int(c.text.size())), c.scale) << c.text;
  }
  EXPECT_FLOAT_EQ(ScaleFromXResources(nullptr, 5), 1.0f);
}

TEST(ShellScaleX11, XftDpiOnAPrivateServer) {
  if (!HaveProgram("/usr/bin/Xvfb") || !HaveProgram("/usr/bin/xprop"))
    GTEST_SKIP() << "Xvfb and xprop are needed";
  // Its own server: the resources are changed without touching anyone's.
  pid_t xvfb = -1;
  std::string number = StartXvfb(&xvfb, {"-screen", "0", "640x480x24", "-noreset"});
  ASSERT_FALSE(number.empty());
  std::string display = "DISPLAY=:" + number;
  auto probeScale = [&]() {
    Child c = Spawn({std::string(VELMO_BINARY_DIR) + "/probe_shell_scale"}, false, true, {display});
    std::string out;
    char buf[256];
    ssize_t n;
    while ((n = read(c.out, buf, sizeof buf)) > 0) out.append(buf, size_t(n));
    close(c.out);
    Reap(c.pid);
    return out;
  };
  EXPECT_EQ(probeScale(), "1.000\n");
  Child set = Spawn({"/usr/bin/xprop", "-display", ":" + number, "-root", "-f", "RESOURCE_MANAGER", "8s", "-set",
                     "RESOURCE_MANAGER", "Xft.dpi: 144"},
                    false, false);
  EXPECT_EQ(Reap(set.pid), 0);
  EXPECT_EQ(probeScale(), "1.500\n");
  kill(xvfb, SIGTERM);
  Reap(xvfb);
}

namespace {

std::vector<std::string> Strings(const VString* argv, int n) {
  std::vector<std::string> out;
  for (int i = 0; i < n; ++i) out.emplace_back(argv[i].Data(), size_t(argv[i].Length()));
  return out;
}

struct TempDir {
  std::string path;
  TempDir() {
    char tmpl[] = "/tmp/velmo-chooser-XXXXXX";
    path = mkdtemp(tmpl) ? tmpl : "";
  }
  ~TempDir() {
    if (!path.empty()) {
      std::string cmd = "rm -rf '" + path + "'";
      (void)!system(cmd.c_str());
    }
  }
};

}  // namespace

TEST(FileChooserX11, ArgumentTable) {
  struct Case {
    bool save;
    std::string title, filter, name;
    std::vector<std::string> argv;
  } cases[] = {
      {false, "", "", "", {"zenity", "--file-selection", "--file-filter=All Files | *"}},
      {false,
       "Upload",
       std::string("Images\0*.png;*.jpg", 18),
       "",
       {"zenity", "--file-selection", "--title=Upload", "--file-filter=Images | *.png *.jpg"}},
      {true,
       "Save screenshot",
       std::string("PNG\0*.png\0All\0*.*\0", 19),
       "shot 1.png",
       {"zenity", "--file-selection", "--title=Save screenshot", "--save", "--confirm-overwrite",
        "--filename=shot 1.png", "--file-filter=PNG | *.png", "--file-filter=All | *"}},
      {true, "", "", "", {"zenity", "--file-selection", "--save", "--confirm-overwrite", "--file-filter=All Files | *"}},
      // Spaces after separators, a "|" inside a name, a name without patterns.
      {false,
       "",
       std::string("A|B\0*.a; *.b\0Lonely", 20),
       "",
       {"zenity", "--file-selection", "--file-filter=A/B | *.a *.b"}},
  };
  for (const Case& c : cases) {
    VString argv[48];
    int n = BuildFileChooserArgv(c.save, VString(c.title.data(), int(c.title.size())),
                                 VString(c.filter.data(), int(c.filter.size())),
                                 VString(c.name.data(), int(c.name.size())), argv, 48);
    EXPECT_EQ(Strings(argv, n), c.argv) << c.title;
  }
  // Many filters stop at the vector's end.
  std::string many;
  for (int i = 0; i < 100; ++i) many += std::string("N\0*.n\0", 6);
  VString argv[10];
  EXPECT_EQ(BuildFileChooserArgv(false, VString(), VString(many.data(), int(many.size())), VString(), argv, 10), 10);
}

TEST(FileChooserX11, StubProgramFirstInPath) {
  TempDir relative;  // a relative PATH entry holding a chooser is never used
  TempDir dir;
  ASSERT_FALSE(dir.path.empty());
  const std::string log = dir.path + "/argv.txt";
  const std::string script = dir.path + "/zenity";
  {
    std::ofstream f(script);
    f << "#!/bin/sh\n"
         "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" << log << "'\n"
         "case \"$*\" in *--save*) printf '/home/u/new file.png\\nextra\\n'; exit 0;; esac\n"
         "case \"$*\" in *Cancel*) exit 1;; esac\n"
         "printf '/data/\\303\\244 picked.txt\\n'\n";
  }
  chmod(script.c_str(), 0755);
  const char* oldPath = getenv("PATH");
  std::string saved = oldPath ? oldPath : "";
  setenv("PATH", (dir.path + ":" + saved).c_str(), 1);

  VString path = ShowOpenFileDialog(nullptr, VString("Pick"), VString("Text\0*.txt", 10));
  EXPECT_STREQ(path.Data(), "/data/\xC3\xA4 picked.txt");
  std::ifstream in(log);
  std::stringstream ss;
  ss << in.rdbuf();
  EXPECT_EQ(ss.str(), "--file-selection\n--title=Pick\n--file-filter=Text | *.txt\n");

  path = ShowSaveFileDialog(nullptr, VString(), VString(), VString("shot.png"));
  EXPECT_STREQ(path.Data(), "/home/u/new file.png");  // the first line only

  path = ShowOpenFileDialog(nullptr, VString("Cancel"), VString());
  EXPECT_TRUE(path.IsEmpty());

  // Without an absolute PATH entry holding the program there is no dialog.
  unlink(log.c_str());
  setenv("PATH", ("." + std::string(":") + "relative-bin").c_str(), 1);
  ASSERT_EQ(chdir(dir.path.c_str()), 0);
  VString found;
  EXPECT_FALSE(FindFileChooser(found));
  path = ShowOpenFileDialog(nullptr, VString("Pick"), VString());
  EXPECT_TRUE(path.IsEmpty());
  EXPECT_NE(access(log.c_str(), F_OK), 0);  // never ran
  ASSERT_EQ(chdir("/"), 0);
  setenv("PATH", saved.c_str(), 1);
}

// A stand-in chooser: each run appends its arguments (one per line, then
// "--") to runs.txt and answers with the next line of answers.txt: a path
// printed with exit code 0, or "exit N" for a run that ends with N. The
// tools it uses are named by path: PATH holds only the stand-ins.
static void WriteChooserStub(const std::string& dir, const char* name) {
  const std::string script = dir + "/" + name;
  std::ofstream(script) << "#!/bin/sh\n"
                           "d='" << dir << "'\n"
                           "for a in \"$@\"; do printf '%s\\n' \"$a\"; done >> \"$d/runs.txt\"\n"
                           "echo -- >> \"$d/runs.txt\"\n"
                           "n=$(/bin/grep -c -- '^--$' \"$d/runs.txt\")\n"
                           "line=$(/bin/sed -n \"${n}p\" \"$d/answers.txt\")\n"
                           "case \"$line\" in 'exit '*) exit ${line#exit };; esac\n"
                           "printf '%s\\n' \"$line\"\n";
  chmod(script.c_str(), 0755);
}

static std::string Slurp(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST(FileChooserX11, KdialogArgumentTable) {
  const char* home = getenv("HOME");
  const std::string h = home && home[0] == '/' ? std::string(home) + (home[strlen(home) - 1] == '/' ? "" : "/") : "";
  struct Case {
    bool save;
    std::string title, filter, name;
    std::vector<std::string> argv;
  } cases[] = {
      {false, "", "", "", {"kdialog", "--getopenfilename", h.empty() ? "." : h, "All Files (*)"}},
      {false,
       "Upload",
       std::string("Images\0*.png;*.jpg\0All\0*.*", 26),
       "",
       {"kdialog", "--title", "Upload", "--getopenfilename", h.empty() ? "." : h, "Images (*.png *.jpg)\nAll (*)"}},
      {true,
       "Save",
       std::string("PNG|x\0*.png", 11),
       "/data/shot 1.png",
       {"kdialog", "--title", "Save", "--getsavefilename", "/data/shot 1.png", "PNG|x (*.png)"}},
  };
  for (const Case& c : cases) {
    VString argv[16];
    int n = BuildKdialogChooserArgv(c.save, VString(c.title.data(), int(c.title.size())),
                                    VString(c.filter.data(), int(c.filter.size())),
                                    VString(c.name.data(), int(c.name.size())), argv, 16);
    EXPECT_EQ(Strings(argv, n), c.argv) << c.title;
  }
}

// zenity first, kdialog without it, and a result that says which program
// to install when neither is there.
TEST(FileChooserX11, KdialogWhenNoZenityAndNeitherSaysSo) {
  TempDir dir;
  ASSERT_FALSE(dir.path.empty());
  const char* oldPath = getenv("PATH");
  const std::string saved = oldPath ? oldPath : "";
  setenv("PATH", dir.path.c_str(), 1);
  int result = -1;
  EXPECT_TRUE(ShowOpenFileDialog(nullptr, VString("Pick"), VString(), &result).IsEmpty());
  EXPECT_EQ(result, FileDialog_NoProgram);
  result = -1;
  EXPECT_TRUE(ShowSaveFileDialog(nullptr, VString(), VString(), VString("a.png"), "png", &result).IsEmpty());
  EXPECT_EQ(result, FileDialog_NoProgram);

  WriteChooserStub(dir.path, "kdialog");
  std::ofstream(dir.path + "/answers.txt") << "/data/k.txt\nexit 1\nexit 254\n";
  VString found;
  bool kdialog = false;
  ASSERT_TRUE(FindFileChooser(found, &kdialog));
  EXPECT_TRUE(kdialog);
  EXPECT_EQ(std::string(found.Data()), dir.path + "/kdialog");
  EXPECT_STREQ(ShowOpenFileDialog(nullptr, VString("Pick"), VString(), &result).Data(), "/data/k.txt");
  EXPECT_EQ(result, FileDialog_Chosen);
  EXPECT_TRUE(ShowOpenFileDialog(nullptr, VString("Pick"), VString(), &result).IsEmpty());
  EXPECT_EQ(result, FileDialog_Cancelled);
  EXPECT_TRUE(ShowOpenFileDialog(nullptr, VString("Pick"), VString(), &result).IsEmpty());
  EXPECT_EQ(result, FileDialog_Failed);
  EXPECT_EQ(Slurp(dir.path + "/runs.txt").rfind("--title\nPick\n--getopenfilename\n", 0), 0u);

  WriteChooserStub(dir.path, "zenity");
  kdialog = true;
  ASSERT_TRUE(FindFileChooser(found, &kdialog));
  EXPECT_FALSE(kdialog);
  EXPECT_EQ(std::string(found.Data()), dir.path + "/zenity");
  setenv("PATH", saved.c_str(), 1);
}

// A name typed without an extension gets the default one; when that name
// exists, the chooser (whose overwrite question was about the name as
// typed) is shown again with it, so the user is asked about the real name.
TEST(FileChooserX11, DefaultExtensionNeverReplacesUnasked) {
  TempDir dir;
  ASSERT_FALSE(dir.path.empty());
  const std::string taken = dir.path + "/holiday.png";
  std::ofstream(taken) << "old";
  WriteChooserStub(dir.path, "zenity");
  const char* oldPath = getenv("PATH");
  const std::string saved = oldPath ? oldPath : "";
  setenv("PATH", dir.path.c_str(), 1);
  struct Case {
    std::string answers;    // one line per chooser run
    std::string path;       // what the dialog returns
    int result;
    int runs;
    std::string lastName;   // --filename of the last run
  } cases[] = {
      // holiday.png exists: asked again with it; the user accepts it there.
      {dir.path + "/holiday\n" + taken + "\n", taken, FileDialog_Chosen, 2, taken},
      // A new name gets the extension without another question.
      {dir.path + "/trip\n", dir.path + "/trip.png", FileDialog_Chosen, 1, "shot.png"},
      // Typed with an extension: as it is.
      {dir.path + "/notes.txt\n", dir.path + "/notes.txt", FileDialog_Chosen, 1, "shot.png"},
      // Asked again and cancelled: nothing.
      {dir.path + "/holiday\nexit 1\n", "", FileDialog_Cancelled, 2, taken},
      // The same name without extension every time: given up after three runs.
      {dir.path + "/holiday\n" + dir.path + "/holiday\n" + dir.path + "/holiday\n", "", FileDialog_Cancelled, 3, taken},
  };
  for (const Case& c : cases) {
    unlink((dir.path + "/runs.txt").c_str());
    std::ofstream(dir.path + "/answers.txt") << c.answers;
    int result = -1;
    VString path = ShowSaveFileDialog(nullptr, VString(), VString(), VString("shot.png"), "png", &result);
    EXPECT_EQ(std::string(path.Data(), size_t(path.Length())), c.path) << c.answers;
    EXPECT_EQ(result, c.result) << c.answers;
    const std::string runs = Slurp(dir.path + "/runs.txt");
    int count = 0;
    std::istringstream lines(runs);
    for (std::string line; std::getline(lines, line);) count += line == "--";
    EXPECT_EQ(count, c.runs) << c.answers;
    const size_t last = runs.rfind("--filename=");
    ASSERT_NE(last, std::string::npos);
    EXPECT_EQ(runs.substr(last + 11, runs.find('\n', last) - last - 11), c.lastName) << c.answers;
  }
  EXPECT_EQ(Slurp(taken), "old");
  setenv("PATH", saved.c_str(), 1);
}

TEST(MessageBoxX11, ArgumentVectors) {
  const std::string text = "No font <b> & co\nline two";
  VString argv[9];
  int n = BuildErrorMessageArgv(true, VString("TAVRIX"), VString(text.c_str()), argv, 9);
  EXPECT_EQ(Strings(argv, n), (std::vector<std::string>{"zenity", "--error", "--no-markup", "--title=TAVRIX",
                                                         "--text=" + text}));
  n = BuildErrorMessageArgv(false, VString("TAVRIX"), VString(text.c_str()), argv, 9);
  EXPECT_EQ(Strings(argv, n), (std::vector<std::string>{"xmessage", "-center", "-title", "TAVRIX", "-buttons", "OK",
                                                         "-default", "OK", text}));
  EXPECT_EQ(BuildErrorMessageArgv(true, VString("t"), VString("x"), argv, 8), 0);
}

// Stand-in box programs on PATH write their arguments to a file and then
// behave as the real ones do (Debian's zenity 3.44 and xmessage, watched
// with and without a display): a box dismissed or not shown, told by the
// exit status and by what the program says on its standard error. The call
// returns once the program has ended; a box that was not shown leaves the
// text to the next program, and to the caller's log when none showed it.
TEST(MessageBoxX11, ZenityFirstThenXmessage) {
  TempDir dir;
  ASSERT_FALSE(dir.path.empty());
  // GTK's warning when zenity cannot reach the display, as the real program
  // printed it with DISPLAY unset or naming no server; it then ends with 1,
  // as it does for a box the user closed.
  const std::string noDisplay =
      "printf '\\n(zenity:%s): Gtk-WARNING **: 15:25:38.110: cannot open display: %s\\n' $$ \"$DISPLAY\" >&2\n"
      "exit 1\n";
  // Warnings a toolkit may print before its box (far more than a pipe holds).
  const std::string warnings =
      "i=0\n"
      "while [ $i -lt 3000 ]; do\n"
      "  printf '(zenity:%s): Gtk-WARNING **: Theme parsing error: gtk.css:%s:1: unknown property\\n' $$ $i >&2\n"
      "  i=$((i + 1))\n"
      "done\n";
  const std::string badOption =
      "printf 'This option is not available. Please see --help for all possible usages.' >&2\nexit 255\n";
  const std::string xmessageNoDisplay = "printf \"Error: Can't open display: %s\\n\" \"$DISPLAY\" >&2\nexit 1\n";
  struct Row {
    const char* what;
    std::string zenity;  // after the arguments are written; empty: no such program
    std::string xmessage;
    bool shown;
    bool xmessageRan;
  } rows[] = {
      {"only xmessage, OK pressed", "", "exit 101\n", true, true},
      {"zenity's OK", "exit 0\n", "exit 101\n", true, false},
      {"zenity closed by the user", "exit 1\n", "exit 101\n", true, false},
      {"zenity timed out", "exit 5\n", "exit 101\n", true, false},
      {"zenity closed after many warnings", warnings + "exit 1\n", "exit 101\n", true, false},
      {"zenity without a display", noDisplay, "exit 101\n", true, true},
      {"zenity without a display after many warnings", warnings + noDisplay, "exit 101\n", true, true},
      {"zenity refuses an option", badOption, "exit 101\n", true, true},
      {"zenity killed", "kill -KILL $$\n", "exit 101\n", true, true},
      {"zenity without a display, xmessage closed", noDisplay, "exit 0\n", true, true},
      {"neither has a display", noDisplay, xmessageNoDisplay, false, true},
      {"zenity without a display and no xmessage", noDisplay, "", false, false},
      {"neither program", "", "", false, false},
  };
  auto install = [&](const char* name, const std::string& behaviour) {
    const std::string script = dir.path + "/" + name;
    unlink(script.c_str());
    unlink((script + ".txt").c_str());
    if (behaviour.empty()) return;
    std::ofstream(script) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" << script
                          << ".txt'\n"
                          << behaviour;
    chmod(script.c_str(), 0755);
  };
  const char* oldPath = getenv("PATH");
  const std::string saved = oldPath ? oldPath : "";
  // Only the stand-ins: the script's commands are the shell's own.
  setenv("PATH", dir.path.c_str(), 1);
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    install("zenity", r.zenity);
    install("xmessage", r.xmessage);
    EXPECT_EQ(ShowErrorMessage(nullptr, VString("T"), VString("\xE5\xAD\x97 missing")), r.shown);
    if (!r.zenity.empty()) {
      EXPECT_EQ(Slurp(dir.path + "/zenity.txt"), "--error\n--no-markup\n--title=T\n--text=\xE5\xAD\x97 missing\n");
    }
    if (r.xmessageRan) {
      EXPECT_EQ(Slurp(dir.path + "/xmessage.txt"),
                "-center\n-title\nT\n-buttons\nOK\n-default\nOK\n\xE5\xAD\x97 missing\n");
    } else {
      EXPECT_NE(access((dir.path + "/xmessage.txt").c_str(), F_OK), 0) << "xmessage ran";
    }
  }
  setenv("PATH", saved.c_str(), 1);
}
