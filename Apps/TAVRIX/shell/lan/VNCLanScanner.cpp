// LAN scanner: target list, probes and the scan thread.
#include "VNCLanScanner.h"

#include "VLanguage.h"
#include "VRfbMessages.h"
#include "VRuntime.h"
#include "VSocket.h"

namespace tavrix {

using namespace velmo;

VELMO_GLOBAL(LanScanner, gLanScanner, kGlobalOrder_App);

namespace {

// Network-order word (as the interface and ARP tables give it) to a host
// order one with the first octet in the high byte.
uint32_t FromNetworkOrder(uint32_t v) {
  const uint8_t* b = reinterpret_cast<const uint8_t*>(&v);
  return (uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | b[3];
}

bool IsPrivate(uint32_t ip) {
  const uint32_t a = ip >> 24, b = (ip >> 16) & 255;
  return a == 10 || (a == 172 && b >= 16 && b <= 31) || (a == 192 && b == 168);
}

bool IsUsableHost(uint32_t ip) {
  const uint32_t a = ip >> 24, d = ip & 255;
  return a >= 1 && a <= 223 && a != 127 && d >= 1 && d <= 254;
}

struct TargetList {
  uint32_t* items;
  int max;
  int count;
  void Add(uint32_t ip) {
    if (count >= max) return;
    for (int i = 0; i < count; i++)
      if (items[i] == ip) return;
    items[count++] = ip;
  }
};

struct SubnetList {
  uint32_t items[kMaxLanSubnets];  // network address of the /24
  int count = 0;
  void Add(uint32_t ip) {
    const uint32_t net = ip & 0xFFFFFF00u;
    if (count >= kMaxLanSubnets) return;
    for (int i = 0; i < count; i++)
      if (items[i] == net) return;
    items[count++] = net;
  }
};

VString Dotted(uint32_t ip) {
  VString s;
  s.Format("%u.%u.%u.%u", ip >> 24, (ip >> 16) & 255, (ip >> 8) & 255, ip & 255);
  return s;
}

void Wait(uint32_t threadId) {
  if (threadId) (void)VThread::Join(threadId, kWaitInfinite);  // fails only without a record
}

}  // namespace

void DescribeLanHost(LanHostEntry& e) {
  e.isRdp = e.port == 3389;
  const char* tag;
  if (e.isRdp) {
    e.label = Tr("Windows 远程桌面");
    tag = Tr("发现·RDP");
  } else if (e.isMac) {
    e.label = Tr("macOS 屏幕共享");
    tag = Tr("发现·Mac");
  } else {
    e.label = Tr("VNC 远程桌面");
    tag = Tr("发现·VNC");
  }
  e.detail.Format("[%s] %s:%d", tag, e.address.Data(), e.port);
}

bool ProbeService(const VString& host, int port, uint32_t timeoutMs, LanHostEntry* out, const uint8_t* cancelFlag) {
  if (host.IsEmpty() || port < 1 || port > 65535) return false;
  if (cancelFlag && __atomic_load_n(cancelFlag, __ATOMIC_ACQUIRE)) return false;
  const uint32_t timeout = timeoutMs ? timeoutMs : 200;
  VSocket socket;
  if (!socket.Connect(host, (uint16_t)port, timeout, cancelFlag)) return false;
  bool isMac = false;
  VString versionText;
  if (port != 3389) {
    socket.SetTimeout(timeout > 250 ? (int)timeout : 250);
    uint8_t banner[12];
    int major = 0, minor = 0;
    bool apple = false;
    if (socket.ReadExact(banner, sizeof banner) && RfbParseVersion(banner, sizeof banner, &major, &minor, &apple)) {
      versionText.Format("RFB %03d.%03d", major, minor);
      isMac = apple;
    }
  } else {
    versionText = "RDP";
  }
  socket.Close();
  if (out) {
    out->address = host;
    out->port = port;
    out->isMac = isMac;
    out->versionText = versionText;
    DescribeLanHost(*out);
  }
  return true;
}

int BuildLanTargets(const char* seed, const VLocalIpv4Address* locals, int localCount, const VArpEntry* arp,
                    int arpCount, uint32_t* targets, int maxTargets, bool* seedIsLoopback) {
  if (seedIsLoopback) *seedIsLoopback = false;
  if (!targets || maxTargets <= 0) return 0;
  TargetList list{targets, maxTargets, 0};
  SubnetList subnets;
  if (seed && *seed) {
    VNetAddress a = VNetAddress::Parse(seed, 0);
    if (a.family == 4) {
      const uint32_t ip = (uint32_t(a.address[0]) << 24) | (uint32_t(a.address[1]) << 16) |
                          (uint32_t(a.address[2]) << 8) | a.address[3];
      if ((ip >> 24) == 127) {
        if (seedIsLoopback) *seedIsLoopback = true;
      } else {
        if (IsUsableHost(ip)) list.Add(ip);
        if (IsPrivate(ip)) subnets.Add(ip);
      }
    }
  }
  if (locals && localCount > 0) {
    const int n = localCount < kMaxLanInterfaces ? localCount : kMaxLanInterfaces;
    for (int pass = 0; pass < 2; pass++) {
      for (int i = 0; i < n; i++) {
        if (locals[i].isLoopback) continue;
        const uint32_t ip = FromNetworkOrder(locals[i].address);
        if ((ip >> 24) == 127 || !IsPrivate(ip)) continue;
        const bool is192 = (ip >> 16) == ((192u << 8) | 168u);
        if (is192 != (pass == 0)) continue;
        if ((ip & 255) >= 1 && (ip & 255) <= 254) list.Add(ip);
        subnets.Add(ip);
      }
    }
  }
  if (arp && arpCount > 0) {
    const int n = arpCount < kMaxLanArpRows ? arpCount : kMaxLanArpRows;
    for (int i = 0; i < n; i++) {
      const uint32_t ip = FromNetworkOrder(arp[i].ipv4);
      if (IsPrivate(ip) && IsUsableHost(ip)) list.Add(ip);
    }
  }
  for (int s = 0; s < subnets.count && s < kMaxLanSweeps; s++)
    for (uint32_t host = 1; host <= 254; host++) list.Add(subnets.items[s] | host);
  return list.count;
}

LanScanner::LanScanner() : threadId(0), stopRequested(0), running(false), count(0), generation(1) {}

LanScanner::~LanScanner() { Stop(); }

void LanScanner::SetStatus(const VString& text) {
  VMutexLocker hold(&lock);
  statusText = text;
  generation++;
}

bool LanScanner::Start(const VString& seedHostText) {
  Stop();
  {
    VMutexLocker hold(&lock);
    for (int i = 0; i < count; i++) results[i] = LanHostEntry();
    count = 0;
    seedHost = seedHostText;
    statusText = Tr("正在扫描局域网 5900/3389 可连接设备...");
    generation++;
  }
  __atomic_store_n(&stopRequested, 0, __ATOMIC_RELEASE);
  __atomic_store_n(&running, true, __ATOMIC_RELEASE);
  uint32_t id = 0;
  if (!VThread::Start(&LanScanner::ThreadProc, this, &id)) {
    __atomic_store_n(&running, false, __ATOMIC_RELEASE);
    SetStatus(VString(Tr("无法启动局域网扫描线程")));
    return false;
  }
  threadId = id;
  return true;
}

void LanScanner::Stop() {
  __atomic_store_n(&stopRequested, 1, __ATOMIC_RELEASE);
  Wait(threadId);
  threadId = 0;
  if (__atomic_load_n(&running, __ATOMIC_ACQUIRE)) {
    __atomic_store_n(&running, false, __ATOMIC_RELEASE);
    SetStatus(VString(Tr("局域网扫描已停止")));
  }
}

int LanScanner::GetResults(LanHostEntry* out, int max, int* generationOut) {
  VMutexLocker hold(&lock);
  if (generationOut) *generationOut = generation;
  if (!out || max <= 0) return count;
  const int n = count < max ? count : max;
  for (int i = 0; i < n; i++) out[i] = results[i];
  return n;
}

int LanScanner::Generation() {
  VMutexLocker hold(&lock);
  return generation;
}

VString LanScanner::StatusText() {
  VMutexLocker hold(&lock);
  return statusText;
}

void LanScanner::AddResult(const LanHostEntry& entry) {
  VMutexLocker hold(&lock);
  if (count >= kMaxLanResults) return;
  for (int i = 0; i < count; i++)
    if (results[i].port == entry.port && results[i].address == entry.address) return;
  results[count++] = entry;
  generation++;
}

int64_t LanScanner::ThreadProc(void* scanner) {
  static_cast<LanScanner*>(scanner)->Run();
  return 0;
}

void LanScanner::Run() {
  VString seed;
  {
    VMutexLocker hold(&lock);
    seed = seedHost;
  }
  const uint8_t* cancel = &stopRequested;
  auto stopped = [&] { return __atomic_load_n(cancel, __ATOMIC_ACQUIRE) != 0; };

  uint32_t targets[kMaxLanTargets];
  VLocalIpv4Address locals[kMaxLanInterfaces];
  VArpEntry arp[kMaxLanArpRows];
  int localCount = GetLocalIpv4Addresses(locals, kMaxLanInterfaces);
  int arpCount = GetArpTable(arp, kMaxLanArpRows);
  bool loopbackSeed = false;
  const int targetCount = BuildLanTargets(seed.Data(), locals, localCount < 0 ? 0 : localCount, arp,
                                          arpCount < 0 ? 0 : arpCount, targets, kMaxLanTargets, &loopbackSeed);

  if (loopbackSeed) {
    static constexpr int kPorts[2] = {5900, 3389};
    for (int port : kPorts) {
      LanHostEntry e;
      if (!stopped() && ProbeService(seed, port, 180, &e, cancel)) AddResult(e);
    }
  }

  constexpr int kBatch = 16;
  int done = 0;
  for (int start = 0; start < targetCount; start += kBatch) {
    if (stopped()) break;
    const int n = targetCount - start < kBatch ? targetCount - start : kBatch;
    VNetAddress endpoints[2 * kBatch];
    uint8_t accepted[2 * kBatch] = {};
    for (int i = 0; i < n; i++) {
      endpoints[2 * i].Clear();
      endpoints[2 * i].SetIpv4(targets[start + i], 5900);
      endpoints[2 * i + 1].Clear();
      endpoints[2 * i + 1].SetIpv4(targets[start + i], 3389);
    }
    if (ProbeTcpPorts(endpoints, 2 * n, accepted, 150, cancel) > 0) {
      for (int i = 0; i < n && !stopped(); i++) {
        const VString address = Dotted(targets[start + i]);
        if (accepted[2 * i]) {
          LanHostEntry e;
          if (!ProbeService(address, 5900, 180, &e, cancel)) {
            e = LanHostEntry();
            e.address = address;
            e.port = 5900;
            DescribeLanHost(e);
          }
          AddResult(e);
        }
        if (accepted[2 * i + 1]) {
          LanHostEntry e;
          e.address = address;
          e.port = 3389;
          e.versionText = "RDP";
          DescribeLanHost(e);
          AddResult(e);
        }
      }
    }
    done += n;
    int percent = done * 100 / targetCount;
    if (percent == 0) percent = 1;
    if (percent >= 100 && done < targetCount) percent = 99;
    VString text;
    {
      VMutexLocker hold(&lock);
      text.Format("%s (%d%%) · %s %d %s", Tr("正在扫描局域网 5900/3389"), percent, Tr("已发现"), count, Tr("台设备"));
      statusText = text;
      generation++;
    }
  }

  {
    VMutexLocker hold(&lock);
    if (stopped()) {
      statusText = Tr("局域网扫描已停止");
    } else if (count == 0) {
      statusText = Tr("局域网扫描完成: 未发现开启 5900 (VNC) 或 3389 (RDP) 的设备");
    } else {
      statusText.Format("%s %d %s", Tr("局域网扫描完成: 发现"), count, Tr("台 5900/3389 可连接设备 (点击左侧列表即可填入)"));
    }
    generation++;
  }
  __atomic_store_n(&running, false, __ATOMIC_RELEASE);
}

}  // namespace tavrix
