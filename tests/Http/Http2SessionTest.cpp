// VHttp2Session against frame scripts written by a small frame writer of the
// test's own (RFC 9113 section 4.1 layout), one row per rule.
#include <gtest/gtest.h>
#include <stdint.h>
#include <string.h>

#include <functional>
#include <string>
#include <vector>

#include "VHttp2Session.h"

using namespace velmo;

namespace {

typedef std::vector<uint8_t> Bytes;

// ---- The test's frame writer and reader ----

Bytes Frame(uint8_t type, uint8_t flags, uint32_t stream, const Bytes& payload) {
  Bytes f;
  size_t n = payload.size();
  f.push_back(uint8_t(n >> 16));
  f.push_back(uint8_t(n >> 8));
  f.push_back(uint8_t(n));
  f.push_back(type);
  f.push_back(flags);
  for (int i = 3; i >= 0; --i) f.push_back(uint8_t(stream >> (8 * i)));
  f.insert(f.end(), payload.begin(), payload.end());
  return f;
}

Bytes U32(uint32_t v) { return {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)}; }

Bytes Setting(uint16_t id, uint32_t value) {
  Bytes b{uint8_t(id >> 8), uint8_t(id)};
  Bytes v = U32(value);
  b.insert(b.end(), v.begin(), v.end());
  return b;
}

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

Bytes Repeat(const Bytes& b, int n) {
  Bytes out;
  for (int i = 0; i < n; ++i) out.insert(out.end(), b.begin(), b.end());
  return out;
}

// ":status: 200" as one indexed field (static index 8).
const Bytes kStatus200{0x88};

struct OutFrame {
  uint8_t type;
  uint8_t flags;
  uint32_t stream;
  Bytes payload;
};

std::vector<OutFrame> Drain(VHttp2Session& s) {
  std::vector<OutFrame> out;
  for (;;) {
    VBytes b = s.TakeOutput();
    if (b.IsEmpty()) break;
    const uint8_t* p = b.Data();
    if (b.Size() == 24 && memcmp(p, "PRI * HTTP/2.0", 14) == 0) {
      out.push_back({0xFF, 0, 0, Bytes(p, p + 24)});
      continue;
    }
    EXPECT_GE(b.Size(), 9u);
    uint32_t n = (uint32_t(p[0]) << 16) | (uint32_t(p[1]) << 8) | p[2];
    EXPECT_EQ(b.Size(), 9 + n);
    uint32_t id = ((uint32_t(p[5]) << 24) | (uint32_t(p[6]) << 16) | (uint32_t(p[7]) << 8) | p[8]) & 0x7FFFFFFF;
    out.push_back({p[3], p[4], id, Bytes(p + 9, p + 9 + n)});
  }
  return out;
}

uint32_t PayloadU32(const Bytes& b, size_t at) {
  return (uint32_t(b[at]) << 24) | (uint32_t(b[at + 1]) << 16) | (uint32_t(b[at + 2]) << 8) | b[at + 3];
}

const OutFrame* FindFrame(const std::vector<OutFrame>& frames, uint8_t type) {
  for (const OutFrame& f : frames)
    if (f.type == type) return &f;
  return nullptr;
}

bool Feed(VHttp2Session& s, const Bytes& b) { return s.Feed(b.data(), b.size()); }

const VHttp2Field kGet[] = {{":method", "GET", false}, {":scheme", "https", false}, {":path", "/", false},
                            {":authority", "localhost", false}};

// A started client with one GET on stream 1 and its output taken.
void StartWithRequest(VHttp2Session& s, bool endStream = true) {
  s.StartClient();
  ASSERT_EQ(s.SubmitRequest(kGet, 4, endStream), 1);
  Drain(s);
}

std::vector<VHttp2Event*> Events(VHttp2Session& s) {
  std::vector<VHttp2Event*> out;
  for (;;) {
    VHttp2Event* e = new VHttp2Event;
    if (!s.PopEvent(*e)) {
      delete e;
      break;
    }
    out.push_back(e);
  }
  return out;
}

void FreeEvents(std::vector<VHttp2Event*>& v) {
  for (VHttp2Event* e : v) delete e;
  v.clear();
}

// ---- Start ----

TEST(Http2SessionTest, StartSendsPrefaceAndOurSettings) {
  VHttp2Session s;
  s.StartClient();
  EXPECT_TRUE(s.isClient);
  EXPECT_TRUE(s.prefaceDone);
  EXPECT_EQ(s.nextStreamId, 1);
  std::vector<OutFrame> out = Drain(s);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(std::string(out[0].payload.begin(), out[0].payload.end()), "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n");
  EXPECT_EQ(out[1].type, Http2Frame_Settings);
  EXPECT_EQ(out[1].flags, 0);
  EXPECT_EQ(out[1].payload, Cat({Setting(4, 65535), Setting(3, 16)}));
}

// ---- Connection errors, one row per rule ----

struct ErrorRow {
  const char* why;
  std::function<void(VHttp2Session&)> setup;
  Bytes input;
  bool feedOk;
  int goAwayCode;   // -1: no GOAWAY expected
  const char* goAwayText;
  int rstCode;      // -1: no RST_STREAM expected
};

TEST(Http2SessionTest, PeerRuleTable) {
  auto none = [](VHttp2Session&) {};
  auto rstFrame = Frame(3, 0, 1, U32(8));
  auto cont = Frame(9, 0, 1, {});
  Bytes fieldBlock64(64, 0x88);
  const ErrorRow rows[] = {
      {"frame of 16385 bytes", none, Frame(0xFA, 0, 0, Bytes(16385)), false, 6, "", -1},
      {"frame of 16384 bytes (unknown type)", none, Frame(0xFA, 0, 0, Bytes(16384)), true, -1, nullptr, -1},
      {"DATA on stream 0", none, Frame(0, 0, 0, {1}), false, -1, nullptr, -1},
      {"DATA on unknown stream", none, Frame(0, 0, 9, {1}), false, -1, nullptr, -1},
      {"DATA with padding past its end", none, Cat({Frame(1, 4, 1, kStatus200), Frame(0, 8, 1, {5, 1, 2})}), false,
       -1, nullptr, -1},
      {"DATA without END_STREAM", none,
       Cat({Frame(1, 4, 1, kStatus200), Frame(0, 0, 1, {1})}), true, -1, nullptr, -1},
      {"DATA beyond the stream window",
       [](VHttp2Session& s) { s.streams[0].recvWindow = 3; }, Cat({Frame(1, 4, 1, kStatus200), Frame(0, 0, 1, {1, 2, 3, 4})}),
       false, -1, nullptr, -1},
      {"DATA beyond the connection window", [](VHttp2Session& s) { s.recvWindow = 3; },
       Cat({Frame(1, 4, 1, kStatus200), Frame(0, 0, 1, {1, 2, 3, 4})}), false, -1, nullptr, -1},
      {"HEADERS on stream 0", none, Frame(1, 4, 0, kStatus200), false, -1, nullptr, -1},
      {"HEADERS depending on itself", none, Frame(1, 0x24, 1, Cat({U32(1), {16}, kStatus200})), false, -1, nullptr, -1},
      {"HEADERS with PRIORITY", none, Frame(1, 0x24, 1, Cat({U32(3), {16}, kStatus200})), true, -1, nullptr, -1},
      {"HEADERS after the peer ended the stream", none,
       Cat({Frame(1, 4, 1, kStatus200), Frame(0, 1, 1, {}), Frame(1, 5, 1, kStatus200)}), false, 5, nullptr, -1},
      {"HEADERS on a stream the peer half-closed",
       [](VHttp2Session& s) { s.streams[0].state = Http2Stream_HalfClosedRemote; }, Frame(1, 4, 1, kStatus200), false,
       5, "HEADERS on closed stream", -1},
      {"DATA on a stream the peer half-closed",
       [](VHttp2Session& s) { s.streams[0].state = Http2Stream_HalfClosedRemote; }, Frame(0, 0, 1, {1}), false, -1,
       nullptr, 5},
      {"DATA on an idle stream", [](VHttp2Session& s) { s.streams[0].state = Http2Stream_Idle; }, Frame(0, 0, 1, {1}),
       false, 1, "DATA on idle stream", -1},
      {"HEADERS with 65 fields", none, Frame(1, 4, 1, Cat({fieldBlock64, {0x88}})), false, -1, nullptr, -1},
      {"HEADERS with 64 fields", none, Frame(1, 4, 1, fieldBlock64), true, -1, nullptr, -1},
      {"PRIORITY of 4 bytes", none, Frame(2, 0, 1, U32(3)), false, -1, nullptr, -1},
      {"PRIORITY", none, Frame(2, 0, 3, Cat({U32(1), {16}})), true, -1, nullptr, -1},
      {"RST_STREAM on stream 0", none, Frame(3, 0, 0, U32(8)), false, -1, nullptr, -1},
      {"RST_STREAM of 3 bytes", none, Frame(3, 0, 1, {0, 0, 8}), false, -1, nullptr, -1},
      {"256 RST_STREAM", none, Repeat(rstFrame, 256), true, -1, nullptr, -1},
      {"257 RST_STREAM", none, Repeat(rstFrame, 257), false, 11, "rapid RST_STREAM flood", -1},
      {"SETTINGS on stream 1", none, Frame(4, 0, 1, {}), false, -1, nullptr, -1},
      {"SETTINGS ACK with payload", none, Frame(4, 1, 0, Setting(3, 1)), false, -1, nullptr, -1},
      {"SETTINGS of 5 bytes", none, Frame(4, 0, 0, {0, 3, 0, 0, 1}), false, -1, nullptr, -1},
      {"INITIAL_WINDOW_SIZE 2^31", none, Frame(4, 0, 0, Setting(4, 0x80000000u)), false, 3, nullptr, -1},
      {"INITIAL_WINDOW_SIZE 2^31-1", none, Frame(4, 0, 0, Setting(4, 0x7FFFFFFFu)), true, -1, nullptr, -1},
      {"MAX_FRAME_SIZE 16383", none, Frame(4, 0, 0, Setting(5, 16383)), false, -1, nullptr, -1},
      {"MAX_FRAME_SIZE 2^24", none, Frame(4, 0, 0, Setting(5, 16777216)), false, -1, nullptr, -1},
      {"unknown setting", none, Frame(4, 0, 0, Setting(0x99, 7)), true, -1, nullptr, -1},
      {"PUSH_PROMISE of an odd stream", none, Frame(5, 4, 1, Cat({U32(3), {0x82}})), false, -1, nullptr, -1},
      {"PUSH_PROMISE of stream 0", none, Frame(5, 4, 1, Cat({U32(0), {0x82}})), false, -1, nullptr, -1},
      {"PUSH_PROMISE", none, Frame(5, 4, 1, Cat({U32(2), {0x82}})), true, -1, nullptr, -1},
      {"PING of 7 bytes", none, Frame(6, 0, 0, Bytes(7)), false, -1, nullptr, -1},
      {"PING on stream 1", none, Frame(6, 0, 1, Bytes(8)), false, -1, nullptr, -1},
      {"GOAWAY of 7 bytes", none, Frame(7, 0, 0, Bytes(7)), false, -1, nullptr, -1},
      {"GOAWAY on stream 1", none, Frame(7, 0, 1, Bytes(8)), false, -1, nullptr, -1},
      {"WINDOW_UPDATE of 0", none, Frame(8, 0, 0, U32(0)), false, -1, nullptr, -1},
      {"WINDOW_UPDATE of 5 bytes", none, Frame(8, 0, 0, Bytes(5)), false, -1, nullptr, -1},
      {"connection window past 2^31-1", none, Frame(8, 0, 0, U32(0x7FFFFFFFu - 65535 + 1)), false, 3, "window overflow",
       -1},
      {"connection window at 2^31-1", none, Frame(8, 0, 0, U32(0x7FFFFFFFu - 65535)), true, -1, nullptr, -1},
      {"stream window past 2^31-1", none, Frame(8, 0, 1, U32(0x7FFFFFFFu - 65535 + 1)), true, -1, nullptr, 3},
      {"WINDOW_UPDATE on an unknown stream", none, Frame(8, 0, 7, U32(5)), true, -1, nullptr, -1},
      {"CONTINUATION without a block", none, Frame(9, 4, 1, {0x88}), false, -1, nullptr, -1},
      {"PING inside a header block", none, Cat({Frame(1, 0, 1, {}), Frame(6, 0, 0, Bytes(8))}), false, -1, nullptr, -1},
      {"CONTINUATION on another stream", none, Cat({Frame(1, 0, 1, {}), Frame(9, 4, 3, {0x88})}), false, -1, nullptr,
       -1},
      {"HEADERS + 16 CONTINUATION", none, Cat({Frame(1, 0, 1, {}), Repeat(cont, 15), Frame(9, 4, 1, kStatus200)}), true,
       -1, nullptr, -1},
      {"17th CONTINUATION", none, Cat({Frame(1, 0, 1, {}), Repeat(cont, 17)}), false, 11,
       "excessive CONTINUATION frames", -1},
      {"bad HPACK index", none, Frame(1, 4, 1, {0xFF, 0x7F}), false, -1, nullptr, -1},
      {"upper-case field name", none, Frame(1, 4, 1, {0x00, 1, 'A', 1, 'b'}), false, -1, nullptr, -1},
  };
  for (const ErrorRow& r : rows) {
    VHttp2Session s;
    StartWithRequest(s);
    r.setup(s);
    EXPECT_EQ(Feed(s, r.input), r.feedOk) << r.why;
    std::vector<OutFrame> out = Drain(s);
    const OutFrame* g = FindFrame(out, Http2Frame_GoAway);
    if (r.goAwayCode >= 0) {
      ASSERT_TRUE(g) << r.why;
      EXPECT_EQ(PayloadU32(g->payload, 4), uint32_t(r.goAwayCode)) << r.why;
      if (r.goAwayText && *r.goAwayText) {
        EXPECT_EQ(std::string(g->payload.begin() + 8, g->payload.end()), r.goAwayText) << r.why;
      }
      EXPECT_TRUE(s.closed) << r.why;
    } else {
      EXPECT_FALSE(g) << r.why;
    }
    const OutFrame* rst = FindFrame(out, Http2Frame_RstStream);
    if (r.rstCode >= 0) {
      ASSERT_TRUE(rst) << r.why;
      EXPECT_EQ(PayloadU32(rst->payload, 0), uint32_t(r.rstCode)) << r.why;
    } else {
      EXPECT_FALSE(rst) << r.why;
    }
  }
}

// ---- Flow control ----

TEST(Http2SessionTest, ReceiveWindowsAreToppedUpAtHalf) {
  VHttp2Session s;
  StartWithRequest(s);
  ASSERT_TRUE(Feed(s, Frame(1, 4, 1, kStatus200)));
  ASSERT_TRUE(Feed(s, Frame(0, 0, 1, Bytes(16384, 'x'))));
  EXPECT_EQ(s.recvWindow, 49151);
  EXPECT_EQ(s.FindSlot(1)->recvWindow, 49151);
  EXPECT_TRUE(Drain(s).empty());
  ASSERT_TRUE(Feed(s, Frame(0, 0, 1, Bytes(16384, 'x'))));
  std::vector<OutFrame> out = Drain(s);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].type, Http2Frame_WindowUpdate);
  EXPECT_EQ(out[0].stream, 0u);
  EXPECT_EQ(PayloadU32(out[0].payload, 0), 32768u);
  EXPECT_EQ(out[1].type, Http2Frame_WindowUpdate);
  EXPECT_EQ(out[1].stream, 1u);
  EXPECT_EQ(PayloadU32(out[1].payload, 0), 32768u);
  EXPECT_EQ(s.recvWindow, 65535);
}

TEST(Http2SessionTest, DataOnAResetStreamStillCountsForTheConnection) {
  VHttp2Session s;
  StartWithRequest(s);
  ASSERT_TRUE(Feed(s, Frame(1, 4, 1, kStatus200)));
  s.SendRstStream(1, Http2Error_Cancel);
  Drain(s);
  ASSERT_TRUE(Feed(s, Frame(0, 0, 1, Bytes(16384, 'x'))));
  ASSERT_TRUE(Feed(s, Frame(0, 0, 1, Bytes(16384, 'x'))));
  std::vector<OutFrame> out = Drain(s);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].stream, 0u);
  EXPECT_EQ(PayloadU32(out[0].payload, 0), 32768u);
  // Trailers in flight on it are decoded (HPACK stays in step) and dropped.
  ASSERT_TRUE(Feed(s, Frame(1, 5, 1, {0x40, 1, 'a', 1, 'b'})));
  EXPECT_EQ(s.decoderTable.count, 1u);
  std::vector<VHttp2Event*> ev = Events(s);
  for (VHttp2Event* e : ev) EXPECT_NE(e->kind, Http2Event_Data);
  FreeEvents(ev);
}

TEST(Http2SessionTest, InitialWindowShiftsOpenStreams) {
  VHttp2Session s;
  StartWithRequest(s, false);
  ASSERT_EQ(s.FindSlot(1)->sendWindow, 65535);
  ASSERT_TRUE(Feed(s, Frame(4, 0, 0, Setting(4, 100000))));
  EXPECT_EQ(s.FindSlot(1)->sendWindow, 100000);
  std::vector<OutFrame> out = Drain(s);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].type, Http2Frame_Settings);
  EXPECT_EQ(out[0].flags, kHttp2FlagAck);
  ASSERT_TRUE(Feed(s, Frame(8, 0, 1, U32(0x7FFFFFFFu - 100000 + 1))));
  out = Drain(s);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].type, Http2Frame_RstStream);
  EXPECT_EQ(PayloadU32(out[0].payload, 0), 3u);
  std::vector<VHttp2Event*> ev = Events(s);
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0]->kind, Http2Event_StreamClosed);
  EXPECT_EQ(ev[0]->code, 3);
  FreeEvents(ev);
}

TEST(Http2SessionTest, SendDataHonoursWindowsAndFrameSize) {
  VHttp2Session s;
  StartWithRequest(s, false);
  Bytes body(100000, 'b');
  EXPECT_EQ(s.SendData(1, body.data(), int64_t(body.size()), true), 65535);
  std::vector<OutFrame> out = Drain(s);
  ASSERT_EQ(out.size(), 4u);  // 16384 * 3 + 16383
  for (const OutFrame& f : out) {
    EXPECT_EQ(f.type, Http2Frame_Data);
    EXPECT_EQ(f.flags, 0);
  }
  EXPECT_EQ(out[3].payload.size(), 16383u);
  EXPECT_EQ(s.SendData(1, body.data(), 10, true), 0);
  ASSERT_TRUE(Feed(s, Cat({Frame(8, 0, 0, U32(100000)), Frame(8, 0, 1, U32(100000))})));
  EXPECT_EQ(s.SendData(1, body.data() + 65535, 34465, true), 34465);
  out = Drain(s);
  ASSERT_FALSE(out.empty());
  EXPECT_EQ(out.back().flags, kHttp2FlagEndStream);
  EXPECT_EQ(s.FindSlot(1)->state, Http2Stream_HalfClosedLocal);
}

// ---- Streams and events ----

TEST(Http2SessionTest, ResponseEventsAndStateMoves) {
  VHttp2Session s;
  StartWithRequest(s);
  EXPECT_EQ(s.FindSlot(1)->state, Http2Stream_HalfClosedLocal);
  Bytes script = Cat({Frame(4, 0, 0, {}), Frame(1, 4, 1, Cat({kStatus200, {0x00, 1, 'x', 2, 'y', 'z'}})),
                      Frame(0, 8, 1, {2, 'h', 'i', 0, 0}), Frame(0, 1, 1, {'!'})});
  // Every split point gives the same events.
  for (size_t cut = 0; cut <= script.size(); cut += 3) {
    VHttp2Session t;
    StartWithRequest(t);
    ASSERT_TRUE(t.Feed(script.data(), cut));
    ASSERT_TRUE(t.Feed(script.data() + cut, script.size() - cut));
    std::vector<VHttp2Event*> ev = Events(t);
    ASSERT_EQ(ev.size(), 4u) << cut;
    EXPECT_EQ(ev[0]->kind, Http2Event_Headers);
    ASSERT_EQ(ev[0]->headerCount, 2);
    EXPECT_STREQ(ev[0]->headers[0].name.Data(), ":status");
    EXPECT_STREQ(ev[0]->headers[0].value.Data(), "200");
    EXPECT_STREQ(ev[0]->headers[1].name.Data(), "x");
    EXPECT_STREQ(ev[0]->headers[1].value.Data(), "yz");
    EXPECT_EQ(ev[1]->kind, Http2Event_Data);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(ev[1]->data.Data()), ev[1]->data.Size()), "hi");
    EXPECT_EQ(ev[2]->kind, Http2Event_Data);
    EXPECT_TRUE(ev[2]->endStream);
    EXPECT_EQ(ev[3]->kind, Http2Event_StreamClosed);
    EXPECT_EQ(ev[3]->code, 0);
    EXPECT_EQ(t.FindSlot(1)->state, Http2Stream_Closed);
    EXPECT_TRUE(t.settingsReceived);
    EXPECT_EQ(t.BufferedInput(), 0u);
    FreeEvents(ev);
  }
}

TEST(Http2SessionTest, GoAwayAndPushPromiseEvents) {
  VHttp2Session s;
  StartWithRequest(s);
  ASSERT_TRUE(Feed(s, Cat({Frame(5, 0, 1, Cat({U32(2), {0x82}})), Frame(9, 4, 1, {0x84}),
                           Frame(7, 0, 0, Cat({U32(1), U32(0), {'b', 'y', 'e'}}))})));
  std::vector<VHttp2Event*> ev = Events(s);
  ASSERT_EQ(ev.size(), 2u);
  EXPECT_EQ(ev[0]->kind, Http2Event_PushPromise);
  EXPECT_EQ(ev[0]->code, 2);
  EXPECT_EQ(ev[0]->headerCount, 2);
  EXPECT_EQ(ev[1]->kind, Http2Event_GoAway);
  EXPECT_EQ(ev[1]->streamId, 1);
  EXPECT_EQ(ev[1]->code, 0);
  EXPECT_TRUE(s.closed);
  EXPECT_EQ(s.SubmitRequest(kGet, 4, true), 0);
  EXPECT_FALSE(Feed(s, Frame(6, 0, 0, Bytes(8))));
  FreeEvents(ev);
}

TEST(Http2SessionTest, PingIsAnsweredWithItsBytes) {
  VHttp2Session s;
  StartWithRequest(s);
  Bytes data{1, 2, 3, 4, 5, 6, 7, 8};
  ASSERT_TRUE(Feed(s, Frame(6, 0, 0, data)));
  ASSERT_TRUE(Feed(s, Frame(6, 1, 0, data)));  // an ACK is not answered
  std::vector<OutFrame> out = Drain(s);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].type, Http2Frame_Ping);
  EXPECT_EQ(out[0].flags, kHttp2FlagAck);
  EXPECT_EQ(out[0].payload, data);
}

TEST(Http2SessionTest, PeerStreamLimit) {
  VHttp2Session s;
  s.StartClient();
  ASSERT_TRUE(Feed(s, Frame(4, 0, 0, Setting(3, 1))));
  EXPECT_EQ(s.SubmitRequest(kGet, 4, true), 1);
  EXPECT_EQ(s.SubmitRequest(kGet, 4, true), 0);
  ASSERT_TRUE(Feed(s, Frame(1, 5, 1, kStatus200)));
  EXPECT_EQ(s.ActiveStreamCount(), 0);
  EXPECT_EQ(s.SubmitRequest(kGet, 4, true), 3);
}

TEST(Http2SessionTest, SixteenSlotsThenReuseOfClosedOnes) {
  VHttp2Session s;
  s.StartClient();
  for (int i = 0; i < 16; ++i) ASSERT_EQ(s.SubmitRequest(kGet, 4, true), 1 + 2 * i);
  EXPECT_EQ(s.SubmitRequest(kGet, 4, true), 0);
  ASSERT_TRUE(Feed(s, Frame(3, 0, 5, U32(8))));
  EXPECT_EQ(s.SubmitRequest(kGet, 4, true), 33);
  EXPECT_FALSE(s.FindSlot(5));
}

TEST(Http2SessionTest, LargeHeaderBlockIsSplit) {
  VHttp2Session s;
  s.StartClient();
  Drain(s);
  std::string big(20000 - 64, 'v');
  VHttp2Field f[] = {{":method", "GET", false}, {":path", "/", false}, {"x-big", big.c_str(), false}};
  ASSERT_EQ(s.SubmitRequest(f, 3, true), 1);
  std::vector<OutFrame> out = Drain(s);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].type, Http2Frame_Headers);
  EXPECT_EQ(out[0].flags, kHttp2FlagEndStream);
  EXPECT_EQ(out[0].payload.size(), 16384u);
  EXPECT_EQ(out[1].type, Http2Frame_Continuation);
  EXPECT_EQ(out[1].flags, kHttp2FlagEndHeaders);
  EXPECT_GT(out[0].payload.size() + out[1].payload.size(), 19900u);
}

TEST(Http2SessionTest, SensitiveFieldsStayOutOfTheTable) {
  VHttp2Session s;
  s.StartClient();
  VHttp2Field f[] = {{":method", "GET", false}, {"authorization", "Bearer x", false}, {"x-token", "t", true},
                     {"x-plain", "p", false}};
  ASSERT_EQ(s.SubmitRequest(f, 4, true), 1);
  ASSERT_EQ(s.encoderTable.count, 1u);
  EXPECT_STREQ(HpackDynamicEntry(s.encoderTable, 62)->name.Data(), "x-plain");
}

TEST(Http2SessionTest, HostileVolumeBounds) {
  {  // More than 32 MiB handed over at once.
    VHttp2Session s;
    StartWithRequest(s);
    Bytes huge(33554433, 0);
    EXPECT_FALSE(Feed(s, huge));
    const OutFrame* g = nullptr;
    std::vector<OutFrame> out = Drain(s);
    g = FindFrame(out, Http2Frame_GoAway);
    ASSERT_TRUE(g);
    EXPECT_EQ(PayloadU32(g->payload, 4), 3u);
  }
  {  // PINGs answered but never taken: the 1025th answer closes the session.
    VHttp2Session s;
    StartWithRequest(s);
    Bytes ping = Frame(6, 0, 0, Bytes(8));
    ASSERT_TRUE(Feed(s, Repeat(ping, 1024)));
    EXPECT_EQ(s.QueuedOutputCount(), 1024);
    EXPECT_FALSE(s.closed);
    ASSERT_TRUE(Feed(s, ping));
    EXPECT_TRUE(s.closed);
    EXPECT_EQ(s.QueuedOutputCount(), 1024);
    EXPECT_FALSE(Feed(s, ping));
  }
}

TEST(Http2SessionTest, FrameBuilders) {
  EXPECT_TRUE(Http2BuildFrame(0, 0, 1, nullptr, 16777216).IsEmpty());
  EXPECT_EQ(Http2BuildFrame(0, 0, 1, nullptr, 0).Size(), 9u);
  EXPECT_TRUE(Http2BuildSettings(nullptr, 2796203, false).IsEmpty());
  VBytes ack = Http2BuildSettings(nullptr, 0, true);
  ASSERT_EQ(ack.Size(), 9u);
  EXPECT_EQ(ack.Data()[4], 1);
  VBytes g = Http2BuildGoAway(7, 11, reinterpret_cast<const uint8_t*>("x"), 1);
  const uint8_t expect[] = {0, 0, 9, 7, 0, 0, 0, 0, 0, 0, 0, 0, 7, 0, 0, 0, 11, 'x'};
  ASSERT_EQ(g.Size(), sizeof expect);
  EXPECT_EQ(0, memcmp(g.Data(), expect, sizeof expect));
  VBytes w = Http2BuildWindowUpdate(3, 0xFFFFFFFFu);
  EXPECT_EQ(w.Data()[9], 0x7F);
  EXPECT_TRUE(Http2BuildRstStream(0, 8).IsEmpty());
}

}  // namespace
