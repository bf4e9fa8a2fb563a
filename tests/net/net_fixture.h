// A connection object over one end of a stream socketpair, the other end
// held by the test as the peer.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "net/net.h"
#include "tests/fd_capture.h"

namespace zav_test {

class PairTest : public ::testing::Test {
 protected:
  void SetUp() override {
    signal(SIGPIPE, SIG_IGN);
    ASSERT_EQ(platform_socketpair_stream(fds_), 0);
    zav::net::IpProtoConstruct(&proto_, &zav::net::kIpProtoClientMethods);
    proto_.wsocket = fds_[0];
  }
  void TearDown() override {
    if (proto_.wsocket != 0) close(static_cast<int>(proto_.wsocket));
    if (fds_[1] >= 0) close(fds_[1]);
  }
  void PeerWrite(const std::string& bytes) {
    ASSERT_EQ(write(fds_[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  void PeerClose() {
    close(fds_[1]);
    fds_[1] = -1;
  }
  // Everything the peer can read now (the object's end must have written it).
  std::string PeerReadAvailable() {
    std::string out;
    char buf[4096];
    const int flags = fcntl(fds_[1], F_GETFL);
    fcntl(fds_[1], F_SETFL, flags | O_NONBLOCK);
    for (;;) {
      const ssize_t n = read(fds_[1], buf, sizeof buf);
      if (n <= 0) break;
      out.append(buf, static_cast<size_t>(n));
    }
    fcntl(fds_[1], F_SETFL, flags);
    return out;
  }
  void OwnNonBlocking() {
    fcntl(fds_[0], F_SETFL, fcntl(fds_[0], F_GETFL) | O_NONBLOCK);
  }

  int fds_[2] = {-1, -1};
  zav::net::IpProto proto_{};
};

}  // namespace zav_test
