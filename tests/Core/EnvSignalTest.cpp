// getenv's cache and pointer stability, the signal table and raise, and the
// argument checks of the certificate-chain verification.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string>
#include "VEnvSignal.h"
#include "VRuntime.h"

namespace {

void SetVar(const char* name, const char* value) {
#ifdef _WIN32
  _putenv_s(name, value);
#else
  setenv(name, value, 1);
#endif
}

TEST(EnvSignal, GetenvCacheKeepsPointers) {
  SetVar("VELMO_ENV_T1", "first");
  const char* a = velmo::getenv("VELMO_ENV_T1");
  ASSERT_NE(a, nullptr);
  EXPECT_STREQ(a, "first");
  EXPECT_EQ(velmo::getenv("VELMO_ENV_T1"), a);
  SetVar("VELMO_ENV_T1", "second");
  const char* b = velmo::getenv("VELMO_ENV_T1");
  ASSERT_NE(b, nullptr);
  EXPECT_NE(a, b);
  EXPECT_STREQ(a, "first");
  EXPECT_STREQ(b, "second");
  EXPECT_EQ(velmo::getenv("VELMO_ENV_NOT_SET_XYZ"), nullptr);
  EXPECT_EQ(velmo::getenv(""), nullptr);
  EXPECT_EQ(velmo::getenv(nullptr), nullptr);
  EXPECT_EQ(velmo::getenv("\xff\xfe"), nullptr);
  std::string longName(256, 'A');
  EXPECT_EQ(velmo::getenv(longName.c_str()), nullptr);
#ifndef _WIN32
  SetVar("VELMO_ENV_EMPTY", "");
  const char* e = velmo::getenv("VELMO_ENV_EMPTY");
  ASSERT_NE(e, nullptr);
  EXPECT_STREQ(e, "");
#endif
}

int gHits = 0;
int gLastSig = 0;
void Handler(int sig) {
  gHits++;
  gLastSig = sig;
}

TEST(EnvSignal, SignalTableAndRaise) {
  EXPECT_EQ(velmo::signal(0, Handler), VELMO_SIG_ERR);
  EXPECT_EQ(velmo::signal(32, Handler), VELMO_SIG_ERR);
  EXPECT_EQ(velmo::raise(0), -1);
  EXPECT_EQ(velmo::raise(32), -1);
  EXPECT_EQ(velmo::signal(10, Handler), VELMO_SIG_DFL);
  EXPECT_EQ(velmo::raise(10), 0);
  EXPECT_EQ(velmo::raise(10), 0);
  EXPECT_EQ(gHits, 2);
  EXPECT_EQ(gLastSig, 10);
  EXPECT_EQ(velmo::signal(10, VELMO_SIG_IGN), Handler);
  EXPECT_EQ(velmo::raise(10), 0);
  EXPECT_EQ(gHits, 2);
  EXPECT_EQ(velmo::signal(10, VELMO_SIG_DFL), VELMO_SIG_IGN);
}

TEST(EnvSignal, ChainArguments) {
  const uint8_t der[4] = {0x30, 0x02, 0x05, 0x00};
  const uint8_t* certs[1] = {der};
  int lens[1] = {4};
  int expectBad = 0;
#ifndef _WIN32
  EXPECT_EQ(velmo::OsVerifyCertificateChain(certs, lens, 1, "example.com"), -1);
  expectBad = -1;
#else
  EXPECT_EQ(velmo::OsVerifyCertificateChain(certs, lens, 1, "example.com"), 0);
  EXPECT_EQ(velmo::OsVerifyCertificateChain(nullptr, lens, 1, "example.com"), 0);
  EXPECT_EQ(velmo::OsVerifyCertificateChain(certs, lens, 0, "example.com"), 0);
  EXPECT_EQ(velmo::OsVerifyCertificateChain(certs, lens, 1, ""), 0);
  std::string host(256, 'a');
  EXPECT_EQ(velmo::OsVerifyCertificateChain(certs, lens, 1, host.c_str()), 0);
#endif
  (void)expectBad;
}

}  // namespace
