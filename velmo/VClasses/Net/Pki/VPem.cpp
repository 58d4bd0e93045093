// PEM decoding (RFC 7468 §2-§3): the first "-----BEGIN label-----" block, its
// base64 body (RFC 4648 §4, whitespace skipped, canonical padding) and the
// matching END line.
#include "VCertVerify.h"
#include "VCryptoCore.h"
#include "VRuntime.h"

namespace velmo {

namespace {

constexpr char kBegin[] = "-----BEGIN ";
constexpr char kEnd[] = "-----END ";
constexpr char kDashes[] = "-----";

int Find(const char* text, int len, int from, const char* needle) {
  int n = static_cast<int>(strlen(needle));
  if (from < 0 || from > len) return -1;
  const void* hit = MemSearch(text + from, static_cast<size_t>(len - from), needle, static_cast<size_t>(n));
  return hit ? static_cast<int>(static_cast<const char*>(hit) - text) : -1;
}

int Base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Wipes what a failed decode already wrote, and the group buffer.
void PemWipePartial(uint8_t* out, int written, uint8_t* group, int groupLen) {
  if (out && written > 0) SecureZero(out, static_cast<uint64_t>(written));
  SecureZero(group, static_cast<uint64_t>(groupLen));
}

}  // namespace

bool PemCheckLabel(const char* label, int len) {
  if (!label || len < 1 || len > 64) return false;
  for (int i = 0; i < len; ++i)
    if (label[i] < ' ' || label[i] > '~' || label[i] == '-') return false;
  return true;
}

int PemDecode(const char* text, int len, const char* expectedLabel, uint8_t* out, int outMax) {
  if (!text || len <= 0 || !out || outMax < 0) return -1;
  int begin = Find(text, len, 0, kBegin);
  if (begin < 0) return -1;
  int labelStart = begin + static_cast<int>(sizeof kBegin - 1);
  int labelEnd = Find(text, len, labelStart, kDashes);
  if (labelEnd < 0) return -1;
  const char* label = text + labelStart;
  int labelLen = labelEnd - labelStart;
  if (!PemCheckLabel(label, labelLen)) return -1;
  if (expectedLabel) {
    int expLen = static_cast<int>(strlen(expectedLabel));
    if (expLen != labelLen || memcmp(expectedLabel, label, static_cast<size_t>(labelLen)) != 0) return -1;
  }

  uint8_t group[4] = {0, 0, 0, 0};
  int groupLen = 0, written = 0, pads = 0;
  int i = labelEnd + static_cast<int>(sizeof kDashes - 1);
  for (;;) {
    if (i >= len) {
      PemWipePartial(out, written, group, 4);
      return -1;  // the text ends before the END line
    }
    char c = text[i];
    if (c == '-') {
      if (len - i < static_cast<int>(sizeof kEnd - 1) ||
          memcmp(text + i, kEnd, sizeof kEnd - 1) != 0 || groupLen != 0) {
        PemWipePartial(out, written, group, 4);
        return -1;  // a stray '-' or an incomplete group
      }
      i += static_cast<int>(sizeof kEnd - 1);
      break;
    }
    ++i;
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
    int v;
    if (c == '=') {
      if (groupLen < 2) {
        PemWipePartial(out, written, group, 4);
        return -1;  // '=' only in the third or fourth place
      }
      v = 0;
      ++pads;
    } else {
      v = Base64Value(c);
      if (v < 0 || pads > 0) {
        PemWipePartial(out, written, group, 4);
        return -1;  // not base64, or data after padding
      }
    }
    group[groupLen++] = static_cast<uint8_t>(v);
    if (groupLen < 4) continue;
    // A full group: 3, 2 or 1 bytes; the bits padding leaves over must be zero.
    int bytes = 3 - pads;
    if ((pads == 1 && (group[2] & 0x03)) || (pads == 2 && (group[1] & 0x0f))) {
      PemWipePartial(out, written, group, 4);
      return -1;
    }
    if (written + bytes > outMax) {
      PemWipePartial(out, written, group, 4);
      return -1;
    }
    uint8_t b[3] = {static_cast<uint8_t>((group[0] << 2) | (group[1] >> 4)),
                    static_cast<uint8_t>((group[1] << 4) | (group[2] >> 2)),
                    static_cast<uint8_t>((group[2] << 6) | group[3])};
    memcpy(out + written, b, static_cast<size_t>(bytes));
    written += bytes;
    SecureZero(b, sizeof b);
    groupLen = 0;
    if (pads > 0) pads = 3;  // after a padded group only '=' may follow: any data fails
  }
  // "-----END " then the same label and "-----".
  if (len - i < labelLen + static_cast<int>(sizeof kDashes - 1) ||
      memcmp(text + i, label, static_cast<size_t>(labelLen)) != 0 ||
      memcmp(text + i + labelLen, kDashes, sizeof kDashes - 1) != 0) {
    PemWipePartial(out, written, group, 4);
    return -1;
  }
  SecureZero(group, sizeof group);
  return written;
}

}  // namespace velmo
