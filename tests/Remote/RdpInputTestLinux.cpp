// Abort waking a connect blocked in its read. Linux only: under wine a
// shutdown from another thread does not always wake a blocking recv (about
// one run in four stayed blocked until the read time-out), so on Windows the
// abort can wait for the read's time-out.
#include <gtest/gtest.h>

#include "VOsLayer.h"
#include "VRdpClient.h"
#include "VSocket.h"
#include "VThread.h"
#include "VVariantMap.h"

namespace {

// A connect stalled on a server that accepts and never answers: Abort from
// another thread ends it long before its 120 s read time-out.
struct StalledConnect {
  velmo::VRdpClient client;
  uint16_t port = 0;
  uint8_t cancel = 0;
  bool done = false;
  bool result = true;
  velmo::VString error;
  static int64_t Run(void* self) {
    auto* s = static_cast<StalledConnect*>(self);
    s->result = s->client.Connect("127.0.0.1", s->port, "", "", "", 1280, 800, 16, nullptr, &s->error, 120000,
                                  &s->cancel);
    __atomic_store_n(&s->done, true, __ATOMIC_RELEASE);
    return 0;
  }
};

TEST(RdpInput, AbortWakesAStalledConnect) {
  velmo::VSocket listener, server;
  ASSERT_TRUE(listener.Bind("127.0.0.1", 0) && listener.Listen(1));
  velmo::VVariantMap* map = listener.GetLocalAddressMap();
  ASSERT_NE(map, nullptr);
  StalledConnect c;
  c.port = map->GetU16(1);
  map->Release();
  uint32_t id = 0;
  ASSERT_TRUE(velmo::VThread::Start(&StalledConnect::Run, &c, &id));
  velmo::SOCKET h = listener.Accept(nullptr);
  ASSERT_NE(h, velmo::kInvalidSocket);
  server.Attach(h);
  server.SetTimeout(30000);
  // The X.224 Connection Request arrives; the server then says nothing.
  uint8_t head[4];
  ASSERT_TRUE(server.ReadExact(head, 4));
  __atomic_store_n(&c.cancel, uint8_t(1), __ATOMIC_SEQ_CST);
  c.client.Abort();
  const uint64_t deadline = velmo::VTime::TickMs() + 60000;
  while (!__atomic_load_n(&c.done, __ATOMIC_ACQUIRE) && velmo::VTime::TickMs() < deadline) velmo::VThread::Sleep(10);
  const bool finished = __atomic_load_n(&c.done, __ATOMIC_ACQUIRE);
  EXPECT_TRUE(finished) << "Connect still blocked 60 s after Abort";
  if (!finished) server.Close();  // lets the read fail so the thread can end
  velmo::VThread::Join(id, velmo::kWaitInfinite);
  EXPECT_FALSE(c.result);
  EXPECT_FALSE(c.client.socket.IsOpen());
  c.client.Abort();  // after Close: nothing to shut down
}

}  // namespace
