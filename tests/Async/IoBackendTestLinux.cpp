// The Linux device poller's tables: interest to epoll events and epoll
// results to IoEvent bits, mapped as the AFD tables map theirs.
#include <gtest/gtest.h>

#include <sys/epoll.h>

#include "VIoBackend.h"
#include "VIoBackendInternal.h"

using namespace velmo;

namespace {

TEST(IoBackendLinux, EpollInterestMask) {
  EXPECT_EQ(EpollInterestMask(IoEvent_Read), (uint32_t)(EPOLLIN | EPOLLRDHUP));
  EXPECT_EQ(EpollInterestMask(IoEvent_Write), (uint32_t)(EPOLLOUT | EPOLLRDHUP));
  EXPECT_EQ(EpollInterestMask(IoEvent_Read | IoEvent_Write), (uint32_t)(EPOLLIN | EPOLLOUT | EPOLLRDHUP));
  EXPECT_EQ(EpollInterestMask(0), (uint32_t)EPOLLRDHUP);
}

TEST(IoBackendLinux, EpollResults) {
  const uint32_t R = IoEvent_Read, W = IoEvent_Write, E = IoEvent_Error, H = IoEvent_HangUp;
  struct Case {
    uint32_t ev;
    uint32_t interest;
    uint32_t io;
  } cases[] = {
      {EPOLLIN, R | W, R},
      {EPOLLRDHUP, R | W, R | H},
      {EPOLLHUP, R | W, R | H},
      {EPOLLOUT, R | W, W},
      {EPOLLERR, R | W, W | E},
      {EPOLLERR, R, E},
      {EPOLLOUT, R, 0},
      {EPOLLIN, W, 0},
      {EPOLLRDHUP, W, H},
      {EPOLLERR | EPOLLHUP | EPOLLOUT | EPOLLIN, R | W, R | W | E | H},
  };
  for (const Case& c : cases)
    EXPECT_EQ(EpollEventsToIoEvents(c.ev, c.interest), c.io) << std::hex << c.ev << " / " << c.interest;
}

}  // namespace
