// The shared TLS framing: record headers against each caller's limits, a
// record read across stream reads of every size, and handshake messages
// reassembled across records (one message over several records, several
// messages in one record), with the length ceilings checked before a body
// is awaited.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "VTlsRecordReader.h"

namespace {

using Bytes = std::vector<uint8_t>;
using velmo::TlsMessageRead;
using velmo::TlsRecordRead;
using velmo::VByteReader;
using velmo::VTlsHandshakeMessage;
using velmo::VTlsHandshakeReassembler;
using velmo::VTlsRecordHeader;
using velmo::VTlsRecordLimits;
using velmo::VTlsRecordReader;

Bytes Record(uint8_t type, uint16_t version, const Bytes& body, int statedLength = -1) {
  int n = statedLength >= 0 ? statedLength : int(body.size());
  Bytes r = {type, uint8_t(version >> 8), uint8_t(version), uint8_t(n >> 8), uint8_t(n)};
  r.insert(r.end(), body.begin(), body.end());
  return r;
}

Bytes Message(uint8_t type, const Bytes& body) {
  Bytes m = {type, uint8_t(body.size() >> 16), uint8_t(body.size() >> 8), uint8_t(body.size())};
  m.insert(m.end(), body.begin(), body.end());
  return m;
}

// Serves a byte string to the reader at most step bytes per read, as a
// stream that delivers a record in pieces would.
struct PieceSource {
  Bytes wire;
  size_t step = 1;
  size_t delivered = 0;  // bytes the "stream" has handed over
  size_t start = 0;      // where the current record begins
  int reads = 0;
  bool bodyAsked = false;
  static const uint8_t* Fill(void* owner, int need, bool body) {
    PieceSource* s = static_cast<PieceSource*>(owner);
    if (body) s->bodyAsked = true;
    while (s->delivered - s->start < size_t(need)) {
      if (s->delivered == s->wire.size()) return nullptr;
      size_t take = s->wire.size() - s->delivered < s->step ? s->wire.size() - s->delivered : s->step;
      s->delivered += take;
      s->reads++;
    }
    return s->wire.data() + s->start;
  }
};

TEST(TlsRecordReader, HeaderAgainstLimits) {
  const VTlsRecordLimits plain = {0, 18432, -1, 0, 0};
  const VTlsRecordLimits data = {1, 18432, -1, 0x0303, 0};
  const VTlsRecordLimits flight = {
      1, 16640, 16384, 0,
      velmo::TlsRecordTypeBit(velmo::TlsRecord_ChangeCipherSpec) | velmo::TlsRecordTypeBit(velmo::TlsRecord_Alert) |
          velmo::TlsRecordTypeBit(velmo::TlsRecord_ApplicationData)};
  struct Case {
    const char* what;
    const VTlsRecordLimits* limits;
    uint8_t type;
    uint16_t version;
    int length;
    bool ok;
  } cases[] = {
      {"empty plaintext record", &plain, 22, 0x0303, 0, true},
      {"largest plaintext record", &plain, 22, 0x0303, 18432, true},
      {"one byte over", &plain, 22, 0x0303, 18433, false},
      {"empty protected record", &data, 23, 0x0303, 0, false},
      {"other version", &data, 23, 0x0301, 10, false},
      {"any version unchecked", &plain, 22, 0x0301, 10, true},
      {"application data up to the ciphertext ceiling", &flight, 23, 0x0303, 16640, true},
      {"alert above 16384", &flight, 21, 0x0303, 16385, false},
      {"ChangeCipherSpec at 16384", &flight, 20, 0x0303, 16384, true},
      {"handshake type not accepted", &flight, 22, 0x0303, 10, false},
      {"type outside 20..51", &flight, 99, 0x0303, 10, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes wire = Record(c.type, c.version, {}, c.length);
    VByteReader r(wire.data(), wire.size());
    VTlsRecordHeader h;
    ASSERT_TRUE(velmo::TlsReadRecordHeader(r, &h));
    EXPECT_EQ(h.type, c.type);
    EXPECT_EQ(h.version, c.version);
    EXPECT_EQ(h.length, c.length);
    EXPECT_EQ(velmo::TlsRecordWithinLimits(h, *c.limits), c.ok);
  }
  // Fewer than five bytes are no header.
  const uint8_t four[4] = {22, 3, 3, 0};
  VByteReader r(four, sizeof four);
  VTlsRecordHeader h;
  EXPECT_FALSE(velmo::TlsReadRecordHeader(r, &h));
}

TEST(TlsRecordReader, RecordAcrossReadsOfEverySize) {
  Bytes body(300);
  for (size_t i = 0; i < body.size(); i++) body[i] = uint8_t(i * 7);
  const Bytes wire = Record(23, 0x0303, body);
  const VTlsRecordLimits limits = {1, 18432, -1, 0x0303, 0};
  for (size_t step : {size_t(1), size_t(2), size_t(4), size_t(5), size_t(6), size_t(299), size_t(305), size_t(4096)}) {
    SCOPED_TRACE(step);
    PieceSource source;
    source.wire = wire;
    source.step = step;
    VTlsRecordReader reader(&PieceSource::Fill, &source);
    VTlsRecordHeader h;
    const uint8_t* record = nullptr;
    ASSERT_EQ(reader.Next(limits, &h, &record), velmo::TlsRecordRead_Ok);
    EXPECT_EQ(h.type, velmo::TlsRecord_ApplicationData);
    EXPECT_EQ(h.length, 300);
    EXPECT_EQ(Bytes(record + 5, record + 5 + 300), body);
    EXPECT_EQ(source.reads, int((wire.size() + step - 1) / step));
  }
}

TEST(TlsRecordReader, FailuresSayWhere) {
  const VTlsRecordLimits limits = {1, 18432, -1, 0, 0};
  struct Case {
    const char* what;
    Bytes wire;
    TlsRecordRead result;
    bool bodyAsked;
  } cases[] = {
      {"stream ends inside the header", {22, 3, 3}, velmo::TlsRecordRead_NoHeader, false},
      // The body is not awaited once the header is refused.
      {"length above the ceiling", Record(22, 0x0303, {}, 18433), velmo::TlsRecordRead_BadHeader, false},
      {"empty record", Record(22, 0x0303, {}), velmo::TlsRecordRead_BadHeader, false},
      {"stream ends inside the body", Record(22, 0x0303, {1, 2, 3}, 4), velmo::TlsRecordRead_NoBody, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PieceSource source;
    source.wire = c.wire;
    source.step = 2;
    VTlsRecordReader reader(&PieceSource::Fill, &source);
    VTlsRecordHeader h;
    const uint8_t* record = reinterpret_cast<const uint8_t*>(1);
    EXPECT_EQ(reader.Next(limits, &h, &record), c.result);
    EXPECT_EQ(record, nullptr);
    EXPECT_EQ(source.bodyAsked, c.bodyAsked);
  }
}

TEST(TlsRecordReader, BufferedSeesOnlyWholeRecords) {
  Bytes wire = Record(23, 0x0303, Bytes(40, 0xAB));
  VTlsRecordHeader h;
  for (size_t n = 0; n < wire.size(); n++) {
    SCOPED_TRACE(n);
    EXPECT_FALSE(VTlsRecordReader::Buffered(wire.data(), int(n), &h));
    if (n >= 5) {
      EXPECT_EQ(h.length, 40);
    }
  }
  EXPECT_TRUE(VTlsRecordReader::Buffered(wire.data(), int(wire.size()), &h));
  EXPECT_EQ(h.type, 23);
}

TEST(TlsHandshakeMessages, ReadAtTheCursor) {
  const Bytes two = [] {
    Bytes b = Message(2, Bytes(38, 0x11));
    Bytes m = Message(11, Bytes(5, 0x22));
    b.insert(b.end(), m.begin(), m.end());
    return b;
  }();
  VByteReader r(two.data(), two.size());
  VTlsHandshakeMessage m;
  ASSERT_EQ(velmo::TlsReadHandshakeMessage(r, 0xFFFFFF, &m), velmo::TlsMessage_Complete);
  EXPECT_EQ(m.type, velmo::TlsHandshake_ServerHello);
  EXPECT_EQ(m.length, 38u);
  EXPECT_EQ(m.message, two.data());
  EXPECT_EQ(m.Total(), 42);
  ASSERT_EQ(velmo::TlsReadHandshakeMessage(r, 0xFFFFFF, &m), velmo::TlsMessage_Complete);
  EXPECT_EQ(m.type, velmo::TlsHandshake_Certificate);
  EXPECT_EQ(m.Body(), two.data() + 46);
  EXPECT_EQ(velmo::TlsReadHandshakeMessage(r, 0xFFFFFF, &m), velmo::TlsMessage_NeedHeader);
  EXPECT_TRUE(r.Finished());

  // A stated length above the ceiling is refused from the header alone,
  // and the cursor stays.
  const Bytes big = {13, 0x04, 0x00, 0x01};
  VByteReader b(big.data(), big.size());
  EXPECT_EQ(velmo::TlsReadHandshakeMessage(b, 0x40000, &m), velmo::TlsMessage_TooLong);
  EXPECT_EQ(m.type, 13);
  EXPECT_EQ(m.length, 0x40001u);
  EXPECT_EQ(b.Offset(), 0u);
  EXPECT_EQ(velmo::TlsReadHandshakeMessage(b, 0x40001, &m), velmo::TlsMessage_NeedBody);
  EXPECT_EQ(m.message, nullptr);
  EXPECT_EQ(b.Offset(), 0u);
}

TEST(TlsHandshakeMessages, ReassemblyAcrossAndWithinRecords) {
  // A ServerHello split over three records, then a Certificate and a
  // ServerHelloDone in one record.
  Bytes hello = Message(2, Bytes(70, 0x5A));
  Bytes cert = Message(11, Bytes(9, 0x33));
  Bytes done = Message(14, {});
  std::vector<Bytes> records = {Bytes(hello.begin(), hello.begin() + 3), Bytes(hello.begin() + 3, hello.begin() + 40),
                                Bytes(hello.begin() + 40, hello.end())};
  Bytes last = cert;
  last.insert(last.end(), done.begin(), done.end());
  records.push_back(last);

  VTlsHandshakeReassembler flight;
  std::vector<TlsMessageRead> seen;
  std::vector<uint8_t> types;
  for (const Bytes& rec : records) {
    ASSERT_TRUE(flight.Append(rec.data(), int(rec.size())));
    for (;;) {
      VTlsHandshakeMessage m;
      TlsMessageRead read = flight.Next(0xFFFFC, &m);
      seen.push_back(read);
      if (read != velmo::TlsMessage_Complete) break;
      types.push_back(m.type);
      EXPECT_EQ(Bytes(m.message, m.message + m.Total()),
                m.type == 2 ? hello : m.type == 11 ? cert : done);
    }
  }
  EXPECT_EQ(types, (std::vector<uint8_t>{2, 11, 14}));
  EXPECT_EQ(seen, (std::vector<TlsMessageRead>{velmo::TlsMessage_NeedHeader, velmo::TlsMessage_NeedBody,
                                               velmo::TlsMessage_Complete, velmo::TlsMessage_NeedHeader,
                                               velmo::TlsMessage_Complete, velmo::TlsMessage_Complete,
                                               velmo::TlsMessage_NeedHeader}));
  // Every message stays for the transcript until dropped.
  EXPECT_EQ(flight.Taken(), flight.Buffered());
  EXPECT_EQ(flight.Buffered(), int(hello.size() + cert.size() + done.size()));
  EXPECT_EQ(Bytes(flight.Data(), flight.Data() + hello.size()), hello);

  // Dropping keeps an incomplete tail at the front.
  ASSERT_TRUE(flight.Append(cert.data(), 3));
  flight.DropTaken();
  EXPECT_EQ(flight.Taken(), 0);
  EXPECT_EQ(flight.Buffered(), 3);
  ASSERT_TRUE(flight.Append(cert.data() + 3, int(cert.size()) - 3));
  VTlsHandshakeMessage m;
  ASSERT_EQ(flight.Next(0xFFFFC, &m), velmo::TlsMessage_Complete);
  EXPECT_EQ(Bytes(m.message, m.message + m.Total()), cert);

  // Many records of one byte into one large message: the buffer grows.
  VTlsHandshakeReassembler large;
  Bytes huge = Message(11, Bytes(100000, 0x44));
  for (uint8_t b : huge) ASSERT_TRUE(large.Append(&b, 1));
  ASSERT_EQ(large.Next(0xFFFFC, &m), velmo::TlsMessage_Complete);
  EXPECT_EQ(m.length, 100000u);
  EXPECT_EQ(Bytes(m.Body(), m.Body() + m.length), Bytes(100000, 0x44));
}

// Every way of cutting one flight into three records gives the same
// messages in the same order.
TEST(TlsHandshakeMessages, EverySplitOfAFlight) {
  const std::vector<Bytes> expected = {Message(2, Bytes(40, 0x5A)), Message(11, Bytes(17, 0x33)), Message(14, {}),
                                       Message(13, Bytes(3, 0x01))};
  Bytes wire;
  for (const Bytes& m : expected) wire.insert(wire.end(), m.begin(), m.end());
  for (size_t a = 0; a <= wire.size(); a++) {
    for (size_t b = a; b <= wire.size(); b++) {
      VTlsHandshakeReassembler flight;
      std::vector<Bytes> got;
      const size_t cuts[4] = {0, a, b, wire.size()};
      for (int k = 0; k < 3; k++) {
        ASSERT_TRUE(flight.Append(wire.data() + cuts[k], int(cuts[k + 1] - cuts[k])));
        VTlsHandshakeMessage m;
        while (flight.Next(0xFFFFC, &m) == velmo::TlsMessage_Complete)
          got.emplace_back(m.message, m.message + m.Total());
        if (k == 1) flight.DropTaken();
      }
      ASSERT_EQ(got, expected) << "cuts at " << a << " and " << b;
      EXPECT_EQ(flight.Taken(), flight.Buffered());
    }
  }
}

TEST(TlsRecordReader, HeadersWeWrite) {
  uint8_t h[5];
  velmo::TlsStoreRecordHeader(h, velmo::TlsRecord_Alert, 26);
  EXPECT_EQ(Bytes(h, h + 5), (Bytes{21, 3, 3, 0, 26}));
  velmo::TlsStoreRecordHeader(h, velmo::TlsRecord_ApplicationData, 16401);
  EXPECT_EQ(Bytes(h, h + 5), (Bytes{23, 3, 3, 0x40, 0x11}));
  uint8_t m[4];
  velmo::TlsStoreHandshakeHeader(m, velmo::TlsHandshake_KeyUpdate, 1);
  EXPECT_EQ(Bytes(m, m + 4), (Bytes{24, 0, 0, 1}));
  velmo::TlsStoreHandshakeHeader(m, velmo::TlsHandshake_Certificate, 0x012345);
  EXPECT_EQ(Bytes(m, m + 4), (Bytes{11, 0x01, 0x23, 0x45}));
}

}  // namespace
