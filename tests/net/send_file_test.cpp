// Sending a file over the thread's send connection and the close request,
// over a socket pair whose far end plays the peer.
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "exec/threads.h"
#include "tests/net/net_fixture.h"
#include "text/files.h"

using namespace zav::net;

namespace zav_test {
namespace {

std::string Word(uint64_t w) { return std::string(reinterpret_cast<const char*>(&w), 8); }
std::string Count4(uint32_t w) { return std::string(reinterpret_cast<const char*>(&w), 4); }
const std::string kEnd = Word(~uint64_t{0});

// The lowest free descriptor: a call that leaks one moves it.
int LowestFreeFd() {
  const int fd = dup(0);
  close(fd);
  return fd;
}

class SendFileTest : public PairTest {
 protected:
  void SetUp() override {
    PairTest::SetUp();
    char templ[] = "/tmp/zav_send_XXXXXX";
    ASSERT_NE(mkdtemp(templ), nullptr);
    dir_ = templ;
  }
  void TearDown() override {
    Install(nullptr);
    for (const std::string& f : files_) unlink(f.c_str());
    rmdir(dir_.c_str());
    PairTest::TearDown();
  }
  void Install(IpProto* conn) {
    zav::ExecTableBlock* g = ExecThreadGlobals();
    g->CurSendConn = reinterpret_cast<uint64_t>(conn);
    g->CurSendSock = 0;
  }
  std::string MakeFile(const std::string& name, const std::string& bytes) {
    const std::string path = dir_ + "/" + name;
    FILE* f = fopen(path.c_str(), "wb");
    EXPECT_NE(f, nullptr);
    if (!bytes.empty()) {
      EXPECT_EQ(fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
    }
    fclose(f);
    files_.push_back(path);
    return path;
  }
  // CorvSendFile with the path; the peer's bytes are read by a thread of
  // their own, as the transfer may outgrow the socket's buffer.
  int64_t Send(const std::string& path, std::string* peerGot, uint64_t expect) {
    std::thread reader([&] {
      char buf[65536];
      while (peerGot->size() < expect) {
        const ssize_t r = read(fds_[1], buf, sizeof buf);
        if (r <= 0) break;
        peerGot->append(buf, static_cast<size_t>(r));
      }
    });
    zav::StringSlot s{path.size(), reinterpret_cast<uint64_t>(path.c_str())};
    uint64_t* args[1] = {reinterpret_cast<uint64_t*>(&s)};
    uint64_t result[12] = {};
    result[3] = 99;
    (void)Bi_CorvSendFile(args, 1, result);
    reader.join();
    return static_cast<int64_t>(result[3]);
  }
  std::string dir_;
  std::vector<std::string> files_;
};

TEST_F(SendFileTest, WithoutASendConnectionNothingIsOpenedOrSent) {
  const std::string path = MakeFile("a.bin", "abc");
  const int fd = LowestFreeFd();
  std::string got;
  EXPECT_EQ(Send(path, &got, 0), 0);
  uint64_t id = 7;
  uint64_t* args[1] = {&id};
  uint64_t result[12] = {};
  result[3] = 99;
  (void)Bi_CorvCloseSentFile(args, 1, result);
  EXPECT_EQ(result[3], 0u);
  EXPECT_EQ(PeerReadAvailable(), "");
  EXPECT_EQ(LowestFreeFd(), fd);
}

TEST_F(SendFileTest, AMissingFileSendsNothing) {
  Install(&proto_);
  std::string got;
  EXPECT_EQ(Send(dir_ + "/none.bin", &got, 0), 0);
  EXPECT_EQ(PeerReadAvailable(), "");
}

// The transfer's bytes for files of several sizes: the command word, the
// counted chunks, the end mark; the result is the peer's answer.
TEST_F(SendFileTest, TheFileGoesOutInCountedChunks) {
  Install(&proto_);
  struct Case {
    uint64_t size;
    std::vector<uint64_t> chunks;
  };
  const Case cases[] = {{0, {}}, {5, {5}}, {10485760, {10485760}}, {10485761, {10485760, 1}}};
  for (const Case& c : cases) {
    std::string bytes(c.size, '\0');
    for (uint64_t i = 0; i < c.size; ++i) bytes[i] = static_cast<char>(i * 13 + 1);
    const std::string path = MakeFile("f" + std::to_string(c.size), bytes);
    std::string want = Word(3);
    uint64_t pos = 0;
    for (uint64_t n : c.chunks) {
      want += Word(n) + bytes.substr(pos, n);
      pos += n;
    }
    want += kEnd;
    PeerWrite(Word(0x1234 + c.size));
    const int fd = LowestFreeFd();
    std::string got;
    EXPECT_EQ(Send(path, &got, want.size()), static_cast<int64_t>(0x1234 + c.size)) << c.size;
    EXPECT_TRUE(got == want) << c.size << ": " << got.size() << " bytes, wanted " << want.size();
    EXPECT_EQ(LowestFreeFd(), fd) << "the file stays open";
    unlink(path.c_str());
  }
}

// A file that yields fewer bytes than its size had: only what was read goes
// out, the transfer ends with the end mark, the peer's answer is read (the
// connection stays in step) and the result is 0.
TEST_F(SendFileTest, AShortFileSendsOnlyWhatWasReadAndEndsInStep) {
  const std::string path = MakeFile("short.bin", "hello");
  for (uint64_t claimed : {uint64_t{9}, uint64_t{10485761}}) {
    const int fd = LowestFreeFd();
    const int64_t file = FileOpen(path.c_str(), "r");
    ASSERT_GE(file, 0);
    PeerWrite(Word(77));
    EXPECT_EQ(SendOpenFile(&proto_, nullptr, file, claimed), 0);
    EXPECT_EQ(PeerReadAvailable(), Word(3) + Word(5) + "hello" + kEnd);
    char c;
    EXPECT_EQ(recv(fds_[0], &c, 1, MSG_DONTWAIT), -1) << "the answer was left unread";
    EXPECT_EQ(LowestFreeFd(), fd);
  }
  // Nothing read at all: no chunk, only the end mark.
  const std::string empty = MakeFile("empty.bin", "");
  const int64_t file = FileOpen(empty.c_str(), "r");
  ASSERT_GE(file, 0);
  PeerWrite(Word(78));
  EXPECT_EQ(SendOpenFile(&proto_, nullptr, file, 4), 0);
  EXPECT_EQ(PeerReadAvailable(), Word(3) + kEnd);
}

// A peer that is gone: the writes fail, the result is 0 and the file is
// closed all the same.
TEST_F(SendFileTest, AFailedWriteClosesTheFile) {
  Install(&proto_);
  const std::string path = MakeFile("b.bin", "abcdef");
  PeerClose();
  const int fd = LowestFreeFd();
  std::string got;
  (void)Capture(2, [&] { EXPECT_EQ(Send(path, &got, 0), 0); });
  EXPECT_EQ(LowestFreeFd(), fd);
}

TEST_F(SendFileTest, TheCloseRequestSendsTheLowFourBytes) {
  Install(&proto_);
  for (uint64_t id : {uint64_t{7}, uint64_t{0x500000007}}) {
    PeerWrite(Count4(0x11223344));
    uint64_t* args[1] = {&id};
    uint64_t result[12] = {};
    (void)Bi_CorvCloseSentFile(args, 1, result);
    EXPECT_EQ(result[3], (id & 0xFFFFFFFF00000000ull) | 0x11223344u);
    EXPECT_EQ(PeerReadAvailable(), Word(4) + std::string("\x07\x00\x00\x00", 4));
  }
}

}  // namespace
}  // namespace zav_test
