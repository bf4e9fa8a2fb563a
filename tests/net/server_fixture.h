// A listening loopback socket, a connection object of the server kind over
// it, and an event loop run on a thread of the test. Hooks report through a
// pipe, so every wait ends on data present, a peer closed or a join.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "net/net.h"

namespace zav_test {

class LoopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    signal(SIGPIPE, SIG_IGN);
    listen_fd_ = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(listen_fd_, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(listen_fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(listen(listen_fd_, 64), 0);
    socklen_t len = sizeof a;
    ASSERT_EQ(getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&a), &len), 0);
    port_ = ntohs(a.sin_port);
    ASSERT_EQ(pipe(notes_), 0);
    zav::net::IpProtoConstruct(&proto_, &zav::net::kIpProtoServerMethods);
    proto_.wsocket = listen_fd_;
  }
  void TearDown() override {
    StopLoop();
    if (listen_fd_ >= 0) close(listen_fd_);
    close(notes_[0]);
    close(notes_[1]);
  }
  // Starts the connection object's event machinery and runs its loop.
  void StartLoop() {
    ASSERT_EQ(proto_.methods->StartEpoll(&proto_), 0);
    loop_ = static_cast<zav::net::EpollSocket*>(proto_.epollSocket);
    ASSERT_NE(loop_, nullptr);
    ASSERT_GT(proto_.efd, 0);
    BeforeRun();
    runner_ = std::thread([this] { (void)proto_.methods->RunEpoll(&proto_); });
  }
  virtual void BeforeRun() {}
  void StopLoop() {
    if (!runner_.joinable()) return;
    (void)zav::net::RequestLoopStop(loop_);
    runner_.join();
  }
  int Connect() {
    const int c = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port_);
    EXPECT_EQ(connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    return c;
  }
  // The next note a hook wrote (one byte), read blocking.
  char NextNote() {
    char c = 0;
    EXPECT_EQ(read(notes_[0], &c, 1), 1);
    return c;
  }
  static std::string ReadExactly(int fd, size_t n) {
    std::string out;
    char buf[256];
    while (out.size() < n) {
      const ssize_t got = read(fd, buf, std::min(sizeof buf, n - out.size()));
      if (got <= 0) break;
      out.append(buf, static_cast<size_t>(got));
    }
    return out;
  }

  int listen_fd_ = -1;
  uint16_t port_ = 0;
  int notes_[2] = {-1, -1};
  zav::net::IpProto proto_{};
  zav::net::EpollSocket* loop_ = nullptr;
  std::thread runner_;
};

}  // namespace zav_test
