// V_Socket's signature and digest helpers against keys and a signature the
// openssl command made: the verifier's answers for good, altered and
// malformed inputs, and the signer's refusals. (The texts they store into
// a variant need an executive; the scripts' cases show them.)
#include <fstream>
#include <sstream>
#include <string>

#include "net/detail/socket_internal.h"
#include "platform/thread_context.h"
#include "tests/net/tls_fixture.h"

namespace zav_test {
namespace {

using namespace zav::net;

// Calls the signing and verifying methods directly through hand-built argument blocks and checks
// the number each leaves in the thread context. Str presents a text as a two-word variant, Call
// places the argument pointers in a block and runs the method, and Verify builds the three
// arguments of the verifier. The key files and the signature come from TlsFiles, so a test may use
// signature_ only after SetUp has read it.
struct Str {
  explicit Str(std::string t) : text(std::move(t)) {
    // The length goes first, the data address second. The address is that of this object's own
    // buffer, so a Str must not be copied or moved once built: a short string keeps its characters
    // inside the object.
    var[0] = text.size();
    var[1] = reinterpret_cast<uint64_t>(text.data());
  }
  std::string text;
  uint64_t var[2];
};

class SignatureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_TLS_FILES();
    std::ifstream in(TlsFiles::Get().Path("abc.sig"));
    std::stringstream text;
    text << in.rdbuf();
    signature_ = text.str();
    ASSERT_FALSE(signature_.empty());
  }
  int64_t Call(VSocketMethod method, std::initializer_list<void*> args) {
    uint64_t block[12] = {};
    // Word 2 carries the object and the arguments start at word 4, so the twelve words have room
    // for at most eight arguments.
    block[2] = reinterpret_cast<uint64_t>(object_);
    int i = 4;
    for (void* a : args) block[i++] = reinterpret_cast<uint64_t>(a);
    // No test expects this value, so a method that stores no result fails its check instead of
    // passing on a leftover.
    tc_.Result = 12345;
    method(block, 0, &tc_);
    return static_cast<int64_t>(tc_.Result);
  }
  int64_t Verify(const std::string& text, const std::string& key, const std::string& signature) {
    Str t(text), k(TlsFiles::Get().Path(key)), s(signature);
    return Call(V_Socket_RsaSha256VerifyB64, {t.var, k.var, s.var});
  }
  // The signature in the URL-safe alphabet without padding.
  std::string UrlSafe() const {
    std::string s = signature_;
    for (char& c : s) c = c == '+' ? '-' : c == '/' ? '_' : c;
    while (!s.empty() && s.back() == '=') s.pop_back();
    return s;
  }

  uint64_t object_[4] = {};
  zav::ThreadContext tc_{};
  std::string signature_;
};

TEST_F(SignatureTest, TheVerifierAnswersByTheSignature) {
  struct Case {
    const char* what;
    std::string text, key, signature;
    // 1 for a signature that matches, 0 for a readable one that does not, -1 when the check could
    // not be made.
    int64_t result;
  };
  std::string broken = signature_;
  broken.insert(40, "\r\n\t ");
  // 1500 letters of the Base64 alphabet stand for 1125 bytes, so the size is over 1024 before and
  // after decoding, and no bad character can be the cause of the -1.
  std::string longer(1500, 'A');
  const Case cases[] = {
      {"standard alphabet", "abc", "rsa_pub.pem", signature_, 1},
      {"URL-safe, no padding", "abc", "rsa_pub.pem", UrlSafe(), 1},
      {"broken over lines", "abc", "rsa_pub.pem", broken, 1},
      {"another text", "abd", "rsa_pub.pem", signature_, 0},
      {"another key", "abc", "rsa2_pub.pem", signature_, 0},
      {"a dot in the signature", "abc", "rsa_pub.pem", "ab.cd", -1},
      {"over 1024 bytes", "abc", "rsa_pub.pem", longer, -1},
      {"no such key file", "abc", "missing.pem", signature_, -1},
      {"a certificate chain where a public key belongs", "abc", "server_chain.pem", signature_, -1},
      {"an empty signature", "abc", "rsa_pub.pem", "", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Verify(c.text, c.key, c.signature), c.result);
  }
}

TEST_F(SignatureTest, MissingArgumentsCannotBeChecked) {
  Str text("abc"), key(TlsFiles::Get().Path("rsa_pub.pem")), sig(signature_);
  uint64_t unset[2] = {0, ~uint64_t{0}};
  EXPECT_EQ(Call(V_Socket_RsaSha256VerifyB64, {text.var, unset, sig.var}), -1);
  EXPECT_EQ(Call(V_Socket_RsaSha256VerifyB64, {text.var, key.var, unset}), -1);
  EXPECT_EQ(Call(V_Socket_RsaSha256VerifyB64, {nullptr, key.var, sig.var}), -1);
}

TEST_F(SignatureTest, TheSignerRefusesWhatIsNoPrivateKey) {
  uint64_t variant[2] = {6, 77};  // left as it was on every refusal
  Str text("abc"), missing(TlsFiles::Get().Path("missing.key")), pub(TlsFiles::Get().Path("rsa_pub.pem"));
  uint64_t unset[2] = {0, 0};
  EXPECT_EQ(Call(V_Socket_RsaSha256SignB64, {text.var, missing.var, variant}), 0);
  EXPECT_EQ(Call(V_Socket_RsaSha256SignB64, {text.var, pub.var, variant}), 0);
  EXPECT_EQ(Call(V_Socket_RsaSha256SignB64, {text.var, unset, variant}), 0);
  // Checked once after all three calls, since a refusal that stored a text would have replaced
  // these words.
  EXPECT_EQ(variant[0], 6u);
  EXPECT_EQ(variant[1], 77u);
}

}  // namespace
}  // namespace zav_test
