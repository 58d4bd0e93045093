// The DER reader and header writer: one table of headers with the verdict of
// each rule (DER for certificates and ECDSA, lenient BER for OCSP, lenient
// with any tag byte for CredSSP), the callers' own entry points on the same
// table, the typed helpers, and every certificate and OCSP response openssl
// made for the Net tests walked to its last byte.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "NetCertFixtures.h"
#include "VBytes.h"
#include "VDer.h"
#include "VOcsp.h"
#include "VX509.h"

using velmo::VByteView;
using velmo::VDerElement;
using velmo::VDerReader;
using velmo::VDerRule;

namespace {

constexpr VDerRule kRules[3] = {VDerRule::Strict, VDerRule::Lenient, VDerRule::LenientAnyTag};
const char* const kRuleNames[3] = {"Strict", "Lenient", "LenientAnyTag"};

// One header verdict: header size (-1 refused) and content length.
struct Verdict {
  int header;
  uint32_t contentLen;
};

struct HeaderCase {
  const char* what;
  std::vector<uint8_t> bytes;
  Verdict rule[3];  // Strict, Lenient, LenientAnyTag
};

std::vector<uint8_t> Padded(std::vector<uint8_t> head, size_t contents) {
  head.resize(head.size() + contents, 0);
  return head;
}

const std::vector<HeaderCase>& HeaderCases() {
  static const std::vector<HeaderCase> cases = {
      {"empty contents", {0x04, 0x00}, {{2, 0}, {2, 0}, {2, 0}}},
      {"short form", {0x04, 0x02, 1, 2}, {{2, 2}, {2, 2}, {2, 2}}},
      {"contents run past the end", {0x04, 0x03, 1, 2}, {{2, 3}, {2, 3}, {2, 3}}},
      {"shorter than a header", {0x04}, {{-1, 0}, {-1, 0}, {-1, 0}}},
      {"high-tag-number form", {0x1f, 0x01, 0x00}, {{-1, 0}, {-1, 0}, {2, 1}}},
      {"constructed high-tag-number form", {0x3f, 0x00}, {{-1, 0}, {-1, 0}, {2, 0}}},
      {"indefinite length", {0x04, 0x80, 0x00, 0x00}, {{-1, 0}, {-1, 0}, {-1, 0}}},
      {"long form for a short length", {0x04, 0x81, 0x05, 1, 2, 3, 4, 5}, {{-1, 0}, {3, 5}, {3, 5}}},
      {"0x81 form of 130", Padded({0x04, 0x81, 130}, 130), {{3, 130}, {3, 130}, {3, 130}}},
      {"leading zero length byte", Padded({0x04, 0x82, 0x00, 0x90}, 0x90), {{-1, 0}, {4, 0x90}, {4, 0x90}}},
      {"four length bytes of 2^31", {0x04, 0x84, 0x80, 0x00, 0x00, 0x00}, {{-1, 0}, {-1, 0}, {-1, 0}}},
      {"four length bytes of 2^32-1", {0x04, 0x84, 0xff, 0xff, 0xff, 0xff}, {{-1, 0}, {-1, 0}, {-1, 0}}},
      {"four length bytes below 2^31", {0x04, 0x84, 0x7f, 0xff, 0xff, 0xff},
       {{6, 0x7fffffff}, {-1, 0}, {-1, 0}}},
      {"five length bytes", {0x04, 0x85, 0, 0, 0, 0, 1, 0}, {{-1, 0}, {-1, 0}, {-1, 0}}},
      {"empty SEQUENCE", {0x30, 0x00}, {{2, 0}, {2, 0}, {2, 0}}},
      {"0x81 form of 5, contents missing", {0x30, 0x81, 0x05}, {{-1, 0}, {3, 5}, {3, 5}}},
      {"three length bytes", {0x30, 0x83, 0x01, 0x00, 0x00}, {{5, 65536}, {5, 65536}, {5, 65536}}},
      {"three length bytes of a short length", Padded({0x30, 0x83, 0x00, 0x00, 0x05}, 5),
       {{-1, 0}, {5, 5}, {5, 5}}},
      {"four length bytes with a leading zero", {0x30, 0x84, 0, 0, 0, 1}, {{-1, 0}, {-1, 0}, {-1, 0}}},
      {"SEQUENCE of indefinite length", {0x30, 0x80}, {{-1, 0}, {-1, 0}, {-1, 0}}},
      {"length bytes missing", {0x30, 0x82, 0x01}, {{-1, 0}, {-1, 0}, {-1, 0}}},
      {"tag alone", {0x30}, {{-1, 0}, {-1, 0}, {-1, 0}}},
      {"nothing", {}, {{-1, 0}, {-1, 0}, {-1, 0}}},
  };
  return cases;
}

TEST(Der, HeaderRules) {
  for (const HeaderCase& c : HeaderCases()) {
    for (int k = 0; k < 3; ++k) {
      SCOPED_TRACE(std::string(c.what) + " / " + kRuleNames[k]);
      const Verdict& want = c.rule[k];
      velmo::VByteReader r(c.bytes.data(), c.bytes.size());
      uint8_t tag = 0;
      uint32_t len = 0;
      bool ok = velmo::DerReadHeaderAt(r, kRules[k], &tag, &len);
      EXPECT_EQ(ok, want.header > 0);
      if (ok) {
        EXPECT_EQ(int(r.Offset()), want.header);
        EXPECT_EQ(len, want.contentLen);
        EXPECT_EQ(tag, c.bytes[0]);
      } else {
        EXPECT_EQ(r.Offset(), 0u);  // the cursor stays where it was
        EXPECT_TRUE(r.Ok());
      }
      // The whole element: the header, and the contents inside the bytes.
      bool fits = want.header > 0 && uint64_t(want.header) + want.contentLen <= c.bytes.size();
      VDerReader d(c.bytes.data(), c.bytes.size(), kRules[k]);
      VDerElement e;
      EXPECT_EQ(d.ReadAnyElement(&e), fits);
      if (fits) {
        EXPECT_EQ(e.whole.size, size_t(want.header) + want.contentLen);
        EXPECT_EQ(e.contents.data, c.bytes.data() + want.header);
        EXPECT_EQ(d.Offset(), e.whole.size);
      } else {
        EXPECT_EQ(d.Offset(), 0u);
      }
    }
    // The callers' own entry points on the same bytes: X.509's
    // DerReadHeader is Strict and checks that the contents fit; OCSP's
    // OcspReadHeader is Lenient and leaves the fit to OcspNextElement.
    SCOPED_TRACE(c.what);
    const int n = int(c.bytes.size());
    const uint8_t* p = c.bytes.empty() ? nullptr : c.bytes.data();
    uint8_t tag = 0;
    int len = -7;
    const Verdict& s = c.rule[0];
    bool strictFits = s.header > 0 && uint64_t(s.header) + s.contentLen <= c.bytes.size();
    int h = velmo::DerReadHeader(p, n, &tag, &len);
    EXPECT_EQ(h, strictFits ? s.header : -1);
    if (h > 0) {
      EXPECT_EQ(uint32_t(len), s.contentLen);
    }
    len = -7;
    const Verdict& l = c.rule[1];
    h = velmo::OcspReadHeader(p, n, &tag, &len);
    EXPECT_EQ(h, l.header);
    if (h > 0) {
      EXPECT_EQ(uint32_t(len), l.contentLen);
    }
  }
  EXPECT_EQ(velmo::DerReadHeader(nullptr, 4, nullptr, nullptr), -1);
  EXPECT_EQ(velmo::OcspReadHeader(nullptr, 4, nullptr, nullptr), -1);
}

TEST(Der, LengthBytesAfter) {
  const struct {
    uint8_t first;
    int strict, lenient;
  } cases[] = {{0x00, 0, 0}, {0x7f, 0, 0}, {0x80, -1, -1}, {0x81, 1, 1}, {0x83, 3, 3},
               {0x84, 4, -1}, {0x85, -1, -1}, {0xff, -1, -1}};
  for (const auto& c : cases) {
    EXPECT_EQ(velmo::DerLengthBytesAfter(c.first, VDerRule::Strict), c.strict) << int(c.first);
    EXPECT_EQ(velmo::DerLengthBytesAfter(c.first, VDerRule::Lenient), c.lenient) << int(c.first);
    EXPECT_EQ(velmo::DerLengthBytesAfter(c.first, VDerRule::LenientAnyTag), c.lenient) << int(c.first);
  }
}

TEST(Der, ElementsAndContents) {
  // SEQUENCE { OID 2b6570, [0] { INTEGER 5 }, OCTET STRING {} }, then NULL.
  const uint8_t der[] = {0x30, 0x0c, 0x06, 0x03, 0x2b, 0x65, 0x70, 0xa0, 0x03, 0x02,
                         0x01, 0x05, 0x04, 0x00, 0x05, 0x00};
  VDerReader r(der, sizeof der, VDerRule::Lenient);
  uint8_t tag = 0;
  ASSERT_TRUE(r.PeekTag(&tag));
  EXPECT_EQ(tag, velmo::kDerSequence);
  VDerReader seq;
  EXPECT_FALSE(r.ReadElement(velmo::kDerSet, &seq));  // wrong tag: nothing consumed
  EXPECT_EQ(r.Offset(), 0u);
  ASSERT_TRUE(r.ReadElement(velmo::kDerSequence, &seq));
  EXPECT_EQ(seq.Rule(), VDerRule::Lenient);  // contents keep the rule
  EXPECT_EQ(seq.Remaining(), 12u);

  VByteView oid;
  ASSERT_TRUE(seq.ReadOid(&oid));
  EXPECT_EQ(oid.size, 3u);
  EXPECT_EQ(oid.data, der + 4);

  bool present = true;
  VDerReader opt;
  ASSERT_TRUE(seq.ReadOptionalElement(velmo::DerContextTag(1), &opt, &present));  // absent
  EXPECT_FALSE(present);
  VDerReader save = seq;
  VDerReader ints;
  EXPECT_FALSE(seq.ReadExplicit(velmo::DerContextTag(0), velmo::kDerOctetString, &ints));
  EXPECT_EQ(seq.Offset(), save.Offset());
  ASSERT_TRUE(seq.ReadExplicit(velmo::DerContextTag(0), velmo::kDerInteger, &ints));
  uint8_t b = 0;
  ASSERT_TRUE(ints.ReadU8(&b));
  EXPECT_EQ(b, 5);
  EXPECT_FALSE(ints.ReadU8(&b));
  ASSERT_TRUE(seq.ReadOptionalElement(velmo::kDerOctetString, &opt, &present));
  EXPECT_TRUE(present);
  EXPECT_TRUE(opt.AtEnd());
  EXPECT_TRUE(seq.AtEnd());
  EXPECT_FALSE(seq.SkipAnyElement());
  EXPECT_FALSE(seq.PeekTag(&tag));

  EXPECT_FALSE(r.SkipElement(velmo::kDerSequence));
  EXPECT_TRUE(r.PeekTagIs(velmo::kDerNull));
  VDerElement e;
  ASSERT_TRUE(r.ReadAnyElement(&e));
  EXPECT_EQ(e.tag, velmo::kDerNull);
  EXPECT_EQ(e.whole.data, der + 14);
  EXPECT_EQ(e.whole.size, 2u);
  EXPECT_TRUE(r.AtEnd());

  // An explicit wrapper holding more than one element is refused.
  const uint8_t two[] = {0xa0, 0x06, 0x02, 0x01, 0x01, 0x02, 0x01, 0x02};
  VDerReader t(two, sizeof two, VDerRule::Strict);
  EXPECT_FALSE(t.ReadExplicit(0xa0, velmo::kDerInteger, &ints));
  EXPECT_EQ(t.Offset(), 0u);
}

TEST(Der, TypedHelpers) {
  struct IntCase {
    std::vector<uint8_t> contents;
    bool ok;
    std::vector<uint8_t> magnitude;
  };
  const IntCase ints[] = {
      {{0x01}, true, {0x01}},
      {{0x00}, true, {0x00}},              // zero is one byte
      {{0x00, 0x80}, true, {0x80}},        // the sign byte is dropped
      {{0x7f, 0xff}, true, {0x7f, 0xff}},
      {{}, false, {}},                     // no contents
      {{0x80}, false, {}},                 // negative
      {{0xff, 0x01}, false, {}},
      {{0x00, 0x7f}, false, {}},           // not minimal
      {{0x00, 0x00}, false, {}},
  };
  for (const IntCase& c : ints) {
    std::vector<uint8_t> der = {velmo::kDerInteger, uint8_t(c.contents.size())};
    der.insert(der.end(), c.contents.begin(), c.contents.end());
    VDerReader r(der.data(), der.size(), VDerRule::Strict);
    VByteView m;
    bool ok = r.ReadUnsignedInteger(&m);
    EXPECT_EQ(ok, c.ok) << netcerts::ToHex(der.data(), int(der.size()));
    if (ok) {
      EXPECT_EQ(std::vector<uint8_t>(m.data, m.data + m.size), c.magnitude);
    } else {
      EXPECT_EQ(r.Offset(), 0u);
    }
  }

  const struct {
    std::vector<uint8_t> der;
    bool ok, value;
  } bools[] = {
      {{0x01, 0x01, 0x00}, true, false}, {{0x01, 0x01, 0xff}, true, true},  {{0x01, 0x01, 0x01}, false, false},
      {{0x01, 0x02, 0, 0}, false, false}, {{0x01, 0x00}, false, false},      {{0x02, 0x01, 0xff}, false, false},
  };
  for (const auto& c : bools) {
    VDerReader r(c.der.data(), c.der.size(), VDerRule::Strict);
    bool v = !c.value;
    EXPECT_EQ(r.ReadBoolean(&v), c.ok) << netcerts::ToHex(c.der.data(), int(c.der.size()));
    if (c.ok) {
      EXPECT_EQ(v, c.value);
    }
  }

  const struct {
    std::vector<uint8_t> der;
    bool ok;
    size_t size;
  } bits[] = {
      {{0x03, 0x01, 0x00}, true, 0},     {{0x03, 0x03, 0x00, 0xaa, 0xbb}, true, 2},
      {{0x03, 0x02, 0x01, 0xaa}, false, 0},  // unused bits
      {{0x03, 0x00}, false, 0},          {{0x04, 0x02, 0x00, 0xaa}, false, 0},
  };
  for (const auto& c : bits) {
    VDerReader r(c.der.data(), c.der.size(), VDerRule::Strict);
    VByteView v;
    EXPECT_EQ(r.ReadBitStringBytes(&v), c.ok) << netcerts::ToHex(c.der.data(), int(c.der.size()));
    if (c.ok) {
      EXPECT_EQ(v.size, c.size);
      EXPECT_EQ(v.data, c.der.data() + 3);
    }
  }
}

TEST(Der, HeaderWriter) {
  const struct {
    uint32_t len;
    std::vector<uint8_t> header;
  } cases[] = {
      {0, {0x04, 0x00}},
      {127, {0x04, 0x7f}},
      {128, {0x04, 0x81, 0x80}},
      {255, {0x04, 0x81, 0xff}},
      {256, {0x04, 0x82, 0x01, 0x00}},
      {65535, {0x04, 0x82, 0xff, 0xff}},
      {65536, {0x04, 0x83, 0x01, 0x00, 0x00}},
      {0xffffff, {0x04, 0x83, 0xff, 0xff, 0xff}},
      {0x1000000, {0x04, 0x84, 0x01, 0x00, 0x00, 0x00}},
      {0x7fffffff, {0x04, 0x84, 0x7f, 0xff, 0xff, 0xff}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.len);
    uint8_t out[velmo::kDerMaxHeader + 1] = {};
    int n = velmo::DerPutHeader(out, velmo::kDerOctetString, c.len);
    EXPECT_EQ(std::vector<uint8_t>(out, out + n), c.header);
    // What the writer writes the strict reader reads back.
    velmo::VByteReader r(out, size_t(n));
    uint8_t tag = 0;
    uint32_t len = 0;
    ASSERT_TRUE(velmo::DerReadHeaderAt(r, VDerRule::Strict, &tag, &len));
    EXPECT_EQ(len, c.len);
    EXPECT_TRUE(r.AtEnd());

    velmo::VByteWriter w;
    velmo::DerPutHeader(w, velmo::kDerOctetString, c.len);
    velmo::VBytes b = w.Take();
    EXPECT_EQ(std::vector<uint8_t>(b.Data(), b.Data() + b.Size()), c.header);
  }
}

// Every element of every fixture, recursively: certificates and OCSP
// responses as openssl wrote them are DER, so each rule reads them to the
// last byte, and every constructed element's contents are elements again.
int WalkAll(VDerReader r, int depth) {
  int count = 0;
  while (!r.AtEnd()) {
    VDerElement e;
    if (!r.ReadAnyElement(&e)) return -1;
    ++count;
    if ((e.tag & 0x20) && depth < 64) {
      int inner = WalkAll(VDerReader(e.contents, r.Rule()), depth + 1);
      if (inner < 0) return -1;
      count += inner;
    }
  }
  return count;
}

TEST(Der, FixturesWalkToTheEnd) {
  const char* const names[] = {"good", "leaf-p256", "leaf-p384", "leaf-p521", "leaf-rsa2048", "leaf-rsa4096",
                               "leaf-ed25519", "leaf-names", "leaf-policies", "leaf-pss", "leaf-v1",
                               "root-p256", "root-rsa2048", "int1", "resp-good", "resp-revoked",
                               "resp-delegate", "resp-bykey", "resp-critical-ext", "resp-trylater"};
  for (const char* name : names) {
    SCOPED_TRACE(name);
    netcerts::Bytes der = netcerts::Der(name);
    ASSERT_FALSE(der.empty());
    int counts[3];
    for (int k = 0; k < 3; ++k) counts[k] = WalkAll(VDerReader(der.data(), der.size(), kRules[k]), 0);
    EXPECT_GE(counts[0], 2);
    EXPECT_EQ(counts[1], counts[0]);
    EXPECT_EQ(counts[2], counts[0]);
    // One byte short: the outer element no longer fits under any rule.
    for (int k = 0; k < 3; ++k)
      EXPECT_EQ(WalkAll(VDerReader(der.data(), der.size() - 1, kRules[k]), 0), -1) << kRuleNames[k];
  }
}

}  // namespace
