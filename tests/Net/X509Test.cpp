// The DER reader and the certificate accessors against what openssl read
// from the same fixtures (tests/Net/certs/fields.txt), and the DER faults of
// hand-edited copies.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "NetCertFixtures.h"
#include "VX509.h"

using namespace netcerts;

namespace {

struct FieldRow {
  int offset = -1, total = -1;
};

struct CertExpect {
  std::string serial, spki, time1Type, time1, time2Type, time2, san;
  FieldRow tbs;
  std::vector<FieldRow> fields;  // without the version
};

std::map<std::string, CertExpect> LoadFields() {
  std::map<std::string, CertExpect> m;
  for (const auto& r : Rows("fields.txt")) {
    CertExpect& e = m[r[0]];
    const std::string& k = r[1];
    if (k == "serial") e.serial = r[2];
    else if (k == "spki") e.spki = r[2];
    else if (k == "time1") e.time1Type = r[2], e.time1 = r[3];
    else if (k == "time2") e.time2Type = r[2], e.time2 = r[3];
    else if (k == "tbs") e.tbs = {std::stoi(r[2]), std::stoi(r[3])};
    else if (k == "san") {
      for (size_t i = 2; i < r.size(); i++) e.san += (i > 2 ? " " : "") + r[i];
    } else if (k.rfind("field", 0) == 0 && !(r.size() > 4 && r[4] == "version"))
      e.fields.push_back({std::stoi(r[2]), std::stoi(r[3])});
  }
  return m;
}

// GeneralNames in openssl's text form ("DNS:a, IP Address:10.0.0.1, ...").
std::string SanText(const uint8_t* p, int n) {
  std::string s;
  for (const Tlv& t : Children(Bytes(p, p + n))) {
    if (!s.empty()) s += ", ";
    std::string body(t.body.begin(), t.body.end());
    if (t.tag == 0x82) s += "DNS:" + body;
    else if (t.tag == 0x81) s += "email:" + body;
    else if (t.tag == 0x87 && t.body.size() == 4) {
      s += "IP Address:";
      for (int i = 0; i < 4; i++) s += (i ? "." : "") + std::to_string(t.body[size_t(i)]);
    } else if (t.tag == 0x87 && t.body.size() == 16) {
      s += "IP Address:";
      char g[8];
      for (int i = 0; i < 8; i++) {
        snprintf(g, sizeof g, "%s%X", i ? ":" : "", (t.body[size_t(2 * i)] << 8) | t.body[size_t(2 * i + 1)]);
        s += g;
      }
    } else
      s += "?";
  }
  return s;
}

TEST(X509, AccessorsAgreeWithOpenSsl) {
  auto fields = LoadFields();
  ASSERT_GT(fields.size(), 40u);
  int keyKinds[5] = {0, 0, 0, 0, 0};
  for (const auto& [name, e] : fields) {
    SCOPED_TRACE(name);
    Bytes c = Der(name);
    ASSERT_FALSE(c.empty());
    const uint8_t* cp = c.data();
    int n = int(c.size());

    const uint8_t* p = nullptr;
    int len = 0;
    ASSERT_TRUE(velmo::X509GetTbs(cp, n, &p, &len));
    EXPECT_EQ(p - cp, e.tbs.offset);
    EXPECT_EQ(len, e.tbs.total);
    ASSERT_GE(e.fields.size(), 6u);
    for (size_t i = 0; i < e.fields.size(); i++) {
      uint8_t tag = 0;
      ASSERT_TRUE(velmo::X509GetTbsField(cp, n, int(i), &p, &len, &tag)) << i;
      EXPECT_EQ(p - cp, e.fields[i].offset) << i;
      EXPECT_EQ(len, e.fields[i].total) << i;
    }
    EXPECT_FALSE(velmo::X509GetTbsField(cp, n, int(e.fields.size()), &p, &len, nullptr));
    ASSERT_TRUE(velmo::X509GetIssuer(cp, n, &p, &len));
    EXPECT_EQ(p - cp, e.fields[2].offset);
    ASSERT_TRUE(velmo::X509GetSubject(cp, n, &p, &len));
    EXPECT_EQ(p - cp, e.fields[4].offset);
    EXPECT_EQ(len, e.fields[4].total);

    ASSERT_TRUE(velmo::X509GetSerialNumber(cp, n, &p, &len));
    std::string serial = ToHex(p, len);
    while (serial.size() > 2 && serial.rfind("00", 0) == 0) serial.erase(0, 2);
    std::string want = e.serial;
    for (char& ch : want) ch = char(tolower(ch));
    EXPECT_EQ(serial, want);

    ASSERT_TRUE(velmo::X509GetSubjectPublicKeyInfo(cp, n, &p, &len));
    EXPECT_EQ(ToHex(p, len), e.spki);
    Bytes spki = FromHex(e.spki);

    char nb[24], na[24];
    int nbLen = 0, naLen = 0;
    bool nbGen = true, naGen = true;
    ASSERT_TRUE(velmo::X509GetValidityTimes(cp, n, nb, 24, &nbLen, na, 24, &naLen, &nbGen, &naGen));
    EXPECT_EQ(std::string(nb, size_t(nbLen)), e.time1);
    EXPECT_EQ(std::string(na, size_t(naLen)), e.time2);
    EXPECT_EQ(nbGen, e.time1Type == "GENERALIZEDTIME");
    EXPECT_EQ(naGen, e.time2Type == "GENERALIZEDTIME");

    bool hasSan = velmo::X509GetSubjectAltNames(cp, n, &p, &len);
    EXPECT_EQ(hasSan, !e.san.empty());
    if (hasSan) {
      EXPECT_EQ(SanText(p, len), e.san);
    }

    // Exactly one key parser takes the key, and its output is the tail of
    // the SPKI openssl wrote.
    uint8_t key[132], mod[600], ex[8];
    int modLen = 0, exLen = 0;
    bool ok[5] = {velmo::X509ParseSubjectKeyEd25519(cp, n, key), velmo::X509ParseSubjectKeyP256(cp, n, key),
                  velmo::X509ParseSubjectKeyP384(cp, n, key), velmo::X509ParseSubjectKeyP521(cp, n, key),
                  velmo::X509ParseSubjectKeyRsa(cp, n, mod, 600, &modLen, ex, 8, &exLen)};
    static const int kWidth[4] = {32, 64, 96, 132};
    int hits = 0;
    for (int k = 0; k < 5; k++) {
      if (!ok[k]) continue;
      hits++;
      keyKinds[k]++;
      if (k < 4) {
        int w = kWidth[k];
        EXPECT_EQ(ToHex(key, w), ToHex(spki.data() + spki.size() - size_t(w), w));
      } else {
        EXPECT_TRUE(modLen == 256 || modLen == 512) << modLen;
        EXPECT_EQ(ToHex(ex, exLen), "010001");
        EXPECT_NE(ToHex(spki.data(), int(spki.size())).find(ToHex(mod, modLen)), std::string::npos);
      }
    }
    EXPECT_EQ(hits, 1);
    const uint8_t* bits = nullptr;
    int bitsLen = 0;
    ASSERT_TRUE(velmo::X509GetPublicKeyBits(cp, n, &bits, &bitsLen));
    EXPECT_EQ(bits + bitsLen, cp + e.fields[5].offset + e.fields[5].total);

    const uint8_t *oid = nullptr, *sig = nullptr;
    int oidLen = 0, sigLen = 0;
    ASSERT_TRUE(velmo::X509GetSignedParts(cp, n, &oid, &oidLen, &sig, &sigLen));
    EXPECT_EQ(sig + sigLen, cp + n);
    EXPECT_GE(sigLen, 64);
  }
  for (int k = 0; k < 5; k++) EXPECT_GT(keyKinds[k], 0) << "no fixture of key kind " << k;
}

// The header rules themselves are one table for every reader in
// tests/Core/DerTest.cpp.
TEST(X509, DerElementPrimitives) {
  // DerNextElement walks and stops at the end; DerReadOid and
  // DerReadUnsignedInteger take exactly their forms.
  const uint8_t seq[] = {0x06, 0x03, 0x2b, 0x65, 0x70, 0x02, 0x02, 0x00, 0x80, 0x02, 0x01, 0x00};
  const uint8_t* cur = seq;
  uint8_t tag = 0;
  const uint8_t* body = nullptr;
  int bodyLen = 0;
  int count = 0;
  while (velmo::DerNextElement(&cur, seq + sizeof seq, &tag, &body, &bodyLen)) count++;
  EXPECT_EQ(count, 3);
  EXPECT_EQ(cur, seq + sizeof seq);
  const uint8_t ed[] = {0x2b, 0x65, 0x70};
  int consumed = 0;
  EXPECT_TRUE(velmo::DerReadOid(seq, sizeof seq, ed, 3, &consumed));
  EXPECT_EQ(consumed, 5);
  EXPECT_FALSE(velmo::DerReadOid(seq, sizeof seq, ed, 2, nullptr));
  uint8_t out[4];
  int outLen = 0;
  EXPECT_EQ(velmo::DerReadUnsignedInteger(seq + 5, 7, out, 4, &outLen), 4);
  EXPECT_EQ(outLen, 1);  // 00 80: the sign byte is dropped
  EXPECT_EQ(out[0], 0x80);
  EXPECT_EQ(velmo::DerReadUnsignedInteger(seq + 9, 3, out, 4, &outLen), 3);
  EXPECT_EQ(outLen, 1);  // a lone zero stays
  EXPECT_EQ(velmo::DerReadUnsignedInteger(seq + 5, 7, out, 0, &outLen), -1);
  EXPECT_EQ(velmo::DerReadUnsignedInteger(seq, 5, out, 4, &outLen), -1);
}

// Every accessor on one certificate; true when all succeed.
int CountAccessors(const Bytes& c) {
  const uint8_t* p = nullptr;
  const uint8_t* q = nullptr;
  int len = 0, len2 = 0;
  char a[24], b[24];
  bool g1, g2;
  uint8_t key[132];
  int k = 0;
  k += velmo::X509GetTbs(c.data(), int(c.size()), &p, &len);
  k += velmo::X509GetTbsField(c.data(), int(c.size()), 0, &p, &len, nullptr);
  k += velmo::X509GetIssuer(c.data(), int(c.size()), &p, &len);
  k += velmo::X509GetSubject(c.data(), int(c.size()), &p, &len);
  k += velmo::X509GetSerialNumber(c.data(), int(c.size()), &p, &len);
  k += velmo::X509GetSubjectPublicKeyInfo(c.data(), int(c.size()), &p, &len);
  k += velmo::X509GetPublicKeyBits(c.data(), int(c.size()), &p, &len);
  k += velmo::X509GetSignedParts(c.data(), int(c.size()), &p, &len, &q, &len2);
  k += velmo::X509GetValidityTimes(c.data(), int(c.size()), a, 24, &len, b, 24, &len2, &g1, &g2);
  k += velmo::X509CheckValidity(c.data(), int(c.size()), kNow14);
  k += velmo::X509GetSubjectAltNames(c.data(), int(c.size()), &p, &len);
  k += velmo::X509ParseSubjectKeyP256(c.data(), int(c.size()), key);
  return k;
}

TEST(X509, ByteEditsOfOneFixture) {
  Bytes good = Der("good");
  ASSERT_FALSE(good.empty());
  CertParts parts = Split(good);
  ASSERT_EQ(parts.Build(), good);  // the toolkit rebuilds the fixture exactly
  ASSERT_EQ(CountAccessors(good), 12);

  // One trailing byte: refused by every accessor.
  Bytes trailing = good;
  trailing.push_back(0);
  EXPECT_EQ(CountAccessors(trailing), 0);

  // The serial in long form for a short value (02 81 02 ...): the walk fails.
  {
    CertParts p = parts;
    Bytes tbs;
    for (size_t i = 0; i < p.tbs.size(); i++) {
      Bytes e = Enc(p.tbs[i]);
      if (i == 1) e.insert(e.begin() + 1, 0x81);
      tbs.insert(tbs.end(), e.begin(), e.end());
    }
    Bytes edited = Enc(0x30, Cat({Enc(0x30, tbs), Enc(p.alg), Enc(p.sig)}));
    EXPECT_EQ(CountAccessors(edited), 1);  // only X509GetTbs, which does not look inside
    const uint8_t* s = nullptr;
    int sl = 0;
    EXPECT_FALSE(velmo::X509GetSerialNumber(edited.data(), int(edited.size()), &s, &sl));
  }

  // The version removed (a v1 layout): the same indices give the same fields.
  {
    CertParts p = parts;
    ASSERT_EQ(p.tbs[0].tag, 0xA0);
    p.tbs.erase(p.tbs.begin());
    Bytes v1 = p.Build();
    const uint8_t *a = nullptr, *b = nullptr;
    int al = 0, bl = 0;
    for (int i = 0; i < 6; i++) {
      ASSERT_TRUE(velmo::X509GetTbsField(good.data(), int(good.size()), i, &a, &al, nullptr));
      ASSERT_TRUE(velmo::X509GetTbsField(v1.data(), int(v1.size()), i, &b, &bl, nullptr));
      EXPECT_EQ(Bytes(a, a + al), Bytes(b, b + bl)) << i;
    }
    EXPECT_EQ(CountAccessors(v1), 12);
  }

  // Inner and outer signature algorithms differing (NULL parameters added
  // outside): X509GetSignedParts fails, the other accessors still work.
  {
    CertParts p = parts;
    p.alg.body = Cat({p.alg.body, Bytes{0x05, 0x00}});
    Bytes edited = p.Build();
    const uint8_t *o = nullptr, *s = nullptr;
    int ol = 0, sl = 0;
    EXPECT_FALSE(velmo::X509GetSignedParts(edited.data(), int(edited.size()), &o, &ol, &s, &sl));
    EXPECT_EQ(CountAccessors(edited), 11);
  }

  // Subject keys: a compressed P-256 point and an extra AlgorithmIdentifier
  // element are refused.
  {
    CertParts p = parts;
    std::vector<Tlv> spki = Children(p.tbs[6].body);
    Tlv bits = spki[1];
    Bytes compressed{0x00, uint8_t(0x02 | (bits.body[65] & 1))};
    compressed.insert(compressed.end(), bits.body.begin() + 2, bits.body.begin() + 34);
    p.tbs[6].body = Cat({Enc(spki[0]), Enc(0x03, compressed)});
    Bytes edited = p.Build();
    uint8_t key[64];
    EXPECT_FALSE(velmo::X509ParseSubjectKeyP256(edited.data(), int(edited.size()), key));

    p = parts;
    Tlv alg = spki[0];
    alg.body = Cat({alg.body, Bytes{0x05, 0x00}});
    p.tbs[6].body = Cat({Enc(alg), Enc(spki[1])});
    edited = p.Build();
    EXPECT_FALSE(velmo::X509ParseSubjectKeyP256(edited.data(), int(edited.size()), key));
    EXPECT_TRUE(velmo::X509ParseSubjectKeyP256(good.data(), int(good.size()), key));
  }

  // RSA without the NULL parameters is refused.
  {
    Bytes rsa = Der("leaf-rsa2048");
    CertParts p = Split(rsa);
    std::vector<Tlv> spki = Children(p.tbs[6].body);
    std::vector<Tlv> alg = Children(spki[0].body);
    ASSERT_EQ(alg.size(), 2u);
    p.tbs[6].body = Cat({Enc(0x30, Enc(alg[0])), Enc(spki[1])});
    Bytes edited = p.Build();
    uint8_t mod[600], ex[8];
    int ml = 0, el = 0;
    EXPECT_TRUE(velmo::X509ParseSubjectKeyRsa(rsa.data(), int(rsa.size()), mod, 600, &ml, ex, 8, &el));
    EXPECT_FALSE(velmo::X509ParseSubjectKeyRsa(edited.data(), int(edited.size()), mod, 600, &ml, ex, 8, &el));
    EXPECT_FALSE(velmo::X509ParseSubjectKeyRsa(rsa.data(), int(rsa.size()), mod, 255, &ml, ex, 8, &el));
  }

  // Every strict prefix is refused.
  for (size_t n = 0; n < good.size(); n++) {
    Bytes prefix(good.begin(), good.begin() + long(n));
    const uint8_t* p = nullptr;
    int len = 0;
    EXPECT_FALSE(velmo::X509GetTbs(prefix.data(), int(n), &p, &len)) << n;
  }
}

TEST(X509, TimeNormalisationAndValidity) {
  struct Case {
    const char* text;
    bool generalized;
    const char* out;  // null: refused
  };
  const Case cases[] = {
      {"491231235959Z", false, "20491231235959"},
      {"500101000000Z", false, "19500101000000"},
      {"000101000000Z", false, "20000101000000"},
      {"991231235959", false, "19991231235959"},
      {"5001010000Z", false, nullptr},
      {"20270615120000Z", true, "20270615120000"},
      {"20270615120000", true, "20270615120000"},
      {"20270615120000.5Z", true, nullptr},
      {"20270615120000+0100", true, nullptr},
      {"2027061512000aZ", true, nullptr},
      {"270615120000Z", true, nullptr},
      {"20270615120000Z", false, nullptr},
      {"Z", false, nullptr},
  };
  for (const Case& c : cases) {
    char out[15] = {0};
    bool ok = velmo::X509NormalizeTime(c.text, int(strlen(c.text)), c.generalized, out);
    EXPECT_EQ(ok, c.out != nullptr) << c.text;
    if (ok && c.out) {
      EXPECT_STREQ(out, c.out) << c.text;
    }
  }

  // notAfter of leaf-ends-now is the fixtures' now: valid up to that second.
  Bytes c = Der("leaf-ends-now");
  EXPECT_TRUE(velmo::X509CheckValidity(c.data(), int(c.size()), "20270615120000"));
  EXPECT_FALSE(velmo::X509CheckValidity(c.data(), int(c.size()), "20270615120001"));
  EXPECT_TRUE(velmo::X509CheckValidity(c.data(), int(c.size()), "20260101000000"));
  EXPECT_FALSE(velmo::X509CheckValidity(c.data(), int(c.size()), "20251231235959"));
  Bytes expired = Der("leaf-expired"), notyet = Der("leaf-notyet");
  EXPECT_FALSE(velmo::X509CheckValidity(expired.data(), int(expired.size()), kNow14));
  EXPECT_FALSE(velmo::X509CheckValidity(notyet.data(), int(notyet.size()), kNow14));
  EXPECT_TRUE(velmo::X509CheckValidity(notyet.data(), int(notyet.size()), "20450101000000"));
}

TEST(X509, ExtensionChecks) {
  static const uint8_t kOcspSigning[] = {0x2b, 0x06, 0x01, 0x05, 0x05, 0x07, 0x03, 0x09};
  static const uint8_t kServerAuth[] = {0x2b, 0x06, 0x01, 0x05, 0x05, 0x07, 0x03, 0x01};
  Bytes good = Der("good"), v1 = Der("leaf-v1"), nc = Der("int-nc"), policies = Der("leaf-policies");
  Bytes delegate = Der("ocsp-delegate"), noku = Der("ocsp-delegate-noku"), nodig = Der("ocsp-delegate-nodigsig");
  auto ku = [](const Bytes& c, int bits, int absent) {
    return velmo::X509CheckKeyUsage(c.data(), int(c.size()), bits, absent);
  };
  EXPECT_EQ(ku(v1, 0x80, 1), 1);  // no extensions at all
  EXPECT_EQ(ku(v1, 0x80, 0), 0);
  EXPECT_EQ(ku(noku, 0x80, 1), 1);  // extensions without keyUsage
  EXPECT_EQ(ku(good, 0x80, 0), 1);
  EXPECT_EQ(ku(good, 0xA0, 0), 1);
  EXPECT_EQ(ku(good, 0x04, 1), 0);
  EXPECT_EQ(ku(nodig, 0x80, 1), 0);
  // keyUsage twice.
  {
    CertParts p = Split(good);
    Tlv& ext = p.tbs.back();
    ASSERT_EQ(ext.tag, 0xA3);
    std::vector<Tlv> list = Children(Children(ext.body)[0].body);
    Tlv kuExt;
    for (const Tlv& e : list)
      if (Children(e.body)[0].body == Bytes({0x55, 0x1d, 0x0f})) kuExt = e;
    ASSERT_EQ(kuExt.tag, 0x30);
    list.push_back(kuExt);
    ext.body = Enc(0x30, EncAll(list));
    Bytes twice = p.Build();
    EXPECT_EQ(ku(twice, 0x80, 1), 0);
    EXPECT_FALSE(velmo::X509HasUnsupportedCriticalExtension(twice.data(), int(twice.size())));
    // A critical flag of 0x01 is malformed.
    Bytes bad = twice;
    for (size_t i = 0; i + 3 < bad.size(); i++)
      if (bad[i] == 0x01 && bad[i + 1] == 0x01 && bad[i + 2] == 0xFF) {
        bad[i + 2] = 0x01;
        break;
      }
    EXPECT_TRUE(velmo::X509HasUnsupportedCriticalExtension(bad.data(), int(bad.size())));
    EXPECT_EQ(ku(bad, 0x80, 1), 0);
  }

  EXPECT_TRUE(velmo::X509HasExtendedKeyUsage(delegate.data(), int(delegate.size()), kOcspSigning, 8));
  EXPECT_FALSE(velmo::X509HasExtendedKeyUsage(delegate.data(), int(delegate.size()), kServerAuth, 8));
  EXPECT_TRUE(velmo::X509HasExtendedKeyUsage(good.data(), int(good.size()), kServerAuth, 8));
  EXPECT_FALSE(velmo::X509HasExtendedKeyUsage(v1.data(), int(v1.size()), kServerAuth, 8));

  EXPECT_TRUE(velmo::X509HasUnsupportedCriticalExtension(nc.data(), int(nc.size())));  // nameConstraints
  EXPECT_FALSE(velmo::X509HasUnsupportedCriticalExtension(policies.data(), int(policies.size())));
  EXPECT_FALSE(velmo::X509HasUnsupportedCriticalExtension(good.data(), int(good.size())));
  EXPECT_FALSE(velmo::X509HasUnsupportedCriticalExtension(v1.data(), int(v1.size())));
  EXPECT_TRUE(velmo::X509HasUnsupportedCriticalExtension(nullptr, 0));
}

}  // namespace
