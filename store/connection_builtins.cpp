// The script built-ins over store connections and script transactions.
#include <cstring>

#include "store/collection.h"
#include "store/connections.h"
#include "store/store_builtins.h"

namespace zav {
namespace {

// Turns script calls into calls on the connection and transaction functions. Each built-in reads
// its arguments through IntArg or TextArg, which put 0 or an empty text in place of a missing one,
// and passes its answer through SetResult, so a short argument list still reaches the store call.
int64_t IntArg(uint64_t* const* args, int64_t count, int64_t i) {
  if (i >= count || args[i] == nullptr) return 0;
  int64_t value;
  std::memcpy(&value, args[i], sizeof value);  // the argument may lie misaligned
  return value;
}

// A script string argument ({length, text}); "" when it has none.
StoreText TextArg(uint64_t* const* args, int64_t count, int64_t i) {
  if (i >= count || args[i] == nullptr) return StoreText{"", 0};
  const uint64_t t = args[i][1];
  // The text address sits in the second word and the length in the first. Both 0 and all ones
  // stand for "no text" and must not be followed.
  if (t == 0 || t == ~uint64_t{0}) return StoreText{"", 0};
  return StoreText{reinterpret_cast<const char*>(t), args[i][0]};
}

int64_t SetResult(uint64_t* result, int64_t value) {
  // The value goes into the fourth word of the result and is also returned. A null result skips
  // just the write.
  if (result != nullptr) result[3] = static_cast<uint64_t>(value);
  return value;
}

}  // namespace
}  // namespace zav

using zav::SetResult;

ZAV_STORE_BUILTIN(Bi_corvane_file) {
  return SetResult(result, zav::OpenWithBusyWait(zav::TextArg(args, count, 0), zav::TextArg(args, count, 1),
                                                 zav::TextArg(args, count, 2), 0));
}

ZAV_STORE_BUILTIN(Bi_corv_close) {
  // A call without an argument passes handle 0, which closes the current connection.
  zav::CorvClose(zav::IntArg(args, count, 0));
  return SetResult(result, 0);
}

ZAV_STORE_BUILTIN(Bi_corv_get_current) {
  (void)args;
  (void)count;
  return SetResult(result, zav::HandleOf(zav::curConnection));
}

ZAV_STORE_BUILTIN(Bi_corv_set_current) {
  return SetResult(result, zav::CorvSetCurrent(zav::IntArg(args, count, 0)));
}

ZAV_STORE_BUILTIN(Bi_cvn_txn_begin) {
  (void)args;
  (void)count;
  // The result holds 0 while the transaction call runs and is then overwritten with its answer.
  SetResult(result, 0);
  return SetResult(result, zav::CvnTxnBegin(0));
}

ZAV_STORE_BUILTIN(Bi_cvn_txn_begin2) {
  (void)args;
  (void)count;
  SetResult(result, 0);
  return SetResult(result, zav::CvnTxnBegin(1));
}

ZAV_STORE_BUILTIN(Bi_cvn_txn_commit) {
  (void)args;
  (void)count;
  SetResult(result, 0);
  return SetResult(result, zav::CvnTxnCommit());
}

ZAV_STORE_BUILTIN(Bi_cvn_txn_abort) {
  (void)args;
  (void)count;
  SetResult(result, 0);
  return SetResult(result, zav::CvnTxnAbort());
}
