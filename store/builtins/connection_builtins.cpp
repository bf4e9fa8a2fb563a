// The script built-ins over store connections and script transactions.
#include "store/builtins/builtin_args.h"
#include "store/collections/collection.h"
#include "store/collections/connections.h"
#include "store/store_builtins.h"

namespace zav {
using store_detail::IntArg;
using store_detail::SetResult;
using store_detail::TextArg;
}  // namespace zav

using zav::SetResult;

// Passes script arguments to the connection and transaction routines and stores their answers
// through SetResult. The open script transaction and the last commit number are kept per thread,
// so a script begins, commits, reads the number and asks for its durability on one thread.
ZAV_STORE_BUILTIN(Bi_corvane_file) {
  return SetResult(result, zav::OpenWithBusyWait(zav::TextArg(args, count, 0), zav::TextArg(args, count, 1),
                                                 zav::TextArg(args, count, 2), 0));
}

ZAV_STORE_BUILTIN(Bi_corv_close) {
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
  SetResult(result, 0);
  return SetResult(result, zav::CvnTxnBegin(0));
}

ZAV_STORE_BUILTIN(Bi_cvn_txn_begin2) {
  (void)args;
  (void)count;
  SetResult(result, 0);
  // The 1 sets scriptTxnExplicit, under which a statement's preparation clears autoCommit instead
  // of leaving it as it was.
  return SetResult(result, zav::CvnTxnBegin(1));
}

ZAV_STORE_BUILTIN(Bi_cvn_txn_commit) {
  (void)args;
  (void)count;
  SetResult(result, 0);
  // Answers 1 when committed, 2 when still queued after the wait, else 0.
  return SetResult(result, zav::CvnTxnCommit());
}

ZAV_STORE_BUILTIN(Bi_cvn_txn_abort) {
  (void)args;
  (void)count;
  SetResult(result, 0);
  return SetResult(result, zav::CvnTxnAbort());
}

ZAV_STORE_BUILTIN(Bi_cvn_txn_last_seq) {
  (void)args;
  (void)count;
  // Zero after a commit that queued nothing; an abort leaves the number alone.
  return SetResult(result, static_cast<int64_t>(zav::lastCommitNumber));
}

ZAV_STORE_BUILTIN(Bi_cvn_txn_durable) {
  SetResult(result, 1);
  return SetResult(result, zav::CvnTxnDurable(static_cast<uint64_t>(zav::IntArg(args, count, 0))));
}
