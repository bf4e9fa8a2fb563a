// The script built-ins over the settings of the store connections.
#include "exec/executive.h"
#include "platform/thread_context.h"
#include "store/builtins/builtin_args.h"
#include "store/collections/connection_settings.h"
#include "store/store_builtins.h"

using zav::store_detail::IntArg;
using zav::store_detail::SetResult;
using zav::store_detail::TextArg;

namespace {

// The executive of the calling code: the result record's entry word, else
// the thread's current one.
zav::TScriptExec* CallerExec(const uint64_t* result) {
  if (result != nullptr) {
    const auto* tc = reinterpret_cast<const zav::ThreadContext*>(result);
    if (tc->EntryExec != 0) return reinterpret_cast<zav::TScriptExec*>(tc->EntryExec);
  }
  return GetCurExec();
}

}  // namespace

ZAV_STORE_BUILTIN(Bi_corvane_set_enc) {
  const int64_t on = zav::CorvaneSetEnc(TextArg(args, count, 0));
  return SetResult(result, on);
}

ZAV_STORE_BUILTIN(Bi_corv_set_key) { return SetResult(result, zav::CorvSetKey(TextArg(args, count, 0))); }

ZAV_STORE_BUILTIN(Bi_corv_free_key) {
  zav::CorvFreeKey(IntArg(args, count, 0));
  return SetResult(result, 0);
}

// The script reads 1 once the function is named, 0 when refused; the
// engine is told the function's module.
ZAV_STORE_BUILTIN(Bi_corv_error_handler) {
  const int64_t module = zav::CorvErrorHandler(CallerExec(result), TextArg(args, count, 0));
  SetResult(result, module >= 0 ? 1 : 0);
  return module >= 0 ? module : 0;
}

ZAV_STORE_BUILTIN(Bi_corvane_remote) {
  const zav::StoreText second = TextArg(args, count, 1);
  return SetResult(result, zav::CorvaneRemote(CallerExec(result), TextArg(args, count, 0),
                                              count >= 2 ? &second : nullptr));
}

ZAV_STORE_BUILTIN(Bi_corvane_server) {
  (void)args;
  (void)count;
  zav::CorvaneServer();
  return SetResult(result, 1);
}

ZAV_STORE_BUILTIN(Bi_corv_is_templ) { return SetResult(result, zav::CorvIsTempl(TextArg(args, count, 0))); }

ZAV_STORE_BUILTIN(Bi_corv_get_cid_from_hbin) {
  return SetResult(result, zav::CorvGetCidFromHbin(IntArg(args, count, 0)));
}

ZAV_STORE_BUILTIN(Bi_corv_set_org) { return SetResult(result, zav::CorvSetOrg(TextArg(args, count, 0))); }
