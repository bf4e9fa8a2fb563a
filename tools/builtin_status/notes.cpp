// The notes of the status table: what a routine leaves undone (see
// notes.h). Keep each to what is so; a note goes when its routine is done.
#include "tools/builtin_status/notes.h"

namespace {

const StatusNote kNotes[] = {
    {false, "sizeof", "evaluated by the compiler; of the machine types only `m_float` and `m_double` in the default form"},
    {false, "header", "its name is a keyword, so a script cannot call it"},
    {false, "CreateDir", "changes nothing"},
    {false, "RemoveDir", "changes nothing"},
    {false, "MoveFile", "changes nothing"},
    {false, "CopyFile", "changes nothing"},
    {false, "ClearAttribute", "changes nothing"},
    {false, "GetWinStrError", "gives nothing"},
    {false, "DeleteDir", "walks its tree and changes nothing"},
    {false, "MoveDir", "walks its tree and changes nothing"},
    {false, "CopyDir", "walks its tree and changes nothing"},
    {false, "MessageBox", "prints a notice on standard output: there is no box"},
    {false, "MessageBoxYes", "prints a notice on standard output: there is no box"},
    {false, "MessageBoxWP", "prints a notice on standard output: there is no box"},
    {false, "MessageBoxYesWP", "prints a notice on standard output: there is no box"},
    {false, "OpenUrl", "no host registers the hook: answers \"not available\" after checking its arguments"},
    {false, "KeyStoreGetOrCreate", "no host registers the hook: answers \"not available\" after checking its arguments"},
    {false, "KeyStoreDelete", "no host registers the hook: answers \"not available\" after checking its arguments"},
    {false, "NfcScanStart", "no host registers the hook: answers \"not available\""},
    {false, "NfcScanPoll", "no host registers the hook: answers \"not available\" after checking its arguments"},
    {false, "NfcScanStop", "no host registers the hook: answers \"not available\""},
    {false, "CorvSendFile", "nothing gives a thread a send connection: answers 0"},
    {false, "CorvCloseSentFile", "nothing gives a thread a send connection: answers 0"},
    {false, "corv_select_by_id", "has no effect"},
    {false, "corv_update_by_id", "has no effect"},
    {false, "corv_update_by_id_trans", "has no effect"},
    {false, "corv_insert_by_name", "has no effect"},
    {false, "corv_insert_by_cid", "has no effect"},
    {false, "corv_create_collection", "has no effect"},
    {false, "corv_get_cid_from_hbin", "no binary data opens: answers 0"},
    {false, "cvn_txn_last_seq", "no statement of a script transaction writes: answers 0 after one"},
    {true, "V_System",
     "the clipboard methods act only once a form window has been shown; the monitor, desktop, cursor and "
     "Windows-only methods answer 0 or do nothing"},
    {true, "V_File", "`CreatePath` changes nothing"},
    {true, "V_Argon2",
     "Argon2id needs OpenSSL 3.2 and ML-KEM-768 and ML-DSA-65 need 3.5: on Debian's 3.0 `DeriveKEK` reports "
     "the library's refusal and the eight ML-KEM and ML-DSA methods refuse with code 4"},
    {true, "V_PackVariant",
     "`Unpack` reads only from buffers of the engine's allocator (as `alloc_buf` gives); no stream frames of "
     "packed values"},
    {true, "V_ImgOp",
     "loads PNG, JPEG and GIF and edits; the 49 methods without a native form report once and return 0"},
    {true, "V_GM", "the 13 methods the native UI engine lacks (`GetRect`, `GetGlyph` and the others) warn once and answer 0"},
    {true, "V_GPU", "the two screenshot methods warn once and answer 0"},
    {true, "V_Form",
     "needs a display: without one `Show` answers 0 (custom events are still delivered); no native widgets "
     "(`H_Add` adds no node); frames are drawn on the CPU; the 13 methods the native UI engine lacks warn "
     "once and answer 0"},
    {true, "V_Network",
     "each run writes \"V_Network version 1 loaded\" on standard error once; TLS clients verify only against "
     "CA files, CA folders and the system's bundles; no post-quantum hybrid key exchange on OpenSSL 3.0"},
    {true, "V_ZAVV", "vector drawings rendered into a script's pixel buffer"},
    {false, nullptr, nullptr},
};

}  // namespace

const StatusNote* StatusNotes() { return kNotes; }
