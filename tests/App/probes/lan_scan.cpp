// Runs one LAN scan with the given seed and prints every status text seen,
// then the results. With "listen" it first serves 127.0.0.1:5900 (sending
// Apple's RFB banner) and 127.0.0.1:3389 (silent). Meant to run inside a
// network namespace of its own, so the scan reaches no real network.
#include <stdio.h>
#include <string.h>

#include "VLanguage.h"
#include "VNCLanScanner.h"
#include "VSocket.h"
#include "VThread.h"

using namespace velmo;
using namespace tavrix;

namespace {

struct Listener {
  VSocket socket;
  const char* banner;
};

int64_t Serve(void* arg) {
  Listener* l = static_cast<Listener*>(arg);
  for (;;) {
    SOCKET s = l->socket.Accept(nullptr);
    if (s == kInvalidSocket) return 0;
    VSocket peer(s);
    if (l->banner) (void)peer.WriteAll(l->banner, (int)strlen(l->banner));  // checked by the scanner's side
    VThread::Sleep(50);
  }
}

}  // namespace

namespace tavrix {

int main(int argc, char** argv) {
  SetLanguage(Language_Chinese);
  static Listener vnc{VSocket(), "RFB 003.889\n"}, rdp{VSocket(), nullptr};
  if (argc > 2 && strcmp(argv[2], "listen") == 0) {
    uint32_t id;
    if (!vnc.socket.Bind("127.0.0.1", 5900) || !vnc.socket.Listen(8) || !rdp.socket.Bind("127.0.0.1", 3389) ||
        !rdp.socket.Listen(8)) {
      printf("listen failed\n");
      return 2;
    }
    // A listener that does not start shows as a host the test does not find.
  (void)VThread::Start(&Serve, &vnc, &id);
    (void)VThread::Start(&Serve, &rdp, &id);
  }
  static LanScanner scanner;
  if (!scanner.Start(VString(argc > 1 ? argv[1] : ""))) return 3;
  VString last;
  for (int i = 0; i < 6000; i++) {
    VString now = scanner.StatusText();
    if (!(now == last)) {
      printf("status %s\n", now.Data());
      last = now;
    }
    if (!scanner.IsRunning()) break;
    VThread::Sleep(5);
  }
  scanner.Stop();
  static LanHostEntry results[kMaxLanResults];
  int n = scanner.GetResults(results, kMaxLanResults, nullptr);
  for (int i = 0; i < n; i++)
    printf("result %s|%s|%s|%d\n", results[i].detail.Data(), results[i].label.Data(), results[i].versionText.Data(),
           results[i].isMac ? 1 : 0);
  printf("final %s\n", scanner.StatusText().Data());
  printf("count %d\n", n);
  fflush(stdout);
  return 0;
}

}  // namespace tavrix
