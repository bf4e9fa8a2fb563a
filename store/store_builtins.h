// The store's script built-ins (arguments arrive as pointers to their values).
#pragma once

#include <cstdint>

#include "platform/cpu.h"

#define ZAV_STORE_BUILTIN(name) \
  extern "C" PLATFORM_REALIGN_STACK int64_t name(uint64_t* const* args, int64_t count, uint64_t* result)

ZAV_STORE_BUILTIN(Bi_corvane_file);
ZAV_STORE_BUILTIN(Bi_corv_close);
ZAV_STORE_BUILTIN(Bi_corv_get_current);
ZAV_STORE_BUILTIN(Bi_corv_set_current);
ZAV_STORE_BUILTIN(Bi_corvane_set_enc);
ZAV_STORE_BUILTIN(Bi_corv_set_key);
ZAV_STORE_BUILTIN(Bi_corv_free_key);
ZAV_STORE_BUILTIN(Bi_corv_error_handler);
ZAV_STORE_BUILTIN(Bi_corvane_remote);
ZAV_STORE_BUILTIN(Bi_corvane_server);
ZAV_STORE_BUILTIN(Bi_corv_is_templ);
ZAV_STORE_BUILTIN(Bi_corv_get_cid_from_hbin);
ZAV_STORE_BUILTIN(Bi_corv_set_org);
ZAV_STORE_BUILTIN(Bi_corv_get_bin_size);
ZAV_STORE_BUILTIN(Bi_corv_get_bin_link);
ZAV_STORE_BUILTIN(Bi_corv_write_buf);
ZAV_STORE_BUILTIN(Bi_corv_read_buf);
ZAV_STORE_BUILTIN(Bi_corv_truncate_bin);
ZAV_STORE_BUILTIN(Bi_corv_select_by_name);
ZAV_STORE_BUILTIN(Bi_corv_select_by_cid);
ZAV_STORE_BUILTIN(Bi_corv_insert_with_id);
ZAV_STORE_BUILTIN(Bi_corv_row_no_effect);
ZAV_STORE_BUILTIN(Bi_cvn_txn_begin);
ZAV_STORE_BUILTIN(Bi_cvn_txn_begin2);
ZAV_STORE_BUILTIN(Bi_cvn_txn_commit);
ZAV_STORE_BUILTIN(Bi_cvn_txn_abort);
ZAV_STORE_BUILTIN(Bi_cvn_txn_last_seq);
ZAV_STORE_BUILTIN(Bi_cvn_txn_durable);
ZAV_STORE_BUILTIN(Bi_git_list_oids);
ZAV_STORE_BUILTIN(Bi_git_read_obj_sha);
ZAV_STORE_BUILTIN(Bi_git_read_obj_raw);
ZAV_STORE_BUILTIN(Bi_git_read_obj_raw_win);
