// The registration tables of the built-in functions, in joining order:
// every built-in that scripts can call, its split signature (return type,
// name, parameter types) and its entry. A built-in takes its id from its
// place: 47 for the first cell of the first table, then one more for each
// cell across the tables in this order, so the order and the sizes here
// fix every id that compiled code and cached images carry. Do not reorder,
// insert or remove cells; a built-in whose routine is not built yet keeps
// its place with entry 0 (the numbering gives it an entry that halts the
// run and names it).
#include "driver/cells/builtin_cells.h"
#include "driver/compile/runtime_compile.h"

#include "builtins/builtins.h"
#include "net/net.h"
#include "store/store_builtins.h"
#include "driver/driver.h"
#include "ui/ui.h"

namespace zav {
namespace {


// The compile-time built-in: the compiler evaluates sizeof itself.
const char* const kF47[] = {"int", "sizeof", nullptr};

// The system built-ins (engine services and the general library).
const char* const kF48[] = {"int", "DisablePrint", "int ptr", nullptr};
const char* const kF49[] = {"int", "disable_dynamic", "int ptr", nullptr};
const char* const kF50[] = {"int", "ShmReadFlags", "string ptr", "int ptr", nullptr};
const char* const kF51[] = {"int", "ShmProbe", "string ptr", "int ptr", nullptr};
const char* const kF52[] = {"int", "_GetNewPrintPartition", "string ptr", nullptr};
const char* const kF53[] = {"int", "SetPrintPartition", "int ptr", nullptr};
const char* const kF54[] = {"int", "UnixTimeStamp", nullptr};
const char* const kF55[] = {"int", "LocTimeToUTC", "int ptr", nullptr};
const char* const kF56[] = {"int", "UnixTimeStampByCustomDate", "const int ptr", "const int ptr", "const int ptr", "const int ptr", "const int ptr", "const int ptr", nullptr};
const char* const kF57[] = {"int", "UnixTimeToFullDate", "const int ptr", "const int ptr", "int ptr", "int ptr", "int ptr", "int ptr", "int ptr", "int ptr", nullptr};
const char* const kF58[] = {"int", "dup", "const int ptr", nullptr};
const char* const kF59[] = {"int", "dup2", "const int ptr", "const int ptr", nullptr};
const char* const kF60[] = {"int", "fopen", "const string ptr", "const string ptr", nullptr};
const char* const kF61[] = {"int", "s_fopen", "const string ptr", "const string ptr", nullptr};
const char* const kF62[] = {"void", "s_fclose", "const int ptr", nullptr};
const char* const kF63[] = {"int", "printf", "const int ptr", "const string ptr", "const ... ptr", nullptr};
const char* const kF64[] = {"int", "fprint", "const int ptr", "const string ptr", "const ... ptr", nullptr};
const char* const kF65[] = {"int", "fprintn", "const int ptr", "const string ptr", "const ... ptr", nullptr};
const char* const kF66[] = {"void", "fclose", "const int ptr", nullptr};
const char* const kF67[] = {"int", "rand", "const int ptr", "const int ptr", nullptr};
const char* const kF68[] = {"int", "dwrand", nullptr};
const char* const kF69[] = {"int", "disk_free_space", "const string ptr", nullptr};
const char* const kF70[] = {"int", "feof", "const int ptr", nullptr};
const char* const kF71[] = {"string", "fgets", "const int ptr", nullptr};
const char* const kF72[] = {"string", "fgets_max", "const int ptr", "const int ptr", nullptr};
const char* const kF73[] = {"string", "fread", "const int ptr", "const int ptr", nullptr};
const char* const kF74[] = {"string", "fwrite", "const int ptr", "const string ptr", nullptr};
const char* const kF75[] = {"int", "fread_buf", "const int ptr", "const int ptr", "const int ptr", nullptr};
const char* const kF76[] = {"m_ptr", "fread_file", "const int ptr", "const int ptr", nullptr};
const char* const kF77[] = {"int", "fwrite_buf", "const int ptr", "const m_ptr ptr", "const int ptr", nullptr};
const char* const kF78[] = {"int", "fset_pos", "const int ptr", "const int ptr", nullptr};
const char* const kF79[] = {"int", "ftruncate", "const int ptr", "const int ptr", nullptr};
const char* const kF80[] = {"int", "ftell", "const int ptr", nullptr};
const char* const kF81[] = {"int", "fflush", "const int ptr", nullptr};
const char* const kF82[] = {"int", "filesize", "const string ptr", nullptr};
const char* const kF83[] = {"string", "GetDirFiles", "const string ptr", "const string ptr", nullptr};
const char* const kF84[] = {"int", "Factory", "const string ptr", "object ptr", nullptr};
const char* const kF85[] = {"int", "symlink", "const string ptr", "const string ptr", nullptr};
const char* const kF86[] = {"int", "fremove", "const string ptr", nullptr};
const char* const kF87[] = {"int", "fset_async", "const int ptr", nullptr};
const char* const kF88[] = {"int", "SetFilePriv", "const string ptr", "const string ptr", "const string ptr", "const string ptr", nullptr};
const char* const kF89[] = {"m_ptr", "alloc_buf", "const int ptr", nullptr};
const char* const kF90[] = {"int", "free_buf", "const int ptr", nullptr};
const char* const kF91[] = {"int", "freeze", "variant ptr", nullptr};
const char* const kF92[] = {"int", "unfreeze", "variant ptr", nullptr};
const char* const kF93[] = {"int", "freeze_deep", "variant ptr", nullptr};
const char* const kF94[] = {"int", "unfreeze_deep", "variant ptr", nullptr};
const char* const kF95[] = {"int", "is_frozen", "variant ptr", nullptr};
const char* const kF96[] = {"int", "array_own", "variant ptr", nullptr};
const char* const kF97[] = {"int", "array_unown", "variant ptr", nullptr};
const char* const kF98[] = {"int", "is_array_owned", "variant ptr", nullptr};
const char* const kF99[] = {"int", "own", "object ptr", nullptr};
const char* const kF100[] = {"int", "disown", "object ptr", nullptr};
const char* const kF101[] = {"int", "is_owned", "object ptr", nullptr};
const char* const kF102[] = {"int", "cvn_txn_begin", nullptr};
const char* const kF103[] = {"int", "cvn_txn_commit", nullptr};
const char* const kF104[] = {"int", "cvn_txn_abort", nullptr};
const char* const kF105[] = {"int", "header", "const string ptr", nullptr};
const char* const kF106[] = {"int", "set_terminal_mode", "int ptr", nullptr};
const char* const kF107[] = {"int", "corv_get_bin_size", "const int ptr", "const int ptr", nullptr};
const char* const kF108[] = {"int", "corv_read_buf", "const int ptr", "const int ptr", "const int ptr", "const int ptr", nullptr};
const char* const kF109[] = {"int", "corv_write_buf", "const int ptr", "const int ptr", "const int ptr", "const int ptr", nullptr};
const char* const kF110[] = {"int", "corv_get_bin_link", "const int ptr", nullptr};
const char* const kF111[] = {"int", "corv_truncate_bin", "const int ptr", "const int ptr", nullptr};
const char* const kF112[] = {"int", "corv_set_org", "const string ptr", nullptr};
const char* const kF113[] = {"int", "corv_create_collection", "const string ptr", nullptr};
const char* const kF114[] = {"int", "corv_select_by_name", "const string ptr", "variant ptr", "variant ptr", "variant ptr", "variant ptr", nullptr};
const char* const kF115[] = {"int", "corv_select_by_id", "const int ptr", "const int ptr", "variant ptr", "variant ptr", "variant ptr", "variant ptr", nullptr};
const char* const kF116[] = {"int", "corv_select_by_cid", "const int ptr", "variant ptr", "variant ptr", "variant ptr", "variant ptr", nullptr};
const char* const kF117[] = {"int", "git_read_obj_raw", "const int ptr", "const int ptr", "m_ptr", "const int ptr", nullptr};
const char* const kF118[] = {"int", "git_read_obj_sha", "const int ptr", "const int ptr", "m_ptr", "const int ptr", nullptr};
const char* const kF119[] = {"int", "git_read_obj_raw_win", "const int ptr", "const int ptr", "m_ptr", "const int ptr", "const int ptr", nullptr};
const char* const kF120[] = {"int", "git_list_oids", "const int ptr", "m_ptr", "const int ptr", nullptr};
const char* const kF121[] = {"int", "corv_update_by_id", "const int ptr", "const int ptr", "variant ptr", "variant ptr", nullptr};
const char* const kF122[] = {"int", "corv_update_by_id_trans", "const int ptr", "const int ptr", "variant ptr", "variant ptr", nullptr};
const char* const kF123[] = {"int", "corv_insert_with_id", "const variant ptr", "const int ptr", "variant ptr", "variant ptr", nullptr};
const char* const kF124[] = {"int", "corv_insert_by_cid", "const int ptr", "variant ptr", "variant ptr", "variant ptr", "variant ptr", nullptr};
const char* const kF125[] = {"int", "corv_insert_by_name", "const string ptr", "variant ptr", "variant ptr", "variant ptr", "variant ptr", nullptr};
const char* const kF126[] = {"int", "GetMmOff", "variant ptr", "string ptr", nullptr};
const char* const kF127[] = {"int", "GetStrLenMmByOff", "variant ptr", "int ptr", nullptr};
const char* const kF128[] = {"string", "GetStrMmByOff", "variant ptr", "int ptr", nullptr};
const char* const kF129[] = {"int", "SetStrMmByOff", "variant ptr", "int ptr", "string ptr", nullptr};
const char* const kF130[] = {"int", "GetIntMmByOff", "variant ptr", "int ptr", nullptr};
const char* const kF131[] = {"int", "SetIntMmByOff", "variant ptr", "int ptr", "int ptr", nullptr};
const char* const kF132[] = {"float", "GetFloatMmByOff", "variant ptr", "int ptr", nullptr};
const char* const kF133[] = {"int", "SetFloatMmByOff", "variant ptr", "int ptr", "float ptr", nullptr};
const char* const kF134[] = {"variant", "GetVariantMmByOff", "variant ptr", "int ptr", nullptr};
const char* const kF135[] = {"int", "SetVariantMmByOff", "variant ptr", "int ptr", "variant ptr", nullptr};
const char* const kF136[] = {"int", "SetVariantToObjMmByOff", "variant ptr", "int ptr", "variant ptr", nullptr};
const char* const kF137[] = {"variant", "GetVariantFromObjMmByOff", "variant ptr", "int ptr", nullptr};
const char* const kF138[] = {"int", "count", "const variant ptr", nullptr};
const char* const kF139[] = {"int", "GetPid", nullptr};
const char* const kF140[] = {"string", "GetEnv", "const string ptr", nullptr};
const char* const kF141[] = {"int", "SetEnv", "const string ptr", "const string ptr", nullptr};
const char* const kF142[] = {"int", "GetPPid", nullptr};
const char* const kF143[] = {"int", "UnixTimeStampMs", nullptr};
const char* const kF144[] = {"int", "MonoTimeMs", nullptr};
const char* const kF145[] = {"int", "PidAlive", "const int ptr", nullptr};
const char* const kF146[] = {"int", "TcpProbe", "const string ptr", "const int ptr", nullptr};
const char* const kF147[] = {"int", "ShmReadTick", "const string ptr", "const int ptr", nullptr};
const char* const kF148[] = {"int", "ShmReadSignal", "const string ptr", "const int ptr", nullptr};
const char* const kF149[] = {"string", "ShmReadFunc", "const string ptr", "const int ptr", nullptr};
const char* const kF150[] = {"int", "Touch", "const string ptr", nullptr};
const char* const kF151[] = {"int", "RenameAtomic", "const string ptr", "const string ptr", nullptr};
const char* const kF152[] = {"int", "GetFileMtimeMs", "const string ptr", nullptr};
const char* const kF153[] = {"void", "exit", "const int ptr", nullptr};
const char* const kF154[] = {"int", "IsClassInheritedV", "const variant ptr", "int ptr", nullptr};
const char* const kF155[] = {"int", "GetClassTemplIdN", "const string ptr", "int ptr", nullptr};
const char* const kF156[] = {"int", "GetClassTemplId", "const object ptr", "int ptr", nullptr};
const char* const kF157[] = {"int", "GetClassTemplIdV", "const variant ptr", "int ptr", nullptr};
const char* const kF158[] = {"int", "LockF", "string ptr", nullptr};
const char* const kF159[] = {"void", "Sleep", "const int ptr", nullptr};
const char* const kF160[] = {"void", "sleep", "const int ptr", nullptr};
const char* const kF161[] = {"int", "AddLanguage", "const string ptr", nullptr};
const char* const kF162[] = {"int", "SetLanguage", "const string ptr", nullptr};
const char* const kF163[] = {"int", "RedirectPrint", "const int ptr", nullptr};
const char* const kF164[] = {"int", "GetCurLanguageId", nullptr};
const char* const kF165[] = {"int", "GetLanguageId", "const string ptr", nullptr};
const char* const kF166[] = {"string", "binhex", "const m_ptr ptr", "const int ptr", nullptr};
const char* const kF167[] = {"string", "sha1", "const string ptr", nullptr};
const char* const kF168[] = {"string", "sha512", "const string ptr", nullptr};
const char* const kF169[] = {"string", "sha256", "const string ptr", "const int ptr", nullptr};
const char* const kF170[] = {"string", "sha1", "const string ptr", "const int ptr", nullptr};
const char* const kF171[] = {"string", "sha512", "const string ptr", "const int ptr", nullptr};
const char* const kF172[] = {"int", "b_sha512", "const m_ptr ptr", "const int ptr", "m_ptr ptr", nullptr};
const char* const kF173[] = {"int", "b_sha256", "const m_ptr ptr", "const int ptr", "m_ptr ptr", nullptr};
const char* const kF174[] = {"int", "b_md5", "const m_ptr ptr", "const int ptr", "m_ptr ptr", nullptr};
const char* const kF175[] = {"int", "hash8", "string ptr", nullptr};
const char* const kF176[] = {"void", "unset", "const variant ptr", nullptr};
const char* const kF177[] = {"void", "GetTLSVariant", "variant ptr", nullptr};
const char* const kF178[] = {"void", "SetTLSVariant", "const variant ptr", nullptr};
const char* const kF179[] = {"int", "ntohs", "const int ptr", nullptr};
const char* const kF180[] = {"int64", "ntohll", "const int64 ptr", nullptr};
const char* const kF181[] = {"int", "corv_set_key", "const string ptr", nullptr};
const char* const kF182[] = {"int", "corv_error_handler", "const string ptr", nullptr};
const char* const kF183[] = {"int", "corv_free_key", "const int ptr", nullptr};
const char* const kF184[] = {"int", "corvane_remote", "const string ptr", nullptr};
const char* const kF185[] = {"int", "corvane_remote", "const string ptr", "const string ptr", nullptr};
const char* const kF186[] = {"int", "corvane_file", "const string ptr", "const string ptr", "const string ptr", nullptr};
const char* const kF187[] = {"int", "corvane_set_enc", "const string ptr", nullptr};
const char* const kF188[] = {"int", "corv_close", "const int ptr", nullptr};
const char* const kF189[] = {"int", "corv_get_current", nullptr};
const char* const kF190[] = {"int", "corv_set_current", "const int ptr", nullptr};
const char* const kF191[] = {"int", "corv_is_templ", "const string ptr", nullptr};
const char* const kF192[] = {"int", "corv_get_cid_from_hbin", "const int ptr", nullptr};
const char* const kF193[] = {"int", "corvane_server", nullptr};
const char* const kF194[] = {"void", "set_default_user_priv", "variant ptr", "variant ptr", nullptr};
const char* const kF195[] = {"variant", "array", "...variant", nullptr};
const char* const kF196[] = {"int", "array_delete", "variant ptr", "int ptr", nullptr};
const char* const kF197[] = {"int", "array_insert_aft", "variant ptr", "int ptr", "...variant ptr", nullptr};
const char* const kF198[] = {"int", "array_insert_bef", "variant ptr", "int ptr", "...variant ptr", nullptr};
const char* const kF199[] = {"int", "apush", "variant ptr", "...variant ptr", nullptr};
const char* const kF200[] = {"int", "apush_s", "variant ptr", "...variant ptr", nullptr};
const char* const kF201[] = {"int", "apushv", "variant ptr", "variant ptr", nullptr};
const char* const kF202[] = {"int", "is_array_item", "variant ptr", "variant ptr", nullptr};
const char* const kF203[] = {"int", "is_array", "variant ptr", nullptr};
const char* const kF204[] = {"string", "array_get_index_str", "variant ptr", "int ptr", nullptr};
const char* const kF205[] = {"int", "array_get_index_of_str", "variant ptr", "string ptr", nullptr};
const char* const kF206[] = {"string", "array_set_index_str", "variant ptr", "int ptr", "string ptr", nullptr};
const char* const kF207[] = {"variant", "array_unshift", "...variant", nullptr};
const char* const kF208[] = {"int", "GetClassName", "object ptr", "string ptr", nullptr};
const char* const kF209[] = {"int", "GetClassNameV", "variant ptr", "string ptr", nullptr};
const char* const kF210[] = {"int", "GetClassAttribTable", "string ptr", nullptr};
const char* const kF211[] = {"int", "GetClassAttribTableFH", "int ptr", nullptr};
const char* const kF212[] = {"int", "GetMmAttribTable", "int ptr", nullptr};
const char* const kF213[] = {"string", "FindInAttribTable", "int ptr", "string ptr", nullptr};
const char* const kF214[] = {"int", "MFindInAttribTable", "int ptr", "int ptr", "string ptr", nullptr};
const char* const kF215[] = {"string", "GetAttribValue", "int ptr", nullptr};
const char* const kF216[] = {"int", "GetClassHandle", "string ptr", nullptr};
const char* const kF217[] = {"int", "GetClassHandleByTemplId", "int ptr", "int ptr", nullptr};
const char* const kF218[] = {"string", "GetClassNameByTemplId", "int ptr", "int ptr", nullptr};
const char* const kF219[] = {"int", "GetClassHandleO", "object ptr", nullptr};
const char* const kF220[] = {"int", "GetClassFuncVirtNum", "int ptr", "int ptr", nullptr};
const char* const kF221[] = {"int", "GetFirstClassFunc", "int ptr", nullptr};
const char* const kF222[] = {"int", "GetNextClassFunc", "int ptr", "int ptr", nullptr};
const char* const kF223[] = {"string", "GetClassFuncName", "int ptr", "int ptr", nullptr};
const char* const kF224[] = {"int", "GetLastFuncIndex", nullptr};
const char* const kF225[] = {"int", "GetFirstClassMember", "int ptr", nullptr};
const char* const kF226[] = {"string", "GetClassMemberName", "int ptr", nullptr};
const char* const kF227[] = {"int", "GetClassMemberOff", "int ptr", nullptr};
const char* const kF228[] = {"int", "GetNextClassMember", "int ptr", "int ptr", nullptr};
const char* const kF229[] = {"int", "GetClassMemberType", "int ptr", "int ptr", nullptr};
const char* const kF230[] = {"int", "is_such_class", "string ptr", nullptr};
const char* const kF231[] = {"int", "is_object", "variant ptr", nullptr};
const char* const kF232[] = {"int", "is_same_objects", "object ptr", "object ptr", nullptr};
const char* const kF233[] = {"int", "is_same_objectsV", "variant ptr", "variant ptr", nullptr};
const char* const kF234[] = {"object", "GetCallerObj", nullptr};
const char* const kF235[] = {"object", "NewSysClass", "string ptr", nullptr};
const char* const kF236[] = {"int", "GetIntValByName", "string ptr", nullptr};
const char* const kF237[] = {"int", "GetObjFuncOff", "variant ptr", "string ptr", nullptr};
const char* const kF238[] = {"int", "GetSlotByName", "variant ptr", "string ptr", nullptr};
const char* const kF239[] = {"int", "CallSlot", "variant ptr", "int ptr", "int ptr", "variant ptr", "variant ptr", nullptr};
const char* const kF240[] = {"int", "GetSysInfo", "int ptr", "int ptr", "int ptr", nullptr};
const char* const kF241[] = {"int", "GetScreen", "int ptr", "int ptr", nullptr};
const char* const kF242[] = {"float", "GetCurScreenScale", nullptr};
const char* const kF243[] = {"float", "GetCurScreenDPI", nullptr};
const char* const kF244[] = {"int", "SetDisplayAdr", "string ptr", nullptr};
const char* const kF245[] = {"int", "GetOS", nullptr};
const char* const kF246[] = {"int", "Is64", nullptr};
const char* const kF247[] = {"string", "GetFullPath", "string ptr", "string ptr", nullptr};
const char* const kF248[] = {"int", "EnableMa", "int ptr", nullptr};
const char* const kF249[] = {"int", "SetMaFilePath", "string ptr", nullptr};
const char* const kF250[] = {"int", "SuspendCurrentThread", nullptr};
const char* const kF251[] = {"int", "SetMaMaxNumber", "int ptr", nullptr};
const char* const kF252[] = {"object", "clone_empty", "object ptr", nullptr};
const char* const kF253[] = {"int", "is_valid", "object ptr", nullptr};
const char* const kF254[] = {"int", "is_null", "variant ptr", nullptr};
const char* const kF255[] = {"int", "is_such_member", "variant ptr", "string ptr", nullptr};
const char* const kF256[] = {"int", "is_such_function", "variant ptr", "string ptr", nullptr};
const char* const kF257[] = {"int", "is_such_gen_function", "string ptr", nullptr};
const char* const kF258[] = {"int", "is_string", "variant", nullptr};
const char* const kF259[] = {"int", "is_float", "variant", nullptr};
const char* const kF260[] = {"int", "is_color", "variant", nullptr};
const char* const kF261[] = {"int", "is_point", "variant", nullptr};
const char* const kF262[] = {"int", "is_vector", "variant", nullptr};
const char* const kF263[] = {"int", "is_int", "variant", nullptr};
const char* const kF264[] = {"int", "is_integer", "variant", nullptr};
const char* const kF265[] = {"int", "isset", "variant", nullptr};
const char* const kF266[] = {"int", "free_object", "object ptr", nullptr};
const char* const kF267[] = {"int", "GetDayOfWeek", "const int ptr", "const int ptr", "const int ptr", nullptr};
const char* const kF268[] = {"int", "GetNumberOfDays", "const int ptr", "const int ptr", nullptr};
const char* const kF269[] = {"string", "Db_GetCurTime", nullptr};
const char* const kF270[] = {"int", "CheckForDate", "const int ptr", "const int ptr", "const int ptr", "const int ptr", nullptr};
const char* const kF271[] = {"int", "GetDate", "int ptr", "int ptr", "int ptr", nullptr};
const char* const kF272[] = {"int", "GetFullDate", "int ptr", "int ptr", "int ptr", "int ptr", "int ptr", "int ptr", "int ptr", "int ptr", nullptr};
const char* const kF273[] = {"int", "xchgV", "const variant ptr", "const variant ptr", nullptr};
const char* const kF274[] = {"int", "xchg_int", "const int ptr", "const int ptr", nullptr};
const char* const kF275[] = {"int", "xchg_float", "const float ptr", "const float ptr", nullptr};
const char* const kF276[] = {"int", "xchg_vec", "const vector ptr", "const vector ptr", nullptr};
const char* const kF277[] = {"int", "GetCurThreadId", nullptr};
const char* const kF278[] = {"string", "GetCurScriptDir", nullptr};
const char* const kF279[] = {"string", "GetCurScriptFile", nullptr};
const char* const kF280[] = {"void", "DoEvents", nullptr};
const char* const kF281[] = {"void", "MessageBox", "string ptr", "string ptr", nullptr};
const char* const kF282[] = {"int", "MessageBoxYes", "string ptr", "string ptr", nullptr};
const char* const kF283[] = {"void", "MessageBoxWP", "object ptr", "string ptr", "string ptr", nullptr};
const char* const kF284[] = {"int", "MessageBoxYesWP", "object ptr", "string ptr", "string ptr", nullptr};
const char* const kF285[] = {"int", "CorvSendFile", "const string ptr", nullptr};
const char* const kF286[] = {"int", "CorvCloseSentFile", "const int", nullptr};
const char* const kF287[] = {"void", "AsciiToUtf8", "string ptr", "string ptr", nullptr};
const char* const kF288[] = {"void", "Utf8ToAscii", "string ptr", "string ptr", nullptr};
const char* const kF289[] = {"void", "CharToStr", "char *", "string ptr", nullptr};
const char* const kF290[] = {"void", "CharToStrV", "char *", "variant ptr", nullptr};
const char* const kF291[] = {"void", "CharToStrL", "char *", "int ptr", "string ptr", nullptr};
const char* const kF292[] = {"void", "AddCharToStrL", "char *", "int ptr", "string ptr", nullptr};
const char* const kF293[] = {"void", "AddCharToStrLV", "char *", "int ptr", "variant ptr", nullptr};
const char* const kF294[] = {"m_ptr", "StrToChar", "string ptr", nullptr};
const char* const kF295[] = {"m_ptr", "StrToCharV", "variant ptr", nullptr};
const char* const kF296[] = {"m_ptr", "MakeCharFromStr", "string ptr", nullptr};
const char* const kF297[] = {"float", "m_double_to_float", "m_ptr ptr", nullptr};
const char* const kF298[] = {"void", "GetCommandLine", "string ptr", nullptr};
const char* const kF299[] = {"int", "GetModificationTime", "string ptr", nullptr};
const char* const kF300[] = {"string", "GenerateGuid", "string ptr", "int", nullptr};
const char* const kF301[] = {"void", "SetTlsLoader", "variant ptr", "string ptr", nullptr};
const char* const kF302[] = {"void", "SetCustomReadProvider", "variant ptr", "string ptr", nullptr};
const char* const kF303[] = {"void", "GenerateGuid192", "string ptr", "const m_ptr ptr", nullptr};
const char* const kF304[] = {"int", "SysSendMessage", "int", "int", nullptr};
const char* const kF305[] = {"int", "DoesFileExist", "const string ptr", nullptr};
const char* const kF306[] = {"int", "DoesDirectoryExist", "const string ptr", nullptr};
const char* const kF307[] = {"int", "CreateDirectory", "string ptr", nullptr};
const char* const kF308[] = {"int", "DeleteDirectory", "string ptr", nullptr};
const char* const kF309[] = {"int", "RenameDirectory", "string ptr", "string ptr", nullptr};
const char* const kF310[] = {"void", "XMLSymbolsToChars", "string ptr", "string ptr", nullptr};
const char* const kF311[] = {"void", "XMLCharsToSymbols", "string ptr", "string ptr", nullptr};
const char* const kF312[] = {"int", "ExitThread", "int ptr", nullptr};
const char* const kF313[] = {"int", "CreateThread", "string ptr", nullptr};
const char* const kF314[] = {"int", "CreateThread", "string ptr", "variant ptr", nullptr};
const char* const kF315[] = {"int", "CreateObjThread", "object ptr", "string ptr", "variant ptr", nullptr};
const char* const kF316[] = {"int", "get_permanent", "int ptr", "int ptr", "int ptr", nullptr};
const char* const kF317[] = {"int", "set_permanent", "int ptr", "int ptr", "int ptr", nullptr};
const char* const kF318[] = {"int", "get_permanent_obj", "int ptr", "int ptr", "object ptr", nullptr};
const char* const kF319[] = {"int", "set_permanent_obj", "int ptr", "int ptr", "object ptr", nullptr};
const char* const kF320[] = {"int", "Fork", nullptr};
const char* const kF321[] = {"int", "CreateProcess", "string ptr", "variant ptr", nullptr};
const char* const kF322[] = {"int", "CreateProcessF", "string ptr", "variant ptr", "variant ptr", nullptr};
const char* const kF323[] = {"variant", "GetCmdArgs", nullptr};
const char* const kF324[] = {"int", "WaitForProcessExit", "int ptr", nullptr};
const char* const kF325[] = {"int", "ProcessTrace", "int ptr", "int ptr", "int ptr", "int ptr", nullptr};
const char* const kF326[] = {"int", "TerminateProcess", "int ptr", "int ptr", nullptr};
const char* const kF327[] = {"int", "StrBlok_Alloc", nullptr};
const char* const kF328[] = {"int", "StrBlok_Free", "int ptr", nullptr};
const char* const kF329[] = {"int", "StrBlok_GetFirst", "int ptr", nullptr};
const char* const kF330[] = {"int", "StrBlok_GetNext", "int ptr", nullptr};
const char* const kF331[] = {"int", "StrBlok_GetBuf", "int ptr", "int ptr", "int ptr", nullptr};
const char* const kF332[] = {"int", "StrBlok_Add", "int ptr", "string ptr", nullptr};
const char* const kF333[] = {"int", "CreateTextFile", "string ptr", "string ptr", nullptr};
const char* const kF334[] = {"int", "ShellExecute", "const string ptr", "const string ptr", "const string ptr", "const string ptr", "const int ptr", nullptr};
const char* const kF335[] = {"int", "DLL_Load", "const string ptr", nullptr};
const char* const kF336[] = {"int", "DLL_GetAdr", "const int ptr", "const string ptr", nullptr};
const char* const kF337[] = {"int", "GetTickCount", nullptr};
const char* const kF338[] = {"int", "ZAV_TryBegin", nullptr};
const char* const kF339[] = {"void", "ZAV_TryEnd", nullptr};
const char* const kF340[] = {"int", "ZAV_GetLastCrashSignal", nullptr};
const char* const kF341[] = {"void", "ZAV_DumpTrace", nullptr};
const char* const kF342[] = {"int", "GetLastError", nullptr};
const char* const kF343[] = {"string", "EncBase64", "string ptr", nullptr};
const char* const kF344[] = {"string", "EncBase64Buf", "m_ptr ptr", "int ptr", nullptr};
const char* const kF345[] = {"string", "DecBase64", "string ptr", nullptr};
const char* const kF346[] = {"string", "hw_finger", nullptr};
const char* const kF347[] = {"m_ptr", "malloc", "const int ptr", nullptr};
const char* const kF348[] = {"int", "free", "const m_ptr", nullptr};
const char* const kF349[] = {"int", "memcpy", "m_ptr ptr", "m_ptr ptr", "int ptr", nullptr};
const char* const kF350[] = {"int", "MemCopy", "m_ptr ptr", "m_ptr ptr", "int ptr", nullptr};
const char* const kF351[] = {"int", "MemCopyDw", "m_ptr ptr", "m_ptr ptr", "int ptr", nullptr};
const char* const kF352[] = {"int", "MemCopyDwNegAlpha", "m_ptr ptr", "m_ptr ptr", "int ptr", nullptr};
const char* const kF353[] = {"int", "MemCopyDwExchgRB", "m_ptr ptr", "m_ptr ptr", "int ptr", nullptr};
const char* const kF354[] = {"int", "ZeroMem", "m_ptr ptr", "int ptr", nullptr};
const char* const kF355[] = {"int", "FillMem", "m_ptr ptr", "int ptr", "int ptr", nullptr};
const char* const kF356[] = {"int", "FillMemDw", "m_ptr ptr", "int ptr", "int ptr", nullptr};
const char* const kF357[] = {"int", "FillMemQw", "m_ptr ptr", "m_ptr ptr", "int ptr", nullptr};
const char* const kF358[] = {"int", "MemCopyBack", "m_ptr ptr", "m_ptr ptr", "int ptr", nullptr};
const char* const kF359[] = {"int", "MemCopyBackOff", "m_ptr ptr", "m_ptr ptr", "int ptr", nullptr};
const char* const kF360[] = {"int", "MemCmp", "m_ptr ptr", "m_ptr ptr", "int ptr", nullptr};
const char* const kF361[] = {"int", "spin_lock", "int ptr", "int ptr", nullptr};
const char* const kF362[] = {"int", "spin_lockb", "m_ptr ptr", "int ptr", nullptr};
const char* const kF363[] = {"int", "copy_parent", "variant ptr", "variant ptr", nullptr};
const char* const kF364[] = {"int", "SetIntMember", "object ptr", "string ptr", "int ptr", nullptr};
const char* const kF365[] = {"int", "GetIntMember", "object ptr", "string ptr", "int ptr", nullptr};
const char* const kF366[] = {"int", "GetStrMember", "object ptr", "string ptr", "string ptr", nullptr};
const char* const kF367[] = {"int", "SetStrMember", "object ptr", "string ptr", "string ptr", nullptr};
const char* const kF368[] = {"int", "SetObjMember", "object ptr", "string ptr", "object ptr", nullptr};
const char* const kF369[] = {"int", "SetObjMemberV", "object ptr", "string ptr", "object ptr", nullptr};
const char* const kF370[] = {"int", "GetObjMember", "object ptr", "string ptr", "object ptr", nullptr};
const char* const kF371[] = {"int", "GetObjMemberV", "object ptr", "string ptr", "variant ptr", nullptr};
const char* const kF372[] = {"int", "s_escape", "string ptr", nullptr};
const char* const kF373[] = {"int", "put_thr_id", "int ptr", nullptr};
const char* const kF374[] = {"int", "DisableBP", "int ptr", nullptr};
const char* const kF375[] = {"int", "AddPathItem", "string ptr", "string ptr", nullptr};
const char* const kF376[] = {"int", "SetBinMode", "string ptr", nullptr};
const char* const kF377[] = {"string", "GetPathItem", "string ptr", nullptr};
const char* const kF378[] = {"int", "CompileZAV", "string ptr", "m_ptr ptr", "int ptr", "int ptr", nullptr};
const char* const kF379[] = {"int", "include_b", "string ptr", "int ptr", nullptr};
const char* const kF380[] = {"int", "AddGlobalDef", "string ptr", "string ptr", nullptr};
const char* const kF381[] = {"int", "GetUptime", nullptr};
const char* const kF382[] = {"int", "CheckIfProcessExists", "int ptr", nullptr};
const char* const kF383[] = {"int", "IsAFile", "string ptr", nullptr};
const char* const kF384[] = {"int", "fwrite_buf2", "const int ptr", "const m_ptr ptr", "const int ptr", "const int ptr", nullptr};
const char* const kF385[] = {"int", "ObjLock", "variant ptr", "int ptr", nullptr};
const char* const kF386[] = {"void", "ObjUnlock", "variant ptr", nullptr};
const char* const kF387[] = {"int", "array_lock", "variant ptr", "int ptr", nullptr};
const char* const kF388[] = {"void", "array_unlock", "variant ptr", nullptr};
const char* const kF389[] = {"int", "variant_lock", "variant ptr", "int ptr", nullptr};
const char* const kF390[] = {"void", "variant_unlock", "variant ptr", nullptr};
const char* const kF391[] = {"int", "futex_lock", "int ptr", "int ptr", nullptr};
const char* const kF392[] = {"void", "futex_unlock", "int ptr", nullptr};
const char* const kF393[] = {"int", "array_make_extended", "variant ptr", nullptr};
const char* const kF394[] = {"int", "array_lock_slot", "variant ptr", "int ptr", nullptr};
const char* const kF395[] = {"int", "cvn_body_addr", "variant ptr", nullptr};
const char* const kF396[] = {"int", "array_release_slot", "variant ptr", "int ptr", nullptr};
const char* const kF397[] = {"int", "array_pin_sentinel", "variant ptr", "int ptr", nullptr};
const char* const kF398[] = {"int", "array_slot_pinned", "variant ptr", "int ptr", nullptr};
const char* const kF399[] = {"int", "obj_refwatch", "variant ptr", nullptr};
const char* const kF400[] = {"int", "cvn_slot_addr", "variant ptr", "int ptr", nullptr};
const char* const kF401[] = {"int", "cvn_var_addr", "variant ptr", nullptr};
const char* const kF402[] = {"int", "var_member2int", "variant ptr", "int ptr", nullptr};
const char* const kF403[] = {"void", "load_wait_set", "int ptr", nullptr};
const char* const kF404[] = {"int", "load_wait_get", nullptr};
const char* const kF405[] = {"int", "array_extended_shrink", "variant ptr", "int ptr", nullptr};
const char* const kF406[] = {"void", "spin_unlock", "int ptr", nullptr};
const char* const kF407[] = {"int", "OpenUrl", "string ptr", nullptr};
const char* const kF408[] = {"int", "KeyStoreGetOrCreate", "string ptr", "int ptr", "string ptr", nullptr};
const char* const kF409[] = {"int", "KeyStoreDelete", "string ptr", nullptr};
const char* const kF410[] = {"int", "NfcScanStart", nullptr};
const char* const kF411[] = {"int", "NfcScanPoll", "string ptr", "int ptr", nullptr};
const char* const kF412[] = {"int", "NfcScanStop", nullptr};
const char* const kF413[] = {"int", "ConsoleEcho", "int ptr", nullptr};

// The string library, its first table.
const char* const kF414[] = {"int", "s_Sym2Int", "const string ptr", "const int ptr", nullptr};
const char* const kF415[] = {"int", "s_SymLen", "const int ptr", nullptr};
const char* const kF416[] = {"string", "s_Int2Str", "const int ptr", nullptr};
const char* const kF417[] = {"string", "s_Int2Asc", "const int ptr", nullptr};
const char* const kF418[] = {"string", "s_Print", "const string ptr", "const ... ptr", nullptr};
const char* const kF419[] = {"int", "s_Len", "const string ptr", nullptr};
const char* const kF420[] = {"int", "b_Len", "const m_ptr ptr", nullptr};
const char* const kF421[] = {"void", "s_LCase", "const string ptr", nullptr};
const char* const kF422[] = {"void", "s_LCaseO", "const string ptr", "const int ptr", "const int ptr", nullptr};
const char* const kF423[] = {"void", "s_UCase", "const string ptr", nullptr};
const char* const kF424[] = {"void", "s_UCaseO", "const string ptr", "const int ptr", "const int ptr", nullptr};
const char* const kF425[] = {"void", "s_WCase", "const string ptr", nullptr};
const char* const kF426[] = {"void", "s_WCaseO", "const string ptr", "const int ptr", "const int ptr", nullptr};
const char* const kF427[] = {"void", "s_XCase", "const string ptr", nullptr};
const char* const kF428[] = {"void", "s_XCaseO", "const string ptr", "const int ptr", "const int ptr", nullptr};
const char* const kF429[] = {"void", "s_SCase", "const string ptr", nullptr};
const char* const kF430[] = {"void", "s_SCaseO", "const string ptr", "const int ptr", "const int ptr", nullptr};
const char* const kF431[] = {"void", "s_SymReplace", "const string ptr", "const string ptr", "const string ptr", nullptr};
const char* const kF432[] = {"int", "s_SymLeave", "const string ptr", "const string ptr", nullptr};
const char* const kF433[] = {"string", "s_RetInsert", "const string ptr", "const string ptr", "const int ptr", nullptr};
const char* const kF434[] = {"void", "s_Insert", "const string ptr", "const string ptr", "const int ptr", nullptr};
const char* const kF435[] = {"void", "s_Replace", "const string ptr", "const string ptr", "const int ptr", "const int ptr", nullptr};
const char* const kF436[] = {"void", "s_Del", "const string ptr", "const int ptr", "const int ptr", nullptr};
const char* const kF437[] = {"void", "s_DelRight", "const string ptr", "const int ptr", nullptr};
const char* const kF438[] = {"void", "s_DelRightL", "const string ptr", "const int ptr", nullptr};
const char* const kF439[] = {"int", "b_SymFind", "char*", "const string ptr", nullptr};
const char* const kF440[] = {"int", "s_SymFind", "const string ptr", "const string ptr", nullptr};
const char* const kF441[] = {"int", "s_LSymFind", "const string ptr", "const string ptr", "const int ptr", nullptr};
const char* const kF442[] = {"int", "s_RSymFind", "const string ptr", "const string ptr", "const int ptr", nullptr};
const char* const kF443[] = {"int", "s_LRSymFind", "const string ptr", "const string ptr", "const int ptr", "const int ptr", nullptr};
const char* const kF444[] = {"int", "s_SymFindB", "const string ptr", "const string ptr", nullptr};
const char* const kF445[] = {"int", "s_LSymFindB", "const string ptr", "const string ptr", "const int ptr", nullptr};
const char* const kF446[] = {"int", "s_RSymFindB", "const string ptr", "const string ptr", "const int ptr", nullptr};
const char* const kF447[] = {"int", "s_LRSymFindB", "const string ptr", "const string ptr", "const int ptr", "const int ptr", nullptr};
const char* const kF448[] = {"int", "b_StrFind", "char*", "const string ptr", "const int ptr", "const int ptr", nullptr};
const char* const kF449[] = {"int", "s_StrFind", "const string ptr", "const string ptr", "const int ptr", nullptr};
const char* const kF450[] = {"int", "s_LStrFind", "const string ptr", "const string ptr", "const int ptr", "const int ptr", nullptr};
const char* const kF451[] = {"int", "s_RStrFind", "const string ptr", "const string ptr", "const int ptr", "const int ptr", nullptr};
const char* const kF452[] = {"int", "s_LRStrFind", "const string ptr", "const string ptr", "const int ptr", "const int ptr", "const int ptr", nullptr};
const char* const kF453[] = {"int", "s_StrFindB", "const string ptr", "const string ptr", "const int ptr", nullptr};
const char* const kF454[] = {"int", "s_LStrFindB", "const string ptr", "const string ptr", "const int ptr", "const int ptr", nullptr};
const char* const kF455[] = {"int", "s_RStrFindB", "const string ptr", "const string ptr", "const int ptr", "const int ptr", nullptr};
const char* const kF456[] = {"int", "s_LRStrFindB", "const string ptr", "const string ptr", "const int ptr", "const int ptr", "const int ptr", nullptr};
const char* const kF457[] = {"int", "s_StrCmp", "const string ptr", "const string ptr", "const int ptr", nullptr};
const char* const kF458[] = {"int", "s_LStrCmp", "const string ptr", "const string ptr", "const int ptr", "const int ptr", nullptr};
const char* const kF459[] = {"int", "s_LStrCmpSym", "const string ptr", "const string ptr", "const int ptr", "const string ptr", nullptr};
const char* const kF460[] = {"int", "s_RStrCmp", "const string ptr", "const string ptr", "const int ptr", "const int ptr", nullptr};
const char* const kF461[] = {"int", "s_LRStrCmp", "const string ptr", "const string ptr", "const int ptr", "const int ptr", "const int ptr", nullptr};
const char* const kF462[] = {"int", "b_SkipSymbols", "char*", "const string ptr", nullptr};
const char* const kF463[] = {"int", "s_SkipSymbols", "const string ptr", "const string ptr", nullptr};
const char* const kF464[] = {"int", "s_LSkipSymbols", "const string ptr", "const string ptr", "const int ptr", nullptr};
const char* const kF465[] = {"int", "s_LSkipSymbolsB", "const string ptr", "const string ptr", "const int ptr", nullptr};
const char* const kF466[] = {"int", "s_CheckSymbols", "const string ptr", "const string ptr", nullptr};
const char* const kF467[] = {"int", "s_CheckSymbolsL", "const string ptr", "const string ptr", "const string ptr", nullptr};
const char* const kF468[] = {"int", "s_CheckSymbolsNm", "const string ptr", "const string ptr", "const int ptr", nullptr};
const char* const kF469[] = {"string", "s_Left", "const string ptr", "const int ptr", nullptr};
const char* const kF470[] = {"string", "s_Right", "const string ptr", "const int ptr", nullptr};
const char* const kF471[] = {"string", "s_RightL", "const string ptr", "const int ptr", nullptr};
const char* const kF472[] = {"string", "b_Get", "char*", "const int ptr", "const int ptr", nullptr};
const char* const kF473[] = {"string", "s_Get", "const string ptr", "const int ptr", "const int ptr", nullptr};
const char* const kF474[] = {"string", "s_ExclGet", "const string ptr", "const int ptr", "const int ptr", nullptr};
const char* const kF475[] = {"int", "s_print", "string ptr", "const string ptr", "const ... ptr", nullptr};
const char* const kF476[] = {"int", "Dbl2Float", "const m_ptr ptr", "const float ptr", nullptr};
const char* const kF477[] = {"float", "Float2Dbl", "const m_ptr ptr", nullptr};
const char* const kF478[] = {"int", "s_ReadHex", "const string ptr", "const string ptr", "const int ptr", nullptr};
const char* const kF479[] = {"int", "s_LReadHex", "const string ptr", "const int ptr", "const string ptr", "const int ptr", nullptr};
const char* const kF480[] = {"float", "s_ReadFloat", "const string ptr", "const string ptr", nullptr};
const char* const kF481[] = {"int", "s_ReadInt", "const string ptr", "const string ptr", "const int ptr", nullptr};
const char* const kF482[] = {"int", "s_LReadInt", "const string ptr", "const int ptr", "const string ptr", "const int ptr", nullptr};
const char* const kF483[] = {"string", "s_One", "const string ptr", "const int ptr", nullptr};
const char* const kF484[] = {"int", "s_Byte", "const string ptr", "const int ptr", nullptr};
const char* const kF485[] = {"string", "s_Hex", "const int ptr", nullptr};
const char* const kF486[] = {"string", "s_ObjAdr", "const object ptr", nullptr};
const char* const kF487[] = {"string", "s_Pointer", "m_ptr ptr", nullptr};
const char* const kF488[] = {"string", "s_RepeatSym", "const string ptr", "const int ptr", nullptr};
const char* const kF489[] = {"string", "trim", "const string ptr", nullptr};
const char* const kF490[] = {"int", "strlen", "const string ptr", nullptr};
const char* const kF491[] = {"int", "bytelen", "const string ptr", nullptr};
const char* const kF492[] = {"int", "bytelenV", "const variant ptr", nullptr};
const char* const kF493[] = {"string", "substr", "const string ptr", "const int ptr", "const int ptr", nullptr};
const char* const kF494[] = {"int", "strcmp", "const string ptr", "const string ptr", nullptr};
const char* const kF495[] = {"int", "strncmp", "const string ptr", "const string ptr", "const int ptr", nullptr};
const char* const kF496[] = {"int", "strcasecmp", "const string ptr", "const string ptr", nullptr};
const char* const kF497[] = {"int", "strncasecmp", "const string ptr", "const string ptr", "const int ptr", nullptr};
const char* const kF498[] = {"string", "implode", "const variant ptr", nullptr};
const char* const kF499[] = {"variant", "explode", "const string ptr", "const string ptr", nullptr};
const char* const kF500[] = {"int", "U", "const string ptr", "const int ptr", nullptr};

// The string library, its second table.
const char* const kF501[] = {"int", "s_P", "const string ptr", "const int ptr", nullptr};
const char* const kF502[] = {"int", "s_Utf32", "const string ptr", "const int ptr", nullptr};
const char* const kF503[] = {"int", "s_Utf32z", "const string ptr", "const int ptr", "const int ptr", nullptr};
const char* const kF504[] = {"string", "s_Utf8", "const int ptr", nullptr};
const char* const kF505[] = {"int", "s_QuoteAdd", "string ptr", "const string ptr", nullptr};
const char* const kF506[] = {"int", "s_Relaxed", "const string ptr", "string ptr", "int ptr", nullptr};
const char* const kF507[] = {"int", "s_SetFormat", "const int ptr", nullptr};

// The file and directory functions: numbered and entered, never declared.
const char* const kF508[] = {"CVN_UINT", "CreateDir", "const CVN_UINT ptr", "const string ptr", nullptr};
const char* const kF509[] = {"CVN_UINT", "CopyFile", "const CVN_UINT ptr", "const string ptr", "const CVN_UINT ptr", "const string ptr", "const CVN_UINT ptr", nullptr};
const char* const kF510[] = {"CVN_UINT", "MoveFile", "const CVN_UINT ptr", "const string ptr", "const CVN_UINT ptr", "const string ptr", "const CVN_UINT ptr", nullptr};
const char* const kF511[] = {"CVN_UINT", "DeleteFile", "const CVN_UINT ptr", "const string ptr", nullptr};
const char* const kF512[] = {"CVN_UINT", "CopyDir", "const string ptr", "const string ptr", "const CVN_UINT ptr", "const CVN_UINT ptr", nullptr};
const char* const kF513[] = {"CVN_UINT", "MoveDir", "const string ptr", "const string ptr", "const CVN_UINT ptr", "const CVN_UINT ptr", nullptr};
const char* const kF514[] = {"CVN_UINT", "DeleteDir", "const string ptr", "const CVN_UINT ptr", "const CVN_UINT ptr", nullptr};
const char* const kF515[] = {"CVN_UINT", "RemoveDir", "const CVN_UINT ptr", "const string ptr", nullptr};
const char* const kF516[] = {"CVN_UINT", "ProcessDir", "const CVN_UINT ptr", "const string ptr", "const CVN_UINT ptr", "const CVN_UINT ptr", "const CVN_UINT ptr", "const CVN_UINT ptr", nullptr};
const char* const kF517[] = {"CVN_UINT", "GetScFHandle", "const string ptr", nullptr};
const char* const kF518[] = {"CVN_UINT", "ExecFunc", "const CVN_UINT ptr", "... ptr", nullptr};
const char* const kF519[] = {"CVN_UINT", "ClearAttribute", "const CVN_UINT ptr", "const string ptr", "CVN_UINT ptr", nullptr};
const char* const kF520[] = {"void", "CancelOperation", nullptr};
const char* const kF521[] = {"string", "GetWinStrError", nullptr};

// The vector, colour, noise and matrix functions (and two store and key built-ins at the end).
const char* const kF522[] = {"color", "mix", "const color ptr", "const color ptr", "const float ptr", nullptr};
const char* const kF523[] = {"float", "mix", "const float ptr", "const float ptr", "const float ptr", nullptr};
const char* const kF524[] = {"int", "sobol_init", "const int ptr", nullptr};
const char* const kF525[] = {"void", "sobol_get", "const int ptr", "const ... ptr", nullptr};
const char* const kF526[] = {"void", "sobol_free", "const int ptr", nullptr};
const char* const kF527[] = {"float", "random", nullptr};
const char* const kF528[] = {"float", "setseed", "const int ptr", nullptr};
const char* const kF529[] = {"float", "noise", "const float ptr", nullptr};
const char* const kF530[] = {"float", "noise", "const float ptr", "const float ptr", nullptr};
const char* const kF531[] = {"float", "noise", "const vector ptr", nullptr};
const char* const kF532[] = {"float", "noise", "const point ptr", nullptr};
const char* const kF533[] = {"float", "snoise", "const float ptr", nullptr};
const char* const kF534[] = {"float", "snoise", "const float ptr", "const float ptr", nullptr};
const char* const kF535[] = {"float", "snoise", "const vector ptr", nullptr};
const char* const kF536[] = {"float", "snoise", "const point ptr", nullptr};
const char* const kF537[] = {"float", "noise", "const float ptr", nullptr};
const char* const kF538[] = {"vector", "vnoise", "const float ptr", nullptr};
const char* const kF539[] = {"vector", "vnoise", "const float ptr", "const float ptr", nullptr};
const char* const kF540[] = {"vector", "vnoise", "const vector ptr", nullptr};
const char* const kF541[] = {"float", "cellnoise", "const float ptr", nullptr};
const char* const kF542[] = {"float", "cellnoise", "const float ptr", "const float ptr", nullptr};
const char* const kF543[] = {"float", "cellnoise", "const vector ptr", nullptr};
const char* const kF544[] = {"vector", "vcellnoise", "const float ptr", nullptr};
const char* const kF545[] = {"vector", "vcellnoise", "const float ptr", "const float ptr", nullptr};
const char* const kF546[] = {"vector", "vcellnoise", "const vector ptr", nullptr};
const char* const kF547[] = {"float", "step", "const float ptr", "const float ptr", nullptr};
const char* const kF548[] = {"float", "distance", "const point ptr", "const point ptr", nullptr};
const char* const kF549[] = {"float", "distance2", "const float ptr", "const float ptr", "const float ptr", "const float ptr", nullptr};
const char* const kF550[] = {"float", "clamp", "const float ptr", "const float ptr", "const float ptr", nullptr};
const char* const kF551[] = {"float", "xcomp", "const vector ptr", nullptr};
const char* const kF552[] = {"float", "ycomp", "const vector ptr", nullptr};
const char* const kF553[] = {"float", "zcomp", "const vector ptr", nullptr};
const char* const kF554[] = {"float", "rcomp", "const color ptr", nullptr};
const char* const kF555[] = {"float", "gcomp", "const color ptr", nullptr};
const char* const kF556[] = {"float", "bcomp", "const color ptr", nullptr};
const char* const kF557[] = {"float", "rgbcomp", "const color ptr", "float ptr", "float ptr", "float ptr", nullptr};
const char* const kF558[] = {"void", "setx", "point ptr", "const float ptr", nullptr};
const char* const kF559[] = {"void", "sety", "point ptr", "const float ptr", nullptr};
const char* const kF560[] = {"void", "setz", "point ptr", "const float ptr", nullptr};
const char* const kF561[] = {"void", "setr", "color ptr", "const float ptr", nullptr};
const char* const kF562[] = {"void", "setg", "color ptr", "const float ptr", nullptr};
const char* const kF563[] = {"void", "setb", "color ptr", "const float ptr", nullptr};
const char* const kF564[] = {"vector", "setvector", "const float ptr", "const float ptr", "const float ptr", nullptr};
const char* const kF565[] = {"color", "setcolor", "const float ptr", "const float ptr", "const float ptr", nullptr};
const char* const kF566[] = {"point", "setpoint", "const float ptr", "const float ptr", "const float ptr", nullptr};
const char* const kF567[] = {"m_ptr", "get_m_double", "color ptr", nullptr};
const char* const kF568[] = {"float", "i2f", "const int ptr", nullptr};
const char* const kF569[] = {"int", "f2i", "const float ptr", nullptr};
const char* const kF570[] = {"string", "i2s", "const int ptr", nullptr};
const char* const kF571[] = {"color", "f2c", "const float ptr", nullptr};
const char* const kF572[] = {"float", "length", "const point ptr", nullptr};
const char* const kF573[] = {"float", "length2", "const float ptr", "const float ptr", nullptr};
const char* const kF574[] = {"int", "M_Alloc", "const int ptr", "const int ptr", nullptr};
const char* const kF575[] = {"void", "M_Free", "const int ptr", nullptr};
const char* const kF576[] = {"m_ptr", "M_GetAdr", "const int ptr", nullptr};
const char* const kF577[] = {"void", "M_Perspective", "const int ptr", "const float ptr", "const float ptr", "const float ptr", "const float ptr", nullptr};
const char* const kF578[] = {"void", "M_Transpose", "const int ptr", nullptr};
const char* const kF579[] = {"void", "M_Rotate", "const int ptr", "const vector ptr", nullptr};
const char* const kF580[] = {"void", "M_Scale", "const int ptr", "const vector ptr", nullptr};
const char* const kF581[] = {"void", "M_Translate", "const int ptr", "const vector ptr", nullptr};
const char* const kF582[] = {"void", "M_Identity", "const int ptr", nullptr};
const char* const kF583[] = {"void", "M_PerspMinus", "const int ptr", nullptr};
const char* const kF584[] = {"void", "M_Inverse", "const int ptr", "const int ptr", nullptr};
const char* const kF585[] = {"void", "M_MulMat", "const int ptr", "const int ptr", nullptr};
const char* const kF586[] = {"void", "M_Copy", "const int ptr", "const int ptr", nullptr};
const char* const kF587[] = {"float", "M_Det", "const int ptr", nullptr};
const char* const kF588[] = {"void", "M_MulVec", "const int ptr", "const vector ptr", nullptr};
const char* const kF589[] = {"void", "M_MulVecW", "const int ptr", "const vector ptr", nullptr};
const char* const kF590[] = {"float", "M_Calc", "const int ptr", nullptr};
const char* const kF591[] = {"void", "M_Init", "const int ptr", "const ... ptr", nullptr};
const char* const kF592[] = {"void", "M_Set", "const int ptr", "const int ptr", "const int ptr", "const float ptr", nullptr};
const char* const kF593[] = {"float", "M_Get", "const int ptr", "const int ptr", "const int ptr", nullptr};
const char* const kF594[] = {"void", "Rgb_to_Hsl", "color ptr", nullptr};
const char* const kF595[] = {"void", "Hsl_to_Rgb", "color ptr", nullptr};
const char* const kF596[] = {"void", "Rgb_to_Hsv", "color ptr", nullptr};
const char* const kF597[] = {"void", "Hsv_to_Rgb", "color ptr", nullptr};
const char* const kF598[] = {"float", "pow", "const float ptr", "const float ptr", nullptr};
const char* const kF599[] = {"float", "v_rotate", "const vector ptr", "float ptr", "float ptr", "float ptr", nullptr};
const char* const kF600[] = {"float", "v_translate", "const vector ptr", "float ptr", "float ptr", "float ptr", nullptr};
const char* const kF601[] = {"float", "vv_rotate", "const vector ptr", "vector ptr", nullptr};
const char* const kF602[] = {"vector", "normalize", "const vector ptr", nullptr};
const char* const kF603[] = {"float", "atan2", "const float ptr", "const float ptr", nullptr};
const char* const kF604[] = {"m_ptr", "ScaleImg", "m_ptr ptr", "const int ptr", "const int ptr", "const int ptr", "const int ptr", nullptr};
const char* const kF605[] = {"void", "min2vec", "vector ptr", "vector ptr", nullptr};
const char* const kF606[] = {"vector", "VRAD", "vector ptr", nullptr};
const char* const kF607[] = {"int", "b_ed25519_verify", "const int ptr", "const int ptr", "const int ptr", "const int ptr", "int ptr", nullptr};
const char* const kF608[] = {"int", "cvn_txn_begin2", nullptr};

// The late system built-ins.
const char* const kF609[] = {"int", "CompileZAVToBuf", "string ptr", "m_ptr ptr", "int ptr", "m_ptr ptr", "int ptr", nullptr};
const char* const kF610[] = {"int", "LoadBinFromBuf", "m_ptr ptr", "int ptr", "string ptr", "int ptr", nullptr};
const char* const kF611[] = {"int", "shm_create", "string ptr", "int ptr", "m_ptr ptr", nullptr};
const char* const kF612[] = {"int", "shm_open_ro", "string ptr", "int ptr", "m_ptr ptr", nullptr};
const char* const kF613[] = {"int", "shm_unmap", "m_ptr ptr", "int ptr", nullptr};
const char* const kF614[] = {"int", "shm_unlink", "string ptr", nullptr};
const char* const kF615[] = {"int", "ThreadIntGet", "int ptr", nullptr};
const char* const kF616[] = {"void", "ThreadIntSet", "int ptr", "int ptr", nullptr};
const char* const kF617[] = {"int", "fsync", "const int ptr", nullptr};
const char* const kF618[] = {"int", "fseek", "const int ptr", "const int ptr", "const int ptr", nullptr};
const char* const kF619[] = {"int", "chmod", "const string ptr", "const int ptr", nullptr};
const char* const kF620[] = {"int", "cvn_txn_last_seq", nullptr};
const char* const kF621[] = {"int", "cvn_txn_durable", "const int ptr", nullptr};
const char* const kF622[] = {"void", "s_UCaseU", "const string ptr", nullptr};
const char* const kF623[] = {"void", "s_LCaseU", "const string ptr", nullptr};
const char* const kF624[] = {"string", "SecretRandHex", "int", nullptr};

}  // namespace

BuiltinCell g_SizeofCells[2] = {
    {kF47, EntryAddress(&Sizeof), 0, 1},
    {nullptr, 0, 0, 0},
};

BuiltinCell g_SystemCells[367] = {
    {kF48, EntryAddress(&Bi_DisablePrint), 0, 0},
    {kF49, EntryAddress(&WordsEntry<disable_dynamic>), 0, 0},
    {kF50, EntryAddress(&Bi_ShmReadFlags), 0, 0},
    {kF51, EntryAddress(&Bi_ShmProbe), 0, 0},
    {kF52, EntryAddress(&Bi__GetNewPrintPartition), 0, 0},
    {kF53, EntryAddress(&Bi_SetPrintPartition), 0, 0},
    {kF54, EntryAddress(&Bi_UnixTimeStamp), 0, 0},
    {kF55, EntryAddress(&Bi_LocTimeToUTC), 0, 0},
    {kF56, EntryAddress(&Bi_UnixTimeStampByCustomDate), 0, 0},
    {kF57, EntryAddress(&Bi_UnixTimeToFullDate), 0, 0},
    {kF58, EntryAddress(&Bi_dup), 0, 0},
    {kF59, EntryAddress(&Bi_dup2), 0, 0},
    {kF60, EntryAddress(&ValueEntry<Bi_fopen>), 0, 0},
    {kF61, EntryAddress(&ValueEntry<Bi_s_fopen>), 0, 0},
    {kF62, EntryAddress(&ValueEntry<Bi_s_fclose>), 0, 0},
    {kF63, EntryAddress(&ValueEntry<Bi_printf>), 0, 0},
    {kF64, EntryAddress(&ValueEntry<Bi_fprint>), 0, 0},
    {kF65, EntryAddress(&ValueEntry<Bi_fprintn>), 0, 0},
    {kF66, EntryAddress(&ValueEntry<Bi_fclose>), 0, 0},
    {kF67, EntryAddress(&Bi_rand), 0, 0},
    {kF68, EntryAddress(&Bi_dwrand), 0, 0},
    {kF69, EntryAddress(&Bi_disk_free_space), 0, 0},
    {kF70, EntryAddress(&Bi_feof), 0, 0},
    {kF71, EntryAddress(&Bi_fgets), 0, 0},
    {kF72, EntryAddress(&Bi_fgets_max), 0, 0},
    {kF73, EntryAddress(&Bi_fread), 0, 0},
    {kF74, EntryAddress(&Bi_fwrite), 0, 0},
    {kF75, EntryAddress(&Bi_fread_buf), 0, 0},
    {kF76, EntryAddress(&Bi_fread_file), 0, 0},
    {kF77, EntryAddress(&Bi_fwrite_buf), 0, 0},
    {kF78, EntryAddress(&Bi_fset_pos), 0, 0},
    {kF79, EntryAddress(&Bi_ftruncate), 0, 0},
    {kF80, EntryAddress(&Bi_ftell), 0, 0},
    {kF81, EntryAddress(&Bi_fflush), 0, 0},
    {kF82, EntryAddress(&Bi_filesize), 0, 0},
    {kF83, EntryAddress(&Bi_GetDirFiles), 0, 0},
    {kF84, EntryAddress(&Bi_Factory), 0, 0},
    {kF85, EntryAddress(&Bi_symlink), 0, 0},
    {kF86, EntryAddress(&Bi_fremove), 0, 0},
    {kF87, EntryAddress(&Bi_fset_async), 0, 0},
    {kF88, EntryAddress(&Bi_SetFilePriv), 0, 0},
    {kF89, EntryAddress(&Bi_alloc_buf), 0, 0},
    {kF90, EntryAddress(&Bi_free_buf), 0, 0},
    {kF91, EntryAddress(&Bi_freeze), 0, 0},
    {kF92, EntryAddress(&Bi_unfreeze), 0, 0},
    {kF93, EntryAddress(&Bi_freeze), 0, 0},
    {kF94, EntryAddress(&Bi_unfreeze), 0, 0},
    {kF95, EntryAddress(&Bi_is_frozen), 0, 0},
    {kF96, EntryAddress(&Bi_array_own), 0, 0},
    {kF97, EntryAddress(&Bi_array_unown), 0, 0},
    {kF98, EntryAddress(&Bi_is_array_owned), 0, 0},
    {kF99, EntryAddress(&Bi_own), 0, 0},
    {kF100, EntryAddress(&Bi_disown), 0, 0},
    {kF101, EntryAddress(&Bi_is_owned), 0, 0},
    {kF102, EntryAddress(&Bi_cvn_txn_begin), 0, 0},
    {kF103, EntryAddress(&Bi_cvn_txn_commit), 0, 0},
    {kF104, EntryAddress(&Bi_cvn_txn_abort), 0, 0},
    {kF105, EntryAddress(&Bi_header), 0, 0},
    {kF106, EntryAddress(&Bi_set_terminal_mode), 0, 0},
    {kF107, EntryAddress(&Bi_corv_get_bin_size), 0, 0},
    {kF108, EntryAddress(&Bi_corv_read_buf), 0, 0},
    {kF109, EntryAddress(&Bi_corv_write_buf), 0, 0},
    {kF110, EntryAddress(&Bi_corv_get_bin_link), 0, 0},
    {kF111, EntryAddress(&Bi_corv_truncate_bin), 0, 0},
    {kF112, EntryAddress(&Bi_corv_set_org), 0, 0},
    {kF113, EntryAddress(&Bi_corv_row_no_effect), 0, 0},
    {kF114, EntryAddress(&Bi_corv_select_by_name), 0, 0},
    {kF115, EntryAddress(&Bi_corv_row_no_effect), 0, 0},
    {kF116, EntryAddress(&Bi_corv_select_by_cid), 0, 0},
    {kF117, EntryAddress(&Bi_git_read_obj_raw), 0, 0},
    {kF118, EntryAddress(&Bi_git_read_obj_sha), 0, 0},
    {kF119, EntryAddress(&Bi_git_read_obj_raw_win), 0, 0},
    {kF120, EntryAddress(&Bi_git_list_oids), 0, 0},
    {kF121, EntryAddress(&Bi_corv_row_no_effect), 0, 0},
    {kF122, EntryAddress(&Bi_corv_row_no_effect), 0, 0},
    {kF123, EntryAddress(&Bi_corv_insert_with_id), 0, 0},
    {kF124, EntryAddress(&Bi_corv_row_no_effect), 0, 0},
    {kF125, EntryAddress(&Bi_corv_row_no_effect), 0, 0},
    {kF126, EntryAddress(&Bi_GetMmOff), 0, 0},
    {kF127, EntryAddress(&Bi_GetStrLenMmByOff), 0, 0},
    {kF128, EntryAddress(&Bi_GetStrMmByOff), 0, 0},
    {kF129, EntryAddress(&Bi_SetStrMmByOff), 0, 0},
    {kF130, EntryAddress(&Bi_GetWordMmByOff), 0, 0},
    {kF131, EntryAddress(&Bi_SetWordMmByOff), 0, 0},
    {kF132, EntryAddress(&Bi_GetWordMmByOff), 0, 0},
    {kF133, EntryAddress(&Bi_SetWordMmByOff), 0, 0},
    {kF134, EntryAddress(&Bi_GetVariantMmByOff), 0, 0},
    {kF135, EntryAddress(&Bi_SetVariantMmByOff), 0, 0},
    {kF136, EntryAddress(&Bi_SetVariantToObjMmByOff), 0, 0},
    {kF137, EntryAddress(&Bi_GetVariantMmByOff), 0, 0},
    {kF138, EntryAddress(&Bi_count), 0, 0},
    {kF139, EntryAddress(&Bi_GetPid), 0, 0},
    {kF140, EntryAddress(&Bi_GetEnv), 0, 0},
    {kF141, EntryAddress(&Bi_SetEnv), 0, 0},
    {kF142, EntryAddress(&Bi_GetPPid), 0, 0},
    {kF143, EntryAddress(&Bi_UnixTimeStampMs), 0, 0},
    {kF144, EntryAddress(&Bi_MonoTimeMs), 0, 0},
    {kF145, EntryAddress(&Bi_PidAlive), 0, 0},
    {kF146, EntryAddress(&Bi_TcpProbe), 0, 0},
    {kF147, EntryAddress(&Bi_ShmReadTick), 0, 0},
    {kF148, EntryAddress(&Bi_ShmReadSignal), 0, 0},
    {kF149, EntryAddress(&Bi_ShmReadFunc), 0, 0},
    {kF150, EntryAddress(&Bi_Touch), 0, 0},
    {kF151, EntryAddress(&Bi_RenameAtomic), 0, 0},
    {kF152, EntryAddress(&Bi_GetFileMtimeMs), 0, 0},
    {kF153, EntryAddress(&Bi_exit), 0, 0},
    {kF154, EntryAddress(&Bi_IsClassInheritedV), 0, 0},
    {kF155, EntryAddress(&Bi_GetClassTemplIdN), 0, 0},
    {kF156, EntryAddress(&Bi_GetClassTemplId), 0, 0},
    {kF157, EntryAddress(&Bi_GetClassTemplIdV), 0, 0},
    {kF158, EntryAddress(&Bi_LockF), 0, 0},
    {kF159, EntryAddress(&Bi_Sleep), 0, 0},
    {kF160, EntryAddress(&Bi_sleep), 0, 0},
    {kF161, EntryAddress(&Bi_AddLanguage), 0, 0},
    {kF162, EntryAddress(&Bi_SetLanguage), 0, 0},
    {kF163, EntryAddress(&Bi_RedirectPrint), 0, 0},
    {kF164, EntryAddress(&Bi_GetCurLanguageId), 0, 0},
    {kF165, EntryAddress(&Bi_GetLanguageId), 0, 0},
    {kF166, EntryAddress(&Bi_binhex), 0, 0},
    {kF167, EntryAddress(&Bi_sha1), 0, 0},
    {kF168, EntryAddress(&Bi_sha512), 0, 0},
    {kF169, EntryAddress(&Bi_sha256), 0, 0},
    {kF170, EntryAddress(&Bi_sha1), 0, 0},
    {kF171, EntryAddress(&Bi_sha512), 0, 0},
    {kF172, EntryAddress(&Bi_b_sha512), 0, 0},
    {kF173, EntryAddress(&Bi_b_sha256), 0, 0},
    {kF174, EntryAddress(&Bi_b_md5), 0, 0},
    {kF175, EntryAddress(&Bi_hash8), 0, 0},
    {kF176, EntryAddress(&Bi_unset), 0, 0},
    {kF177, EntryAddress(&Bi_GetTLSVariant), 0, 0},
    {kF178, EntryAddress(&Bi_SetTLSVariant), 0, 0},
    {kF179, EntryAddress(&Bi_ntohs), 0, 0},
    {kF180, EntryAddress(&Bi_ntohll), 0, 0},
    {kF181, EntryAddress(&Bi_corv_set_key), 0, 0},
    {kF182, EntryAddress(&Bi_corv_error_handler), 0, 0},
    {kF183, EntryAddress(&Bi_corv_free_key), 0, 0},
    {kF184, EntryAddress(&Bi_corvane_remote), 0, 0},
    {kF185, EntryAddress(&Bi_corvane_remote), 0, 0},
    {kF186, EntryAddress(&Bi_corvane_file), 0, 0},
    {kF187, EntryAddress(&Bi_corvane_set_enc), 0, 0},
    {kF188, EntryAddress(&Bi_corv_close), 0, 0},
    {kF189, EntryAddress(&Bi_corv_get_current), 0, 0},
    {kF190, EntryAddress(&Bi_corv_set_current), 0, 0},
    {kF191, EntryAddress(&Bi_corv_is_templ), 0, 0},
    {kF192, EntryAddress(&Bi_corv_get_cid_from_hbin), 0, 0},
    {kF193, EntryAddress(&Bi_corvane_server), 0, 0},
    {kF194, EntryAddress(&ValueEntry<Bi_set_default_user_priv>), 0, 0},
    {kF195, EntryAddress(&Bi_array), 0, 0},
    {kF196, EntryAddress(&Bi_array_delete), 0, 0},
    {kF197, EntryAddress(&Bi_array_insert_aft), 0, 0},
    {kF198, EntryAddress(&Bi_array_insert_bef), 0, 0},
    {kF199, EntryAddress(&Bi_apush), 0, 0},
    {kF200, EntryAddress(&Bi_apush_s), 0, 0},
    {kF201, EntryAddress(&Bi_apushv), 0, 0},
    {kF202, EntryAddress(&Bi_is_array_item), 0, 0},
    {kF203, EntryAddress(&Bi_is_array), 0, 0},
    {kF204, EntryAddress(&Bi_array_get_index_str), 0, 0},
    {kF205, EntryAddress(&Bi_array_get_index_of_str), 0, 0},
    {kF206, EntryAddress(&Bi_array_set_index_str), 0, 0},
    {kF207, EntryAddress(&array_unshift), 0, 0},
    {kF208, EntryAddress(&GetClassName), 0, 0},
    {kF209, EntryAddress(&GetClassNameV), 0, 0},
    {kF210, EntryAddress(&GetClassAttribTable), 0, 0},
    {kF211, EntryAddress(&GetClassAttribTableFH), 0, 0},
    {kF212, EntryAddress(&GetMmAttribTable), 0, 0},
    {kF213, EntryAddress(&FindInAttribTable), 0, 0},
    {kF214, EntryAddress(&MFindInAttribTable), 0, 0},
    {kF215, EntryAddress(&GetAttribValue), 0, 0},
    {kF216, EntryAddress(&GetClassHandle), 0, 0},
    {kF217, EntryAddress(&GetClassHandleByTemplId), 0, 0},
    {kF218, EntryAddress(&GetClassNameByTemplId), 0, 0},
    {kF219, EntryAddress(&GetClassHandleO), 0, 0},
    {kF220, EntryAddress(&GetClassFuncVirtNum), 0, 0},
    {kF221, EntryAddress(&GetFirstClassFunc), 0, 0},
    {kF222, EntryAddress(&GetNextClassFunc), 0, 0},
    {kF223, EntryAddress(&GetClassFuncName), 0, 0},
    {kF224, EntryAddress(&GetLastFuncIndex), 0, 0},
    {kF225, EntryAddress(&GetFirstClassMember), 0, 0},
    {kF226, EntryAddress(&GetClassMemberName), 0, 0},
    {kF227, EntryAddress(&GetClassMemberOff), 0, 0},
    {kF228, EntryAddress(&GetNextClassMember), 0, 0},
    {kF229, EntryAddress(&GetClassMemberType), 0, 0},
    {kF230, EntryAddress(&is_such_class), 0, 0},
    {kF231, EntryAddress(&Bi_is_object), 0, 0},
    {kF232, EntryAddress(&Bi_is_same_objects), 0, 0},
    {kF233, EntryAddress(&Bi_is_same_objectsV), 0, 0},
    {kF234, EntryAddress(&Bi_GetCallerObj), 0, 0},
    {kF235, EntryAddress(&Bi_NewSysClass), 0, 0},
    {kF236, EntryAddress(&Bi_GetIntValByName), 0, 0},
    {kF237, EntryAddress(&Bi_GetObjFuncOff), 0, 0},
    {kF238, EntryAddress(&Bi_GetSlotByName), 0, 0},
    {kF239, EntryAddress(&Bi_CallSlot), 0, 0},
    {kF240, EntryAddress(&Bi_GetSysInfo), 0, 0},
    {kF241, EntryAddress(&Form_GetScreen), 0, 0},
    {kF242, EntryAddress(&Form_GetCurScreenScale), 0, 0},
    {kF243, EntryAddress(&Form_GetCurScreenDPI), 0, 0},
    {kF244, EntryAddress(&Form_SetDisplayAdr), 0, 0},
    {kF245, EntryAddress(&Bi_GetOS), 0, 0},
    {kF246, EntryAddress(&Bi_Is64), 0, 0},
    {kF247, EntryAddress(&Bi_GetFullPath), 0, 0},
    {kF248, EntryAddress(&Bi_NoEffect), 0, 0},
    {kF249, EntryAddress(&Bi_NoEffect), 0, 0},
    {kF250, EntryAddress(&Bi_SuspendCurrentThread), 0, 0},
    {kF251, EntryAddress(&Bi_NoEffect), 0, 0},
    {kF252, EntryAddress(&Bi_clone_empty), 0, 0},
    {kF253, EntryAddress(&Bi_is_valid), 0, 0},
    {kF254, EntryAddress(&Bi_is_null), 0, 0},
    {kF255, EntryAddress(&Bi_is_such_member), 0, 0},
    {kF256, EntryAddress(&Bi_is_such_function), 0, 0},
    {kF257, EntryAddress(&Bi_is_such_gen_function), 0, 0},
    {kF258, EntryAddress(&Bi_is_string), 0, 0},
    {kF259, EntryAddress(&Bi_is_float), 0, 0},
    {kF260, EntryAddress(&Bi_is_color), 0, 0},
    {kF261, EntryAddress(&Bi_is_point), 0, 0},
    {kF262, EntryAddress(&Bi_is_point), 0, 0},
    {kF263, EntryAddress(&Bi_is_int), 0, 0},
    {kF264, EntryAddress(&Bi_is_int), 0, 0},
    {kF265, EntryAddress(&Bi_isset), 0, 0},
    {kF266, EntryAddress(&Bi_free_object), 0, 0},
    {kF267, EntryAddress(&Bi_GetDayOfWeek), 0, 0},
    {kF268, EntryAddress(&Bi_GetNumberOfDays), 0, 0},
    {kF269, EntryAddress(&Bi_Db_GetCurTime), 0, 0},
    {kF270, EntryAddress(&Bi_CheckForDate), 0, 0},
    {kF271, EntryAddress(&Bi_GetDate), 0, 0},
    {kF272, EntryAddress(&Bi_GetFullDate), 0, 0},
    {kF273, EntryAddress(&Bi_xchgV), 0, 0},
    {kF274, EntryAddress(&Bi_xchg_word), 0, 0},
    {kF275, EntryAddress(&Bi_xchg_word), 0, 0},
    {kF276, EntryAddress(&Bi_xchg_vec), 0, 0},
    {kF277, EntryAddress(&Bi_GetCurThreadId), 0, 0},
    {kF278, EntryAddress(&Bi_GetCurScriptDir), 0, 0},
    {kF279, EntryAddress(&Bi_GetCurScriptFile), 0, 0},
    {kF280, EntryAddress(&Form_DoEvents), 0, 0},
    {kF281, EntryAddress(&Bi_MessageBox), 0, 0},
    {kF282, EntryAddress(&Bi_MessageBoxYes), 0, 0},
    {kF283, EntryAddress(&Bi_MessageBox), 0, 0},
    {kF284, EntryAddress(&Bi_MessageBoxYes), 0, 0},
    {kF285, EntryAddress(&Bi_CorvSendFile), 0, 0},
    {kF286, EntryAddress(&Bi_CorvCloseSentFile), 0, 0},
    {kF287, EntryAddress(&Bi_AsciiToUtf8), 0, 0},
    {kF288, EntryAddress(&Bi_Utf8ToAscii), 0, 0},
    {kF289, EntryAddress(&Bi_CharToStr), 0, 0},
    {kF290, EntryAddress(&Bi_CharToStrV), 0, 0},
    {kF291, EntryAddress(&Bi_CharToStrL), 0, 0},
    {kF292, EntryAddress(&Bi_AddCharToStrL), 0, 0},
    {kF293, EntryAddress(&Bi_AddCharToStrLV), 0, 0},
    {kF294, EntryAddress(&Bi_StrToChar), 0, 0},
    {kF295, EntryAddress(&Bi_StrToCharV), 0, 0},
    {kF296, EntryAddress(&Bi_MakeCharFromStr), 0, 0},
    {kF297, EntryAddress(&Bi_m_double_to_float), 0, 0},
    {kF298, EntryAddress(&Bi_GetCommandLine), 0, 0},
    {kF299, EntryAddress(&Bi_GetModificationTime), 0, 0},
    {kF300, EntryAddress(&Bi_GenerateGuid), 0, 0},
    {kF301, EntryAddress(&Bi_SetTlsLoader), 0, 0},
    {kF302, EntryAddress(&Bi_SetCustomReadProvider), 0, 0},
    {kF303, EntryAddress(&Bi_GenerateGuid192), 0, 0},
    {kF304, EntryAddress(&ValueEntry<Bi_SysSendMessage>), 0, 0},
    {kF305, EntryAddress(&Bi_DoesFileExist), 0, 0},
    {kF306, EntryAddress(&Bi_DoesDirectoryExist), 0, 0},
    {kF307, EntryAddress(&Bi_CreateDirectory), 0, 0},
    {kF308, EntryAddress(&Bi_DeleteDirectory), 0, 0},
    {kF309, EntryAddress(&Bi_RenameDirectory), 0, 0},
    {kF310, EntryAddress(&Bi_XMLSymbolsToChars), 0, 0},
    {kF311, EntryAddress(&Bi_XMLCharsToSymbols), 0, 0},
    {kF312, EntryAddress(&Bi_ExitThread), 0, 0},
    {kF313, EntryAddress(&Bi_CreateThread), 0, 0},
    {kF314, EntryAddress(&Bi_CreateThread), 0, 0},
    {kF315, EntryAddress(&Bi_CreateThread), 0, 0},
    {kF316, EntryAddress(&Bi_get_permanent), 0, 0},
    {kF317, EntryAddress(&Bi_set_permanent), 0, 0},
    {kF318, EntryAddress(&Bi_get_permanent_obj), 0, 0},
    {kF319, EntryAddress(&Bi_set_permanent), 0, 0},
    {kF320, EntryAddress(&Bi_Fork), 0, 0},
    {kF321, EntryAddress(&Bi_CreateProcess), 0, 0},
    {kF322, EntryAddress(&Bi_CreateProcess), 0, 0},
    {kF323, EntryAddress(&Bi_GetCmdArgs), 0, 0},
    {kF324, EntryAddress(&Bi_WaitForProcessExit), 0, 0},
    {kF325, EntryAddress(&Bi_ProcessTrace), 0, 0},
    {kF326, EntryAddress(&Bi_TerminateProcess), 0, 0},
    {kF327, EntryAddress(&Bi_StrBlok_Alloc), 0, 0},
    {kF328, EntryAddress(&Bi_StrBlok_Free), 0, 0},
    {kF329, EntryAddress(&Bi_StrBlok_GetFirst), 0, 0},
    {kF330, EntryAddress(&Bi_StrBlok_GetNext), 0, 0},
    {kF331, EntryAddress(&Bi_StrBlok_GetBuf), 0, 0},
    {kF332, EntryAddress(&Bi_StrBlok_Add), 0, 0},
    {kF333, EntryAddress(&Bi_CreateTextFile), 0, 0},
    {kF334, EntryAddress(&Bi_ShellExecute), 0, 0},
    {kF335, EntryAddress(&Bi_DLL_Load), 0, 0},
    {kF336, EntryAddress(&Bi_DLL_GetAdr), 0, 0},
    {kF337, EntryAddress(&Bi_GetTickCount), 0, 0},
    {kF338, EntryAddress(&Bi_ZAV_TryBegin), 0, 0},
    {kF339, EntryAddress(&Bi_ZAV_TryEnd), 0, 0},
    {kF340, EntryAddress(&Bi_ZAV_GetLastCrashSignal), 0, 0},
    {kF341, EntryAddress(&Bi_ZAV_DumpTrace), 0, 0},
    {kF342, EntryAddress(&Bi_GetLastError), 0, 0},
    {kF343, EntryAddress(&Bi_EncBase64), 0, 0},
    {kF344, EntryAddress(&Bi_EncBase64Buf), 0, 0},
    {kF345, EntryAddress(&Bi_DecBase64), 0, 0},
    {kF346, EntryAddress(&Bi_hw_finger), 0, 0},
    {kF347, EntryAddress(&Bi_malloc), 0, 0},
    {kF348, EntryAddress(&Bi_free), 0, 0},
    {kF349, EntryAddress(&Bi_MemCopy), 0, 0},
    {kF350, EntryAddress(&Bi_MemCopy), 0, 0},
    {kF351, EntryAddress(&Bi_MemCopyDw), 0, 0},
    {kF352, EntryAddress(&Bi_MemCopyDwNegAlpha), 0, 0},
    {kF353, EntryAddress(&Bi_MemCopyDwExchgRB), 0, 0},
    {kF354, EntryAddress(&Bi_ZeroMem), 0, 0},
    {kF355, EntryAddress(&Bi_FillMem), 0, 0},
    {kF356, EntryAddress(&Bi_FillMemDw), 0, 0},
    {kF357, EntryAddress(&Bi_FillMemQw), 0, 0},
    {kF358, EntryAddress(&Bi_MemCopyBack), 0, 0},
    {kF359, EntryAddress(&Bi_MemCopyBackOff), 0, 0},
    {kF360, EntryAddress(&Bi_MemCmp), 0, 0},
    {kF361, EntryAddress(&Bi_spin_lock), 0, 0},
    {kF362, EntryAddress(&Bi_spin_lockb), 0, 0},
    {kF363, EntryAddress(&copy_parent), 0, 0},
    {kF364, EntryAddress(&Bi_SetIntMember), 0, 0},
    {kF365, EntryAddress(&Bi_GetIntMember), 0, 0},
    {kF366, EntryAddress(&Bi_GetStrMember), 0, 0},
    {kF367, EntryAddress(&Bi_SetStrMember), 0, 0},
    {kF368, EntryAddress(&Bi_SetObjMember), 0, 0},
    {kF369, EntryAddress(&Bi_SetObjMemberV), 0, 0},
    {kF370, EntryAddress(&Bi_GetObjMember), 0, 0},
    {kF371, EntryAddress(&Bi_GetObjMemberV), 0, 0},
    {kF372, EntryAddress(&Bi_s_escape), 0, 0},
    {kF373, EntryAddress(&Bi_put_thr_id), 0, 0},
    {kF374, EntryAddress(&Bi_DisableBP), 0, 0},
    {kF375, EntryAddress(&Bi_AddPathItem), 0, 0},
    {kF376, EntryAddress(&Bi_SetBinMode), 0, 0},
    {kF377, EntryAddress(&Bi_GetPathItem), 0, 0},
    {kF378, EntryAddress(&Bi_CompileZAV), 0, 0},
    {kF379, EntryAddress(&Bi_include_b), 0, 0},
    {kF380, EntryAddress(&Bi_AddGlobalDef), 0, 0},
    {kF381, EntryAddress(&Bi_GetUptime), 0, 0},
    {kF382, EntryAddress(&Bi_CheckIfProcessExists), 0, 0},
    {kF383, EntryAddress(&Bi_IsAFile), 0, 0},
    {kF384, EntryAddress(&Bi_fwrite_buf2), 0, 0},
    {kF385, EntryAddress(&ObjLock), 0, 0},
    {kF386, EntryAddress(&ObjUnlock), 0, 0},
    {kF387, EntryAddress(&array_lock), 0, 0},
    {kF388, EntryAddress(&array_unlock), 0, 0},
    {kF389, EntryAddress(&variant_lock), 0, 0},
    {kF390, EntryAddress(&variant_unlock), 0, 0},
    {kF391, EntryAddress(&Bi_futex_lock), 0, 0},
    {kF392, EntryAddress(&Bi_futex_unlock), 0, 0},
    {kF393, EntryAddress(&Bi_array_make_extended), 0, 0},
    {kF394, EntryAddress(&WordsEntry<array_lock_slot>), 0, 0},
    {kF395, EntryAddress(&Bi_cvn_body_addr), 0, 0},
    {kF396, EntryAddress(&WordsEntry<array_release_slot>), 0, 0},
    {kF397, EntryAddress(&WordsEntry<array_pin_sentinel>), 0, 0},
    {kF398, EntryAddress(&WordsEntry<array_slot_pinned>), 0, 0},
    {kF399, EntryAddress(&Bi_obj_refwatch), 0, 0},
    {kF400, EntryAddress(&Bi_cvn_slot_addr), 0, 0},
    {kF401, EntryAddress(&Bi_cvn_var_addr), 0, 0},
    {kF402, EntryAddress(&Bi_var_member2int), 0, 0},
    {kF403, EntryAddress(&Bi_load_wait_set), 0, 0},
    {kF404, EntryAddress(&Bi_load_wait_get), 0, 0},
    {kF405, EntryAddress(&Bi_array_extended_shrink), 0, 0},
    {kF406, EntryAddress(&Bi_spin_unlock), 0, 0},
    {kF407, EntryAddress(&Bi_OpenUrl), 0, 0},
    {kF408, EntryAddress(&Bi_KeyStoreGetOrCreate), 0, 0},
    {kF409, EntryAddress(&Bi_KeyStoreDelete), 0, 0},
    {kF410, EntryAddress(&Bi_NfcScanStart), 0, 0},
    {kF411, EntryAddress(&Bi_NfcScanPoll), 0, 0},
    {kF412, EntryAddress(&Bi_NfcScanStop), 0, 0},
    {kF413, EntryAddress(&Bi_ConsoleEcho), 0, 0},
    {nullptr, 0, 0, 0},
};

BuiltinCell g_StringCellsB[88] = {
    {kF414, EntryAddress(&Bi_s_Sym2Int), 0, 0},
    {kF415, EntryAddress(&Bi_s_SymLen), 0, 0},
    {kF416, EntryAddress(&Bi_s_Int2Str), 0, 0},
    {kF417, EntryAddress(&Bi_s_Int2Asc), 0, 0},
    {kF418, EntryAddress(&Bi_s_Print), 0, 0},
    {kF419, EntryAddress(&Bi_s_Len), 0, 0},
    {kF420, EntryAddress(&Bi_b_Len), 0, 0},
    {kF421, EntryAddress(&Bi_s_LCase), 0, 0},
    {kF422, EntryAddress(&Bi_s_LCaseO), 0, 0},
    {kF423, EntryAddress(&Bi_s_UCase), 0, 0},
    {kF424, EntryAddress(&Bi_s_UCaseO), 0, 0},
    {kF425, EntryAddress(&Bi_s_WCase), 0, 0},
    {kF426, EntryAddress(&Bi_s_WCaseO), 0, 0},
    {kF427, EntryAddress(&Bi_s_XCase), 0, 0},
    {kF428, EntryAddress(&Bi_s_XCaseO), 0, 0},
    {kF429, EntryAddress(&Bi_s_SCase), 0, 0},
    {kF430, EntryAddress(&Bi_s_SCaseO), 0, 0},
    {kF431, EntryAddress(&Bi_s_SymReplace), 0, 0},
    {kF432, EntryAddress(&Bi_s_SymLeave), 0, 0},
    {kF433, EntryAddress(&Bi_s_RetInsert), 0, 0},
    {kF434, EntryAddress(&Bi_s_Insert), 0, 0},
    {kF435, EntryAddress(&Bi_s_Replace), 0, 0},
    {kF436, EntryAddress(&Bi_s_Del), 0, 0},
    {kF437, EntryAddress(&Bi_s_DelRight), 0, 0},
    {kF438, EntryAddress(&Bi_s_DelRightL), 0, 0},
    {kF439, EntryAddress(&Bi_b_SymFind), 0, 0},
    {kF440, EntryAddress(&Bi_s_SymFind), 0, 0},
    {kF441, EntryAddress(&Bi_s_LSymFind), 0, 0},
    {kF442, EntryAddress(&Bi_s_RSymFind), 0, 0},
    {kF443, EntryAddress(&Bi_s_LRSymFind), 0, 0},
    {kF444, EntryAddress(&Bi_s_SymFindB), 0, 0},
    {kF445, EntryAddress(&Bi_s_LSymFindB), 0, 0},
    {kF446, EntryAddress(&Bi_s_RSymFindB), 0, 0},
    {kF447, EntryAddress(&Bi_s_LRSymFindB), 0, 0},
    {kF448, EntryAddress(&Bi_b_StrFind), 0, 0},
    {kF449, EntryAddress(&Bi_s_StrFind), 0, 0},
    {kF450, EntryAddress(&Bi_s_LStrFind), 0, 0},
    {kF451, EntryAddress(&Bi_s_RStrFind), 0, 0},
    {kF452, EntryAddress(&Bi_s_LRStrFind), 0, 0},
    {kF453, EntryAddress(&Bi_s_StrFindB), 0, 0},
    {kF454, EntryAddress(&Bi_s_LStrFindB), 0, 0},
    {kF455, EntryAddress(&Bi_s_RStrFindB), 0, 0},
    {kF456, EntryAddress(&Bi_s_LRStrFindB), 0, 0},
    {kF457, EntryAddress(&Bi_s_StrCmp), 0, 0},
    {kF458, EntryAddress(&Bi_s_LStrCmp), 0, 0},
    {kF459, EntryAddress(&Bi_s_LStrCmpSym), 0, 0},
    {kF460, EntryAddress(&Bi_s_RStrCmp), 0, 0},
    {kF461, EntryAddress(&Bi_s_LRStrCmp), 0, 0},
    {kF462, EntryAddress(&Bi_b_SkipSymbols), 0, 0},
    {kF463, EntryAddress(&Bi_s_SkipSymbols), 0, 0},
    {kF464, EntryAddress(&Bi_s_LSkipSymbols), 0, 0},
    {kF465, EntryAddress(&Bi_s_LSkipSymbolsB), 0, 0},
    {kF466, EntryAddress(&Bi_s_CheckSymbols), 0, 0},
    {kF467, EntryAddress(&Bi_s_CheckSymbolsL), 0, 0},
    {kF468, EntryAddress(&Bi_s_CheckSymbolsNm), 0, 0},
    {kF469, EntryAddress(&Bi_s_Left), 0, 0},
    {kF470, EntryAddress(&Bi_s_Right), 0, 0},
    {kF471, EntryAddress(&Bi_s_RightL), 0, 0},
    {kF472, EntryAddress(&Bi_b_Get), 0, 0},
    {kF473, EntryAddress(&Bi_s_Get), 0, 0},
    {kF474, EntryAddress(&Bi_s_ExclGet), 0, 0},
    {kF475, EntryAddress(&Bi_s_print), 0, 0},
    {kF476, EntryAddress(&Bi_Dbl2Float), 0, 0},
    {kF477, EntryAddress(&Bi_Float2Dbl), 0, 0},
    {kF478, EntryAddress(&Bi_s_ReadHex), 0, 0},
    {kF479, EntryAddress(&Bi_s_LReadHex), 0, 0},
    {kF480, EntryAddress(&Bi_s_ReadFloat), 0, 0},
    {kF481, EntryAddress(&Bi_s_ReadInt), 0, 0},
    {kF482, EntryAddress(&Bi_s_LReadInt), 0, 0},
    {kF483, EntryAddress(&Bi_s_One), 0, 0},
    {kF484, EntryAddress(&Bi_s_Byte), 0, 0},
    {kF485, EntryAddress(&Bi_s_Hex), 0, 0},
    {kF486, EntryAddress(&Bi_s_Hex), 0, 0},
    {kF487, EntryAddress(&Bi_s_Hex), 0, 0},
    {kF488, EntryAddress(&Bi_s_RepeatSym), 0, 0},
    {kF489, EntryAddress(&Bi_trim), 0, 0},
    {kF490, EntryAddress(&Bi_strlen), 0, 0},
    {kF491, EntryAddress(&Bi_bytelen), 0, 0},
    {kF492, EntryAddress(&Bi_bytelenV), 0, 0},
    {kF493, EntryAddress(&Bi_substr), 0, 0},
    {kF494, EntryAddress(&Bi_strcmp), 0, 0},
    {kF495, EntryAddress(&Bi_strncmp), 0, 0},
    {kF496, EntryAddress(&Bi_strcasecmp), 0, 0},
    {kF497, EntryAddress(&Bi_strncasecmp), 0, 0},
    {kF498, EntryAddress(&Bi_implode), 0, 0},
    {kF499, EntryAddress(&Bi_explode), 0, 0},
    {kF500, EntryAddress(&Bi_U), 0, 0},
    {nullptr, 0, 0, 0},
};

BuiltinCell g_StringCellsA[8] = {
    {kF501, EntryAddress(&Bi_s_P), 0, 0},
    {kF502, EntryAddress(&Bi_s_Utf32), 0, 0},
    {kF503, EntryAddress(&Bi_s_Utf32z), 0, 0},
    {kF504, EntryAddress(&Bi_s_Utf8), 0, 0},
    {kF505, EntryAddress(&Bi_s_QuoteAdd), 0, 0},
    {kF506, EntryAddress(&Bi_s_Relaxed), 0, 0},
    {kF507, EntryAddress(&Bi_s_SetFormat), 0, 0},
    {nullptr, 0, 0, 0},
};

BuiltinCell g_FileCells[15] = {
    {kF508, EntryAddress(&Bi_CreateDir), 0, 0},
    {kF509, EntryAddress(&Bi_CopyFile), 0, 0},
    {kF510, EntryAddress(&Bi_MoveFile), 0, 0},
    {kF511, EntryAddress(&Bi_DeleteFile), 0, 0},
    {kF512, EntryAddress(&Bi_CopyDir), 0, 0},
    {kF513, EntryAddress(&Bi_MoveDir), 0, 0},
    {kF514, EntryAddress(&Bi_DeleteDir), 0, 0},
    {kF515, EntryAddress(&Bi_RemoveDir), 0, 0},
    {kF516, EntryAddress(&Bi_ProcessDir), 0, 0},
    {kF517, EntryAddress(&Bi_GetScFHandle), 0, 0},
    {kF518, EntryAddress(&Bi_ExecFunc), 0, 0},
    {kF519, EntryAddress(&Bi_ClearAttribute), 0, 0},
    {kF520, EntryAddress(&Bi_CancelOperation), 0, 0},
    {kF521, EntryAddress(&Bi_GetWinStrError), 0, 0},
    {nullptr, 0, 0, 0},
};

BuiltinCell g_VectorCells[88] = {
    {kF522, EntryAddress(&Bi_mixColor), 0, 0},
    {kF523, EntryAddress(&Bi_mix), 0, 0},
    {kF524, EntryAddress(&Bi_sobol_init), 0, 0},
    {kF525, EntryAddress(&Bi_sobol_get), 0, 0},
    {kF526, EntryAddress(&Bi_sobol_free), 0, 0},
    {kF527, EntryAddress(&Bi_random), 0, 0},
    {kF528, EntryAddress(&Bi_setseed), 0, 0},
    {kF529, EntryAddress(&Bi_noise1), 0, 0},
    {kF530, EntryAddress(&Bi_noise2), 0, 0},
    {kF531, EntryAddress(&Bi_noise3), 0, 0},
    {kF532, EntryAddress(&Bi_noise3), 0, 0},
    {kF533, EntryAddress(&Bi_snoise1), 0, 0},
    {kF534, EntryAddress(&Bi_snoise2), 0, 0},
    {kF535, EntryAddress(&Bi_snoise3), 0, 0},
    {kF536, EntryAddress(&Bi_snoise3), 0, 0},
    {kF537, EntryAddress(&Bi_noise1), 0, 0},
    {kF538, EntryAddress(&Bi_vnoise1), 0, 0},
    {kF539, EntryAddress(&Bi_vnoise2), 0, 0},
    {kF540, EntryAddress(&Bi_vnoise3), 0, 0},
    {kF541, EntryAddress(&Bi_cellnoise1), 0, 0},
    {kF542, EntryAddress(&Bi_cellnoise2), 0, 0},
    {kF543, EntryAddress(&Bi_cellnoise3), 0, 0},
    {kF544, EntryAddress(&Bi_vcellnoise1), 0, 0},
    {kF545, EntryAddress(&Bi_vcellnoise2), 0, 0},
    {kF546, EntryAddress(&Bi_vcellnoise3), 0, 0},
    {kF547, EntryAddress(&Bi_step), 0, 0},
    {kF548, EntryAddress(&Bi_distance), 0, 0},
    {kF549, EntryAddress(&Bi_distance2), 0, 0},
    {kF550, EntryAddress(&Bi_clamp), 0, 0},
    {kF551, EntryAddress(&Bi_xcomp), 0, 0},
    {kF552, EntryAddress(&Bi_ycomp), 0, 0},
    {kF553, EntryAddress(&Bi_zcomp), 0, 0},
    {kF554, EntryAddress(&Bi_xcomp), 0, 0},
    {kF555, EntryAddress(&Bi_ycomp), 0, 0},
    {kF556, EntryAddress(&Bi_zcomp), 0, 0},
    {kF557, EntryAddress(&Bi_rgbcomp), 0, 0},
    {kF558, EntryAddress(&Bi_setx), 0, 0},
    {kF559, EntryAddress(&Bi_sety), 0, 0},
    {kF560, EntryAddress(&Bi_setz), 0, 0},
    {kF561, EntryAddress(&Bi_setx), 0, 0},
    {kF562, EntryAddress(&Bi_sety), 0, 0},
    {kF563, EntryAddress(&Bi_setz), 0, 0},
    {kF564, EntryAddress(&Bi_setvector), 0, 0},
    {kF565, EntryAddress(&Bi_setvector), 0, 0},
    {kF566, EntryAddress(&Bi_setvector), 0, 0},
    {kF567, EntryAddress(&Bi_get_m_double), 0, 0},
    {kF568, EntryAddress(&Bi_i2f), 0, 0},
    {kF569, EntryAddress(&Bi_f2i), 0, 0},
    {kF570, EntryAddress(&Bi_i2s), 0, 0},
    {kF571, EntryAddress(&Bi_f2c), 0, 0},
    {kF572, EntryAddress(&Bi_length), 0, 0},
    {kF573, EntryAddress(&Bi_length2), 0, 0},
    {kF574, EntryAddress(&Bi_M_Alloc), 0, 0},
    {kF575, EntryAddress(&Bi_M_Free), 0, 0},
    {kF576, EntryAddress(&Bi_M_GetAdr), 0, 0},
    {kF577, EntryAddress(&Bi_M_Perspective), 0, 0},
    {kF578, EntryAddress(&Bi_M_Transpose), 0, 0},
    {kF579, EntryAddress(&Bi_M_Rotate), 0, 0},
    {kF580, EntryAddress(&Bi_M_Scale), 0, 0},
    {kF581, EntryAddress(&Bi_M_Translate), 0, 0},
    {kF582, EntryAddress(&Bi_M_Identity), 0, 0},
    {kF583, EntryAddress(&Bi_M_PerspMinus), 0, 0},
    {kF584, EntryAddress(&Bi_M_Inverse), 0, 0},
    {kF585, EntryAddress(&Bi_M_MulMat), 0, 0},
    {kF586, EntryAddress(&Bi_M_Copy), 0, 0},
    {kF587, EntryAddress(&Bi_M_Det), 0, 0},
    {kF588, EntryAddress(&Bi_M_MulVec), 0, 0},
    {kF589, EntryAddress(&Bi_M_MulVecW), 0, 0},
    {kF590, EntryAddress(&Bi_M_Calc), 0, 0},
    {kF591, EntryAddress(&Bi_M_Init), 0, 0},
    {kF592, EntryAddress(&Bi_M_Set), 0, 0},
    {kF593, EntryAddress(&Bi_M_Get), 0, 0},
    {kF594, EntryAddress(&Bi_Rgb_to_Hsl), 0, 0},
    {kF595, EntryAddress(&Bi_Hsl_to_Rgb), 0, 0},
    {kF596, EntryAddress(&Bi_Rgb_to_Hsv), 0, 0},
    {kF597, EntryAddress(&Bi_Hsv_to_Rgb), 0, 0},
    {kF598, EntryAddress(&Bi_pow), 0, 0},
    {kF599, EntryAddress(&Bi_v_rotate), 0, 0},
    {kF600, EntryAddress(&Bi_v_translate), 0, 0},
    {kF601, EntryAddress(&Bi_vv_rotate), 0, 0},
    {kF602, EntryAddress(&Bi_normalize), 0, 0},
    {kF603, EntryAddress(&Bi_atan2), 0, 0},
    {kF604, EntryAddress(&Bi_ScaleImg), 0, 0},
    {kF605, EntryAddress(&Bi_min2vec), 0, 0},
    {kF606, EntryAddress(&Bi_VRAD), 0, 0},
    {kF607, EntryAddress(&Bi_b_ed25519_verify), 0, 0},
    {kF608, EntryAddress(&Bi_cvn_txn_begin2), 0, 0},
    {nullptr, 0, 0, 0},
};

BuiltinCell g_LateSystemCells[17] = {
    {kF609, EntryAddress(&Bi_CompileZAVToBuf), 0, 0},
    {kF610, EntryAddress(&Bi_LoadBinFromBuf), 0, 0},
    {kF611, EntryAddress(&Bi_shm_create), 0, 0},
    {kF612, EntryAddress(&Bi_shm_open_ro), 0, 0},
    {kF613, EntryAddress(&Bi_shm_unmap), 0, 0},
    {kF614, EntryAddress(&Bi_shm_unlink), 0, 0},
    {kF615, EntryAddress(&Bi_ThreadIntGet), 0, 0},
    {kF616, EntryAddress(&Bi_ThreadIntSet), 0, 0},
    {kF617, EntryAddress(&Bi_fsync), 0, 0},
    {kF618, EntryAddress(&Bi_fseek), 0, 0},
    {kF619, EntryAddress(&Bi_chmod), 0, 0},
    {kF620, EntryAddress(&Bi_cvn_txn_last_seq), 0, 0},
    {kF621, EntryAddress(&Bi_cvn_txn_durable), 0, 0},
    {kF622, EntryAddress(&Bi_s_UCaseU), 0, 0},
    {kF623, EntryAddress(&Bi_s_LCaseU), 0, 0},
    {kF624, EntryAddress(&Bi_SecretRandHex), 0, 0},
    {nullptr, 0, 0, 0},
};

}  // namespace zav
