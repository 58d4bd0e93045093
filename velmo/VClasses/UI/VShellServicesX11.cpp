// Shell services on Linux: the file chooser and the message box through the
// desktop's "zenity" program (the message box falls back to X's own
// "xmessage"), the CLIPBOARD selection (ICCCM section 2) through a hidden
// owner window, and the scale from the Xft.dpi resource.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <errno.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include "VEnvSignal.h"
#include "VFile.h"
#include "VNumberParse.h"
#include "VOsLayer.h"
#include "VProcess.h"
#include "VRuntime.h"
#include "VShellServices.h"
#include "VShellServicesX11.h"
#include "VUIDisplayX11.h"
#include "VUnicode.h"

namespace velmo {

namespace {

// ---------------------------------------------------------------- display

// The process's one connection to the X server (shared with the windows).
Display* ShellDisplay() { return X11Display(); }

// ---------------------------------------------------------------- clipboard

constexpr uint64_t kAnswerTimeoutMs = 1000;
// Selection time-outs run on the real clock: a test that freezes the
// monotonic clock must not turn a silent selection owner into a hang.
uint64_t ClipboardClockMs() { return uint64_t(OsMonotonicNs()) / 1000000u; }
// Incremental sends that see no progress for this long are dropped.
constexpr uint64_t kSendIdleMs = 30000;
// The largest text taken from another program.
constexpr int64_t kMaxReceiveBytes = 64 << 20;
// A piecewise transfer that has not ended after this long is abandoned (an
// owner trickling tiny pieces would otherwise hold the UI thread).
constexpr uint64_t kTransferLimitMs = 30000;
constexpr int kMaxSends = 8;

enum AtomIndex : int {
  A_Clipboard,
  A_Targets,
  A_Utf8,
  A_Incr,
  A_Timestamp,
  A_Text,
  A_TextPlainUtf8,
  A_Multiple,
  A_ReceiveProperty,
  A_TimeProperty,
  A_Count
};
constexpr const char* kAtomNames[A_Count] = {
    "CLIPBOARD", "TARGETS", "UTF8_STRING", "INCR", "TIMESTAMP", "TEXT", "text/plain;charset=utf-8",
    "MULTIPLE",  "VELMO_CLIPBOARD_DATA", "VELMO_CLIPBOARD_TIME"};

// One piecewise (INCR) transfer to a requestor.
struct IncrSend {
  Window requestor;  // None: slot free
  Atom property;
  Atom type;
  char* block;       // string block of the text (one reference held)
  int offset;
  int length;
  bool done;         // the closing empty piece has been written
  uint64_t lastMs;
};

struct ClipboardState {
  Display* display;  // the connection the window belongs to
  Window window;
  Atom atoms[A_Count];
  bool owner;
  bool hooked;       // receives the window layer's events for other windows
  Time ownedSince;
  // The owner whose last read timed out (None: none). It is not asked again
  // while it holds the selection, unless a late answer shows it is back:
  // each question to a stopped owner would cost the UI thread a full wait.
  Window silentOwner;
  int chunkLimit;    // 0: from the server's request limit
  IncrSend sends[kMaxSends];
};

constinit ClipboardState g_clip = {};

void ReleaseBlock(char*& block) {
  VString s;
  s.Adopt(block);
  block = nullptr;
}

bool ClipboardHook(XEvent* event, void*) { return ClipboardX11HandleEvent(event); }

bool EnsureWindow(Display* dpy) {
  if (g_clip.display == dpy && g_clip.window) return true;
  if (g_clip.display != dpy) {
    for (IncrSend& s : g_clip.sends) ReleaseBlock(s.block);
    int keepLimit = g_clip.chunkLimit;
    bool hooked = g_clip.hooked;
    memset(&g_clip, 0, sizeof g_clip);
    g_clip.chunkLimit = keepLimit;
    g_clip.hooked = hooked;
  }
  if (!XInternAtoms(dpy, const_cast<char**>(kAtomNames), A_Count, False, g_clip.atoms)) return false;
  XSetWindowAttributes attrs;
  memset(&attrs, 0, sizeof attrs);
  attrs.event_mask = PropertyChangeMask;
  Window w = XCreateWindow(dpy, DefaultRootWindow(dpy), -10, -10, 1, 1, 0, 0, InputOnly, CopyFromParent,
                           CWEventMask, &attrs);
  if (!w) return false;
  g_clip.display = dpy;
  g_clip.window = w;
  // Requests for the owner window and property changes of requestors being
  // sent to arrive through the window layer's event pump.
  if (!g_clip.hooked) g_clip.hooked = X11AddEventHook(0, &ClipboardHook, nullptr);
  return true;
}

int ChunkLimit(Display* dpy) {
  if (g_clip.chunkLimit > 0) return g_clip.chunkLimit;
  // The core request limit, not the extended one: larger texts go in pieces
  // that every client and server takes.
  int64_t bytes = int64_t(XMaxRequestSize(dpy)) * 4 - 1024;
  if (bytes < 4096) bytes = 4096;
  if (bytes > (256 << 10)) bytes = 256 << 10;
  return int(bytes);
}

Bool IsClipboardEventPredicate(Display*, XEvent* event, XPointer) {
  return ClipboardX11OwnsEvent(event) ? True : False;
}

// Waits for the first clipboard event that match() accepts, handling the
// other clipboard events meanwhile; false at the deadline.
template <class Match>
bool WaitForEvent(Display* dpy, uint64_t deadline, XEvent* out, Match match) {
  for (;;) {
    XEvent ev;
    while (XCheckIfEvent(dpy, &ev, IsClipboardEventPredicate, nullptr)) {
      if (match(ev)) {
        *out = ev;
        return true;
      }
      ClipboardX11HandleEvent(&ev);
    }
    uint64_t now = ClipboardClockMs();
    if (now >= deadline) return false;
    XFlush(dpy);
    pollfd p;
    p.fd = ConnectionNumber(dpy);
    p.events = POLLIN;
    p.revents = 0;
    int r = ::poll(&p, 1, int(deadline - now));
    if (r < 0 && errno != EINTR) return false;
    if (r > 0 && (p.revents & (POLLERR | POLLHUP))) return false;
  }
}

// A server timestamp for taking the selection: the time of a property change
// on the hidden window (ICCCM 2.1 asks for one instead of CurrentTime).
Time ServerTime(Display* dpy) {
  Atom prop = g_clip.atoms[A_TimeProperty];
  unsigned char none = 0;
  XChangeProperty(dpy, g_clip.window, prop, XA_STRING, 8, PropModeAppend, &none, 0);
  XEvent ev;
  bool got = WaitForEvent(dpy, ClipboardClockMs() + kAnswerTimeoutMs, &ev, [&](const XEvent& e) {
    return e.type == PropertyNotify && e.xproperty.window == g_clip.window && e.xproperty.atom == prop;
  });
  return got ? ev.xproperty.time : CurrentTime;
}

// The text as ISO 8859-1 for the STRING target; characters beyond it become
// "?".
VString ToLatin1(const VString& text) {
  VString out;
  const char* p = text.Data();
  int n = text.Length();
  char* buf = out.GetBuffer(n);
  if (!buf) return out;
  int o = 0;
  for (int i = 0; i < n;) {
    uint32_t cp = 0;
    int used = Utf8DecodeReplacing(p + i, n - i, &cp);
    if (used <= 0) break;
    buf[o++] = cp < 0x100 ? char(cp) : '?';
    i += used;
  }
  out.ReleaseBuffer(o);
  return out;
}

VString FromLatin1(const unsigned char* bytes, int n) {
  VString out;
  char* buf = out.GetBuffer(n * 2);
  if (!buf) return out;
  int o = 0;
  for (int i = 0; i < n; ++i) o += Utf8Encode(bytes[i], buf + o);
  out.ReleaseBuffer(o);
  return out;
}

IncrSend* FindSend(Window requestor, Atom property) {
  for (IncrSend& s : g_clip.sends)
    if (s.requestor == requestor && s.requestor != None && s.property == property) return &s;
  return nullptr;
}

// Our events from another program's window: its property changes while a
// piecewise send to it runs, its destruction while it is the silent owner,
// none once we are done with it (each would wake the event loop). The server
// keeps one mask per client and window, so every change sets all that is
// still wanted.
void SelectOtherWindow(Display* dpy, Window w) {
  long mask = NoEventMask;
  for (const IncrSend& s : g_clip.sends)
    if (s.requestor == w) mask |= PropertyChangeMask;
  if (w == g_clip.silentOwner) mask |= StructureNotifyMask;
  XSelectInput(dpy, w, mask);
}

void EndSend(Display* dpy, IncrSend& s) {
  const Window requestor = s.requestor;
  ReleaseBlock(s.block);
  memset(&s, 0, sizeof s);
  SelectOtherWindow(dpy, requestor);
}

// Done with the silent owner: it answered late, or another owner (we
// included) took the selection.
void ForgetSilentOwner(Display* dpy) {
  const Window w = g_clip.silentOwner;
  if (w == None) return;
  g_clip.silentOwner = None;
  // It may be gone already, its DestroyNotify still queued.
  X11BeginErrorTrap();
  SelectOtherWindow(dpy, w);
  (void)X11EndErrorTrap();
}

void ExpireSends(Display* dpy) {
  uint64_t now = ClipboardClockMs();
  for (IncrSend& s : g_clip.sends)
    if (s.requestor != None && now - s.lastMs > kSendIdleMs) EndSend(dpy, s);
}

// Puts the data for one target on the requestor's property; false refuses.
bool StoreText(Display* dpy, const XSelectionRequestEvent& r, Atom property, Atom type, const VString& data) {
  int limit = ChunkLimit(dpy);
  if (data.Length() <= limit) {
    XChangeProperty(dpy, r.requestor, property, type, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(data.Data()), data.Length());
    return true;
  }
  ExpireSends(dpy);
  IncrSend* slot = nullptr;
  for (IncrSend& s : g_clip.sends)
    if (s.requestor == None) {
      slot = &s;
      break;
    }
  if (!slot) return false;
  // A private block for the life of the transfer: a new text may replace
  // the clipboard meanwhile.
  VString held(data.Data(), data.Length());
  if (held.Length() != data.Length()) return false;
  held.Retain();
  slot->requestor = r.requestor;
  slot->property = property;
  slot->type = type;
  slot->block = held.Data();
  slot->offset = 0;
  slot->length = data.Length();
  slot->done = false;
  slot->lastMs = ClipboardClockMs();
  // ICCCM 2.7.2: announce the size under the type INCR, then one piece per
  // deletion of the property by the requestor, ending with an empty piece.
  SelectOtherWindow(dpy, r.requestor);
  int64_t size = data.Length();
  XChangeProperty(dpy, r.requestor, property, g_clip.atoms[A_Incr], 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&size), 1);
  return true;
}

void ServeRequest(Display* dpy, const XSelectionRequestEvent& r) {
  XSelectionEvent reply;
  memset(&reply, 0, sizeof reply);
  reply.type = SelectionNotify;
  reply.display = dpy;
  reply.requestor = r.requestor;
  reply.selection = r.selection;
  reply.target = r.target;
  reply.property = None;
  reply.time = r.time;
  const Atom* a = g_clip.atoms;
  bool current = r.time == CurrentTime || g_clip.ownedSince == CurrentTime || r.time >= g_clip.ownedSince;
  if (r.selection == a[A_Clipboard] && g_clip.owner && current && r.target != a[A_Multiple]) {
    // Obsolete requestors name no property: the target stands in for it.
    Atom property = r.property != None ? r.property : r.target;
    bool ok = false;
    if (r.target == a[A_Targets]) {
      Atom list[] = {a[A_Targets], a[A_Timestamp], a[A_Utf8], a[A_TextPlainUtf8], a[A_Text], XA_STRING};
      XChangeProperty(dpy, r.requestor, property, XA_ATOM, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(list), int(sizeof list / sizeof list[0]));
      ok = true;
    } else if (r.target == a[A_Timestamp]) {
      int64_t t = int64_t(g_clip.ownedSince);
      XChangeProperty(dpy, r.requestor, property, XA_INTEGER, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(&t), 1);
      ok = true;
    } else if (r.target == a[A_Utf8] || r.target == a[A_TextPlainUtf8] || r.target == a[A_Text]) {
      Atom type = r.target == a[A_Text] ? a[A_Utf8] : r.target;
      ok = StoreText(dpy, r, property, type, ClipboardInProcessCopy());
    } else if (r.target == XA_STRING) {
      ok = StoreText(dpy, r, property, XA_STRING, ToLatin1(ClipboardInProcessCopy()));
    }
    if (ok) reply.property = property;
  }
  XSendEvent(dpy, r.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&reply));
  XFlush(dpy);
}

void ContinueSend(Display* dpy, IncrSend& s) {
  s.lastMs = ClipboardClockMs();
  if (s.done) return;
  int n = s.length - s.offset;
  int limit = ChunkLimit(dpy);
  if (n > limit) n = limit;
  XChangeProperty(dpy, s.requestor, s.property, s.type, 8, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(s.block + s.offset), n);
  s.offset += n;
  if (n == 0) {
    s.done = true;
    EndSend(dpy, s);
  }
  XFlush(dpy);
}

// The text in a received 8-bit property as UTF-8: up to the first NUL,
// malformed sequences replaced.
VString TextFromBytes(const unsigned char* bytes, int64_t n, bool latin1) {
  const void* nul = memchr(bytes, 0, size_t(n));
  if (nul) n = static_cast<const unsigned char*>(nul) - bytes;
  if (n <= 0) return VString();
  if (latin1) return FromLatin1(bytes, int(n));
  const char* p = reinterpret_cast<const char*>(bytes);
  if (Utf8Validate(p, n)) return VString(p, int(n));
  VWString wide = Utf8ToUtf16(p, n);
  return wide.ToUtf8();
}

enum ReceiveResult { Receive_Ok, Receive_Refused, Receive_Timeout };

struct PropertyData {
  Atom type;
  int format;
  unsigned char* bytes;  // from Xlib (XFree)
  int64_t count;         // items
  bool complete;
};

bool ReadProperty(Display* dpy, Atom property, PropertyData* out) {
  memset(out, 0, sizeof *out);
  uint64_t items = 0, after = 0;
  int r = XGetWindowProperty(dpy, g_clip.window, property, 0, kMaxReceiveBytes / 4, True, AnyPropertyType,
                             &out->type, &out->format, &items, &after, &out->bytes);
  if (r != Success) return false;
  out->count = int64_t(items);
  out->complete = after == 0;
  return true;
}

ReceiveResult Receive(Display* dpy, Atom target, VString& text) {
  const Atom prop = g_clip.atoms[A_ReceiveProperty];
  const Window win = g_clip.window;
  XDeleteProperty(dpy, win, prop);
  XConvertSelection(dpy, g_clip.atoms[A_Clipboard], target, prop, win, CurrentTime);
  XEvent ev;
  bool answered = WaitForEvent(dpy, ClipboardClockMs() + kAnswerTimeoutMs, &ev, [&](const XEvent& e) {
    return e.type == SelectionNotify && e.xselection.requestor == win &&
           e.xselection.selection == g_clip.atoms[A_Clipboard] && e.xselection.target == target;
  });
  if (!answered) return Receive_Timeout;
  if (ev.xselection.property == None) return Receive_Refused;
  PropertyData d;
  if (!ReadProperty(dpy, ev.xselection.property, &d)) return Receive_Refused;
  const bool latin1 = target == XA_STRING;
  const Atom* a = g_clip.atoms;
  if (d.type != a[A_Incr]) {
    ReceiveResult result = Receive_Refused;
    bool textType = d.type == target || d.type == a[A_Utf8] || d.type == a[A_TextPlainUtf8] ||
                    d.type == a[A_Text] || d.type == XA_STRING;
    if (d.format == 8 && d.complete && textType) {
      text = TextFromBytes(d.bytes, d.count, latin1);
      result = Receive_Ok;
    }
    if (d.bytes) XFree(d.bytes);
    return result;
  }
  if (d.bytes) XFree(d.bytes);
  // Piecewise: each new value of the property is the next piece; deleting it
  // (by reading) asks for the one after; an empty piece ends the transfer.
  VString all;
  const uint64_t transferEnd = ClipboardClockMs() + kTransferLimitMs;
  for (;;) {
    uint64_t deadline = ClipboardClockMs() + kAnswerTimeoutMs;
    if (deadline > transferEnd) deadline = transferEnd;
    bool more = WaitForEvent(dpy, deadline, &ev, [&](const XEvent& e) {
      return e.type == PropertyNotify && e.xproperty.window == win && e.xproperty.atom == prop &&
             e.xproperty.state == PropertyNewValue;
    });
    if (!more) return Receive_Timeout;
    if (!ReadProperty(dpy, prop, &d)) return Receive_Refused;
    int64_t n = d.format == 8 ? d.count : 0;
    bool end = d.count == 0;
    bool tooLarge = n > 0 && (!d.complete || int64_t(all.Length()) + n > kMaxReceiveBytes);
    if (n > 0 && !tooLarge) all.Append(reinterpret_cast<const char*>(d.bytes), int(n));
    if (d.bytes) XFree(d.bytes);
    // Too large for a clipboard text: given up (the owner ends the transfer
    // when we stop reading).
    if (tooLarge) return Receive_Refused;
    if (end) break;
  }
  text = TextFromBytes(reinterpret_cast<const unsigned char*>(all.Data()), all.Length(), latin1);
  return Receive_Ok;
}

// ---------------------------------------------------------------- dialogs

constexpr int kMaxChooserArgs = 48;
constexpr int kMaxChooserOutput = 64 << 10;

// The pattern list in the chooser's form: Windows' "*.png;*.jpg" becomes
// "*.png *.jpg" and "*.*" (every file there) becomes "*".
VString ChooserPatterns(const char* p, int n) {
  VString out;
  int i = 0;
  while (i < n) {
    while (i < n && (p[i] == ';' || p[i] == ' ' || p[i] == '\t')) ++i;
    int start = i;
    while (i < n && p[i] != ';' && p[i] != ' ' && p[i] != '\t') ++i;
    if (i == start) break;
    if (!out.IsEmpty()) out.Append(' ');
    if (i - start == 3 && memcmp(p + start, "*.*", 3) == 0)
      out.Append('*');
    else
      out.Append(p + start, i - start);
  }
  return out;
}

// The next "name\0patterns\0" pair of a Windows-style filter list at *pos:
// the name's span and the patterns in the chooser's form (empty when the
// pair names none). False at the end, or at a name without patterns.
bool NextChooserFilter(const VString& filter, int* pos, int* nameStart, int* nameEnd, VString* patterns) {
  const char* text = filter.Data();
  const int length = filter.Length();
  const int start = *pos;
  if (start >= length) return false;
  const void* nul = memchr(text + start, 0, size_t(length - start));
  const int end = nul ? int(static_cast<const char*>(nul) - text) : length;
  if (end >= length) return false;
  const int patStart = end + 1;
  const void* nul2 = memchr(text + patStart, 0, size_t(length - patStart));
  const int patEnd = nul2 ? int(static_cast<const char*>(nul2) - text) : length;
  *nameStart = start;
  *nameEnd = end;
  *patterns = ChooserPatterns(text + patStart, patEnd - patStart);
  *pos = patEnd + 1;
  return true;
}

VString ChooserFilterArg(const char* name, int nameLength, const VString& patterns) {
  VString arg("--file-filter=");
  int begin = arg.Length();
  arg.Append(name, nameLength);
  // "|" separates the name from the patterns in the chooser's syntax.
  for (int i = begin; i < arg.Length(); ++i)
    if (arg.Data()[i] == '|') arg.Data()[i] = '/';
  arg.Append(" | ");
  arg.Append(patterns);
  return arg;
}

// Starts a dialog program (argv[0] its path) without input. Its standard
// output is piped when the answer is read from it, its standard error when
// what it says there tells how it ended; each is dropped otherwise. At most
// one of the two is piped: a caller reading one pipe to its end would leave
// a program that fills the other stalled.
bool StartDialogProgram(VProcess& child, VString* argv, int argc, bool readAnswer, bool readErrors) {
  VProcessOptions options;
  options.argv = argv;
  options.argc = argc;
  options.stdinMode = Stdio_Null;
  options.stdoutMode = readAnswer ? Stdio_Pipe : Stdio_Null;
  options.stderrMode = readErrors ? Stdio_Pipe : Stdio_Null;
  return child.Start(options);
}

// Rounds of the save chooser for one name typed without the default
// extension whose extended name exists (see RunFileChooser).
constexpr int kMaxChooserRounds = 3;

// One run of the chooser program; path gets the first line it printed.
int RunChooserOnce(bool save, const VString& title, const VString& filter, const VString& defaultName,
                   VString* path) {
  VString program;
  bool kdialog = false;
  if (!FindFileChooser(program, &kdialog)) return FileDialog_NoProgram;
  VString argv[kMaxChooserArgs];
  const int argc = kdialog ? BuildKdialogChooserArgv(save, title, filter, defaultName, argv, kMaxChooserArgs)
                           : BuildFileChooserArgv(save, title, filter, defaultName, argv, kMaxChooserArgs);
  if (argc < 1) return FileDialog_Failed;
  argv[0] = program;
  VProcess child;
  if (!StartDialogProgram(child, argv, argc, true, false)) return FileDialog_Failed;
  VString out;
  char buffer[4096];
  for (;;) {
    int n = child.ReadPipe(child.stdoutRead, buffer, int(sizeof buffer));
    if (n <= 0) break;
    // Read to the end so the chooser never blocks on a full pipe; keep a
    // bounded head.
    int room = kMaxChooserOutput - out.Length();
    if (room > 0) out.Append(buffer, n < room ? n : room);
  }
  // An exit code is only known after a wait that succeeded. Both programs
  // end with 1 when the user cancels.
  if (!child.Wait(0xFFFFFFFFu)) return FileDialog_Failed;
  if (child.exitCode == 1) return FileDialog_Cancelled;
  if (child.exitCode != 0) return FileDialog_Failed;
  int end = out.IndexOf('\n');
  if (end < 0) end = out.Length();
  if (end > 0 && out.Data()[end - 1] == '\r') --end;
  if (end <= 0) return FileDialog_Cancelled;
  *path = out.Left(end);
  return FileDialog_Chosen;
}

// The file name part has an extension: a "." after its first byte.
bool HasExtension(const VString& path) { return PathFileName(path).LastIndexOf('.') > 0; }

VString RunFileChooser(bool save, const VString& title, const VString& filter, const VString& defaultName,
                       const char* defaultExtension, int* result) {
  VString name = defaultName;
  VString path;
  int r = FileDialog_Cancelled;
  for (int round = 0; round < kMaxChooserRounds; ++round) {
    path.Clear();
    r = RunChooserOnce(save, title, filter, name, &path);
    if (r != FileDialog_Chosen || !save || !defaultExtension || !defaultExtension[0] || HasExtension(path)) break;
    // A name typed without an extension gets the default one, as the
    // Windows dialog does. The chooser asked before replacing the name as
    // typed, not the extended one: an extended name that exists is offered
    // again, and the chooser asks about it when the user accepts it.
    VString extended = path;
    extended.Append('.');
    extended.Append(defaultExtension);
    if (!PathExists(extended)) {
      path = extended;
      break;
    }
    name = extended;
    r = FileDialog_Cancelled;  // unless a later round ends otherwise
  }
  if (result) *result = r;
  return r == FileDialog_Chosen ? path : VString();
}

}  // namespace

// ---------------------------------------------------------------- clipboard API

bool ClipboardX11OwnsEvent(const XEvent* e) {
  if (!e || !g_clip.window || e->xany.display != g_clip.display) return false;
  if (e->xany.window == g_clip.window) return true;  // owner of requests, requestor of answers
  if (e->type == DestroyNotify && g_clip.silentOwner != None && e->xdestroywindow.window == g_clip.silentOwner)
    return true;
  if (e->type == PropertyNotify) {
    for (const IncrSend& s : g_clip.sends)
      if (s.requestor != None && s.requestor == e->xproperty.window) return true;
  }
  return false;
}

bool ClipboardX11HandleEvent(XEvent* e) {
  if (!ClipboardX11OwnsEvent(e)) return false;
  Display* dpy = g_clip.display;
  switch (e->type) {
    case SelectionRequest:
      ServeRequest(dpy, e->xselectionrequest);
      break;
    case SelectionClear:
      if (e->xselectionclear.selection == g_clip.atoms[A_Clipboard]) g_clip.owner = false;
      break;
    case PropertyNotify:
      if (e->xproperty.state == PropertyDelete) {
        IncrSend* s = FindSend(e->xproperty.window, e->xproperty.atom);
        if (s) ContinueSend(dpy, *s);
      }
      break;
    case DestroyNotify:
      g_clip.silentOwner = None;  // gone: its id may come back with another owner
      break;
    case SelectionNotify:
      // A late answer to a request that timed out: its owner is answering
      // again and may be asked once more.
      if (e->xselection.selection == g_clip.atoms[A_Clipboard]) ForgetSilentOwner(dpy);
      break;
    default:
      break;
  }
  return true;
}

int ClipboardX11ServicePending() {
  Display* dpy = g_clip.display;
  if (!dpy || !g_clip.window) return 0;
  int n = 0;
  XEvent ev;
  while (XCheckIfEvent(dpy, &ev, IsClipboardEventPredicate, nullptr)) {
    ClipboardX11HandleEvent(&ev);
    ++n;
  }
  XFlush(dpy);
  return n;
}

Window ClipboardX11Window() { return g_clip.window; }

void ClipboardX11SetChunkLimit(int bytes) { g_clip.chunkLimit = bytes > 0 ? bytes : 0; }

VString ClipboardGetText() {
  Display* dpy = ShellDisplay();
  if (!dpy || !EnsureWindow(dpy)) return ClipboardInProcessCopy();
  Window owner = XGetSelectionOwner(dpy, g_clip.atoms[A_Clipboard]);
  if (owner == None) return VString();
  if (owner == g_clip.window) return ClipboardInProcessCopy();
  // A late answer may be waiting in the queue.
  if (owner == g_clip.silentOwner) (void)ClipboardX11ServicePending();
  if (owner == g_clip.silentOwner) return ClipboardInProcessCopy();
  ForgetSilentOwner(dpy);
  VString text;
  ReceiveResult r = Receive(dpy, g_clip.atoms[A_Utf8], text);
  if (r == Receive_Refused) r = Receive(dpy, XA_STRING, text);
  if (r == Receive_Timeout) {
    // Told when the owner's window goes: a later owner may get the same
    // window id. A window already gone is no silent owner.
    g_clip.silentOwner = owner;
    X11BeginErrorTrap();
    SelectOtherWindow(dpy, owner);
    if (X11EndErrorTrap() != 0) g_clip.silentOwner = None;
    return ClipboardInProcessCopy();
  }
  if (r == Receive_Refused) return VString();
  return text;
}

bool ClipboardSetText(VString text) {
  ClipboardSetInProcessCopy(text);
  Display* dpy = ShellDisplay();
  if (!dpy || !EnsureWindow(dpy)) return false;
  Time t = ServerTime(dpy);
  XSetSelectionOwner(dpy, g_clip.atoms[A_Clipboard], g_clip.window, t);
  g_clip.owner = XGetSelectionOwner(dpy, g_clip.atoms[A_Clipboard]) == g_clip.window;
  g_clip.ownedSince = t;
  if (g_clip.owner) ForgetSilentOwner(dpy);
  XFlush(dpy);
  return g_clip.owner;
}

// ---------------------------------------------------------------- scale

float ScaleFromXResources(const char* text, int length) {
  if (!text || length <= 0) return 1.0f;
  static constexpr char kName[] = "Xft.dpi";
  const int nameLength = int(sizeof kName) - 1;
  double dpi = 0;
  int i = 0;
  while (i < length) {
    int lineEnd = i;
    while (lineEnd < length && text[lineEnd] != '\n') ++lineEnd;
    int p = i;
    while (p < lineEnd && (text[p] == ' ' || text[p] == '\t')) ++p;
    if (lineEnd - p > nameLength && memcmp(text + p, kName, size_t(nameLength)) == 0) {
      p += nameLength;
      while (p < lineEnd && (text[p] == ' ' || text[p] == '\t')) ++p;
      if (p < lineEnd && text[p] == ':') {
        ++p;
        while (p < lineEnd && (text[p] == ' ' || text[p] == '\t')) ++p;
        char* end = nullptr;
        double v = ParseDoubleN(text + p, lineEnd - p, &end);
        int used = end ? int(end - (text + p)) : 0;
        int q = p + used;
        while (q < lineEnd && (text[q] == ' ' || text[q] == '\t' || text[q] == '\r')) ++q;
        dpi = (used > 0 && q == lineEnd) ? v : 0;
      }
    }
    i = lineEnd + 1;
  }
  // NaN fails the first test.
  if (!(dpi > 0) || dpi > 1e6) return 1.0f;
  return float(dpi / 96.0);
}

float OsScreenScale() {
  Display* dpy = ShellDisplay();
  if (!dpy) return 1.0f;
  // Read from the root window each time: the copy Xlib took when the
  // connection opened goes stale when the resources change.
  Atom type = None;
  int format = 0;
  uint64_t items = 0, after = 0;
  unsigned char* data = nullptr;
  int r = XGetWindowProperty(dpy, DefaultRootWindow(dpy), XA_RESOURCE_MANAGER, 0, (16 << 20) / 4, False,
                             XA_STRING, &type, &format, &items, &after, &data);
  float scale = 1.0f;
  if (r == Success && data && type == XA_STRING && format == 8 && items <= uint64_t(16 << 20))
    scale = ScaleFromXResources(reinterpret_cast<const char*>(data), int(items));
  if (data) XFree(data);
  return scale;
}

// ---------------------------------------------------------------- dialogs API

int BuildFileChooserArgv(bool save, const VString& title, const VString& filter, const VString& defaultName,
                         VString* argv, int max) {
  if (!argv || max < 8) return 0;
  int n = 0;
  argv[n++] = "zenity";
  argv[n++] = "--file-selection";
  if (!title.IsEmpty()) {
    argv[n] = "--title=";
    argv[n++].Append(title);
  }
  if (save) {
    argv[n++] = "--save";
    argv[n++] = "--confirm-overwrite";
    if (!defaultName.IsEmpty()) {
      argv[n] = "--filename=";
      argv[n++].Append(defaultName);
    }
  }
  if (filter.IsEmpty()) {
    argv[n++] = ChooserFilterArg("All Files", 9, VString("*"));
    return n;
  }
  int pos = 0, nameStart = 0, nameEnd = 0;
  VString patterns;
  while (n < max && NextChooserFilter(filter, &pos, &nameStart, &nameEnd, &patterns))
    if (!patterns.IsEmpty()) argv[n++] = ChooserFilterArg(filter.Data() + nameStart, nameEnd - nameStart, patterns);
  return n;
}

namespace {

// The program of that name in the first absolute folder of PATH that holds
// an executable file of the name.
bool FindProgramInPath(const char* name, VString& path) {
  const char* pathVar = getenv("PATH");
  if (!pathVar) return false;
  const int length = StrLenOrZero(pathVar);
  int start = 0;
  while (start <= length) {
    int end = start;
    while (end < length && pathVar[end] != ':') ++end;
    // Relative entries (and the empty one, the current folder) are skipped.
    if (end > start && pathVar[start] == '/') {
      VString candidate(pathVar + start, end - start);
      if (candidate.Data()[candidate.Length() - 1] != '/') candidate.Append('/');
      candidate.Append(name);
      struct stat st;
      if (::stat(candidate.Data(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.Data(), X_OK) == 0) {
        path = candidate;
        return true;
      }
    }
    start = end + 1;
  }
  return false;
}

}  // namespace

bool FindFileChooser(VString& path, bool* isKdialog) {
  // GNOME's chooser first, then KDE's.
  const bool zenity = FindProgramInPath("zenity", path);
  if (isKdialog) *isKdialog = !zenity;
  return zenity || FindProgramInPath("kdialog", path);
}

int BuildKdialogChooserArgv(bool save, const VString& title, const VString& filter, const VString& defaultName,
                            VString* argv, int max) {
  if (!argv || max < 6) return 0;
  int n = 0;
  argv[n++] = "kdialog";
  if (!title.IsEmpty()) {
    argv[n++] = "--title";
    argv[n++] = title;
  }
  argv[n++] = save ? "--getsavefilename" : "--getopenfilename";
  // The start: the suggested name (a path, or a name in the home folder),
  // else the home folder.
  VString start = GetHomeDir();
  if (save && !defaultName.IsEmpty()) start = PathJoin(start, defaultName);
  if (start.IsEmpty()) start = ".";
  argv[n++] = start;
  // Filters as "name (patterns)" lines, the form its dialog shows by name.
  VString lines;
  int pos = 0, nameStart = 0, nameEnd = 0;
  VString patterns;
  while (NextChooserFilter(filter, &pos, &nameStart, &nameEnd, &patterns)) {
    if (patterns.IsEmpty()) continue;
    if (!lines.IsEmpty()) lines.Append('\n');
    for (int i = nameStart; i < nameEnd; ++i) lines.Append(filter.Data()[i] == '\n' ? ' ' : filter.Data()[i]);
    lines.Append(" (");
    lines.Append(patterns);
    lines.Append(')');
  }
  if (lines.IsEmpty()) lines = "All Files (*)";
  argv[n++] = lines;
  return n;
}

int BuildErrorMessageArgv(bool zenity, const VString& title, const VString& text, VString* argv, int max) {
  if (!argv || max < 9) return 0;
  int n = 0;
  if (zenity) {
    argv[n++] = "zenity";
    argv[n++] = "--error";
    argv[n++] = "--no-markup";  // the text is shown as it stands, "<" and "&" included
    argv[n] = "--title=";
    argv[n++].Append(title);
    argv[n] = "--text=";
    argv[n++].Append(text);
    return n;
  }
  argv[n++] = "xmessage";
  argv[n++] = "-center";
  argv[n++] = "-title";
  argv[n++] = title;
  argv[n++] = "-buttons";
  argv[n++] = "OK";
  argv[n++] = "-default";
  argv[n++] = "OK";
  argv[n++] = text;
  return n;
}

namespace {

// What a message-box program wrote on its standard error: the last bytes
// are kept, where the toolkit's closing warning stands after any others.
constexpr int kMaxBoxErrorTail = 4096;

// Whether a message-box program showed its box, from its exit status and
// the end of its standard error. zenity ends with 0 (OK), 1 (closed) or 5
// (timed out) after showing one, and with 255 on its own errors (an option
// it does not know). GTK ends it with 1 too when it cannot reach the
// display, after the warning "cannot open display: NAME" (GTK 3, and GTK 4
// up to 4.8; later GTK 4 says "Failed to open display"). xmessage ends with
// 101 (the OK button) or 0 (closed), and with 1 on any error. Anything else,
// a signal (128 + its number) included, counts as not shown.
bool ErrorBoxWasShown(bool zenity, int exitCode, const VString& errorTail) {
  if (!zenity) return exitCode == 101 || exitCode == 0;
  if (exitCode == 1) return errorTail.IndexOf("open display", 0) < 0;  // past any NUL byte
  return exitCode == 0 || exitCode == 5;
}

}  // namespace

bool ShowErrorMessage(VUIWindow* owner, VString title, VString text) {
  for (int choice = 0; choice < 2; ++choice) {
    const bool zenity = choice == 0;
    VString program;
    if (!FindProgramInPath(zenity ? "zenity" : "xmessage", program)) continue;
    VString argv[9];
    const int argc = BuildErrorMessageArgv(zenity, title, text, argv, 9);
    argv[0] = program;
    VProcess child;
    if (!StartDialogProgram(child, argv, argc, false, true)) continue;
    // Read to the end, which comes when the box is over; the program never
    // blocks on a full pipe.
    VString errorTail;
    char buffer[1024];
    for (;;) {
      const int n = child.ReadPipe(child.stderrRead, buffer, int(sizeof buffer));
      if (n <= 0) break;
      errorTail.Append(buffer, n);
      if (errorTail.Length() > 2 * kMaxBoxErrorTail)
        errorTail = errorTail.Mid(errorTail.Length() - kMaxBoxErrorTail, kMaxBoxErrorTail);
    }
    // One that could not show its box (no display, a broken installation)
    // leaves the text to the next.
    if (child.Wait(0xFFFFFFFFu) && ErrorBoxWasShown(zenity, child.exitCode, errorTail)) return true;
  }
  return false;
}

VString ShowOpenFileDialog(VUIWindow* owner, VString title, VString filter, int* result) {
  return RunFileChooser(false, title, filter, VString(), nullptr, result);
}

VString ShowSaveFileDialog(VUIWindow* owner, VString title, VString filter, VString defaultName,
                           const char* defaultExtension, int* result) {
  return RunFileChooser(true, title, filter, defaultName, defaultExtension, result);
}

}  // namespace velmo
