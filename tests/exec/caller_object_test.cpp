// GetCallerObj reads the running call's frame record and its caller's: a
// frame word that cannot be a record, or an object word that is no live
// object, reads as no caller instead of being followed.
#include <algorithm>
#include <iterator>

#include <gtest/gtest.h>

#include "exec/library_builtins.h"
#include "memory/memory.h"
#include "tests/exec/exec_test_util.h"

using namespace zav;

namespace {

// The built-in's object result for a context whose frame word is frame.
uint64_t CallerOf(uint64_t frame) {
  alignas(16) static uint8_t context[kExecContextBytes];
  std::fill(std::begin(context), std::end(context), 0);
  auto* tc = reinterpret_cast<ThreadContext*>(context);
  tc->FrameLink = frame;
  tc->Result = 77;
  (void)Bi_GetCallerObj(nullptr, 0, reinterpret_cast<uint64_t*>(tc));
  return tc->Result;
}

TEST(CallerObject, WordsThatAreNoRecordOrNoObjectGiveTheNullObject) {
  (void)exec_test::NewQuietExec();
  auto* running = static_cast<uint64_t*>(PgMemoryAlloc(1));
  auto* caller = static_cast<uint64_t*>(PgMemoryAlloc(1));
  auto* notObject = static_cast<uint64_t*>(PgMemoryAlloc(1));
  ASSERT_NE(running, nullptr);
  ASSERT_NE(caller, nullptr);
  ASSERT_NE(notObject, nullptr);
  notObject[0] = 123;  // a number no object table entry has
  struct Row {
    const char* what;
    uint64_t frame;
    uint64_t callerLink;
    uint64_t callerObject;
  };
  const uint64_t page = reinterpret_cast<uint64_t>(caller);
  for (const Row& row : {
           Row{"no frame", 0, 0, 0},
           Row{"a frame word outside the data area", 0x12345678, 0, 0},
           Row{"the outermost call", reinterpret_cast<uint64_t>(running), 0, 0},
           Row{"a link outside the data area", reinterpret_cast<uint64_t>(running), 0x7000, 0},
           Row{"a misaligned link", reinterpret_cast<uint64_t>(running), page + 4, 0},
           Row{"a caller that is no method", reinterpret_cast<uint64_t>(running), page, 0},
           Row{"an object word outside the data area", reinterpret_cast<uint64_t>(running), page, 0x41414140},
           Row{"a body of no live object", reinterpret_cast<uint64_t>(running), page,
               reinterpret_cast<uint64_t>(notObject)},
       }) {
    running[3] = row.callerLink;
    caller[2] = row.callerObject;
    EXPECT_EQ(CallerOf(row.frame), 0u) << row.what;
  }
  PgMemoryFree(running);
  PgMemoryFree(caller);
  PgMemoryFree(notObject);
  SetCurExec(nullptr);
}

}  // namespace
