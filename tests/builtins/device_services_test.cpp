// The device and desktop services without a host's hooks and with hooks of
// the test's own; the message-box notices, the script's location and the
// thread identity.
#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "platform/host.h"
#include "tests/builtins/builtin_call_util.h"
#include "tests/fd_capture.h"

namespace zav_test {
namespace {

// Hook state is global because the hooks are plain function pointers with no context argument. It
// outlives a test, so a test that reads the count sets it back to 0 first.
int g_pollCalls = 0;
int64_t g_pollCapacity = 0;
// Fills the buffer to the last byte with no terminator, and returns 2 whatever the size. Status
// and text length therefore differ for a large capacity, which shows that the length does not come
// from the return value.
int64_t FillingPoll(char* buffer, int64_t size) {
  ++g_pollCalls;
  g_pollCapacity = size;
  for (int64_t i = 0; i < size; ++i) buffer[i] = 'x';
  return 2;
}
// Copies eight bytes, up to the final "e", so the zero after "tag" is the text's end and "more"
// lies beyond it. The buffer must hold at least 8 bytes.
int64_t ShortPoll(char* buffer, int64_t) {
  std::memcpy(buffer, "tag\0more", 8);
  return 3;
}
// Puts a zero at indexes 0, 3, 6 and so on: a size of 7 gives 0 k k 0 k k 0. A secret treated as a
// C string would come out empty.
int64_t ZeroedSecret(const char*, int64_t size, void* out) {
  auto* b = static_cast<uint8_t*>(out);
  for (int64_t i = 0; i < size; ++i) b[i] = static_cast<uint8_t>(i % 3 == 0 ? 0 : 'k');
  return 0;
}
// Fails with a status of its own and leaves the output untouched.
int64_t DeniedSecret(const char*, int64_t, void*) { return 5; }
std::string g_opened;
int64_t OpenHook(const char* url) {
  g_opened = url;
  return 0;
}

class DeviceServicesTest : public ::testing::Test {
 protected:
  // The hooks are process-wide, so they are cleared after each test; otherwise the test that
  // expects no hooks would depend on the running order.
  void TearDown() override {
    (void)platform_set_nfc_hooks(nullptr, nullptr, nullptr);
    (void)platform_set_keystore_hooks(nullptr, nullptr);
    (void)platform_set_open_url_hook(nullptr);
  }
  static int64_t Poll(Str& s, int64_t capacity) {
    Call c;
    c.Arg(0, &s.slot);
    c.Arg(1, &capacity);
    (void)Bi_NfcScanPoll(c.args, 2, c.result);
    return c.Int();
  }
  // The key slot lives just for this call, while the output slot is the caller's, so a test can
  // check that a failed call kept the earlier text.
  static int64_t GetKey(const std::string& name, int64_t n, Str& out) {
    Str key(name);
    Call c;
    c.Arg(0, &key.slot);
    c.Arg(1, &n);
    c.Arg(2, &out.slot);
    (void)Bi_KeyStoreGetOrCreate(c.args, 3, c.result);
    return c.Int();
  }
  static int64_t DeleteKey(const std::string& name) {
    Str key(name);
    Call c;
    c.Arg(0, &key.slot);
    (void)Bi_KeyStoreDelete(c.args, 1, c.result);
    return c.Int();
  }
  static int64_t Open(const std::string& url) {
    Str u(url);
    Call c;
    c.Arg(0, &u.slot);
    (void)Bi_OpenUrl(c.args, 1, c.result);
    return c.Int();
  }
};

TEST_F(DeviceServicesTest, WithoutHooksEachAnswersNotAvailable) {
  Call c;
  (void)Bi_NfcScanStart(c.args, 0, c.result);
  EXPECT_EQ(c.Int(), -1);
  (void)Bi_NfcScanStop(c.args, 0, c.result);
  EXPECT_EQ(c.Int(), -1);
  Str s("keep");
  EXPECT_EQ(Poll(s, 64), -1);
  EXPECT_EQ(s.Text(), "keep");
  Str secret("old");
  // The name mixes letters, a digit, a dot, an underscore and a hyphen. It passes the name check,
  // so the answer is -1 for the absent hook and not -3 for a bad argument.
  EXPECT_EQ(GetKey("app.key_1-x", 32, secret), -1);
  EXPECT_EQ(secret.Text(), "old");
  EXPECT_EQ(DeleteKey("app.key"), -1);
  // A missing hook gives -2 here, because -1 already means a refused address.
  EXPECT_EQ(Open("https://example.org/"), -2);
}

TEST_F(DeviceServicesTest, PollCapacityBoundsAndTheDeliveredText) {
  (void)platform_set_nfc_hooks(nullptr, FillingPoll, nullptr);
  g_pollCalls = 0;
  Str s("keep");
  EXPECT_EQ(Poll(s, 1), -3);
  EXPECT_EQ(Poll(s, 65537), -3);
  EXPECT_EQ(Poll(s, -5), -3);
  // Bad capacities are turned away before the hook runs, so it never sees a size outside 2 to
  // 65536.
  EXPECT_EQ(g_pollCalls, 0);
  EXPECT_EQ(s.Text(), "keep");
  // A hook that fills the whole buffer gives exactly capacity bytes.
  EXPECT_EQ(Poll(s, 2), 2);
  EXPECT_EQ(s.Text(), "xx");
  EXPECT_EQ(Poll(s, 65536), 2);
  EXPECT_EQ(g_pollCapacity, 65536);
  EXPECT_EQ(s.Text(), std::string(65536, 'x'));
  (void)platform_set_nfc_hooks(nullptr, ShortPoll, nullptr);
  EXPECT_EQ(Poll(s, 64), 3);
  EXPECT_EQ(s.Text(), "tag");
  // A missing string or the static cell of a failed array read.
  Call c;
  // The capacity is valid, so the -3 below comes from the string argument alone.
  int64_t capacity = 64;
  c.Arg(1, &capacity);
  (void)Bi_NfcScanPoll(c.args, 2, c.result);
  EXPECT_EQ(c.Int(), -3);
  c.Arg(0, &zav::StaticEmptyCell);
  (void)Bi_NfcScanPoll(c.args, 2, c.result);
  EXPECT_EQ(c.Int(), -3);
}

TEST_F(DeviceServicesTest, KeyStoreNamesAndCounts) {
  Str out("old");
  for (int64_t n : {int64_t{0}, int64_t{1025}, int64_t{-1}}) EXPECT_EQ(GetKey("name", n, out), -3) << n;
  const std::string bad[] = {"", std::string(129, 'a'), "a b", "a/b", "caf\xc3\xa9"};
  for (const std::string& name : bad) {
    EXPECT_EQ(GetKey(name, 32, out), -3) << name;
    EXPECT_EQ(DeleteKey(name), -3) << name;
  }
  // The longest name and the largest count pass both checks and reach the absent hook, hence -1.
  EXPECT_EQ(GetKey(std::string(128, 'Z'), 1024, out), -1);
  EXPECT_EQ(out.Text(), "old");
  (void)platform_set_keystore_hooks(ZeroedSecret, nullptr);
  EXPECT_EQ(GetKey("k", 7, out), 0);
  EXPECT_EQ(out.Text(), std::string("\0kk\0kk\0", 7));  // the length counts the zero bytes
  (void)platform_set_keystore_hooks(DeniedSecret, nullptr);
  // The hook's status 5 comes back unchanged, and the secret of the previous call stays in the
  // slot.
  EXPECT_EQ(GetKey("k", 7, out), 5);
  EXPECT_EQ(out.Text(), std::string("\0kk\0kk\0", 7));
}

TEST_F(DeviceServicesTest, OpenableUrls) {
  (void)platform_set_open_url_hook(OpenHook);
  const char* accepted[] = {"http://a.b", "https://example.org/x?y=1", "HTTPS://EXAMPLE.ORG", "mailto:a",
                            "MailTo:someone@example.org"};
  for (const char* url : accepted) {
    g_opened.clear();
    EXPECT_EQ(Open(url), 0) << url;
    // The scheme is matched without regard to case, but the hook gets the address as written,
    // capitals included.
    EXPECT_EQ(g_opened, url);
  }
  // The 0x7f literal is split because a hex escape would otherwise take in "abc" as further
  // digits. The last long entry is 7 + 2042 = 2049 bytes, one over the limit.
  const std::string refused[] = {"ftp://example.org", "file:///etc/passwd", "http://a b.org", "http://a\"b.org",
                                 "http://a'b.org", "http://a\\b.org", "http://a`b.org", "mailto:",
                                 "http://\x7f" "abc", "http://caf\xc3\xa9.org", "http:/", std::string(2049, 'h'),
                                 "http://" + std::string(2042, 'a'), "http://a\tb"};
  for (const std::string& url : refused) EXPECT_EQ(Open(url), -1) << url;
  EXPECT_EQ(Open("http://" + std::string(2041, 'a')), 0);  // 2048 bytes
  Call c;
  (void)Bi_OpenUrl(c.args, 0, c.result);
  EXPECT_EQ(c.Int(), -1);
}

TEST_F(DeviceServicesTest, ConsoleEchoNeedsATerminal) {
  int pipeFds[2];
  ASSERT_EQ(pipe(pipeFds), 0);
  // Standard input is replaced by a pipe, which is not a terminal. The duplicate keeps the real
  // one so that it can be put back before the pipe is closed.
  const int saved = dup(0);
  ASSERT_EQ(dup2(pipeFds[0], 0), 0);
  int64_t on = 1;
  Call c;
  c.Arg(0, &on);
  (void)Bi_ConsoleEcho(c.args, 1, c.result);
  EXPECT_EQ(c.Int(), -1);
  (void)dup2(saved, 0);
  close(saved);
  close(pipeFds[0]);
  close(pipeFds[1]);
  Call none;
  (void)Bi_ConsoleEcho(none.args, 0, none.result);
  EXPECT_EQ(none.Int(), -1);
}

TEST(MessageBoxes, EachPrintsTheNoticeOnOneLine) {
  Str text("Hello");
  Str caption("Title");
  uint64_t owner = 0;
  Call plain;
  plain.Arg(0, &text.slot);
  plain.Arg(1, &caption.slot);
  Call withOwner;
  withOwner.Arg(0, &owner);
  withOwner.Arg(1, &text.slot);
  withOwner.Arg(2, &caption.slot);
  withOwner.result[3] = 41;
  const std::string out = Capture(1, [&] {
    (void)Bi_MessageBox(plain.args, 2, plain.result);
    (void)Bi_MessageBox(withOwner.args, 3, withOwner.result);
    (void)Bi_MessageBoxYes(withOwner.args, 3, withOwner.result);
  });
  const std::string notice = "MessageBox is not supported: Hello Title";
  // Three calls give three copies back to back, so a notice ends without a newline and the owner
  // argument leaves no trace in it.
  EXPECT_EQ(out, notice + notice + notice);
  EXPECT_EQ(withOwner.Int(), 0) << "no box, no yes: not the value an earlier call left";
  Str none;
  Call empty;
  empty.Arg(0, &none.slot);
  empty.Arg(1, &none.slot);
  // Two slots without a buffer print as empty text, leaving the space after the colon and the one
  // between text and caption.
  EXPECT_EQ(Capture(1, [&] { (void)Bi_MessageBox(empty.args, 2, empty.result); }),
            "MessageBox is not supported:  ");
}

TEST(ScriptLocation, TheFolderIsTheTextBeforeTheLastSeparator) {
  struct Case {
    const char* path;
    int64_t length;
  };
  // The length equals the index of the last slash or backslash: in "/srv/app/main.zav" that is 8,
  // giving "/srv/app". A separator at the very start gives 0, which differs from -1 for no
  // separator.
  const Case cases[] = {{"/srv/app/main.zav", 8}, {"main.zav", -1}, {"C:\\app\\main.zav", 6},
                        {"/x", 0},                {"a/b\\c", 3},    {"", -1}};
  for (const Case& c : cases) EXPECT_EQ(zav::ScriptDirLength(c.path), c.length) << c.path;
  EXPECT_EQ(zav::ScriptDirLength(nullptr), -1);
}

TEST(ScriptLocation, ThreadIdsDifferBetweenThreadsAndHoldWithinOne) {
  auto id = [] {
    Call c;
    (void)Bi_GetCurThreadId(c.args, 0, c.result);
    return c.Int();
  };
  const int64_t mine = id();
  EXPECT_EQ(id(), mine);
  EXPECT_EQ(mine, static_cast<int64_t>(CurThreadId()));
  int64_t other = 0;
  std::thread t([&] { other = id(); });
  // The join must come before the comparison, since it makes the other thread's write to the
  // variable visible here.
  t.join();
  EXPECT_NE(other, mine);
}

}  // namespace
}  // namespace zav_test
