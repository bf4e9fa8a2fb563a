// The notes of the status table: what a routine leaves undone (see
// notes.h). Keep each to what is so; a note goes when its routine is done.
#include "tools/builtin_status/notes.h"

namespace {

const StatusNote kNotes[] = {
    {false, "sizeof", "evaluated by the compiler; of the machine types only `m_float` and `m_double` in the default form"},
    {false, "RemoveDir", "changes nothing and answers 5 (failed)"},
    {false, "MoveFile", "changes nothing and answers 5 (failed)"},
    {false, "CopyFile", "changes nothing and answers 5 (failed)"},
    {false, "ClearAttribute", "changes nothing and answers 5 (failed)"},
    {false, "GetWinStrError", "gives nothing"},
    {false, "DeleteDir", "changes nothing and answers 5 (failed); `DeleteDirectory` removes an empty folder"},
    {false, "MoveDir", "changes nothing and answers 5 (failed); `RenameDirectory` moves a folder"},
    {false, "CopyDir", "changes nothing and answers 5 (failed)"},
    {false, "MessageBox", "prints a notice on standard output: there is no box"},
    {false, "MessageBoxYes", "prints a notice on standard output: there is no box; answers 0"},
    {false, "MessageBoxWP", "prints a notice on standard output: there is no box"},
    {false, "MessageBoxYesWP", "prints a notice on standard output: there is no box"},
    {false, "OpenUrl", "no host registers the hook: answers \"not available\" after checking its arguments"},
    {false, "KeyStoreGetOrCreate", "no host registers the hook: answers \"not available\" after checking its arguments"},
    {false, "KeyStoreDelete", "no host registers the hook: answers \"not available\" after checking its arguments"},
    {false, "NfcScanStart", "no host registers the hook: answers \"not available\""},
    {false, "NfcScanPoll", "no host registers the hook: answers \"not available\" after checking its arguments"},
    {false, "NfcScanStop", "no host registers the hook: answers \"not available\""},
    {false, "corv_select_by_id", "has no effect"},
    {false, "corv_update_by_id", "has no effect"},
    {false, "corv_update_by_id_trans", "has no effect"},
    {false, "corv_insert_by_name", "has no effect"},
    {false, "corv_insert_by_cid", "has no effect"},
    {false, "corv_create_collection", "has no effect"},
    {true, "V_System",
     "the clipboard methods act only once a form window has been shown; the monitor, desktop, cursor and "
     "Windows-only methods answer 0 or do nothing"},
    {true, "V_Argon2",
     "ML-KEM-768 and ML-DSA-65 need OpenSSL 3.5: on Debian's 3.0 the eight ML-KEM and ML-DSA methods refuse "
     "with code 4; Argon2id, which 3.0 lacks, comes from the reference library libargon2"},
    {true, "V_PackVariant",
     "`Unpack` reads only from buffers of the engine's allocator (as `alloc_buf` gives); no stream frames of "
     "packed values"},
    {true, "V_ImgOp",
     "loads PNG, JPEG and GIF and edits; the 49 methods without a native form report once and return 0"},
    {true, "V_GM", "the 13 methods the native UI engine lacks (`GetRect`, `GetGlyph` and the others) warn once and answer 0"},
    {true, "V_GPU", "the two screenshot methods warn once and answer 0"},
    {true, "V_Form",
     "needs a display: without one `Show` answers 0 and `DoEvents` delivers the queued custom events and "
     "returns, with one line naming the `DISPLAY` it tried; no native widgets "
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
