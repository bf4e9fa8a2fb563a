// Helpers of the V_Argon2 tests: bytes from hexadecimal text and back, and
// the object's last error as a caller reads it.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/crypto/class_call.h"
#include "tests/crypto/crypto_test_util.h"

namespace crypto_test {

inline std::string Raw(const std::string& hex) {
  const std::vector<uint8_t> b = Bytes(hex);
  return std::string(b.begin(), b.end());
}

inline std::string HexOf(const std::string& bytes) {
  return Hex(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

// The object's last error: its code and message.
struct LastError {
  int64_t code;
  std::string message;
};

inline LastError ErrorOf(ClassObject& o) {
  Var msg;
  const int64_t code = o.Call("GetLastError", {});
  EXPECT_EQ(o.Call("GetLastErrorMsg", {msg.slot}), 1);
  return {code, msg.Bytes()};
}

// A stand-in for the library's cleanse: it records the bytes it is given
// (while g_Wiped is set) and zeroes them.
inline std::vector<std::string>* g_Wiped = nullptr;
inline void RecordCleanse(uint64_t address, uint64_t length) {
  if (g_Wiped != nullptr) g_Wiped->push_back(std::string(reinterpret_cast<const char*>(address), length));
  std::memset(reinterpret_cast<void*>(address), 0, length);
}

// A V_Argon2 object for each test.
class Argon2 : public ::testing::Test {
 protected:
  ClassObject o{zav::Argon2ClassDescriptor()};
};

}  // namespace crypto_test
