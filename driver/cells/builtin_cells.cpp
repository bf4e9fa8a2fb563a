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
const char kF47[] = "int\0" "sizeof\0";

// The system built-ins (engine services and the general library).
const char kF48[] = "int\0" "DisablePrint\0" "int ptr\0";
// A signature is one char array of NUL-ended pieces laid end to end: return type, name, then one
// piece for each parameter. The literal's own closing NUL comes after the last written \0, so the
// array ends in an empty piece, which can serve as the end mark of the parameter list. Here the
// pieces are int, disable_dynamic, int ptr and the empty one, 4 + 16 + 8 + 1 = 29 bytes. Leaving
// out a \0 would melt two pieces into one and still compile.
const char kF49[] = "int\0" "disable_dynamic\0" "int ptr\0";
// The literals are split after each \0 on purpose of form: adjacent literals are joined by the
// compiler after escapes are read, so a \0 can never swallow a digit that opens the next piece and
// become a longer octal escape.
const char kF50[] = "int\0" "ShmReadFlags\0" "string ptr\0" "int ptr\0";
const char kF51[] = "int\0" "ShmProbe\0" "string ptr\0" "int ptr\0";
// The name scripts use starts with an underscore, so the routine's name, the prefix Bi_ plus the
// script name, has two in a row: Bi__GetNewPrintPartition.
const char kF52[] = "int\0" "_GetNewPrintPartition\0" "string ptr\0";
const char kF53[] = "int\0" "SetPrintPartition\0" "int ptr\0";
// A built-in without parameters has the empty piece straight after its name: 4 bytes for int, 14
// for the name and 1 closing NUL, 19 in all. A reader of parameters that starts after the name
// meets the end mark at once.
const char kF54[] = "int\0" "UnixTimeStamp\0";
const char kF55[] = "int\0" "LocTimeToUTC\0" "int ptr\0";
const char kF56[] = "int\0" "UnixTimeStampByCustomDate\0" "const int ptr\0" "const int ptr\0" "const int ptr\0" "const int ptr\0" "const int ptr\0" "const int ptr\0";
// Nothing in C++ checks this text against the routine it is paired with in the table, since the
// cell stores the string and the entry address separately. Count and order have to be kept equal
// by hand: this one has eight parameters, two const ints followed by six plain ints, and dropping
// a piece would build without a message.
const char kF57[] = "int\0" "UnixTimeToFullDate\0" "const int ptr\0" "const int ptr\0" "int ptr\0" "int ptr\0" "int ptr\0" "int ptr\0" "int ptr\0" "int ptr\0";
const char kF58[] = "int\0" "dup\0" "const int ptr\0";
const char kF59[] = "int\0" "dup2\0" "const int ptr\0" "const int ptr\0";
// The stream functions from here to fclose, ids 60 to 66, enter through ValueEntry<...> in the
// table, while feof, fgets and the others after them enter their routine directly. A signature
// says nothing of this, so when one of these routines is replaced, the form of its entry in the
// cell has to be looked at too.
const char kF60[] = "int\0" "fopen\0" "const string ptr\0" "const string ptr\0";
const char kF61[] = "int\0" "s_fopen\0" "const string ptr\0" "const string ptr\0";
const char kF62[] = "void\0" "s_fclose\0" "const int ptr\0";
// The dots piece stands for an open-ended argument list. In each signature of these tables that
// has one it is the last piece, so the fixed parameters (here the int and the string) keep fixed
// positions however many arguments follow.
const char kF63[] = "int\0" "printf\0" "const int ptr\0" "const string ptr\0" "const ... ptr\0";
const char kF64[] = "int\0" "fprint\0" "const int ptr\0" "const string ptr\0" "const ... ptr\0";
const char kF65[] = "int\0" "fprintn\0" "const int ptr\0" "const string ptr\0" "const ... ptr\0";
const char kF66[] = "void\0" "fclose\0" "const int ptr\0";
const char kF67[] = "int\0" "rand\0" "const int ptr\0" "const int ptr\0";
const char kF68[] = "int\0" "dwrand\0";
const char kF69[] = "int\0" "disk_free_space\0" "const string ptr\0";
const char kF70[] = "int\0" "feof\0" "const int ptr\0";
// Names known from the C library do not bring the C signature with them. This fgets takes one int
// and returns a string, fread two lines below takes two ints and also returns a string, and
// neither takes a buffer. The text here is what a script call is declared as, so C habits are no
// guide when changing it.
const char kF71[] = "string\0" "fgets\0" "const int ptr\0";
const char kF72[] = "string\0" "fgets_max\0" "const int ptr\0" "const int ptr\0";
const char kF73[] = "string\0" "fread\0" "const int ptr\0" "const int ptr\0";
const char kF74[] = "string\0" "fwrite\0" "const int ptr\0" "const string ptr\0";
const char kF75[] = "int\0" "fread_buf\0" "const int ptr\0" "const int ptr\0" "const int ptr\0";
const char kF76[] = "m_ptr\0" "fread_file\0" "const int ptr\0" "const int ptr\0";
// The second parameter is an m_ptr, while fread_buf, id 75, declares three ints. fwrite_buf2 at id
// 384 has this same list with one more const int at the end.
const char kF77[] = "int\0" "fwrite_buf\0" "const int ptr\0" "const m_ptr ptr\0" "const int ptr\0";
const char kF78[] = "int\0" "fset_pos\0" "const int ptr\0" "const int ptr\0";
const char kF79[] = "int\0" "ftruncate\0" "const int ptr\0" "const int ptr\0";
const char kF80[] = "int\0" "ftell\0" "const int ptr\0";
const char kF81[] = "int\0" "fflush\0" "const int ptr\0";
const char kF82[] = "int\0" "filesize\0" "const string ptr\0";
const char kF83[] = "string\0" "GetDirFiles\0" "const string ptr\0" "const string ptr\0";
const char kF84[] = "int\0" "Factory\0" "const string ptr\0" "object ptr\0";
const char kF85[] = "int\0" "symlink\0" "const string ptr\0" "const string ptr\0";
const char kF86[] = "int\0" "fremove\0" "const string ptr\0";
const char kF87[] = "int\0" "fset_async\0" "const int ptr\0";
const char kF88[] = "int\0" "SetFilePriv\0" "const string ptr\0" "const string ptr\0" "const string ptr\0" "const string ptr\0";
const char kF89[] = "m_ptr\0" "alloc_buf\0" "const int ptr\0";
const char kF90[] = "int\0" "free_buf\0" "const int ptr\0";
const char kF91[] = "int\0" "freeze\0" "variant ptr\0";
const char kF92[] = "int\0" "unfreeze\0" "variant ptr\0";
// freeze_deep has an entry of its own name nowhere: its cell carries Bi_freeze, the same address
// as freeze at id 91. A change to Bi_freeze therefore reaches both names, and a deep form with
// other behaviour would need a new routine in cell 93.
const char kF93[] = "int\0" "freeze_deep\0" "variant ptr\0";
// Bound to Bi_unfreeze, as id 92 is, which mirrors the freeze pair. The two pairs should be
// changed together, or freezing and unfreezing under the deep names would stop matching.
const char kF94[] = "int\0" "unfreeze_deep\0" "variant ptr\0";
const char kF95[] = "int\0" "is_frozen\0" "variant ptr\0";
const char kF96[] = "int\0" "array_own\0" "variant ptr\0";
const char kF97[] = "int\0" "array_unown\0" "variant ptr\0";
const char kF98[] = "int\0" "is_array_owned\0" "variant ptr\0";
const char kF99[] = "int\0" "own\0" "object ptr\0";
const char kF100[] = "int\0" "disown\0" "object ptr\0";
const char kF101[] = "int\0" "is_owned\0" "object ptr\0";
// Begin, commit and abort take no parameters, so a script passes no transaction value from one
// call to the next. More functions of the family stand far away: cvn_txn_begin2 at id 608,
// cvn_txn_last_seq at 620 and cvn_txn_durable at 621. Gathering them here would move the id of
// each cell in between.
const char kF102[] = "int\0" "cvn_txn_begin\0";
const char kF103[] = "int\0" "cvn_txn_commit\0";
const char kF104[] = "int\0" "cvn_txn_abort\0";
const char kF105[] = "int\0" "header\0" "const string ptr\0";
const char kF106[] = "int\0" "set_terminal_mode\0" "int ptr\0";
const char kF107[] = "int\0" "corv_get_bin_size\0" "const int ptr\0" "const int ptr\0";
const char kF108[] = "int\0" "corv_read_buf\0" "const int ptr\0" "const int ptr\0" "const int ptr\0" "const int ptr\0";
const char kF109[] = "int\0" "corv_write_buf\0" "const int ptr\0" "const int ptr\0" "const int ptr\0" "const int ptr\0";
const char kF110[] = "int\0" "corv_get_bin_link\0" "const int ptr\0";
const char kF111[] = "int\0" "corv_truncate_bin\0" "const int ptr\0" "const int ptr\0";
const char kF112[] = "int\0" "corv_set_org\0" "const string ptr\0";
// Six names share the entry Bi_corv_row_no_effect: ids 113, 115, 121, 122, 124 and 125. Their
// parameter lists run from one piece here to six in corv_select_by_id, so that routine stands
// behind calls of different lengths and cannot rely on a fixed argument count. Giving one of the
// names a routine of its own means changing the entry in its cell alone; the id stays.
const char kF113[] = "int\0" "corv_create_collection\0" "const string ptr\0";
// Selecting by name and by cid (id 116) have routines of their own, but selecting by id, which
// stands between them, has the shared entry of id 113. The three signatures look alike, so the
// difference shows only in the table.
const char kF114[] = "int\0" "corv_select_by_name\0" "const string ptr\0" "variant ptr\0" "variant ptr\0" "variant ptr\0" "variant ptr\0";
const char kF115[] = "int\0" "corv_select_by_id\0" "const int ptr\0" "const int ptr\0" "variant ptr\0" "variant ptr\0" "variant ptr\0" "variant ptr\0";
const char kF116[] = "int\0" "corv_select_by_cid\0" "const int ptr\0" "variant ptr\0" "variant ptr\0" "variant ptr\0" "variant ptr\0";
// The third parameter of this and the next three git functions is written m_ptr without the ptr
// suffix, unlike the m_ptr ptr of b_sha512 or MemCopy. The pieces are plain text and the two
// spellings are different strings, so they should not be evened out in passing.
const char kF117[] = "int\0" "git_read_obj_raw\0" "const int ptr\0" "const int ptr\0" "m_ptr\0" "const int ptr\0";
const char kF118[] = "int\0" "git_read_obj_sha\0" "const int ptr\0" "const int ptr\0" "m_ptr\0" "const int ptr\0";
// The same list as git_read_obj_raw with one const int more at the end, five parameters against
// four, and a separate routine.
const char kF119[] = "int\0" "git_read_obj_raw_win\0" "const int ptr\0" "const int ptr\0" "m_ptr\0" "const int ptr\0" "const int ptr\0";
const char kF120[] = "int\0" "git_list_oids\0" "const int ptr\0" "m_ptr\0" "const int ptr\0";
const char kF121[] = "int\0" "corv_update_by_id\0" "const int ptr\0" "const int ptr\0" "variant ptr\0" "variant ptr\0";
const char kF122[] = "int\0" "corv_update_by_id_trans\0" "const int ptr\0" "const int ptr\0" "variant ptr\0" "variant ptr\0";
// Of the three insert functions this is the one with a routine of its own. Its first parameter is
// a const variant, where corv_insert_by_cid takes an int and corv_insert_by_name a string, and
// those two have the shared entry of id 113.
const char kF123[] = "int\0" "corv_insert_with_id\0" "const variant ptr\0" "const int ptr\0" "variant ptr\0" "variant ptr\0";
const char kF124[] = "int\0" "corv_insert_by_cid\0" "const int ptr\0" "variant ptr\0" "variant ptr\0" "variant ptr\0" "variant ptr\0";
const char kF125[] = "int\0" "corv_insert_by_name\0" "const string ptr\0" "variant ptr\0" "variant ptr\0" "variant ptr\0" "variant ptr\0";
const char kF126[] = "int\0" "GetMmOff\0" "variant ptr\0" "string ptr\0";
const char kF127[] = "int\0" "GetStrLenMmByOff\0" "variant ptr\0" "int ptr\0";
const char kF128[] = "string\0" "GetStrMmByOff\0" "variant ptr\0" "int ptr\0";
const char kF129[] = "int\0" "SetStrMmByOff\0" "variant ptr\0" "int ptr\0" "string ptr\0";
// The int and float readers, ids 130 and 132, have one entry, Bi_GetWordMmByOff. The return type
// in the signature is what sets the two cells apart, so int and float have to go on fitting the
// same return path for the sharing to hold.
const char kF130[] = "int\0" "GetIntMmByOff\0" "variant ptr\0" "int ptr\0";
// The int and float writers, ids 131 and 133, likewise share Bi_SetWordMmByOff. The third piece,
// int ptr here and float ptr there, is the sole difference in type between their lists.
const char kF131[] = "int\0" "SetIntMmByOff\0" "variant ptr\0" "int ptr\0" "int ptr\0";
const char kF132[] = "float\0" "GetFloatMmByOff\0" "variant ptr\0" "int ptr\0";
const char kF133[] = "int\0" "SetFloatMmByOff\0" "variant ptr\0" "int ptr\0" "float ptr\0";
const char kF134[] = "variant\0" "GetVariantMmByOff\0" "variant ptr\0" "int ptr\0";
const char kF135[] = "int\0" "SetVariantMmByOff\0" "variant ptr\0" "int ptr\0" "variant ptr\0";
const char kF136[] = "int\0" "SetVariantToObjMmByOff\0" "variant ptr\0" "int ptr\0" "variant ptr\0";
// Reading here uses Bi_GetVariantMmByOff, the entry of id 134, but the matching writer at id 136
// has a routine of its own instead of sharing with id 135. A change to the plain variant reader
// therefore changes this one as well, while a change to the plain writer does not reach id 136.
const char kF137[] = "variant\0" "GetVariantFromObjMmByOff\0" "variant ptr\0" "int ptr\0";
const char kF138[] = "int\0" "count\0" "const variant ptr\0";
const char kF139[] = "int\0" "GetPid\0";
const char kF140[] = "string\0" "GetEnv\0" "const string ptr\0";
const char kF141[] = "int\0" "SetEnv\0" "const string ptr\0" "const string ptr\0";
const char kF142[] = "int\0" "GetPPid\0";
const char kF143[] = "int\0" "UnixTimeStampMs\0";
const char kF144[] = "int\0" "MonoTimeMs\0";
const char kF145[] = "int\0" "PidAlive\0" "const int ptr\0";
const char kF146[] = "int\0" "TcpProbe\0" "const string ptr\0" "const int ptr\0";
const char kF147[] = "int\0" "ShmReadTick\0" "const string ptr\0" "const int ptr\0";
const char kF148[] = "int\0" "ShmReadSignal\0" "const string ptr\0" "const int ptr\0";
// The three readers from id 147 to 149 take the same pair, a const string and a const int, and
// this one returns a string where the other two return an int. ShmReadFlags and ShmProbe, ids 50
// and 51, take the same two types without const.
const char kF149[] = "string\0" "ShmReadFunc\0" "const string ptr\0" "const int ptr\0";
const char kF150[] = "int\0" "Touch\0" "const string ptr\0";
const char kF151[] = "int\0" "RenameAtomic\0" "const string ptr\0" "const string ptr\0";
const char kF152[] = "int\0" "GetFileMtimeMs\0" "const string ptr\0";
const char kF153[] = "void\0" "exit\0" "const int ptr\0";
const char kF154[] = "int\0" "IsClassInheritedV\0" "const variant ptr\0" "int ptr\0";
// One question in three forms, told apart by the type of the first parameter: the N form takes a
// string, the plain one at id 156 an object, the V form at id 157 a variant. Each has its own
// routine, and the second parameter is an int in all three.
const char kF155[] = "int\0" "GetClassTemplIdN\0" "const string ptr\0" "int ptr\0";
const char kF156[] = "int\0" "GetClassTemplId\0" "const object ptr\0" "int ptr\0";
const char kF157[] = "int\0" "GetClassTemplIdV\0" "const variant ptr\0" "int ptr\0";
const char kF158[] = "int\0" "LockF\0" "string ptr\0";
const char kF159[] = "void\0" "Sleep\0" "const int ptr\0";
// Differs from id 159 in the case of one letter, with the same signature but another entry,
// Bi_sleep against Bi_Sleep. Names must therefore be compared with case, as a match that ignores
// it could not tell the two cells apart. s_Print and s_print, ids 418 and 475, depend on the same
// rule.
const char kF160[] = "void\0" "sleep\0" "const int ptr\0";
const char kF161[] = "int\0" "AddLanguage\0" "const string ptr\0";
const char kF162[] = "int\0" "SetLanguage\0" "const string ptr\0";
const char kF163[] = "int\0" "RedirectPrint\0" "const int ptr\0";
const char kF164[] = "int\0" "GetCurLanguageId\0";
const char kF165[] = "int\0" "GetLanguageId\0" "const string ptr\0";
const char kF166[] = "string\0" "binhex\0" "const m_ptr ptr\0" "const int ptr\0";
const char kF167[] = "string\0" "sha1\0" "const string ptr\0";
const char kF168[] = "string\0" "sha512\0" "const string ptr\0";
// sha256 has this two-parameter form alone, whereas sha1 and sha512 each have a form with the
// string alone (ids 167 and 168) and one with an added int (170 and 171).
const char kF169[] = "string\0" "sha256\0" "const string ptr\0" "const int ptr\0";
// A second cell under the name sha1. One name may fill several cells as long as the parameter
// lists tell them apart, and each cell has its own id: 167 with one parameter, 170 with two. Both
// lead to Bi_sha1, so the routine has to cope with both lists.
const char kF170[] = "string\0" "sha1\0" "const string ptr\0" "const int ptr\0";
const char kF171[] = "string\0" "sha512\0" "const string ptr\0" "const int ptr\0";
// The b_ hashes work between two m_ptr parameters with an int in the middle and return an int,
// while the sha512 cells return a string. Code that moves from one to the other has to change how
// it takes the result, not just the name.
const char kF172[] = "int\0" "b_sha512\0" "const m_ptr ptr\0" "const int ptr\0" "m_ptr ptr\0";
const char kF173[] = "int\0" "b_sha256\0" "const m_ptr ptr\0" "const int ptr\0" "m_ptr ptr\0";
const char kF174[] = "int\0" "b_md5\0" "const m_ptr ptr\0" "const int ptr\0" "m_ptr ptr\0";
const char kF175[] = "int\0" "hash8\0" "string ptr\0";
const char kF176[] = "void\0" "unset\0" "const variant ptr\0";
const char kF177[] = "void\0" "GetTLSVariant\0" "variant ptr\0";
const char kF178[] = "void\0" "SetTLSVariant\0" "const variant ptr\0";
const char kF179[] = "int\0" "ntohs\0" "const int ptr\0";
// int64 occurs in this signature and in no other of the tables, both as return type and as
// parameter. ntohs just above stays with int.
const char kF180[] = "int64\0" "ntohll\0" "const int64 ptr\0";
const char kF181[] = "int\0" "corv_set_key\0" "const string ptr\0";
const char kF182[] = "int\0" "corv_error_handler\0" "const string ptr\0";
const char kF183[] = "int\0" "corv_free_key\0" "const int ptr\0";
const char kF184[] = "int\0" "corvane_remote\0" "const string ptr\0";
// A second corvane_remote with one more string, on the same entry as id 184. The two ids must both
// stay, because a compiled call carries the id of the form it was compiled against.
const char kF185[] = "int\0" "corvane_remote\0" "const string ptr\0" "const string ptr\0";
const char kF186[] = "int\0" "corvane_file\0" "const string ptr\0" "const string ptr\0" "const string ptr\0";
const char kF187[] = "int\0" "corvane_set_enc\0" "const string ptr\0";
const char kF188[] = "int\0" "corv_close\0" "const int ptr\0";
const char kF189[] = "int\0" "corv_get_current\0";
const char kF190[] = "int\0" "corv_set_current\0" "const int ptr\0";
const char kF191[] = "int\0" "corv_is_templ\0" "const string ptr\0";
const char kF192[] = "int\0" "corv_get_cid_from_hbin\0" "const int ptr\0";
const char kF193[] = "int\0" "corvane_server\0";
// The one cell among its neighbours that enters through ValueEntry. In this table that wrapper is
// otherwise found on the stream functions, ids 60 to 66, and on SysSendMessage, id 304.
const char kF194[] = "void\0" "set_default_user_priv\0" "variant ptr\0" "variant ptr\0";
// The open-ended piece is written ...variant here, without a space and without ptr. apush and the
// insert functions write ...variant ptr, and printf writes const ... ptr. Code that looks for the
// dots has to allow for all of these spellings.
const char kF195[] = "variant\0" "array\0" "...variant\0";
const char kF196[] = "int\0" "array_delete\0" "variant ptr\0" "int ptr\0";
const char kF197[] = "int\0" "array_insert_aft\0" "variant ptr\0" "int ptr\0" "...variant ptr\0";
const char kF198[] = "int\0" "array_insert_bef\0" "variant ptr\0" "int ptr\0" "...variant ptr\0";
// apush and apush_s have the same parameter list but separate routines, so the list does not show
// how they differ. apushv, id 201, takes exactly two variants and has no open end.
const char kF199[] = "int\0" "apush\0" "variant ptr\0" "...variant ptr\0";
const char kF200[] = "int\0" "apush_s\0" "variant ptr\0" "...variant ptr\0";
const char kF201[] = "int\0" "apushv\0" "variant ptr\0" "variant ptr\0";
const char kF202[] = "int\0" "is_array_item\0" "variant ptr\0" "variant ptr\0";
const char kF203[] = "int\0" "is_array\0" "variant ptr\0";
const char kF204[] = "string\0" "array_get_index_str\0" "variant ptr\0" "int ptr\0";
const char kF205[] = "int\0" "array_get_index_of_str\0" "variant ptr\0" "string ptr\0";
const char kF206[] = "string\0" "array_set_index_str\0" "variant ptr\0" "int ptr\0" "string ptr\0";
// From here to is_such_class, id 230, the entries are functions named exactly as in scripts,
// without the Bi_ prefix. Renaming such a C++ function does not rename the built-in: scripts see
// the text in this string, and the string has to stay as it is for them.
const char kF207[] = "variant\0" "array_unshift\0" "...variant\0";
const char kF208[] = "int\0" "GetClassName\0" "object ptr\0" "string ptr\0";
const char kF209[] = "int\0" "GetClassNameV\0" "variant ptr\0" "string ptr\0";
const char kF210[] = "int\0" "GetClassAttribTable\0" "string ptr\0";
const char kF211[] = "int\0" "GetClassAttribTableFH\0" "int ptr\0";
const char kF212[] = "int\0" "GetMmAttribTable\0" "int ptr\0";
const char kF213[] = "string\0" "FindInAttribTable\0" "int ptr\0" "string ptr\0";
const char kF214[] = "int\0" "MFindInAttribTable\0" "int ptr\0" "int ptr\0" "string ptr\0";
const char kF215[] = "string\0" "GetAttribValue\0" "int ptr\0";
// A class handle can be asked for in three ways: by a string here, by two ints at id 217 and by an
// object at id 219. All return a plain int, the type that GetFirstClassFunc and
// GetFirstClassMember take.
const char kF216[] = "int\0" "GetClassHandle\0" "string ptr\0";
const char kF217[] = "int\0" "GetClassHandleByTemplId\0" "int ptr\0" "int ptr\0";
const char kF218[] = "string\0" "GetClassNameByTemplId\0" "int ptr\0" "int ptr\0";
const char kF219[] = "int\0" "GetClassHandleO\0" "object ptr\0";
const char kF220[] = "int\0" "GetClassFuncVirtNum\0" "int ptr\0" "int ptr\0";
// Functions and members are walked by pairs of calls. The First call takes one int and the Next
// call (ids 222 and 228) takes two, so the extra int has to bring the place reached so far;
// nothing in the signature of the First call hints at it.
const char kF221[] = "int\0" "GetFirstClassFunc\0" "int ptr\0";
const char kF222[] = "int\0" "GetNextClassFunc\0" "int ptr\0" "int ptr\0";
const char kF223[] = "string\0" "GetClassFuncName\0" "int ptr\0" "int ptr\0";
// With no parameters, this call gets nothing from the script that says which class or function is
// meant. Its answer has to come from state that other code has left behind, so the moment at which
// it is called matters.
const char kF224[] = "int\0" "GetLastFuncIndex\0";
const char kF225[] = "int\0" "GetFirstClassMember\0" "int ptr\0";
const char kF226[] = "string\0" "GetClassMemberName\0" "int ptr\0";
const char kF227[] = "int\0" "GetClassMemberOff\0" "int ptr\0";
const char kF228[] = "int\0" "GetNextClassMember\0" "int ptr\0" "int ptr\0";
const char kF229[] = "int\0" "GetClassMemberType\0" "int ptr\0" "int ptr\0";
const char kF230[] = "int\0" "is_such_class\0" "string ptr\0";
const char kF231[] = "int\0" "is_object\0" "variant ptr\0";
const char kF232[] = "int\0" "is_same_objects\0" "object ptr\0" "object ptr\0";
const char kF233[] = "int\0" "is_same_objectsV\0" "variant ptr\0" "variant ptr\0";
const char kF234[] = "object\0" "GetCallerObj\0";
const char kF235[] = "object\0" "NewSysClass\0" "string ptr\0";
const char kF236[] = "int\0" "GetIntValByName\0" "string ptr\0";
const char kF237[] = "int\0" "GetObjFuncOff\0" "variant ptr\0" "string ptr\0";
const char kF238[] = "int\0" "GetSlotByName\0" "variant ptr\0" "string ptr\0";
// Two forms lead to an indirect call: this one turns a variant and a string into an int, and
// CallSlot, id 239, takes a variant and an int first. Resolving a name once and calling by number
// later is what that split allows.
const char kF239[] = "int\0" "CallSlot\0" "variant ptr\0" "int ptr\0" "int ptr\0" "variant ptr\0" "variant ptr\0";
const char kF240[] = "int\0" "GetSysInfo\0" "int ptr\0" "int ptr\0" "int ptr\0";
// The screen functions, ids 241 to 244, and DoEvents, id 280, lead to routines with the prefix
// Form_ instead of Bi_. DoEvents stands apart from the others because its place is fixed by its
// id.
const char kF241[] = "int\0" "GetScreen\0" "int ptr\0" "int ptr\0";
const char kF242[] = "float\0" "GetCurScreenScale\0";
const char kF243[] = "float\0" "GetCurScreenDPI\0";
const char kF244[] = "int\0" "SetDisplayAdr\0" "string ptr\0";
const char kF245[] = "int\0" "GetOS\0";
const char kF246[] = "int\0" "Is64\0";
const char kF247[] = "string\0" "GetFullPath\0" "string ptr\0" "string ptr\0";
// EnableMa, SetMaFilePath and SetMaMaxNumber, ids 248, 249 and 251, share the entry Bi_NoEffect
// although one takes a string and two take an int. Their cells have to remain so that compiled
// code that carries these ids still finds an entry.
const char kF248[] = "int\0" "EnableMa\0" "int ptr\0";
const char kF249[] = "int\0" "SetMaFilePath\0" "string ptr\0";
// Stands between cells bound to Bi_NoEffect but has a routine of its own, so the neighbours should
// not be treated as one block.
const char kF250[] = "int\0" "SuspendCurrentThread\0";
const char kF251[] = "int\0" "SetMaMaxNumber\0" "int ptr\0";
const char kF252[] = "object\0" "clone_empty\0" "object ptr\0";
const char kF253[] = "int\0" "is_valid\0" "object ptr\0";
const char kF254[] = "int\0" "is_null\0" "variant ptr\0";
const char kF255[] = "int\0" "is_such_member\0" "variant ptr\0" "string ptr\0";
const char kF256[] = "int\0" "is_such_function\0" "variant ptr\0" "string ptr\0";
const char kF257[] = "int\0" "is_such_gen_function\0" "string ptr\0";
// The type tests from here to isset, id 265, write their parameter as variant with no ptr after
// it, while is_null and is_object write variant ptr. Eight cells use the short form.
const char kF258[] = "int\0" "is_string\0" "variant\0";
const char kF259[] = "int\0" "is_float\0" "variant\0";
const char kF260[] = "int\0" "is_color\0" "variant\0";
const char kF261[] = "int\0" "is_point\0" "variant\0";
// A vector and a point pass the same test: this cell carries Bi_is_point, the entry of id 261. A
// script that needs to know which of the two it holds cannot learn it from these two functions.
const char kF262[] = "int\0" "is_vector\0" "variant\0";
const char kF263[] = "int\0" "is_int\0" "variant\0";
// A second name for is_int, bound to the same Bi_is_int, so the two give the same answer for the
// same value.
const char kF264[] = "int\0" "is_integer\0" "variant\0";
const char kF265[] = "int\0" "isset\0" "variant\0";
const char kF266[] = "int\0" "free_object\0" "object ptr\0";
const char kF267[] = "int\0" "GetDayOfWeek\0" "const int ptr\0" "const int ptr\0" "const int ptr\0";
const char kF268[] = "int\0" "GetNumberOfDays\0" "const int ptr\0" "const int ptr\0";
const char kF269[] = "string\0" "Db_GetCurTime\0";
const char kF270[] = "int\0" "CheckForDate\0" "const int ptr\0" "const int ptr\0" "const int ptr\0" "const int ptr\0";
// Three plain ints here and eight in GetFullDate, the next cell. The text does not say which int
// holds which part of the date, so the order has to be read from the routine before a call is
// written or a piece is moved.
const char kF271[] = "int\0" "GetDate\0" "int ptr\0" "int ptr\0" "int ptr\0";
const char kF272[] = "int\0" "GetFullDate\0" "int ptr\0" "int ptr\0" "int ptr\0" "int ptr\0" "int ptr\0" "int ptr\0" "int ptr\0" "int ptr\0";
const char kF273[] = "int\0" "xchgV\0" "const variant ptr\0" "const variant ptr\0";
const char kF274[] = "int\0" "xchg_int\0" "const int ptr\0" "const int ptr\0";
// The float exchange shares Bi_xchg_word with the int one at id 274, so one routine swaps both
// kinds as plain words. A vector does not go that way: xchg_vec has its own entry, as does xchgV
// for variants.
const char kF275[] = "int\0" "xchg_float\0" "const float ptr\0" "const float ptr\0";
const char kF276[] = "int\0" "xchg_vec\0" "const vector ptr\0" "const vector ptr\0";
const char kF277[] = "int\0" "GetCurThreadId\0";
const char kF278[] = "string\0" "GetCurScriptDir\0";
const char kF279[] = "string\0" "GetCurScriptFile\0";
const char kF280[] = "void\0" "DoEvents\0";
const char kF281[] = "void\0" "MessageBox\0" "string ptr\0" "string ptr\0";
const char kF282[] = "int\0" "MessageBoxYes\0" "string ptr\0" "string ptr\0";
// The WP forms put an object in front of the two strings yet carry the entries of the plain forms:
// 283 with 281 and 284 with 282. The first string is therefore the first argument in MessageBox
// and the second in MessageBoxWP, and a shared routine has to find the strings in both layouts.
const char kF283[] = "void\0" "MessageBoxWP\0" "object ptr\0" "string ptr\0" "string ptr\0";
const char kF284[] = "int\0" "MessageBoxYesWP\0" "object ptr\0" "string ptr\0" "string ptr\0";
const char kF285[] = "int\0" "CorvSendFile\0" "const string ptr\0";
const char kF286[] = "int\0" "CorvCloseSentFile\0" "const int\0";
const char kF287[] = "void\0" "AsciiToUtf8\0" "string ptr\0" "string ptr\0";
const char kF288[] = "void\0" "Utf8ToAscii\0" "string ptr\0" "string ptr\0";
// The type is written char * with a space in this group, ids 289 to 293, but char* without one in
// the string library, for example in b_SymFind. A comparison of pieces letter by letter sees two
// different types.
const char kF289[] = "void\0" "CharToStr\0" "char *\0" "string ptr\0";
const char kF290[] = "void\0" "CharToStrV\0" "char *\0" "variant ptr\0";
const char kF291[] = "void\0" "CharToStrL\0" "char *\0" "int ptr\0" "string ptr\0";
const char kF292[] = "void\0" "AddCharToStrL\0" "char *\0" "int ptr\0" "string ptr\0";
const char kF293[] = "void\0" "AddCharToStrLV\0" "char *\0" "int ptr\0" "variant ptr\0";
// StrToChar, StrToCharV and MakeCharFromStr all give back an m_ptr. The first and the last take
// the same string ptr and still have separate routines, so they are not interchangeable merely
// because their signatures match.
const char kF294[] = "m_ptr\0" "StrToChar\0" "string ptr\0";
const char kF295[] = "m_ptr\0" "StrToCharV\0" "variant ptr\0";
const char kF296[] = "m_ptr\0" "MakeCharFromStr\0" "string ptr\0";
const char kF297[] = "float\0" "m_double_to_float\0" "m_ptr ptr\0";
const char kF298[] = "void\0" "GetCommandLine\0" "string ptr\0";
const char kF299[] = "int\0" "GetModificationTime\0" "string ptr\0";
// Both ways of writing a parameter occur in one list here: string ptr with the suffix, int without
// it. CorvCloseSentFile, SysSendMessage and SecretRandHex also write a bare int.
const char kF300[] = "string\0" "GenerateGuid\0" "string ptr\0" "int\0";
const char kF301[] = "void\0" "SetTlsLoader\0" "variant ptr\0" "string ptr\0";
const char kF302[] = "void\0" "SetCustomReadProvider\0" "variant ptr\0" "string ptr\0";
const char kF303[] = "void\0" "GenerateGuid192\0" "string ptr\0" "const m_ptr ptr\0";
const char kF304[] = "int\0" "SysSendMessage\0" "int\0" "int\0";
const char kF305[] = "int\0" "DoesFileExist\0" "const string ptr\0";
const char kF306[] = "int\0" "DoesDirectoryExist\0" "const string ptr\0";
// CreateDirectory and DeleteDirectory are separate from CreateDir and DeleteDir in the file table,
// ids 508 and 514. Those take CVN_UINT values as well as a string, have other routines, and are
// not declared to scripts.
const char kF307[] = "int\0" "CreateDirectory\0" "string ptr\0";
const char kF308[] = "int\0" "DeleteDirectory\0" "string ptr\0";
const char kF309[] = "int\0" "RenameDirectory\0" "string ptr\0" "string ptr\0";
const char kF310[] = "void\0" "XMLSymbolsToChars\0" "string ptr\0" "string ptr\0";
const char kF311[] = "void\0" "XMLCharsToSymbols\0" "string ptr\0" "string ptr\0";
const char kF312[] = "int\0" "ExitThread\0" "int ptr\0";
const char kF313[] = "int\0" "CreateThread\0" "string ptr\0";
// The form with an argument: a variant follows the string. It has the entry of id 313, so
// Bi_CreateThread is reached both with and without the variant.
const char kF314[] = "int\0" "CreateThread\0" "string ptr\0" "variant ptr\0";
// A third shape of call into Bi_CreateThread, with an object in front: string; string and variant;
// object, string and variant. The routine's first argument is thus a string for ids 313 and 314
// and an object here, which has to be kept in mind when its handling of arguments is changed.
const char kF315[] = "int\0" "CreateObjThread\0" "object ptr\0" "string ptr\0" "variant ptr\0";
const char kF316[] = "int\0" "get_permanent\0" "int ptr\0" "int ptr\0" "int ptr\0";
const char kF317[] = "int\0" "set_permanent\0" "int ptr\0" "int ptr\0" "int ptr\0";
const char kF318[] = "int\0" "get_permanent_obj\0" "int ptr\0" "int ptr\0" "object ptr\0";
// Writing an object uses Bi_set_permanent, the entry of the int form at id 317, while reading one
// has its own routine, Bi_get_permanent_obj. An edit to the int writer therefore reaches objects
// too, but an edit to the int reader does not.
const char kF319[] = "int\0" "set_permanent_obj\0" "int ptr\0" "int ptr\0" "object ptr\0";
const char kF320[] = "int\0" "Fork\0";
const char kF321[] = "int\0" "CreateProcess\0" "string ptr\0" "variant ptr\0";
// One variant more than CreateProcess, on the same entry. The third argument exists for calls
// through this id and not for calls through 321.
const char kF322[] = "int\0" "CreateProcessF\0" "string ptr\0" "variant ptr\0" "variant ptr\0";
const char kF323[] = "variant\0" "GetCmdArgs\0";
const char kF324[] = "int\0" "WaitForProcessExit\0" "int ptr\0";
const char kF325[] = "int\0" "ProcessTrace\0" "int ptr\0" "int ptr\0" "int ptr\0" "int ptr\0";
const char kF326[] = "int\0" "TerminateProcess\0" "int ptr\0" "int ptr\0";
const char kF327[] = "int\0" "StrBlok_Alloc\0";
const char kF328[] = "int\0" "StrBlok_Free\0" "int ptr\0";
const char kF329[] = "int\0" "StrBlok_GetFirst\0" "int ptr\0";
const char kF330[] = "int\0" "StrBlok_GetNext\0" "int ptr\0";
const char kF331[] = "int\0" "StrBlok_GetBuf\0" "int ptr\0" "int ptr\0" "int ptr\0";
const char kF332[] = "int\0" "StrBlok_Add\0" "int ptr\0" "string ptr\0";
const char kF333[] = "int\0" "CreateTextFile\0" "string ptr\0" "string ptr\0";
const char kF334[] = "int\0" "ShellExecute\0" "const string ptr\0" "const string ptr\0" "const string ptr\0" "const string ptr\0" "const int ptr\0";
const char kF335[] = "int\0" "DLL_Load\0" "const string ptr\0";
const char kF336[] = "int\0" "DLL_GetAdr\0" "const int ptr\0" "const string ptr\0";
const char kF337[] = "int\0" "GetTickCount\0";
const char kF338[] = "int\0" "ZAV_TryBegin\0";
// TryBegin returns an int and TryEnd returns nothing; neither takes a parameter. The script passes
// nothing that links an end to its begin, so the pairing has to rest on the order of the calls.
const char kF339[] = "void\0" "ZAV_TryEnd\0";
const char kF340[] = "int\0" "ZAV_GetLastCrashSignal\0";
const char kF341[] = "void\0" "ZAV_DumpTrace\0";
const char kF342[] = "int\0" "GetLastError\0";
const char kF343[] = "string\0" "EncBase64\0" "string ptr\0";
// A raw address has no length of its own, so the Buf form takes an int next to the m_ptr.
// EncBase64, which takes a string, has no such parameter.
const char kF344[] = "string\0" "EncBase64Buf\0" "m_ptr ptr\0" "int ptr\0";
const char kF345[] = "string\0" "DecBase64\0" "string ptr\0";
const char kF346[] = "string\0" "hw_finger\0";
const char kF347[] = "m_ptr\0" "malloc\0" "const int ptr\0";
// The parameter is const m_ptr without the ptr suffix, unlike the other memory functions here,
// which write m_ptr ptr.
const char kF348[] = "int\0" "free\0" "const m_ptr\0";
// memcpy and MemCopy, id 350, are two names for one routine with equal signatures. The return type
// is int, so a script cannot use the result as the destination address, as C code may do with its
// own memcpy.
const char kF349[] = "int\0" "memcpy\0" "m_ptr ptr\0" "m_ptr ptr\0" "int ptr\0";
const char kF350[] = "int\0" "MemCopy\0" "m_ptr ptr\0" "m_ptr ptr\0" "int ptr\0";
const char kF351[] = "int\0" "MemCopyDw\0" "m_ptr ptr\0" "m_ptr ptr\0" "int ptr\0";
const char kF352[] = "int\0" "MemCopyDwNegAlpha\0" "m_ptr ptr\0" "m_ptr ptr\0" "int ptr\0";
const char kF353[] = "int\0" "MemCopyDwExchgRB\0" "m_ptr ptr\0" "m_ptr ptr\0" "int ptr\0";
const char kF354[] = "int\0" "ZeroMem\0" "m_ptr ptr\0" "int ptr\0";
const char kF355[] = "int\0" "FillMem\0" "m_ptr ptr\0" "int ptr\0" "int ptr\0";
const char kF356[] = "int\0" "FillMemDw\0" "m_ptr ptr\0" "int ptr\0" "int ptr\0";
// FillMem and FillMemDw have an int as second parameter; this one has an m_ptr there. An int
// passed by analogy with the other two would be of the wrong type.
const char kF357[] = "int\0" "FillMemQw\0" "m_ptr ptr\0" "m_ptr ptr\0" "int ptr\0";
const char kF358[] = "int\0" "MemCopyBack\0" "m_ptr ptr\0" "m_ptr ptr\0" "int ptr\0";
// MemCopyBack and MemCopyBackOff have the same three parameters but different routines, so the
// text gives no clue which of them a caller needs.
const char kF359[] = "int\0" "MemCopyBackOff\0" "m_ptr ptr\0" "m_ptr ptr\0" "int ptr\0";
const char kF360[] = "int\0" "MemCmp\0" "m_ptr ptr\0" "m_ptr ptr\0" "int ptr\0";
// The matching release, spin_unlock, stands 45 places further on at id 406. spin_lockb, the next
// cell, takes an m_ptr as its first parameter instead of an int, and no release with an m_ptr is
// declared in these tables.
const char kF361[] = "int\0" "spin_lock\0" "int ptr\0" "int ptr\0";
const char kF362[] = "int\0" "spin_lockb\0" "m_ptr ptr\0" "int ptr\0";
const char kF363[] = "int\0" "copy_parent\0" "variant ptr\0" "variant ptr\0";
const char kF364[] = "int\0" "SetIntMember\0" "object ptr\0" "string ptr\0" "int ptr\0";
const char kF365[] = "int\0" "GetIntMember\0" "object ptr\0" "string ptr\0" "int ptr\0";
// The member readers return an int whatever the member's type, and their third parameter has the
// type of the member: a string ptr here, an object or a variant in the two object readers. The
// value therefore has to come back through that parameter, and the returned int is not the member.
const char kF366[] = "int\0" "GetStrMember\0" "object ptr\0" "string ptr\0" "string ptr\0";
const char kF367[] = "int\0" "SetStrMember\0" "object ptr\0" "string ptr\0" "string ptr\0";
const char kF368[] = "int\0" "SetObjMember\0" "object ptr\0" "string ptr\0" "object ptr\0";
const char kF369[] = "int\0" "SetObjMemberV\0" "object ptr\0" "string ptr\0" "object ptr\0";
const char kF370[] = "int\0" "GetObjMember\0" "object ptr\0" "string ptr\0" "object ptr\0";
const char kF371[] = "int\0" "GetObjMemberV\0" "object ptr\0" "string ptr\0" "variant ptr\0";
const char kF372[] = "int\0" "s_escape\0" "string ptr\0";
const char kF373[] = "int\0" "put_thr_id\0" "int ptr\0";
const char kF374[] = "int\0" "DisableBP\0" "int ptr\0";
const char kF375[] = "int\0" "AddPathItem\0" "string ptr\0" "string ptr\0";
const char kF376[] = "int\0" "SetBinMode\0" "string ptr\0";
const char kF377[] = "string\0" "GetPathItem\0" "string ptr\0";
// Its first three pieces, a string, an m_ptr and an int, also open CompileZAVToBuf at id 609,
// which goes on with another m_ptr and an int where this one ends with a single int.
const char kF378[] = "int\0" "CompileZAV\0" "string ptr\0" "m_ptr ptr\0" "int ptr\0" "int ptr\0";
const char kF379[] = "int\0" "include_b\0" "string ptr\0" "int ptr\0";
const char kF380[] = "int\0" "AddGlobalDef\0" "string ptr\0" "string ptr\0";
const char kF381[] = "int\0" "GetUptime\0";
const char kF382[] = "int\0" "CheckIfProcessExists\0" "int ptr\0";
const char kF383[] = "int\0" "IsAFile\0" "string ptr\0";
const char kF384[] = "int\0" "fwrite_buf2\0" "const int ptr\0" "const m_ptr ptr\0" "const int ptr\0" "const int ptr\0";
// The lock functions for objects, arrays and variants, ids 385 to 390, follow one pattern: lock
// takes a variant and an int and returns an int, unlock takes the variant alone and returns
// nothing. A script can thus look at the outcome of a lock call, but an unlock call reports
// nothing back.
const char kF385[] = "int\0" "ObjLock\0" "variant ptr\0" "int ptr\0";
const char kF386[] = "void\0" "ObjUnlock\0" "variant ptr\0";
const char kF387[] = "int\0" "array_lock\0" "variant ptr\0" "int ptr\0";
const char kF388[] = "void\0" "array_unlock\0" "variant ptr\0";
const char kF389[] = "int\0" "variant_lock\0" "variant ptr\0" "int ptr\0";
const char kF390[] = "void\0" "variant_unlock\0" "variant ptr\0";
// The same lock and unlock shape on an int in place of a variant. These two enter Bi_ routines,
// while the six lock cells before them enter functions without the prefix.
const char kF391[] = "int\0" "futex_lock\0" "int ptr\0" "int ptr\0";
const char kF392[] = "void\0" "futex_unlock\0" "int ptr\0";
const char kF393[] = "int\0" "array_make_extended\0" "variant ptr\0";
// This function and ids 396, 397 and 398 enter through WordsEntry<...>, a wrapper otherwise found
// on disable_dynamic, id 49. cvn_body_addr stands among them at id 395 and enters directly, so the
// wrapper goes with the function and not with the range of ids.
const char kF394[] = "int\0" "array_lock_slot\0" "variant ptr\0" "int ptr\0";
const char kF395[] = "int\0" "cvn_body_addr\0" "variant ptr\0";
const char kF396[] = "int\0" "array_release_slot\0" "variant ptr\0" "int ptr\0";
const char kF397[] = "int\0" "array_pin_sentinel\0" "variant ptr\0" "int ptr\0";
const char kF398[] = "int\0" "array_slot_pinned\0" "variant ptr\0" "int ptr\0";
const char kF399[] = "int\0" "obj_refwatch\0" "variant ptr\0";
// The three address functions return an int and not an m_ptr: cvn_body_addr and cvn_var_addr take
// the variant alone, this one a variant and an int. A script that wants to hand the result to a
// function declared with m_ptr has to bridge the two types.
const char kF400[] = "int\0" "cvn_slot_addr\0" "variant ptr\0" "int ptr\0";
const char kF401[] = "int\0" "cvn_var_addr\0" "variant ptr\0";
const char kF402[] = "int\0" "var_member2int\0" "variant ptr\0" "int ptr\0";
const char kF403[] = "void\0" "load_wait_set\0" "int ptr\0";
const char kF404[] = "int\0" "load_wait_get\0";
const char kF405[] = "int\0" "array_extended_shrink\0" "variant ptr\0" "int ptr\0";
// Returns nothing and takes one int, the type of the first parameter of spin_lock at id 361.
const char kF406[] = "void\0" "spin_unlock\0" "int ptr\0";
const char kF407[] = "int\0" "OpenUrl\0" "string ptr\0";
const char kF408[] = "int\0" "KeyStoreGetOrCreate\0" "string ptr\0" "int ptr\0" "string ptr\0";
const char kF409[] = "int\0" "KeyStoreDelete\0" "string ptr\0";
const char kF410[] = "int\0" "NfcScanStart\0";
const char kF411[] = "int\0" "NfcScanPoll\0" "string ptr\0" "int ptr\0";
const char kF412[] = "int\0" "NfcScanStop\0";
// The last named cell of the system table. A cell put after it would take id 414, which belongs to
// s_Sym2Int, and move all the string, file, vector and late system functions up by one.
const char kF413[] = "int\0" "ConsoleEcho\0" "int ptr\0";

// The string library, its first table.
const char kF414[] = "int\0" "s_Sym2Int\0" "const string ptr\0" "const int ptr\0";
const char kF415[] = "int\0" "s_SymLen\0" "const int ptr\0";
const char kF416[] = "string\0" "s_Int2Str\0" "const int ptr\0";
const char kF417[] = "string\0" "s_Int2Asc\0" "const int ptr\0";
// Returns the formatted text as a string. The lower-case s_print at id 475 is a different
// function: it returns an int and takes one more string in front of the format.
const char kF418[] = "string\0" "s_Print\0" "const string ptr\0" "const ... ptr\0";
const char kF419[] = "int\0" "s_Len\0" "const string ptr\0";
// In the string library the b_ names begin with a raw address, an m_ptr here and char* in
// b_SymFind, b_StrFind, b_SkipSymbols and b_Get, where the s_ name of the same function begins
// with a const string ptr.
const char kF420[] = "int\0" "b_Len\0" "const m_ptr ptr\0";
const char kF421[] = "void\0" "s_LCase\0" "const string ptr\0";
// Each of the five case functions (L, U, W, X and S) is followed by a form ending in O that takes
// two const ints more. The plain forms have one parameter and the O forms three, and each of the
// ten has its own routine.
const char kF422[] = "void\0" "s_LCaseO\0" "const string ptr\0" "const int ptr\0" "const int ptr\0";
const char kF423[] = "void\0" "s_UCase\0" "const string ptr\0";
const char kF424[] = "void\0" "s_UCaseO\0" "const string ptr\0" "const int ptr\0" "const int ptr\0";
const char kF425[] = "void\0" "s_WCase\0" "const string ptr\0";
const char kF426[] = "void\0" "s_WCaseO\0" "const string ptr\0" "const int ptr\0" "const int ptr\0";
const char kF427[] = "void\0" "s_XCase\0" "const string ptr\0";
const char kF428[] = "void\0" "s_XCaseO\0" "const string ptr\0" "const int ptr\0" "const int ptr\0";
const char kF429[] = "void\0" "s_SCase\0" "const string ptr\0";
const char kF430[] = "void\0" "s_SCaseO\0" "const string ptr\0" "const int ptr\0" "const int ptr\0";
const char kF431[] = "void\0" "s_SymReplace\0" "const string ptr\0" "const string ptr\0" "const string ptr\0";
const char kF432[] = "int\0" "s_SymLeave\0" "const string ptr\0" "const string ptr\0";
const char kF433[] = "string\0" "s_RetInsert\0" "const string ptr\0" "const string ptr\0" "const int ptr\0";
// Same three parameters as s_RetInsert, but void instead of string. What it does cannot come back
// as a result, so a caller who wants a new string needs the Ret form. The word const in the
// signature is mere text to the C++ compiler and does not bind the routine.
const char kF434[] = "void\0" "s_Insert\0" "const string ptr\0" "const string ptr\0" "const int ptr\0";
const char kF435[] = "void\0" "s_Replace\0" "const string ptr\0" "const string ptr\0" "const int ptr\0" "const int ptr\0";
const char kF436[] = "void\0" "s_Del\0" "const string ptr\0" "const int ptr\0" "const int ptr\0";
const char kF437[] = "void\0" "s_DelRight\0" "const string ptr\0" "const int ptr\0";
const char kF438[] = "void\0" "s_DelRightL\0" "const string ptr\0" "const int ptr\0";
// Two parameters, like s_SymFind, with char* in place of the first string. Note the spelling
// without a space, unlike char * at ids 289 to 293.
const char kF439[] = "int\0" "b_SymFind\0" "char*\0" "const string ptr\0";
const char kF440[] = "int\0" "s_SymFind\0" "const string ptr\0" "const string ptr\0";
// The search families grow by a fixed rule: an L or an R in the name adds one int, LR adds two.
// For SymFind that makes 2, 3, 3 and 4 parameters, for StrFind and StrCmp 3, 4, 4 and 5. A new
// list can be checked against this rule by counting its pieces.
const char kF441[] = "int\0" "s_LSymFind\0" "const string ptr\0" "const string ptr\0" "const int ptr\0";
const char kF442[] = "int\0" "s_RSymFind\0" "const string ptr\0" "const string ptr\0" "const int ptr\0";
const char kF443[] = "int\0" "s_LRSymFind\0" "const string ptr\0" "const string ptr\0" "const int ptr\0" "const int ptr\0";
// The names ending in B repeat the lists of the names without it, piece for piece, on routines of
// their own. Swapping a B form for its plain partner in the table would therefore pass any check
// that looks at types alone.
const char kF444[] = "int\0" "s_SymFindB\0" "const string ptr\0" "const string ptr\0";
const char kF445[] = "int\0" "s_LSymFindB\0" "const string ptr\0" "const string ptr\0" "const int ptr\0";
const char kF446[] = "int\0" "s_RSymFindB\0" "const string ptr\0" "const string ptr\0" "const int ptr\0";
const char kF447[] = "int\0" "s_LRSymFindB\0" "const string ptr\0" "const string ptr\0" "const int ptr\0" "const int ptr\0";
// Four parameters, where s_StrFind has three: besides the char* in place of the string there is
// one int more. b_SymFind adds none against s_SymFind, so the b_ form of a function cannot be
// derived from its s_ form by rule.
const char kF448[] = "int\0" "b_StrFind\0" "char*\0" "const string ptr\0" "const int ptr\0" "const int ptr\0";
const char kF449[] = "int\0" "s_StrFind\0" "const string ptr\0" "const string ptr\0" "const int ptr\0";
const char kF450[] = "int\0" "s_LStrFind\0" "const string ptr\0" "const string ptr\0" "const int ptr\0" "const int ptr\0";
const char kF451[] = "int\0" "s_RStrFind\0" "const string ptr\0" "const string ptr\0" "const int ptr\0" "const int ptr\0";
const char kF452[] = "int\0" "s_LRStrFind\0" "const string ptr\0" "const string ptr\0" "const int ptr\0" "const int ptr\0" "const int ptr\0";
const char kF453[] = "int\0" "s_StrFindB\0" "const string ptr\0" "const string ptr\0" "const int ptr\0";
const char kF454[] = "int\0" "s_LStrFindB\0" "const string ptr\0" "const string ptr\0" "const int ptr\0" "const int ptr\0";
const char kF455[] = "int\0" "s_RStrFindB\0" "const string ptr\0" "const string ptr\0" "const int ptr\0" "const int ptr\0";
const char kF456[] = "int\0" "s_LRStrFindB\0" "const string ptr\0" "const string ptr\0" "const int ptr\0" "const int ptr\0" "const int ptr\0";
const char kF457[] = "int\0" "s_StrCmp\0" "const string ptr\0" "const string ptr\0" "const int ptr\0";
const char kF458[] = "int\0" "s_LStrCmp\0" "const string ptr\0" "const string ptr\0" "const int ptr\0" "const int ptr\0";
// The fourth parameter is a string here, where s_LStrCmp has an int in that place.
const char kF459[] = "int\0" "s_LStrCmpSym\0" "const string ptr\0" "const string ptr\0" "const int ptr\0" "const string ptr\0";
const char kF460[] = "int\0" "s_RStrCmp\0" "const string ptr\0" "const string ptr\0" "const int ptr\0" "const int ptr\0";
const char kF461[] = "int\0" "s_LRStrCmp\0" "const string ptr\0" "const string ptr\0" "const int ptr\0" "const int ptr\0" "const int ptr\0";
const char kF462[] = "int\0" "b_SkipSymbols\0" "char*\0" "const string ptr\0";
const char kF463[] = "int\0" "s_SkipSymbols\0" "const string ptr\0" "const string ptr\0";
const char kF464[] = "int\0" "s_LSkipSymbols\0" "const string ptr\0" "const string ptr\0" "const int ptr\0";
const char kF465[] = "int\0" "s_LSkipSymbolsB\0" "const string ptr\0" "const string ptr\0" "const int ptr\0";
const char kF466[] = "int\0" "s_CheckSymbols\0" "const string ptr\0" "const string ptr\0";
// The L at the end of this name brings a third string and not an int, while the Nm form after it
// brings an int. The rule for an L at the front of the search names does not carry over.
const char kF467[] = "int\0" "s_CheckSymbolsL\0" "const string ptr\0" "const string ptr\0" "const string ptr\0";
const char kF468[] = "int\0" "s_CheckSymbolsNm\0" "const string ptr\0" "const string ptr\0" "const int ptr\0";
const char kF469[] = "string\0" "s_Left\0" "const string ptr\0" "const int ptr\0";
const char kF470[] = "string\0" "s_Right\0" "const string ptr\0" "const int ptr\0";
const char kF471[] = "string\0" "s_RightL\0" "const string ptr\0" "const int ptr\0";
// b_Get, s_Get and s_ExclGet each take two ints after the text and return a new string value; the
// first reads from a char*, the other two from a string.
const char kF472[] = "string\0" "b_Get\0" "char*\0" "const int ptr\0" "const int ptr\0";
const char kF473[] = "string\0" "s_Get\0" "const string ptr\0" "const int ptr\0" "const int ptr\0";
const char kF474[] = "string\0" "s_ExclGet\0" "const string ptr\0" "const int ptr\0" "const int ptr\0";
// The first string has no const while the format has it, which marks the first as the one that
// receives the text. The returned int is a separate value. The format and the dots come one place
// later than in s_Print, so the two calls do not fit each other's argument order.
const char kF475[] = "int\0" "s_print\0" "string ptr\0" "const string ptr\0" "const ... ptr\0";
const char kF476[] = "int\0" "Dbl2Float\0" "const m_ptr ptr\0" "const float ptr\0";
const char kF477[] = "float\0" "Float2Dbl\0" "const m_ptr ptr\0";
const char kF478[] = "int\0" "s_ReadHex\0" "const string ptr\0" "const string ptr\0" "const int ptr\0";
// The added int of the L form stands in second place, right after the first string, so the later
// arguments all move on by one: string, string, int becomes string, int, string, int. s_LReadInt
// does the same to s_ReadInt.
const char kF479[] = "int\0" "s_LReadHex\0" "const string ptr\0" "const int ptr\0" "const string ptr\0" "const int ptr\0";
const char kF480[] = "float\0" "s_ReadFloat\0" "const string ptr\0" "const string ptr\0";
const char kF481[] = "int\0" "s_ReadInt\0" "const string ptr\0" "const string ptr\0" "const int ptr\0";
const char kF482[] = "int\0" "s_LReadInt\0" "const string ptr\0" "const int ptr\0" "const string ptr\0" "const int ptr\0";
const char kF483[] = "string\0" "s_One\0" "const string ptr\0" "const int ptr\0";
const char kF484[] = "int\0" "s_Byte\0" "const string ptr\0" "const int ptr\0";
const char kF485[] = "string\0" "s_Hex\0" "const int ptr\0";
// An object and, in the next cell, an m_ptr go to Bi_s_Hex, the entry that s_Hex uses for an int.
// All three values are thus handled as the same kind of word, and a change to the digits that
// s_Hex prints shows up in s_ObjAdr and s_Pointer as well.
const char kF486[] = "string\0" "s_ObjAdr\0" "const object ptr\0";
const char kF487[] = "string\0" "s_Pointer\0" "m_ptr ptr\0";
const char kF488[] = "string\0" "s_RepeatSym\0" "const string ptr\0" "const int ptr\0";
const char kF489[] = "string\0" "trim\0" "const string ptr\0";
const char kF490[] = "int\0" "strlen\0" "const string ptr\0";
// strlen and bytelen have equal signatures but separate routines, so one must not be put in the
// other's cell as a mere synonym. bytelenV takes a variant and has a routine of its own too.
const char kF491[] = "int\0" "bytelen\0" "const string ptr\0";
const char kF492[] = "int\0" "bytelenV\0" "const variant ptr\0";
const char kF493[] = "string\0" "substr\0" "const string ptr\0" "const int ptr\0" "const int ptr\0";
const char kF494[] = "int\0" "strcmp\0" "const string ptr\0" "const string ptr\0";
const char kF495[] = "int\0" "strncmp\0" "const string ptr\0" "const string ptr\0" "const int ptr\0";
const char kF496[] = "int\0" "strcasecmp\0" "const string ptr\0" "const string ptr\0";
const char kF497[] = "int\0" "strncasecmp\0" "const string ptr\0" "const string ptr\0" "const int ptr\0";
// Takes the variant alone, with no parameter for a separator, whereas explode, the next cell,
// takes two strings and returns a variant. The pair is not symmetrical in its arguments.
const char kF498[] = "string\0" "implode\0" "const variant ptr\0";
const char kF499[] = "variant\0" "explode\0" "const string ptr\0" "const string ptr\0";
const char kF500[] = "int\0" "U\0" "const string ptr\0" "const int ptr\0";

// The string library, its second table.
const char kF501[] = "int\0" "s_P\0" "const string ptr\0" "const int ptr\0";
const char kF502[] = "int\0" "s_Utf32\0" "const string ptr\0" "const int ptr\0";
// One const int more than s_Utf32, with its own routine.
const char kF503[] = "int\0" "s_Utf32z\0" "const string ptr\0" "const int ptr\0" "const int ptr\0";
const char kF504[] = "string\0" "s_Utf8\0" "const int ptr\0";
const char kF505[] = "int\0" "s_QuoteAdd\0" "string ptr\0" "const string ptr\0";
const char kF506[] = "int\0" "s_Relaxed\0" "const string ptr\0" "string ptr\0" "int ptr\0";
const char kF507[] = "int\0" "s_SetFormat\0" "const int ptr\0";

// The file and directory functions: numbered and entered, never declared.
const char kF508[] = "CVN_UINT\0" "CreateDir\0" "const CVN_UINT ptr\0" "const string ptr\0";
// CVN_UINT is the type word of this table and is not used in the others. In the calls on single
// files a CVN_UINT stands in front of each string, so CopyFile reads uint, string, uint, string,
// uint.
const char kF509[] = "CVN_UINT\0" "CopyFile\0" "const CVN_UINT ptr\0" "const string ptr\0" "const CVN_UINT ptr\0" "const string ptr\0" "const CVN_UINT ptr\0";
const char kF510[] = "CVN_UINT\0" "MoveFile\0" "const CVN_UINT ptr\0" "const string ptr\0" "const CVN_UINT ptr\0" "const string ptr\0" "const CVN_UINT ptr\0";
const char kF511[] = "CVN_UINT\0" "DeleteFile\0" "const CVN_UINT ptr\0" "const string ptr\0";
// The Dir forms turn the order round: CopyDir, MoveDir and DeleteDir begin with their strings and
// end with two CVN_UINT values. A list copied from CopyFile would put a number where the routine
// has a string.
const char kF512[] = "CVN_UINT\0" "CopyDir\0" "const string ptr\0" "const string ptr\0" "const CVN_UINT ptr\0" "const CVN_UINT ptr\0";
const char kF513[] = "CVN_UINT\0" "MoveDir\0" "const string ptr\0" "const string ptr\0" "const CVN_UINT ptr\0" "const CVN_UINT ptr\0";
const char kF514[] = "CVN_UINT\0" "DeleteDir\0" "const string ptr\0" "const CVN_UINT ptr\0" "const CVN_UINT ptr\0";
// Begins with the CVN_UINT and has one string, like CreateDir, while DeleteDir begins with the
// string and has two numbers behind it. The two are separate routines, not two names for one.
const char kF515[] = "CVN_UINT\0" "RemoveDir\0" "const CVN_UINT ptr\0" "const string ptr\0";
const char kF516[] = "CVN_UINT\0" "ProcessDir\0" "const CVN_UINT ptr\0" "const string ptr\0" "const CVN_UINT ptr\0" "const CVN_UINT ptr\0" "const CVN_UINT ptr\0" "const CVN_UINT ptr\0";
const char kF517[] = "CVN_UINT\0" "GetScFHandle\0" "const string ptr\0";
// The dots piece is written without const here, unlike the const ... ptr of printf, and follows a
// CVN_UINT.
const char kF518[] = "CVN_UINT\0" "ExecFunc\0" "const CVN_UINT ptr\0" "... ptr\0";
const char kF519[] = "CVN_UINT\0" "ClearAttribute\0" "const CVN_UINT ptr\0" "const string ptr\0" "CVN_UINT ptr\0";
const char kF520[] = "void\0" "CancelOperation\0";
const char kF521[] = "string\0" "GetWinStrError\0";

// The vector, colour, noise and matrix functions (and two store and key built-ins at the end).
const char kF522[] = "color\0" "mix\0" "const color ptr\0" "const color ptr\0" "const float ptr\0";
// The float form of mix. The colour form at id 522 has its own routine, Bi_mixColor, so here the
// overloads do not share an entry. The third parameter is a float in both.
const char kF523[] = "float\0" "mix\0" "const float ptr\0" "const float ptr\0" "const float ptr\0";
const char kF524[] = "int\0" "sobol_init\0" "const int ptr\0";
// An open-ended list follows the int, and the function returns nothing. Whatever it delivers has
// to go out through those trailing arguments, although the piece says const.
const char kF525[] = "void\0" "sobol_get\0" "const int ptr\0" "const ... ptr\0";
const char kF526[] = "void\0" "sobol_free\0" "const int ptr\0";
const char kF527[] = "float\0" "random\0";
const char kF528[] = "float\0" "setseed\0" "const int ptr\0";
const char kF529[] = "float\0" "noise\0" "const float ptr\0";
const char kF530[] = "float\0" "noise\0" "const float ptr\0" "const float ptr\0";
// noise takes one float, two floats, a vector or a point, with the entries Bi_noise1, Bi_noise2
// and Bi_noise3; the last serves both the vector and the point at id 532. snoise follows the same
// plan from id 533 to 536.
const char kF531[] = "float\0" "noise\0" "const vector ptr\0";
const char kF532[] = "float\0" "noise\0" "const point ptr\0";
const char kF533[] = "float\0" "snoise\0" "const float ptr\0";
const char kF534[] = "float\0" "snoise\0" "const float ptr\0" "const float ptr\0";
const char kF535[] = "float\0" "snoise\0" "const vector ptr\0";
const char kF536[] = "float\0" "snoise\0" "const point ptr\0";
// Repeats id 529 in signature and entry under a second id. The cell counts like any other: without
// it vnoise would slide from 538 to 537 and all later ids would follow.
const char kF537[] = "float\0" "noise\0" "const float ptr\0";
// vnoise, cellnoise and vcellnoise come in three forms each: one float, two floats and a vector.
// There is no point form, unlike for noise and snoise. The v names return a vector, cellnoise a
// float.
const char kF538[] = "vector\0" "vnoise\0" "const float ptr\0";
const char kF539[] = "vector\0" "vnoise\0" "const float ptr\0" "const float ptr\0";
const char kF540[] = "vector\0" "vnoise\0" "const vector ptr\0";
const char kF541[] = "float\0" "cellnoise\0" "const float ptr\0";
const char kF542[] = "float\0" "cellnoise\0" "const float ptr\0" "const float ptr\0";
const char kF543[] = "float\0" "cellnoise\0" "const vector ptr\0";
const char kF544[] = "vector\0" "vcellnoise\0" "const float ptr\0";
const char kF545[] = "vector\0" "vcellnoise\0" "const float ptr\0" "const float ptr\0";
const char kF546[] = "vector\0" "vcellnoise\0" "const vector ptr\0";
const char kF547[] = "float\0" "step\0" "const float ptr\0" "const float ptr\0";
const char kF548[] = "float\0" "distance\0" "const point ptr\0" "const point ptr\0";
// In distance2 and length2 the 2 goes with loose floats: four of them here and two in length2,
// where distance and length take points. It is not a sign of a squared result in the signature.
const char kF549[] = "float\0" "distance2\0" "const float ptr\0" "const float ptr\0" "const float ptr\0" "const float ptr\0";
const char kF550[] = "float\0" "clamp\0" "const float ptr\0" "const float ptr\0" "const float ptr\0";
const char kF551[] = "float\0" "xcomp\0" "const vector ptr\0";
const char kF552[] = "float\0" "ycomp\0" "const vector ptr\0";
const char kF553[] = "float\0" "zcomp\0" "const vector ptr\0";
// The colour parts use the routines of the vector parts: rcomp with xcomp, gcomp with ycomp, bcomp
// with zcomp. This works because r, g and b lie where x, y and z lie, so the order of the parts
// has to stay the same in both types.
const char kF554[] = "float\0" "rcomp\0" "const color ptr\0";
const char kF555[] = "float\0" "gcomp\0" "const color ptr\0";
const char kF556[] = "float\0" "bcomp\0" "const color ptr\0";
// The three floats after the colour have no const, unlike the colour itself, which marks them as
// the places for r, g and b. The float it returns is apart from those.
const char kF557[] = "float\0" "rgbcomp\0" "const color ptr\0" "float ptr\0" "float ptr\0" "float ptr\0";
const char kF558[] = "void\0" "setx\0" "point ptr\0" "const float ptr\0";
const char kF559[] = "void\0" "sety\0" "point ptr\0" "const float ptr\0";
const char kF560[] = "void\0" "setz\0" "point ptr\0" "const float ptr\0";
// Setting follows the same sharing as reading: setr, setg and setb carry the entries of setx, sety
// and setz, declared for a point there and for a color here.
const char kF561[] = "void\0" "setr\0" "color ptr\0" "const float ptr\0";
const char kF562[] = "void\0" "setg\0" "color ptr\0" "const float ptr\0";
const char kF563[] = "void\0" "setb\0" "color ptr\0" "const float ptr\0";
const char kF564[] = "vector\0" "setvector\0" "const float ptr\0" "const float ptr\0" "const float ptr\0";
// setvector, setcolor and setpoint share Bi_setvector. Their parameters are the same three floats
// and the return type in the signature alone says whether the outcome counts as a vector, a color
// or a point.
const char kF565[] = "color\0" "setcolor\0" "const float ptr\0" "const float ptr\0" "const float ptr\0";
const char kF566[] = "point\0" "setpoint\0" "const float ptr\0" "const float ptr\0" "const float ptr\0";
const char kF567[] = "m_ptr\0" "get_m_double\0" "color ptr\0";
const char kF568[] = "float\0" "i2f\0" "const int ptr\0";
const char kF569[] = "int\0" "f2i\0" "const float ptr\0";
const char kF570[] = "string\0" "i2s\0" "const int ptr\0";
const char kF571[] = "color\0" "f2c\0" "const float ptr\0";
const char kF572[] = "float\0" "length\0" "const point ptr\0";
const char kF573[] = "float\0" "length2\0" "const float ptr\0" "const float ptr\0";
const char kF574[] = "int\0" "M_Alloc\0" "const int ptr\0" "const int ptr\0";
const char kF575[] = "void\0" "M_Free\0" "const int ptr\0";
// The matrix functions, M_Alloc to M_Get, each begin with a const int, and the others name their
// matrix by it. This call gives an m_ptr for such an int, so the int is not to be used as an
// address itself.
const char kF576[] = "m_ptr\0" "M_GetAdr\0" "const int ptr\0";
const char kF577[] = "void\0" "M_Perspective\0" "const int ptr\0" "const float ptr\0" "const float ptr\0" "const float ptr\0" "const float ptr\0";
const char kF578[] = "void\0" "M_Transpose\0" "const int ptr\0";
const char kF579[] = "void\0" "M_Rotate\0" "const int ptr\0" "const vector ptr\0";
const char kF580[] = "void\0" "M_Scale\0" "const int ptr\0" "const vector ptr\0";
const char kF581[] = "void\0" "M_Translate\0" "const int ptr\0" "const vector ptr\0";
const char kF582[] = "void\0" "M_Identity\0" "const int ptr\0";
const char kF583[] = "void\0" "M_PerspMinus\0" "const int ptr\0";
// Two ints, so two matrices are named, as in M_MulMat and M_Copy. The function returns nothing,
// and the signature does not tell which of the two receives the result; the routine has to be read
// before the order is relied on.
const char kF584[] = "void\0" "M_Inverse\0" "const int ptr\0" "const int ptr\0";
const char kF585[] = "void\0" "M_MulMat\0" "const int ptr\0" "const int ptr\0";
const char kF586[] = "void\0" "M_Copy\0" "const int ptr\0" "const int ptr\0";
const char kF587[] = "float\0" "M_Det\0" "const int ptr\0";
const char kF588[] = "void\0" "M_MulVec\0" "const int ptr\0" "const vector ptr\0";
const char kF589[] = "void\0" "M_MulVecW\0" "const int ptr\0" "const vector ptr\0";
const char kF590[] = "float\0" "M_Calc\0" "const int ptr\0";
const char kF591[] = "void\0" "M_Init\0" "const int ptr\0" "const ... ptr\0";
// Three ints and then the float to store; M_Get, the next cell, takes the same three ints and
// returns a float. The first int is the matrix, which leaves two for the position inside it.
const char kF592[] = "void\0" "M_Set\0" "const int ptr\0" "const int ptr\0" "const int ptr\0" "const float ptr\0";
const char kF593[] = "float\0" "M_Get\0" "const int ptr\0" "const int ptr\0" "const int ptr\0";
// The four colour conversions return nothing and take a single color without const, so the
// converted value replaces the one passed in. A script that still needs the original has to copy
// it first.
const char kF594[] = "void\0" "Rgb_to_Hsl\0" "color ptr\0";
const char kF595[] = "void\0" "Hsl_to_Rgb\0" "color ptr\0";
const char kF596[] = "void\0" "Rgb_to_Hsv\0" "color ptr\0";
const char kF597[] = "void\0" "Hsv_to_Rgb\0" "color ptr\0";
const char kF598[] = "float\0" "pow\0" "const float ptr\0" "const float ptr\0";
// v_rotate and v_translate take three separate floats after the vector, whereas vv_rotate packs
// its amounts into a second vector. All three have routines of their own.
const char kF599[] = "float\0" "v_rotate\0" "const vector ptr\0" "float ptr\0" "float ptr\0" "float ptr\0";
const char kF600[] = "float\0" "v_translate\0" "const vector ptr\0" "float ptr\0" "float ptr\0" "float ptr\0";
const char kF601[] = "float\0" "vv_rotate\0" "const vector ptr\0" "vector ptr\0";
const char kF602[] = "vector\0" "normalize\0" "const vector ptr\0";
const char kF603[] = "float\0" "atan2\0" "const float ptr\0" "const float ptr\0";
const char kF604[] = "m_ptr\0" "ScaleImg\0" "m_ptr ptr\0" "const int ptr\0" "const int ptr\0" "const int ptr\0" "const int ptr\0";
const char kF605[] = "void\0" "min2vec\0" "vector ptr\0" "vector ptr\0";
const char kF606[] = "vector\0" "VRAD\0" "vector ptr\0";
// Begins the two cells at the end of this table that have nothing to do with vectors. Its first
// four parameters are const ints and the last is a plain int; no m_ptr occurs, although the b_
// hashes at ids 172 to 174 use it.
const char kF607[] = "int\0" "b_ed25519_verify\0" "const int ptr\0" "const int ptr\0" "const int ptr\0" "const int ptr\0" "int ptr\0";
// Belongs by name to the transaction functions at ids 102 to 104 and has the same empty parameter
// list as cvn_txn_begin, with another routine. Its place here gives it id 608, the last before the
// late system table.
const char kF608[] = "int\0" "cvn_txn_begin2\0";

// The late system built-ins.
const char kF609[] = "int\0" "CompileZAVToBuf\0" "string ptr\0" "m_ptr ptr\0" "int ptr\0" "m_ptr ptr\0" "int ptr\0";
// Takes an m_ptr and an int first, the same two types with which CompileZAVToBuf, the cell before,
// ends.
const char kF610[] = "int\0" "LoadBinFromBuf\0" "m_ptr ptr\0" "int ptr\0" "string ptr\0" "int ptr\0";
const char kF611[] = "int\0" "shm_create\0" "string ptr\0" "int ptr\0" "m_ptr ptr\0";
// shm_create and shm_open_ro have the same list: a string, an int and an m_ptr. The release is
// split in two: shm_unmap takes an m_ptr and an int, shm_unlink a string. Neither release call has
// what the other needs, so a script has to hold on to both the name and the mapping.
const char kF612[] = "int\0" "shm_open_ro\0" "string ptr\0" "int ptr\0" "m_ptr ptr\0";
const char kF613[] = "int\0" "shm_unmap\0" "m_ptr ptr\0" "int ptr\0";
const char kF614[] = "int\0" "shm_unlink\0" "string ptr\0";
const char kF615[] = "int\0" "ThreadIntGet\0" "int ptr\0";
// The setter takes one int more than ThreadIntGet and returns nothing. The int that both have
// first is the one that has to agree between a set and a later get.
const char kF616[] = "void\0" "ThreadIntSet\0" "int ptr\0" "int ptr\0";
const char kF617[] = "int\0" "fsync\0" "const int ptr\0";
const char kF618[] = "int\0" "fseek\0" "const int ptr\0" "const int ptr\0" "const int ptr\0";
const char kF619[] = "int\0" "chmod\0" "const string ptr\0" "const int ptr\0";
const char kF620[] = "int\0" "cvn_txn_last_seq\0";
// Takes a const int and returns an int; cvn_txn_last_seq, just before it, takes nothing and
// returns an int of the kind this one accepts.
const char kF621[] = "int\0" "cvn_txn_durable\0" "const int ptr\0";
// A further form of s_UCase, with the same single string and its own routine. It and s_LCaseU
// stand here and not beside ids 421 and 423, where two more cells would shift all the string
// functions after them.
const char kF622[] = "void\0" "s_UCaseU\0" "const string ptr\0";
const char kF623[] = "void\0" "s_LCaseU\0" "const string ptr\0";
// The last id, 624. As no cell in these tables follows it, one added behind it would leave the ids
// above as they are, provided the size of its table goes up with it.
const char kF624[] = "string\0" "SecretRandHex\0" "int\0";

}  // namespace

// The first table has one named cell, id 47, and the closing cell whose signature is null. That
// closing cell uses up no id, since the system table goes on with 48. Sizeof has an entry like the
// other cells, but the last value of its cell is 1, while it is 0 in all the other cells of this
// file.
BuiltinCell g_SizeofCells[2] = {
    {kF47, EntryAddress(&Sizeof), 0, 1},
    {nullptr, 0, 0, 0},
};

// Ids 48 to 413: the cell at index i has id 48 + i, so index 365 is ConsoleEcho with 413. 366
// named cells and the closing one make 367. The written size catches just one kind of slip: a row
// too many fails to compile, but a row too few leaves a zeroed cell at the end that looks like the
// closing one, and all later ids quietly drop by one.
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

// Joins before g_StringCellsA, against the order of the letters: its 87 functions take ids 414 to
// 500, index i giving 414 + i. Joining the tables by name would swap the two ranges. The closing
// cell is known by its null signature and not by its entry of 0, as a named cell may have that as
// well.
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

// Seven functions with ids 501 to 507, then the closing cell. The count is so small that a slip is
// easy to find by hand: s_SetFormat is at index 6, and 501 + 6 = 507, the number in kF507. The
// same check works for any row, since the number in each signature's name is the id that its place
// must give.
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

// Fourteen functions, ids 508 to 521, and the closing cell. Although these are not declared to
// scripts, they hold fourteen numbers between the string and the vector functions: leaving this
// table out of the joining would bring the colour mix down from 522 to 508.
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

// Ids 522 to 608, index i giving 522 + i, with 87 named cells and the closing one. Many rows share
// an entry with another row on purpose, as float, vector, point and colour forms lead to common
// routines. A repeated routine name is therefore no reason to drop a row; each row holds its own
// id.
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

// The last sixteen functions, ids 609 to 624, and the closing cell. The sum over all tables
// confirms the end: 1 + 366 + 87 + 7 + 14 + 87 + 16 = 578 named cells, and 47 + 578 - 1 = 624. The
// tables have external linkage in zav, so code elsewhere can join them, while the signature
// strings stay private to this unit and are reached through the cells.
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
