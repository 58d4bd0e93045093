// LAN scanner: looks for hosts that accept TCP 5900 (VNC, macOS Screen
// Sharing) or 3389 (Windows Remote Desktop) on the local /24 networks, on a
// thread of its own. The UI thread reads the results, the status text and
// the generation counter once per frame.
#pragma once
#include <stdint.h>

#include "VGlobals.h"
#include "VNet.h"
#include "VString.h"
#include "VThread.h"

namespace tavrix {

using velmo::VString;
using velmo::VMutex;
using velmo::VLocalIpv4Address;
using velmo::VArpEntry;
using velmo::VGlobal;
using velmo::kGlobalOrder_App;

constexpr int kMaxLanResults = 64;
constexpr int kMaxLanTargets = 512;
constexpr int kMaxLanSubnets = 4;     // candidate /24 networks
constexpr int kMaxLanSweeps = 2;      // of which this many are swept
constexpr int kMaxLanInterfaces = 16;
constexpr int kMaxLanArpRows = 256;

struct LanHostEntry {
  VString address;  // dotted IPv4 as probed, or the seed text
  int port = 5900;  // 5900 or 3389
  bool isRdp = false;
  bool isMac = false;        // the banner announced Apple's RFB version
  VString versionText;       // "RFB 003.008", "RDP", or empty without a banner
  VString label;             // translated kind of host
  VString detail;            // "[tag] address:port"
};

// Fills isRdp, label and detail from the address, port, isMac and versionText.
void DescribeLanHost(LanHostEntry& entry);

// Connects to host:port within timeoutMs (200 when 0) unless cancelFlag is
// set; for VNC ports reads the 12-byte RFB banner (250 ms at least). True
// for every accepted connection, banner or not; out (optional) describes it.
[[nodiscard]] bool ProbeService(const VString& host, int port, uint32_t timeoutMs, LanHostEntry* out, const uint8_t* cancelFlag);

// The scan's targets (IPv4, first octet in the high byte), in order, without
// duplicates, at most maxTargets: the seed when it is a usable numeric
// address, local interface addresses (192.168 first, then 10 and
// 172.16-31), private ARP rows, then .1-.254 of the first two candidate /24
// networks (the seed's when private, then the interfaces'). seedIsLoopback
// (optional) tells whether the seed is a 127.x address, which is probed on
// its own. Host names as seeds give nothing.
int BuildLanTargets(const char* seed, const VLocalIpv4Address* locals, int localCount, const VArpEntry* arp,
                    int arpCount, uint32_t* targets, int maxTargets, bool* seedIsLoopback);

class LanScanner {
 public:
  LanScanner();
  ~LanScanner();
  LanScanner(const LanScanner&) = delete;
  LanScanner& operator=(const LanScanner&) = delete;

  // Stops a previous scan, clears the results and starts the thread.
  [[nodiscard]] bool Start(const VString& seedHostText);
  // Asks the thread to stop and waits for it (each probe's time-out bounds
  // the wait); results found so far stay.
  void Stop();
  bool IsRunning() const { return __atomic_load_n(&running, __ATOMIC_ACQUIRE); }
  // Copies min(count, max) results when out is given and max > 0 and
  // returns that number; otherwise returns count. generationOut: optional.
  int GetResults(LanHostEntry* out, int max, int* generationOut);
  int Generation();
  VString StatusText();
  // Ignored for a known address and port or when the list is full.
  void AddResult(const LanHostEntry& entry);

  static int64_t ThreadProc(void* scanner);
  void Run();

  VMutex lock;
  uint32_t threadId;
  uint8_t stopRequested;  // the probes' cancel flag
  bool running;
  VString statusText;
  VString seedHost;
  LanHostEntry results[kMaxLanResults];
  int count;
  int generation;

 private:
  void SetStatus(const VString& text);
};

extern VGlobal<LanScanner> gLanScanner;

}  // namespace tavrix
