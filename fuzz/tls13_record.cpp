// Tls13OpenRecord under fixed keys for the three AEADs on arbitrary records:
// never more content than 16384 bytes, never past the room given, and an
// opened record always names one of the three inner types. Inputs that
// start with "SEAL" are sealed first, so the opener's content paths are
// reached too. Then the shared framing on the same bytes as a stream:
// records through VTlsRecordReader (served a few bytes per read), handshake
// payloads through VTlsHandshakeReassembler; every record and message handed
// out lies inside the input and within the limits.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "VTls13.h"
#include "VTlsRecordReader.h"

namespace {

struct Stream {
  const uint8_t* data;
  size_t size;
  size_t start;      // the current record's first byte
  size_t delivered;  // bytes handed over so far
  size_t step;
  static const uint8_t* Fill(void* owner, int need, bool) {
    Stream* s = static_cast<Stream*>(owner);
    while (s->delivered - s->start < size_t(need)) {
      if (s->delivered == s->size) return nullptr;
      size_t take = s->size - s->delivered < s->step ? s->size - s->delivered : s->step;
      s->delivered += take;
    }
    return s->data + s->start;
  }
};

void Framing(const uint8_t* data, size_t size) {
  Stream stream = {data, size, 0, 0, size_t(size ? data[0] % 7 + 1 : 1)};
  velmo::VTlsRecordReader reader(&Stream::Fill, &stream);
  velmo::VTlsRecordLimits limits;
  limits.minBody = 0;
  limits.maxBody = 18432;
  velmo::VTlsHandshakeReassembler flight;
  for (int records = 0; records < 4096; records++) {
    velmo::VTlsRecordHeader h;
    const uint8_t* record = nullptr;
    if (reader.Next(limits, &h, &record) != velmo::TlsRecordRead_Ok) break;
    if (record != data + stream.start || h.length < 0 || h.length > 18432 ||
        stream.start + 5 + size_t(h.length) > size)
      __builtin_trap();
    if (h.type == velmo::TlsRecord_Handshake && !flight.Append(record + 5, h.length)) __builtin_trap();
    stream.start += 5 + size_t(h.length);
    for (;;) {
      velmo::VTlsHandshakeMessage m;
      velmo::TlsMessageRead read = flight.Next(0xFFFFC, &m);
      if (read == velmo::TlsMessage_TooLong && m.length <= 0xFFFFC) __builtin_trap();
      if (read != velmo::TlsMessage_Complete) break;
      if (m.message < flight.Data() || m.message + m.Total() > flight.Data() + flight.Buffered() ||
          flight.Taken() > flight.Buffered())
        __builtin_trap();
    }
    if (records & 1) flight.DropTaken();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 17000) return 0;
  static const uint8_t kKey[32] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16,
                                   17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};
  static const uint8_t kIv[12] = {0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8, 0xA9, 0xAA, 0xAB};
  static uint8_t record[17000 + 22];
  static uint8_t out[16640 + 1];
  const uint8_t* in = data;
  int n = static_cast<int>(size);
  static const uint16_t kSuites[3] = {0x1301, 0x1302, 0x1303};
  for (uint16_t suite : kSuites) {
    if (size >= 5 && memcmp(data, "SEAL", 4) == 0) {
      // The rest is the inner plaintext with its type and padding, as a
      // record sealed with type byte data[4] would carry it.
      int len = n - 5 > 16384 ? 16384 : n - 5;
      int recLen = 0;
      if (!velmo::Tls13SealRecord(suite, kKey, kIv, 3, data[4], data + 5, len, record, sizeof record, &recLen))
        __builtin_trap();
      in = record;
      n = recLen;
    }
    int outLen = -1;
    uint8_t type = 0;
    out[sizeof out - 1] = 0x5A;
    int room = n - 21 > 0 ? n - 21 : 0;
    if (room > 16640) room = 16640;
    if (velmo::Tls13OpenRecord(suite, kKey, kIv, 3, in, n, out, room, &outLen, &type)) {
      if (outLen < 0 || outLen > 16384 || outLen > room || (type != 21 && type != 22 && type != 23))
        __builtin_trap();
    }
    if (out[sizeof out - 1] != 0x5A) __builtin_trap();
    in = data;
    n = static_cast<int>(size);
  }
  Framing(data, size);
  return 0;
}
