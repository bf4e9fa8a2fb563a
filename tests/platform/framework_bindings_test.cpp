/*
 * Checks three groups of bindings to host libraries: certificate trust, which here reports itself
 * unavailable and rejects every evaluation tried, the generic symbol binder, and the DNS resolver
 * calls. The binder tests drive one state word through failure and success. The resolver tests
 * parse a fixed answer held in memory, so they send no query.
 */
#include <arpa/nameser.h>
#include <resolv.h>

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "platform/host/library_binding.h"
#include "platform/platform.h"

namespace {

TEST(Trust, NeverAvailableNeverTrusted) {
  EXPECT_EQ(platform_trust_available(), 0);
  EXPECT_EQ(platform_trust_load(), 0);
  static const uint8_t der[] = {0x30, 0x03, 0x02, 0x01, 0x01};
  // Eleven entries back the largest count passed below, so no case points past the arrays.
  const uint8_t* certs[11];
  uint32_t lengths[11];
  for (int i = 0; i < 11; ++i) {
    certs[i] = der;
    lengths[i] = sizeof der;
  }
  struct Case {
    int32_t count;
    const char* host;
  };
  for (const Case& c : {Case{1, "example.com"}, Case{11, "example.com"}, Case{0, "example.com"},
                        Case{1, nullptr}, Case{10, "example.com"}}) {
    int64_t reason = 0;
    char message[16];
    // The non-zero fill proves that the terminator checked below was written by the call.
    std::memset(message, 'm', sizeof message);
    EXPECT_EQ(platform_trust_evaluate(certs, lengths, c.count, c.host, &reason, message,
                                      sizeof message),
              -1)
        << c.count;
    EXPECT_EQ(reason, 1) << c.count;
    EXPECT_EQ(message[0], '\0');
  }
  int64_t reason = 0;
  // With a capacity of 0 not even a terminator may be stored, so the byte must survive.
  char untouched = 'u';
  EXPECT_EQ(platform_trust_evaluate(certs, lengths, 1, "h", &reason, &untouched, 0), -1);
  EXPECT_EQ(untouched, 'u');
  EXPECT_EQ(platform_trust_call(0, 1, 0, 0, 0, 0), 0);
}

TEST(Binding, FailuresAreFinalAndSuccessIsKept) {
  const char* names[] = {"cos", "sin"};
  void* table[2] = {};
  // The state word holds 0 before an attempt, 1 once bound and 2 after a failure. Only 0 leads to
  // an attempt, which is why the test resets it by hand between scenarios.
  volatile int64_t state = 0;
  EXPECT_EQ(zav::platform_detail::BindLibrary(&state, "libzav_missing.so.9", names, 2, table), 0);
  EXPECT_EQ(state, 2);
  // Not tried again, even with a library that exists.
  EXPECT_EQ(zav::platform_detail::BindLibrary(&state, "libm.so.6", names, 2, table), 0);
  EXPECT_EQ(table[0], nullptr);

  // One absent name fails the whole binding, even though cos can be found.
  const char* missing[] = {"cos", "no_such_function_zav"};
  state = 0;
  EXPECT_EQ(zav::platform_detail::BindLibrary(&state, "libm.so.6", missing, 2, table), 0);
  EXPECT_EQ(state, 2);

  state = 0;
  void* fresh[2] = {};
  EXPECT_EQ(zav::platform_detail::BindLibrary(&state, "libm.so.6", names, 2, fresh), 1);
  EXPECT_EQ(state, 1);
  ASSERT_NE(fresh[0], nullptr);
  // Slots follow the order of the names: slot 1 is sin, which gives 0 at 0.0, where cos would give
  // 1.
  EXPECT_EQ(reinterpret_cast<double (*)(double)>(fresh[1])(0.0), 0.0);
  // Clearing a slot by hand would expose a second binding, since that would fill it again.
  fresh[0] = nullptr;
  EXPECT_EQ(zav::platform_detail::BindLibrary(&state, "libm.so.6", names, 2, fresh), 1);
  EXPECT_EQ(fresh[0], nullptr);  // a bound table is not bound again
}

// A DNS answer with one mail-exchanger record:
// example.com. MX 10 mail.example.com.
const uint8_t kMxAnswer[] = {
    0x12, 0x34, 0x81, 0x80, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00,  // header
    7,    'e',  'x',  'a',  'm',  'p',  'l',  'e',  3,    'c',  'o',  'm',  0,
    0x00, 0x0F, 0x00, 0x01,                                                  // MX IN
    0xC0, 0x0C, 0x00, 0x0F, 0x00, 0x01, 0x00, 0x00, 0x0E, 0x10, 0x00, 0x09,  // ttl 3600
    0x00, 0x0A, 4,    'm',  'a',  'i',  'l',  0xC0, 0x0C,                    // 10 mail.
};

TEST(Resolver, ParsesAndPrintsAnAnswer) {
  ASSERT_EQ(platform_resolv_load(), 1);
  ns_msg handle;
  ASSERT_EQ(platform_ns_initparse(kMxAnswer, sizeof kMxAnswer, &handle), 0);
  ns_rr record;
  ASSERT_EQ(platform_ns_parserr(&handle, ns_s_an, 0, &record), 0);
  char text[256];
  // Printing needs the handle as well as the record, because the exchanger name is compressed: the
  // bytes C0 0C point back to offset 12, where example.com starts, and complete "mail" to
  // mail.example.com.
  int64_t n = platform_ns_sprintrr(&handle, &record, nullptr, nullptr, text, sizeof text);
  ASSERT_GT(n, 0);
  std::string s(text);
  EXPECT_NE(s.find("example.com."), std::string::npos) << s;
  EXPECT_NE(s.find("MX"), std::string::npos) << s;
  EXPECT_NE(s.find("10 mail.example.com."), std::string::npos) << s;
  // Past the last record.
  EXPECT_EQ(platform_ns_parserr(&handle, ns_s_an, 1, &record), -1);
}

TEST(Resolver, ResultsAreCutToSignedThirtyTwoBits) {
  // ns_initparse gives the int -1 for a message shorter than its header,
  // which arrives as 0xFFFFFFFF in the 64-bit result register.
  ASSERT_EQ(platform_resolv_load(), 1);
  ns_msg handle;
  // Three bytes cannot hold the 12-byte DNS header.
  EXPECT_EQ(platform_ns_initparse(kMxAnswer, 3, &handle), -1);
  EXPECT_EQ(platform_resolv_call(7, 0, 0, 0, 0, 0, 0, 0), -1);
  EXPECT_EQ(platform_resolv_call(-1, 0, 0, 0, 0, 0, 0, 0), -1);
}

TEST(Resolver, StateInitialisesAndCloses) {
  struct __res_state state;
  std::memset(&state, 0, sizeof state);
  EXPECT_EQ(platform_res_ninit(&state), 0);
  // The state was zeroed first, so this bit can only come from the initialisation.
  EXPECT_NE(state.options & RES_INIT, 0u);
  platform_res_nclose(&state);
}

}  // namespace
