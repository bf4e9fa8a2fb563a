// The TLS block of the binding: the real libssl's results as the network
// code reads them, and the header-macro wrappers' fixed values, checked on
// stand-in control functions.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "crypto/crypto.h"
#include "tests/crypto/fake_library.h"

namespace {

using crypto_test::Loader;

using SslTls = crypto_test::FakeLoaderTest;

TEST_F(SslTls, ContextsAndConnectionsOfTheRealLibrary) {
  EXPECT_EQ(Ssl_SSL_library_init(), 1);
  EXPECT_EQ(Ssl_SSL_load_error_strings(), 1);
  void* method = Ssl_SSLv23_client_method();
  ASSERT_NE(method, nullptr);
  void* ctx = Ssl_SSL_CTX_new(method);
  ASSERT_NE(ctx, nullptr);

  // The 64-bit option mask comes back whole, bit 31 set and positive.
  const uint64_t options = Ssl_SSL_CTX_set_options(ctx, 0x80000850);
  EXPECT_EQ(options & 0x80000850, 0x80000850u);
  EXPECT_EQ(Ssl_SSL_CTX_clear_options(ctx, 0x06000000) & 0x06000000, 0u);

  // The version macros go through SSL_CTX_ctrl, never their own names.
  EXPECT_EQ(Ssl_SSL_CTX_set_min_proto_version(ctx, 0x0303), 1);
  EXPECT_EQ(Loader().looked.back(), "SSL_CTX_ctrl");
  for (const std::string& name : Loader().looked)
    EXPECT_EQ(name.find("proto_version"), std::string::npos) << name;

  // A group list the library does not know gives its 0 unchanged; the
  // fallback list is taken.
  const int64_t withHybrid =
      Ssl_SSL_CTX_set1_groups_list(ctx, "X25519MLKEM768:X25519:secp256r1:secp384r1");
  if (withHybrid != 1) {
    EXPECT_EQ(withHybrid, 0);
    Ssl_ERR_clear_error();
  }
  EXPECT_EQ(Ssl_SSL_CTX_set1_groups_list(ctx, "X25519:secp256r1:secp384r1"), 1);
  EXPECT_EQ(Ssl_SSL_CTX_set_cipher_list(ctx, "ALL:!CHACHA20"), 1);
  EXPECT_EQ(Ssl_SSL_CTX_set_mode(ctx, 4) & 4, 4);

  // A failed file load leaves a system error, whose code has bit 31 set,
  // in the queue: it reads as a positive number.
  EXPECT_EQ(Ssl_SSL_CTX_load_verify_locations(ctx, "/nonexistent/zav/ca.pem", nullptr), 0);
  const uint64_t error = Ssl_ERR_peek_error();
  EXPECT_NE(error, 0u);
  if ((error & 0x80000000u) != 0) {
    EXPECT_GT(error, 0x7FFFFFFFu);
  }
  Ssl_ERR_clear_error();
  EXPECT_EQ(Ssl_ERR_peek_error(), 0u);

  // A connection with no socket and no role fails its read with -1, and
  // the error code is asked with that -1.
  void* ssl = Ssl_SSL_new(ctx);
  ASSERT_NE(ssl, nullptr);
  uint8_t buffer[16];
  const int64_t read = Ssl_SSL_read(ssl, buffer, sizeof buffer);
  EXPECT_EQ(read, -1);
  EXPECT_EQ(Ssl_SSL_get_error(ssl, read), 1);  // SSL_ERROR_SSL
  EXPECT_EQ(Ssl_SSL_pending(ssl), 0);
  EXPECT_EQ(Ssl_SSL_get_verify_result(ssl), 0);  // nothing refused yet
  Ssl_ERR_clear_error();
  Ssl_SSL_free(ssl);
  Ssl_SSL_CTX_free(ctx);
}

// What the control functions and the initialiser received.
struct ControlCall {
  std::string function;
  uint64_t a, b, c, d;
  bool operator==(const ControlCall&) const = default;
};
std::vector<ControlCall> g_calls;

extern "C" int64_t FakeSslCtrl(uint64_t a, uint64_t b, uint64_t c, uint64_t d) {
  g_calls.push_back({"SSL_ctrl", a, b, c, d});
  return 0x100000001;  // a long: comes back whole
}
extern "C" int64_t FakeCtxCtrl(uint64_t a, uint64_t b, uint64_t c, uint64_t d) {
  g_calls.push_back({"SSL_CTX_ctrl", a, b, c, d});
  return 0x100000001;
}
extern "C" int64_t FakeCallbackCtrl(uint64_t a, uint64_t b, uint64_t c) {
  g_calls.push_back({"SSL_CTX_callback_ctrl", a, b, c, 0});
  return 0x100000001;
}
extern "C" uint64_t FakeInitSsl(uint64_t options, uint64_t settings) {
  g_calls.push_back({"OPENSSL_init_ssl", options, settings, 0, 0});
  return 0xFFFFFFFF00000001;  // an int: only the low 32 bits count
}

TEST_F(SslTls, MacroEquivalentsPassTheirFixedValues) {
  Loader().names["SSL_ctrl"] = reinterpret_cast<const void*>(FakeSslCtrl);
  Loader().names["SSL_CTX_ctrl"] = reinterpret_cast<const void*>(FakeCtxCtrl);
  Loader().names["SSL_CTX_callback_ctrl"] = reinterpret_cast<const void*>(FakeCallbackCtrl);
  Loader().names["OPENSSL_init_ssl"] = reinterpret_cast<const void*>(FakeInitSsl);
  const uint64_t conn = 0x5000, ctx = 0x6000, text = 0x7000;
  const void* callback = reinterpret_cast<const void*>(uint64_t{0x8000});

  struct Row {
    const char* macro;
    int64_t result;
    ControlCall call;
  };
  g_calls.clear();
  const Row rows[] = {
      {"SSL_set_tlsext_host_name",
       Ssl_SSL_set_tlsext_host_name(conn, text),
       {"SSL_ctrl", conn, 55, 0, text}},
      {"SSL_CTX_set_min_proto_version",
       Ssl_SSL_CTX_set_min_proto_version(ctx, 0x0303),
       {"SSL_CTX_ctrl", ctx, 123, 0x0303, 0}},
      {"SSL_CTX_set_max_proto_version",
       Ssl_SSL_CTX_set_max_proto_version(ctx, 0x0304),
       {"SSL_CTX_ctrl", ctx, 124, 0x0304, 0}},
      {"SSL_CTX_set_mode", Ssl_SSL_CTX_set_mode(ctx, 4), {"SSL_CTX_ctrl", ctx, 33, 4, 0}},
      {"SSL_CTX_set_session_cache_mode",
       Ssl_SSL_CTX_set_session_cache_mode(ctx, 0),
       {"SSL_CTX_ctrl", ctx, 44, 0, 0}},
      {"SSL_CTX_set1_groups_list",
       Ssl_SSL_CTX_set1_groups_list(ctx, text),
       {"SSL_CTX_ctrl", ctx, 92, 0, text}},
      {"SSL_CTX_set_tlsext_servername_arg",
       Ssl_SSL_CTX_set_tlsext_servername_arg(ctx, text),
       {"SSL_CTX_ctrl", ctx, 54, 0, text}},
      {"SSL_CTX_set_tlsext_servername_callback",
       Ssl_SSL_CTX_set_tlsext_servername_callback(ctx, callback),
       {"SSL_CTX_callback_ctrl", ctx, 53, 0x8000, 0}},
      {"SSL_library_init", Ssl_SSL_library_init(), {"OPENSSL_init_ssl", 0, 0, 0, 0}},
      {"SSL_load_error_strings",
       Ssl_SSL_load_error_strings(),
       {"OPENSSL_init_ssl", 0x00200002, 0, 0, 0}},
  };
  ASSERT_EQ(g_calls.size(), std::size(rows));
  for (size_t i = 0; i < std::size(rows); ++i) {
    EXPECT_EQ(g_calls[i], rows[i].call) << rows[i].macro;
    const int64_t expected = rows[i].call.function == "OPENSSL_init_ssl" ? 1 : 0x100000001;
    EXPECT_EQ(rows[i].result, expected) << rows[i].macro;
  }
  // No macro asked the library for a name of its own (the load's own first
  // call, which sets the library up, is not a macro's).
  for (const std::string& name : Loader().looked)
    EXPECT_TRUE(Loader().names.count(name) != 0 || name == "OPENSSL_init_crypto") << name;
}

}  // namespace
