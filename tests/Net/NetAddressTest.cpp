// Address records and their text forms: VNetAddress::Parse / ToString,
// FormatIpv6 (RFC 5952, checked against Python's ipaddress), the IPv4
// literal functions, and the error-code folding.
#include <gtest/gtest.h>

#include <new>

#include <string.h>

#include <string>

#include "VNet.h"
#include "VNetInternal.h"
#include "VSocket.h"
#include "VVariantMap.h"

using namespace velmo;

namespace {

std::string Format6(const uint8_t* bytes, int size = 64) {
  char buf[64];
  memset(buf, 'x', sizeof(buf));
  FormatIpv6(bytes, buf, size);
  return std::string(buf);
}

std::string Groups(std::initializer_list<uint16_t> g) {
  uint8_t b[16] = {};
  int i = 0;
  for (uint16_t v : g) {
    b[2 * i] = (uint8_t)(v >> 8);
    b[2 * i + 1] = (uint8_t)v;
    i++;
  }
  return Format6(b);
}

}  // namespace

TEST(FormatIpv6, EdgeRows) {
  EXPECT_EQ(Groups({0x2001, 0xdb8, 0, 0, 1, 0, 0, 1}), "2001:db8::1:0:0:1");
  EXPECT_EQ(Groups({0x2001, 0xdb8, 0, 1, 1, 1, 1, 1}), "2001:db8:0:1:1:1:1:1");
  EXPECT_EQ(Groups({0, 0, 0, 0, 0, 0, 0, 0}), "::");
  EXPECT_EQ(Groups({0, 0, 0, 0, 0, 0, 0, 1}), "::1");
  EXPECT_EQ(Groups({1, 0, 0, 0, 0, 0, 0, 0}), "1::");
  EXPECT_EQ(Groups({0x2001, 0xdb8, 0, 0, 0, 0, 0, 0}), "2001:db8::");
  EXPECT_EQ(Groups({0, 0, 1, 0, 0, 0, 1, 0}), "0:0:1::1:0");
  EXPECT_EQ(Groups({0xABCD, 0x0ef0, 0, 0, 0, 0, 0, 0xffff}), "abcd:ef0::ffff");
  EXPECT_EQ(Groups({0, 0, 0, 0, 0, 0xffff, 0xc000, 0x0280}), "::ffff:192.0.2.128");
  EXPECT_EQ(Groups({0, 0, 0, 0, 0, 0xffff, 0, 0}), "::ffff:0.0.0.0");
  // A 0xffff group elsewhere is an ordinary group.
  EXPECT_EQ(Groups({0, 0, 0, 0, 1, 0xffff, 0xc000, 0x0280}), "::1:ffff:c000:280");
}

TEST(FormatIpv6, TruncatesAndTerminates) {
  uint8_t b[16] = {0x20, 0x01, 0x0d, 0xb8};
  b[15] = 1;
  EXPECT_EQ(Format6(b, 5), "2001");
  EXPECT_EQ(Format6(b, 1), "");
  EXPECT_EQ(Format6(b, 9), "2001:db8");
  char buf[4] = {'a', 'b', 'c', 0};
  FormatIpv6(b, buf, 0);
  EXPECT_STREQ(buf, "abc");
  FormatIpv6(nullptr, buf, 4);
  EXPECT_STREQ(buf, "abc");
  FormatIpv6(b, nullptr, 4);
}

TEST(FormatIpv6, MatchesPythonIpaddress) {
  struct Row {
    uint8_t bytes[16];
    const char* text;
  };
  static const Row rows[] = {
#include "Ipv6TextCases.inc"
  };
  for (const Row& r : rows) EXPECT_EQ(Format6(r.bytes), r.text);
  // And the text reads back to the same bytes.
  for (const Row& r : rows) {
    VNetAddress a = VNetAddress::Parse(r.text, 1);
    ASSERT_EQ(a.family, 6) << r.text;
    EXPECT_EQ(memcmp(a.address, r.bytes, 16), 0) << r.text;
  }
}

TEST(Ipv4Literal, Table) {
  struct Row {
    const char* text;
    bool ok;
    uint32_t value;
  };
  const Row rows[] = {
      {"0.0.0.0", true, 0},
      {"010.1.1.1", true, 0x0101010a},
      {"1.2.3.4", true, 0x04030201},
      {"255.255.255.255", true, 0xffffffff},
      {"192.168.000.001", true, 0x0100a8c0},
      {"1.2.3", false, 0},
      {"1.2.3.4.", false, 0},
      {"1.2.3.4 ", false, 0},
      {" 1.2.3.4", false, 0},
      {"1.2.3.256", false, 0},
      {"1234.1.1.1", false, 0},
      {"0001.1.1.1", false, 0},
      {"1.2.3.4.5", false, 0},
      {"1..3.4", false, 0},
      {"", false, 0},
      {"a.b.c.d", false, 0},
      {"1.2.3.-4", false, 0},
      {"1.2.3.4x", false, 0},
      {"0x1.2.3.4", false, 0},
      {".1.2.3", false, 0},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(IsIpv4Literal(r.text), r.ok) << r.text;
    EXPECT_EQ(ParseIpv4Literal(r.text), r.value) << r.text;
  }
  EXPECT_FALSE(IsIpv4Literal(nullptr));
  EXPECT_EQ(ParseIpv4Literal(nullptr), 0u);
  VString s;
  FormatIpv4(s, 0x0100007f);
  EXPECT_STREQ(s.Data(), "127.0.0.1");
  FormatIpv4(s, ParseIpv4Literal("255.0.10.200"));
  EXPECT_STREQ(s.Data(), "255.0.10.200");
  EXPECT_EQ(NetToHost32(0x0100007f), 0x7f000001u);
}

TEST(NetAddress, ParseTable) {
  struct Row {
    const char* text;
    int family;
    const char* canonical;  // ToString with port 7
  };
  const Row rows[] = {
      {"[fe80::1%eth0]:x", 0, "<invalid>"},
      {"1.2.3.4]", 0, "<invalid>"},
      {"[fe80::1%eth0]", 6, "[fe80::1]:7"},
      {"fe80::1%eth0", 6, "[fe80::1]:7"},
      {"[::1]", 6, "[::1]:7"},
      {"::1", 6, "[::1]:7"},
      {"[::1", 0, "<invalid>"},
      {"[::1]x", 0, "<invalid>"},
      {"[1.2.3.4]", 4, "1.2.3.4:7"},
      {"1.2.3.4", 4, "1.2.3.4:7"},
      {"127.0.0.1", 4, "127.0.0.1:7"},
      {"::ffff:1.2.3.4", 6, "[::ffff:1.2.3.4]:7"},
      {"2001:DB8::0:1", 6, "[2001:db8::1]:7"},
      {"", 0, "<invalid>"},
      {"[]", 0, "<invalid>"},
      {"%eth0", 0, "<invalid>"},
      {"localhost", 0, "<invalid>"},
      {"1.2.3.4:80", 0, "<invalid>"},
      {"1.2.3", 0, "<invalid>"},
      {"1.2.3.4 ", 0, "<invalid>"},
      {"0:0:0:0:0:0:0:0:0", 0, "<invalid>"},
  };
  for (const Row& r : rows) {
    VNetAddress a = VNetAddress::Parse(r.text, 7);
    EXPECT_EQ(a.family, r.family) << r.text;
    EXPECT_STREQ(a.ToString().Data(), r.canonical) << r.text;
    if (r.family == 0) {
      EXPECT_EQ(a.port, 0) << r.text;
    }
  }
  std::string longText(64, '1');
  EXPECT_EQ(VNetAddress::Parse(longText.c_str(), 1).family, 0);
  // 63 characters are still copied (and are not an address here).
  std::string v6 = "0000:0000:0000:0000:0000:0000:0000:0001";
  EXPECT_EQ(VNetAddress::Parse(v6.c_str(), 1).family, 6);
  EXPECT_EQ(VNetAddress::Parse(nullptr, 1).family, 0);
}

TEST(NetAddress, RecordOperations) {
  VNetAddress a = VNetAddress::Parse("10.1.2.3", 80);
  EXPECT_EQ(a.ToIpv4Uint(), 0x0a010203u);
  EXPECT_EQ(a.Ipv6Bytes(), nullptr);
  for (int i = 4; i < 16; i++) EXPECT_EQ(a.address[i], 0);
  VNetAddress b;
  b.SetIpv4(0x0a010203, 81);
  EXPECT_TRUE(a.Equals(b));  // the port is not compared
  EXPECT_STREQ(b.ToString().Data(), "10.1.2.3:81");
  b.SetIpv4(0x0a010204, 80);
  EXPECT_FALSE(a.Equals(b));

  VNetAddress c = VNetAddress::Parse("::1", 1);
  ASSERT_NE(c.Ipv6Bytes(), nullptr);
  EXPECT_EQ(c.Ipv6Bytes()[15], 1);
  EXPECT_EQ(c.ToIpv4Uint(), 0u);
  EXPECT_FALSE(a.Equals(c));
  VNetAddress d = c;
  d.port = 9;
  EXPECT_TRUE(c.Equals(d));

  VNetAddress any;
  any.SetAny(true, 5);
  EXPECT_EQ(any.family, 6);
  EXPECT_EQ(any.port, 5);
  EXPECT_STREQ(any.ToString().Data(), "[::]:5");
  any.SetAny(false, 6);
  EXPECT_STREQ(any.ToString().Data(), "0.0.0.0:6");

  VNetAddress none;
  none.Clear();
  EXPECT_FALSE(none.Equals(none));
  EXPECT_STREQ(none.ToString().Data(), "<invalid>");

  VNetAddress p1, p2;
  p1.Clear();
  p2.Clear();
  p1.family = p2.family = 1;
  strcpy(p1.path, "/tmp/a");
  strcpy(p2.path, "/tmp/a");
  EXPECT_TRUE(p1.Equals(p2));
  EXPECT_STREQ(p1.ToString().Data(), "/tmp/a");
  strcpy(p2.path, "/tmp/b");
  EXPECT_FALSE(p1.Equals(p2));
}

TEST(NetAddress, VariantMap) {
  VNetAddress a = VNetAddress::Parse("127.0.0.1", 5900);
  VVariantMap* m = NetAddressToVariantMap(&a);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->RefCount(), 1);
  EXPECT_STREQ(m->GetString(0).Data(), "127.0.0.1");
  EXPECT_EQ(m->GetU16(1), 5900);
  m->Release();
  VNetAddress b = VNetAddress::Parse("::1", 22);
  m = NetAddressToVariantMap(&b);
  ASSERT_NE(m, nullptr);
  EXPECT_STREQ(m->GetString(0).Data(), "[::1]:22");
  EXPECT_EQ(m->GetU16(1), 22);
  m->Release();
  EXPECT_EQ(NetAddressToVariantMap(nullptr), nullptr);
}

TEST(NetAddress, NodeLists) {
  // FreeNetAddressList ends head's lifetime and frees the nodes after it;
  // head's storage stays the caller's, so it lives in a buffer here and is
  // neither read nor deleted afterwards. The nodes after it are checked by
  // LeakSanitizer (ctest's ASan build runs with leak detection off; run the
  // program alone to see a leak).
  alignas(VNetAddressNode) unsigned char storage[sizeof(VNetAddressNode)];
  VNetAddressNode* head = new (storage) VNetAddressNode;
  head->Clear();
  head->next = nullptr;
  VNetAddressNode* tail = head;
  for (int i = 0; i < 5; i++) {
    VNetAddressNode* n = new VNetAddressNode;
    n->SetIpv4(0x7f000001, (uint16_t)i);
    n->next = nullptr;
    tail->next = n;
    tail = n;
  }
  FreeNetAddressList(head);
  VNetAddressNode* h2 = new VNetAddressNode;
  h2->next = new VNetAddressNode;
  h2->next->next = nullptr;
  h2->DeletingDestructor(1);  // frees both (ASan reports a leak otherwise)
  FreeNetAddressList(nullptr);
}

TEST(NetError, CommonRows) {
  EXPECT_EQ(SystemErrorToNetError(0), -1);
  EXPECT_EQ(SocketErrorToNetError(0), -1);
  EXPECT_EQ(SocketErrorToNetError(-5), -1);
  EXPECT_EQ(SystemErrorToNetError(11001), -50);
  EXPECT_EQ(SystemErrorToNetError(11004), -50);
  EXPECT_EQ(SystemErrorToNetError(0x7fffffff), -1);
}

#ifdef _WIN32
TEST(NetError, WinsockAndWin32Table) {
  const int rows[][2] = {
      {10060, -2}, {121, -2},   {10103, -3}, {995, -3},   {1235, -3},  {10061, -4},  {1225, -4},
      {10052, -5}, {10054, -5}, {64, -5},    {10053, -6}, {1236, -6},  {10065, -7},  {1232, -7},
      {10051, -8}, {1231, -8},  {10050, -9}, {10057, -10}, {10056, -11}, {10036, -12}, {10037, -12},
      {10058, -13}, {109, -14}, {232, -14},  {233, -14},  {10048, -15}, {10049, -16}, {10047, -17},
      {10038, -18}, {10040, -19}, {234, -19}, {10035, -20}, {10004, -21}, {10022, -22}, {87, -22},
      {123, -22},  {131, -22},  {161, -22},  {10013, -23}, {5, -23},    {740, -24},   {1314, -24},
      {2, -25},    {3, -25},    {15, -25},   {53, -25},   {67, -25},   {80, -26},    {183, -26},
      {267, -28},  {10066, -29}, {145, -29}, {10024, -30}, {4, -30},    {10055, -31}, {8, -31},
      {14, -31},   {39, -32},   {112, -32},  {19, -33},   {32, -34},   {33, -34},    {231, -34},
      {10063, -35}, {111, -35}, {206, -35},  {10062, -36}, {1921, -36}, {17, -37},    {23, -39},
      {31, -39},   {1117, -39}, {10009, -40}, {6, -40},   {122, -41},  {11001, -50}, {11002, -50},
      {11003, -50}, {11004, -50}, {38, -54}, {1, -1},     {10005, -1}, {11005, -1},
  };
  for (const auto& r : rows) EXPECT_EQ(SystemErrorToNetError((uint32_t)r[0]), r[1]) << r[0];
  EXPECT_EQ(SocketErrorToNetError(10061), -4);
}
#else
#include <errno.h>
#include <netdb.h>
TEST(NetError, ErrnoTable) {
  const int rows[][2] = {
      {ETIMEDOUT, -2}, {ECANCELED, -3}, {ECONNREFUSED, -4}, {ECONNRESET, -5}, {ENETRESET, -5},
      {ECONNABORTED, -6}, {EHOSTUNREACH, -7}, {ENETUNREACH, -8}, {ENETDOWN, -9}, {ENOTCONN, -10},
      {EISCONN, -11}, {EINPROGRESS, -12}, {EALREADY, -12}, {ESHUTDOWN, -13}, {EPIPE, -14},
      {EADDRINUSE, -15}, {EADDRNOTAVAIL, -16}, {EAFNOSUPPORT, -17}, {ENOTSOCK, -18}, {EMSGSIZE, -19},
      {EAGAIN, -20}, {EINTR, -21}, {EINVAL, -22}, {EACCES, -23}, {EPERM, -24}, {ENOENT, -25},
      {EEXIST, -26}, {ENOTDIR, -28}, {ENOTEMPTY, -29}, {EMFILE, -30}, {ENFILE, -30}, {ENOMEM, -31},
      {ENOBUFS, -31}, {ENOSPC, -32}, {EROFS, -33}, {EBUSY, -34}, {ENAMETOOLONG, -35}, {ELOOP, -36},
      {EXDEV, -37}, {EIO, -39}, {EBADF, -40}, {ESRCH, -1}, {EDOM, -1},
  };
  for (const auto& r : rows) EXPECT_EQ(SystemErrorToNetError((uint32_t)r[0]), r[1]) << r[0];
  EXPECT_EQ(SocketErrorToNetError(ECONNREFUSED), -4);
}
#endif

// The resolver's answer keeps the system's order, gives every node the
// asked-for port with a cleared record, skips families it does not hold, and
// is null when nothing was added.
TEST(NetAddressList, BuilderOrderPortAndEmpty) {
  const uint8_t v4[4] = {192, 0, 2, 7};
  uint8_t v6[16] = {0x20, 0x01, 0x0d, 0xb8};
  v6[15] = 1;
  VNetAddressListBuilder b;
  EXPECT_TRUE(b.Add(6, v6, 5900));
  EXPECT_TRUE(b.Add(1, v4, 5900));  // not an address family of the list
  EXPECT_TRUE(b.Add(4, v4, 5900));
  VNetAddressNode* head = b.Finish();
  ASSERT_NE(head, nullptr);
  EXPECT_EQ(head->family, 6);
  EXPECT_EQ(head->port, 5900);
  EXPECT_EQ(0, memcmp(head->address, v6, 16));
  EXPECT_EQ(head->path[0], 0);
  ASSERT_NE(head->next, nullptr);
  EXPECT_EQ(head->next->family, 4);
  EXPECT_EQ(head->next->port, 5900);
  EXPECT_EQ(0, memcmp(head->next->address, v4, 4));
  EXPECT_EQ(head->next->next, nullptr);
  head->DeletingDestructor(1);

  VNetAddressListBuilder none;
  EXPECT_EQ(none.Finish(), nullptr);
  EXPECT_FALSE(none.failed);
  // Nodes not taken are freed with the builder (LeakSanitizer checks).
  VNetAddressListBuilder dropped;
  dropped.Add(4, v4, 1);
  dropped.Add(4, v4, 2);
}
