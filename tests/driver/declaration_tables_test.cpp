// The two fixed declaration tables: the numbered set of the global
// built-ins (its rows, their texts and ids, what a compiler gets from it,
// and a script compiled from it running the built-ins it names) and the
// built-in class method table (its block, the classes it declares and
// their methods).
#include <cstdint>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "driver/cells/builtin_cells.h"
#include "driver/compile/compile_driver.h"
#include "driver/driver.h"
#include "driver_test_util.h"
#include "frontend/frontend.h"
#include "memory/memory.h"

using namespace zav;
using driver_test::Capture;

namespace {

// The names of the set in the order of its rows, ten to a line, with the
// place of the line's first row. A place counts the rows one after another
// from 47 and skips 500 to 513; from 406 on it lies below the id of the
// row's registration cell.
struct NameLine {
  // Place of the first name in this line. The test works it out again from the number of names
  // read so far, so adding or removing one name shifts the place of each later line.
  int64_t place;
  // Names parted by spaces. A name may stand more than once, as sha1 does at 167 and 170, because
  // overloads have a row each and the position tells them apart.
  const char* names;
};
// The lines hold 453 names for places 47 to 499 and 97 for places 514 to 610, 550 in all. The line
// at 497 has just three names because the places jump to 514 after it.
const NameLine kRowNames[] = {
      {47,
       "sizeof DisablePrint disable_dynamic ShmReadFlags ShmProbe _GetNewPrintPartition "
       "SetPrintPartition UnixTimeStamp LocTimeToUTC UnixTimeStampByCustomDate"},
      {57,
       "UnixTimeToFullDate dup dup2 fopen s_fopen s_fclose printf fprint fprintn fclose"},
      {67,
       "rand dwrand disk_free_space feof fgets fgets_max fread fwrite fread_buf fread_file"},
      {77,
       "fwrite_buf fset_pos ftruncate ftell fflush filesize GetDirFiles Factory symlink fremove"},
      {87,
       "fset_async SetFilePriv alloc_buf free_buf freeze unfreeze freeze_deep unfreeze_deep is_frozen "
       "array_own"},
      {97,
       "array_unown is_array_owned own disown is_owned cvn_txn_begin cvn_txn_commit cvn_txn_abort header "
       "set_terminal_mode"},
      {107,
       "corv_get_bin_size corv_read_buf corv_write_buf corv_get_bin_link corv_truncate_bin corv_set_org "
       "corv_create_collection corv_select_by_name corv_select_by_id corv_select_by_cid"},
      {117,
       "git_read_obj_raw git_read_obj_sha git_read_obj_raw_win git_list_oids corv_update_by_id "
       "corv_update_by_id_trans corv_insert_with_id corv_insert_by_cid corv_insert_by_name GetMmOff"},
      {127,
       "GetStrLenMmByOff GetStrMmByOff SetStrMmByOff GetIntMmByOff SetIntMmByOff GetFloatMmByOff "
       "SetFloatMmByOff GetVariantMmByOff SetVariantMmByOff SetVariantToObjMmByOff"},
      {137,
       "GetVariantFromObjMmByOff count GetPid GetEnv SetEnv GetPPid UnixTimeStampMs MonoTimeMs PidAlive "
       "TcpProbe"},
      {147,
       "ShmReadTick ShmReadSignal ShmReadFunc Touch RenameAtomic GetFileMtimeMs exit IsClassInheritedV "
       "GetClassTemplIdN GetClassTemplId"},
      {157,
       "GetClassTemplIdV LockF Sleep sleep AddLanguage SetLanguage RedirectPrint GetCurLanguageId "
       "GetLanguageId binhex"},
      {167,
       "sha1 sha512 sha256 sha1 sha512 b_sha512 b_sha256 b_md5 hash8 unset"},
      {177,
       "GetTLSVariant SetTLSVariant ntohs ntohll corv_set_key corv_error_handler corv_free_key "
       "corvane_remote corvane_remote corvane_file"},
      {187,
       "corvane_set_enc corv_close corv_get_current corv_set_current corv_is_templ "
       "corv_get_cid_from_hbin corvane_server set_default_user_priv array array_delete"},
      {197,
       "array_insert_aft array_insert_bef apush apush_s apushv is_array_item is_array "
       "array_get_index_str array_get_index_of_str array_set_index_str"},
      {207,
       "array_unshift GetClassName GetClassNameV GetClassAttribTable GetClassAttribTableFH "
       "GetMmAttribTable FindInAttribTable MFindInAttribTable GetAttribValue GetClassHandle"},
      {217,
       "GetClassHandleByTemplId GetClassNameByTemplId GetClassHandleO GetClassFuncVirtNum "
       "GetFirstClassFunc GetNextClassFunc GetClassFuncName GetLastFuncIndex GetFirstClassMember "
       "GetClassMemberName"},
      {227,
       "GetClassMemberOff GetNextClassMember GetClassMemberType is_such_class is_object is_same_objects "
       "is_same_objectsV GetCallerObj NewSysClass GetIntValByName"},
      {237,
       "GetObjFuncOff GetSlotByName CallSlot GetSysInfo GetScreen GetCurScreenScale GetCurScreenDPI "
       "SetDisplayAdr GetOS Is64"},
      {247,
       "GetFullPath EnableMa SetMaFilePath SuspendCurrentThread SetMaMaxNumber clone_empty is_valid "
       "is_null is_such_member is_such_function"},
      {257,
       "is_such_gen_function is_string is_float is_color is_point is_vector is_int is_integer isset "
       "free_object"},
      {267,
       "GetDayOfWeek GetNumberOfDays Db_GetCurTime CheckForDate GetDate GetFullDate xchgV xchg_int "
       "xchg_float xchg_vec"},
      {277,
       "GetCurThreadId GetCurScriptDir GetCurScriptFile DoEvents MessageBox MessageBoxYes MessageBoxWP "
       "MessageBoxYesWP CorvSendFile CorvCloseSentFile"},
      {287,
       "AsciiToUtf8 Utf8ToAscii CharToStr CharToStrV CharToStrL AddCharToStrL AddCharToStrLV StrToChar "
       "StrToCharV MakeCharFromStr"},
      {297,
       "m_double_to_float GetCommandLine GetModificationTime GenerateGuid SetTlsLoader "
       "SetCustomReadProvider GenerateGuid192 SysSendMessage DoesFileExist DoesDirectoryExist"},
      {307,
       "CreateDirectory DeleteDirectory RenameDirectory XMLSymbolsToChars XMLCharsToSymbols ExitThread "
       "CreateThread CreateThread CreateObjThread get_permanent"},
      {317,
       "set_permanent get_permanent_obj set_permanent_obj Fork CreateProcess CreateProcessF GetCmdArgs "
       "WaitForProcessExit ProcessTrace TerminateProcess"},
      {327,
       "StrBlok_Alloc StrBlok_Free StrBlok_GetFirst StrBlok_GetNext StrBlok_GetBuf StrBlok_Add "
       "CreateTextFile ShellExecute DLL_Load DLL_GetAdr"},
      {337,
       "GetTickCount ZAV_TryBegin ZAV_TryEnd ZAV_GetLastCrashSignal ZAV_DumpTrace GetLastError EncBase64 "
       "EncBase64Buf DecBase64 hw_finger"},
      {347,
       "malloc free memcpy MemCopy MemCopyDw MemCopyDwNegAlpha MemCopyDwExchgRB ZeroMem FillMem "
       "FillMemDw"},
      {357,
       "FillMemQw MemCopyBack MemCopyBackOff MemCmp spin_lock spin_lockb copy_parent SetIntMember "
       "GetIntMember GetStrMember"},
      {367,
       "SetStrMember SetObjMember SetObjMemberV GetObjMember GetObjMemberV s_escape put_thr_id DisableBP "
       "AddPathItem SetBinMode"},
      {377,
       "GetPathItem CompileZAV include_b AddGlobalDef GetUptime CheckIfProcessExists IsAFile fwrite_buf2 "
       "ObjLock ObjUnlock"},
      {387,
       "array_lock array_unlock variant_lock variant_unlock futex_lock futex_unlock array_make_extended "
       "array_lock_slot cvn_body_addr array_release_slot"},
      {397,
       "array_pin_sentinel array_slot_pinned obj_refwatch cvn_slot_addr cvn_var_addr var_member2int "
       "load_wait_set load_wait_get array_extended_shrink s_Sym2Int"},
      {407,
       "s_SymLen s_Int2Str s_Int2Asc s_Print s_Len b_Len s_LCase s_LCaseO s_UCase s_UCaseO"},
      {417,
       "s_WCase s_WCaseO s_XCase s_XCaseO s_SCase s_SCaseO s_SymReplace s_SymLeave s_RetInsert s_Insert"},
      {427,
       "s_Replace s_Del s_DelRight s_DelRightL b_SymFind s_SymFind s_LSymFind s_RSymFind s_LRSymFind "
       "s_SymFindB"},
      {437,
       "s_LSymFindB s_RSymFindB s_LRSymFindB b_StrFind s_StrFind s_LStrFind s_RStrFind s_LRStrFind "
       "s_StrFindB s_LStrFindB"},
      {447,
       "s_RStrFindB s_LRStrFindB s_StrCmp s_LStrCmp s_LStrCmpSym s_RStrCmp s_LRStrCmp b_SkipSymbols "
       "s_SkipSymbols s_LSkipSymbols"},
      {457,
       "s_LSkipSymbolsB s_CheckSymbols s_CheckSymbolsL s_CheckSymbolsNm s_Left s_Right s_RightL b_Get "
       "s_Get s_ExclGet"},
      {467,
       "s_print Dbl2Float Float2Dbl s_ReadHex s_LReadHex s_ReadFloat s_ReadInt s_LReadInt s_One s_Byte"},
      {477,
       "s_Hex s_ObjAdr s_Pointer s_RepeatSym trim strlen bytelen bytelenV substr strcmp"},
      {487,
       "strncmp strcasecmp strncasecmp implode explode U s_P s_Utf32 s_Utf32z s_Utf8"},
      {497,
       "s_QuoteAdd s_Relaxed s_SetFormat"},
      {514,
       "mix mix sobol_init"},
      {517,
       "sobol_get sobol_free random setseed noise noise noise noise snoise snoise"},
      {527,
       "snoise snoise noise vnoise vnoise vnoise cellnoise cellnoise cellnoise vcellnoise"},
      {537,
       "vcellnoise vcellnoise step distance distance2 clamp xcomp ycomp zcomp rcomp"},
      {547,
       "gcomp bcomp rgbcomp setx sety setz setr setg setb setvector"},
      {557,
       "setcolor setpoint get_m_double i2f f2i i2s f2c length length2 M_Alloc"},
      {567,
       "M_Free M_GetAdr M_Perspective M_Transpose M_Rotate M_Scale M_Translate M_Identity M_PerspMinus "
       "M_Inverse"},
      {577,
       "M_MulMat M_Copy M_Det M_MulVec M_MulVecW M_Calc M_Init M_Set M_Get Rgb_to_Hsl"},
      {587,
       "Hsl_to_Rgb Rgb_to_Hsv Hsv_to_Rgb pow v_rotate v_translate vv_rotate normalize atan2 ScaleImg"},
      {597,
       "min2vec VRAD b_ed25519_verify cvn_txn_begin2 CompileZAVToBuf LoadBinFromBuf shm_create "
       "shm_open_ro shm_unmap shm_unlink"},
      {607,
       "ThreadIntGet ThreadIntSet s_UCaseU s_LCaseU"},
};

// The id of the registration cell of the row at a place.
int64_t CellIdOfPlace(int64_t place) {
  // Ids that have no row push the later ones up. Place 405 keeps id 405, but 406 becomes 414, as
  // ids 406 to 413 have no row. Place 499 gives 507 and 514 gives 522, so the skipped places need
  // no case of their own: the shift stays 8 on both sides. After 608, which gives 616, five more
  // ids drop out, and 609 gives 622.
  if (place <= 405) return place;
  return place <= 608 ? place + 8 : place + 13;
}

// The row's joined text, id and flag.
struct Row {
  // Fields joined by '|': the return type, the name, then one field for each parameter, as in
  // "int|printf|const int ptr|const string ptr|const ... ptr".
  std::string text;
  uint64_t id = 0;
  // Set to 1 on the first row, sizeof, and 0 on the others. It goes with the separate kind that
  // sizeof gets when the set is declared.
  uint64_t flag = 0;
};

// Reads the set into a vector, calling BuildBuiltinTable before the first row is asked for. Row i
// is found at index i, so callers can turn an index back into a place.
std::vector<Row> Rows() {
  (void)BuildBuiltinTable();
  std::vector<Row> rows;
  char text[512];
  for (int64_t i = 0; i < kGlobalBuiltinRows; ++i) {
    Row r;
    // A null result ends the reading early and leaves a short vector, also when a row's text
    // outgrows the buffer. Callers therefore assert 550 rows before they index into the result.
    if (GlobalBuiltinRow(i, text, sizeof text, &r.id, &r.flag) == nullptr) break;
    r.text = text;
    rows.push_back(r);
  }
  return rows;
}

// Splits at '|' so that field 0 is the return type, field 1 the name and the parameters start at
// 2. An empty text gives no fields, and getline yields no extra empty field after a closing '|'.
// That is why the caller checks for at least two fields before it reads the name.
std::vector<std::string> Fields(const std::string& text) {
  std::vector<std::string> out;
  std::string field;
  std::stringstream s(text);
  while (std::getline(s, field, '|')) out.push_back(field);
  return out;
}

// The registration cell of an id, or null.
const BuiltinCell* CellOfId(uint64_t id) {
  (void)BuildBuiltinTable();
  // The cells are spread over several tables, so the search goes through them in turn and returns
  // the first cell that carries the id.
  BuiltinCell* const* tables = BuiltinRegistrationTables();
  for (int64_t t = 0; t < kRegistrationTableCount; ++t) {
    // A table has no stored length; a cell with a null signature marks its end.
    for (const BuiltinCell* c = tables[t]; c->signature != nullptr; ++c) {
      if (c->id == id) return c;
    }
  }
  return nullptr;
}

}  // namespace

// Every row, by its place, names the built-in the set's name list gives,
// and carries the id of the registration cell of that name, whose split
// signature is the row's text field by field.
TEST(GlobalBuiltins, EveryRowIsTheCellOfItsName) {
  const std::vector<Row> rows = Rows();
  // Fatal on purpose, since the loop below indexes the names and the rows side by side.
  ASSERT_EQ(rows.size(), 550u);
  std::vector<std::string> names;
  for (const NameLine& line : kRowNames) {
    // Checked before this line's names are added, so names.size() is the index of its first name.
    // With 450 names read the line must say 47 + 450 = 497; with 453 read it must say 514 + 0 =
    // 514. A name lost or doubled in an earlier line shows up here.
    ASSERT_EQ(line.place, names.size() < 453 ? static_cast<int64_t>(47 + names.size())
                                             : static_cast<int64_t>(514 + names.size() - 453));
    std::stringstream s(line.names);
    for (std::string n; s >> n;) names.push_back(n);
  }
  ASSERT_EQ(names.size(), 550u);
  // Ids must rise strictly from row to row, which also rules out two rows sharing one id. Starting
  // from 0 lets the first row, id 47, pass.
  uint64_t previous = 0;
  for (size_t i = 0; i < rows.size(); ++i) {
    // Index to place, with the jump after the 453rd row: index 452 is place 499, index 453 is
    // place 514.
    const int64_t place = i < 453 ? static_cast<int64_t>(47 + i) : static_cast<int64_t>(514 + i - 453);
    const std::vector<std::string> f = Fields(rows[i].text);
    ASSERT_GE(f.size(), 2u) << rows[i].text;
    EXPECT_EQ(f[1], names[i]) << "place " << place;
    EXPECT_EQ(static_cast<int64_t>(rows[i].id), CellIdOfPlace(place)) << names[i];
    EXPECT_GT(rows[i].id, previous) << names[i];
    previous = rows[i].id;
    const BuiltinCell* cell = CellOfId(rows[i].id);
    ASSERT_NE(cell, nullptr) << names[i];
    size_t k = 0;
    // The loop stops at the shorter of the two lists. The two checks after it then demand that
    // both ended together, so a missing or surplus parameter fails even when the common fields
    // agree.
    for (; SignatureField(cell->signature, k) != nullptr && k < f.size(); ++k)
      EXPECT_EQ(f[k], SignatureField(cell->signature, k)) << names[i];
    EXPECT_EQ(SignatureField(cell->signature, k), nullptr) << names[i];
    EXPECT_EQ(k, f.size()) << names[i];
    EXPECT_EQ(rows[i].flag, i == 0 ? 1u : 0u) << names[i];
  }
  char text[512];
  uint64_t id = 0, flag = 0;
  // Index 550 is one past the last row, the upper edge of the valid range 0 to 549.
  EXPECT_EQ(GlobalBuiltinRow(550, text, sizeof text, &id, &flag), nullptr);
  // A negative index names no row; each once read a cell before its table.
  for (const int64_t index : {int64_t{-1}, int64_t{-2}, int64_t{-3}, int64_t{-200}, INT64_MIN})
    EXPECT_EQ(GlobalBuiltinRow(index, text, sizeof text, &id, &flag), nullptr) << index;
  // "int|sizeof" takes 10 characters and a NUL, 11 bytes, so a buffer of 8 gets a null result
  // rather than a cut text.
  EXPECT_EQ(GlobalBuiltinRow(0, text, 8, &id, &flag), nullptr) << "a text that does not fit";
}

// The rows the set quotes, byte for byte, by their places; the cells the
// set leaves out; the words its rows use.
TEST(GlobalBuiltins, TheQuotedRowsAndTheWordsOfTheSet) {
  const std::vector<Row> rows = Rows();
  ASSERT_EQ(rows.size(), 550u);
  // Keyed by id and not by place, so that the same map can answer both which text an id has and
  // which ids have no row.
  std::map<uint64_t, std::string> byId;
  for (const Row& r : rows) byId[r.id] = r.text;
  // The places fall on all sides of the id shifts: 258 stays 258, 410 becomes 418, 514 becomes 522
  // and 610 becomes 623. The texts are compared as they are spelled, so "char *" at 289 and
  // "char*" at 431 are different words, also in the tally of parameter words below.
  const struct {
    int64_t place;
    const char* text;
  } quoted[] = {
      {47, "int|sizeof"},
      {48, "int|DisablePrint|int ptr"},
      {63, "int|printf|const int ptr|const string ptr|const ... ptr"},
      {117, "int|git_read_obj_raw|const int ptr|const int ptr|m_ptr|const int ptr"},
      {195, "variant|array|...variant"},
      {199, "int|apush|variant ptr|...variant ptr"},
      {258, "int|is_string|variant"},
      {289, "void|CharToStr|char *|string ptr"},
      {300, "string|GenerateGuid|string ptr|int"},
      {410, "string|s_Print|const string ptr|const ... ptr"},
      {431, "int|b_SymFind|char*|const string ptr"},
      {499, "int|s_SetFormat|const int ptr"},
      {514, "color|mix|const color ptr|const color ptr|const float ptr"},
      {521, "float|noise|const float ptr"},
      {529, "float|noise|const float ptr"},
      {600, "int|cvn_txn_begin2"},
      {610, "void|s_LCaseU|const string ptr"},
  };
  for (const auto& q : quoted) {
    const uint64_t id = static_cast<uint64_t>(CellIdOfPlace(q.place));
    // The count must be tested before the lookup. operator[] would add an empty row for a missing
    // id, and the sweep below would then take that id for a present one.
    ASSERT_EQ(byId.count(id), 1u) << q.text;
    EXPECT_EQ(byId[id], q.text) << "place " << q.place;
  }
  EXPECT_EQ(CellIdOfPlace(410), 418) << "s_Print";
  // The cells without a row: the end of the first system list, the file
  // and directory functions, five cells and the last of the second list.
  for (uint64_t id : {406u, 413u, 508u, 521u, 617u, 621u, 624u}) EXPECT_EQ(byId.count(id), 0u) << id;
  // Sweeps the whole range in both directions, for ids that must have a row and ids that must not.
  // The 578 ids from 47 to 624 less the 8 + 14 + 5 + 1 = 28 left out give the 550 rows.
  for (uint64_t id = 47; id <= 624; ++id) {
    const bool without = (id >= 406 && id <= 413) || (id >= 508 && id <= 521) || (id >= 617 && id <= 621) || id == 624;
    EXPECT_EQ(byId.count(id), without ? 0u : 1u) << id;
  }
  std::map<std::string, int64_t> returns;
  std::map<std::string, int64_t> params;
  for (const Row& r : rows) {
    const std::vector<std::string> f = Fields(r.text);
    ++returns[f[0]];
    // Counts uses, not rows: a type that appears three times in one signature adds three.
    // Parameters start at field 2, after the return type and the name.
    for (size_t k = 2; k < f.size(); ++k) ++params[f[k]];
  }
  // These counts add up to 550, one return type for each row. When a row is added, its type's
  // count has to grow with it, as do the row totals in the other tests.
  const std::map<std::string, int64_t> expectReturns = {
      {"int", 345},   {"void", 79},  {"string", 51}, {"float", 43}, {"m_ptr", 9},  {"vector", 9},
      {"variant", 6}, {"object", 3}, {"color", 3},   {"int64", 1},  {"point", 1}};
  EXPECT_EQ(returns, expectReturns);
  // Must stay ahead of the lookups below, because operator[] on a map adds a missing word with the
  // value 0 and would change the size being tested.
  EXPECT_EQ(params.size(), 29u);
  EXPECT_EQ(params["const int ptr"], 245);
  EXPECT_EQ(params["const string ptr"], 191);
  EXPECT_EQ(params["int ptr"], 158);
  EXPECT_EQ(params["variant ptr"], 106);
  EXPECT_EQ(params["string ptr"], 96);
  // Uses count instead of operator[], so that asking for an absent word does not create it.
  for (const char* absent : {"const CVN_UINT ptr", "CVN_UINT ptr", "... ptr"}) EXPECT_EQ(params.count(absent), 0u);
}

namespace {

// The kind-3 and kind-7 declarations of a compiler's function list, in
// list order (newest first).
std::vector<const FuncRecord*> Declared(const TYantCompiler* c) {
  // Other kinds in the list are passed over. Because the newest record comes first, a name
  // declared several times shows its highest id first, an order the expected id lists below rely
  // on.
  std::vector<const FuncRecord*> out;
  for (const FuncRecord* f = c->funcList; f != nullptr; f = f->next) {
    if (f->kind == 3 || f->kind == 7) out.push_back(f);
  }
  return out;
}

}  // namespace

// Declared into a fresh compiler, the set gives 550 built-ins without
// entries, sizeof as the one the compiler evaluates, the names declared
// more than once with the higher id first; the arena it fills is a fresh
// one.
TEST(GlobalBuiltins, AFreshCompilerGetsTheWholeSet) {
  // ZAV_DATA_DIR has to be a string literal, since the slash is joined to it when the code is
  // compiled.
  SetExeDir(ZAV_DATA_DIR "/");
  TYantCompiler* c = TYantCompiler::Create();
  ASSERT_NE(c, nullptr);
  // The list starts empty, so each record found after the declaration comes from the set.
  ASSERT_EQ(c->funcList, nullptr);
  // Kept to tell a fresh arena from one that an earlier test in the same process filled; the base
  // must differ after the call.
  char* const earlier = g_SignatureArena.base;
  EXPECT_EQ(DeclareGlobalBuiltins(c), 0);
  ASSERT_NE(g_SignatureArena.base, nullptr);
  EXPECT_NE(g_SignatureArena.base, earlier);
  // For the first row, the text "int|sizeof" needs 10 characters and a NUL, 11 bytes, which are
  // raised to 16 before its addresses follow. A change to the text of one row can therefore leave
  // the total as it is or move it in steps of 8.
  EXPECT_EQ(g_SignatureArena.offset, 45864u) << "each row's text and NUL raised to 8 bytes, then its addresses";
  const std::vector<const FuncRecord*> all = Declared(c);
  ASSERT_EQ(all.size(), 550u);
  // A vector for each name keeps overloads in list order, so the checks below cover the number of
  // declarations as well as their order.
  std::map<std::string, std::vector<int64_t>> ids;
  for (const FuncRecord* f : all) {
    ids[f->name].push_back(f->id);
    EXPECT_EQ(f->entry, nullptr) << f->name;
    // sizeof, id 47, is kind 7 and the other 549 are kind 3. Declared lets both kinds through, so
    // a wrong kind among these two is caught here and another kind by the size check above.
    EXPECT_EQ(f->kind, f->id == 47 ? 7 : 3) << f->name;
    EXPECT_FALSE(f->id >= 508 && f->id <= 521) << f->name;
  }
  EXPECT_EQ(ids["sizeof"], std::vector<int64_t>({47}));
  EXPECT_EQ(ids["s_Print"], std::vector<int64_t>({418}));
  // Five overloads of noise. Ids 529 to 532 come from places 521 to 524 and 537 from place 529;
  // the four ids between them belong to snoise.
  EXPECT_EQ(ids["noise"], std::vector<int64_t>({537, 532, 531, 530, 529}));
  EXPECT_EQ(ids["snoise"].size(), 4u);
  for (const char* n : {"vnoise", "cellnoise", "vcellnoise"}) EXPECT_EQ(ids[n].size(), 3u) << n;
  EXPECT_EQ(ids["sha1"], std::vector<int64_t>({170, 167}));
  EXPECT_EQ(ids["sha512"], std::vector<int64_t>({171, 168}));
  EXPECT_EQ(ids["corvane_remote"], std::vector<int64_t>({185, 184}));
  EXPECT_EQ(ids["CreateThread"], std::vector<int64_t>({314, 313}));
  EXPECT_EQ(ids["mix"], std::vector<int64_t>({523, 522}));
  EXPECT_EQ(ids["s_UCaseU"], std::vector<int64_t>({622}));
  // These three names must not come in with the set. The row for making a directory is called
  // CreateDirectory, so finding CreateDir would mean that another declaration had slipped in.
  EXPECT_EQ(ids.count("ConsoleEcho"), 0u);
  EXPECT_EQ(ids.count("SecretRandHex"), 0u);
  EXPECT_EQ(ids.count("CreateDir"), 0u);
  ReleaseCompiler(c);
}

// A script compiled against the set alone, its calls bound to the rows'
// declarations, runs the built-ins it names through the combined table,
// across the lists that lie past the first system list.
TEST(GlobalBuiltins, ACompiledCallReachesTheBuiltInItNames) {
  SetExeDir(ZAV_DATA_DIR "/");
  // The flag is global to the process, so its value is kept and put back once the script has run.
  const int64_t quiet = EngineQuietFlag;
  EngineQuietFlag = 1;
  TYantCompiler* c = TYantCompiler::Create();
  ASSERT_NE(c, nullptr);
  CompilePrepare(c, "global.zav");
  // Were a built-in already declared here, a call in the script could bind to that record instead
  // of the set's, and the test would prove nothing about the set.
  ASSERT_EQ(c->funcList, nullptr) << "the preparation declares no built-in function";
  (void)DeclareGlobalBuiltins(c);
  // Each statement prints one piece closed by '|', so the output shows which call went wrong. The
  // calls lie far apart in the set: s_Len at place 411, pow at 590, ThreadIntSet at 608 and
  // s_UCaseU at 609, where the ids make their last jump. The byte escapes end cleanly because the
  // letter x after them is no hex digit.
  std::string source =
      "string s = \"MiXeD\"; s_UCase(s); print s + \"|\";\n"
      "print s_Len(\"abcd\"); print \"|\";\n"
      "print s_Print(\"n=%d\", 42) + \"|\";\n"
      "print substr(\"abcdef\", 1, 3) + \"|\";\n"
      "print f2i(pow(2.0, 10.0)); print \"|\";\n"
      "ThreadIntSet(3, 77); print ThreadIntGet(3); print \"|\";\n"
      "s = \"\xC3\xA0x\"; s_UCaseU(s); print s + \"\\n\";\n";
  // The parser is given a writable copy of the source. The closing NUL is added by hand, and
  // text.size() below counts it as part of the buffer.
  std::vector<char> text(source.begin(), source.end());
  text.push_back(0);
  (void)c->ParseBuffer(text.data(), text.size());
  ASSERT_NE(c->scanner->scanOk, 0);
  uint64_t size = 0;
  uint8_t* image = c->Compile(&size, nullptr);
  c->firstNode = c->lastNode = nullptr;
  // Read while the compiler still exists. The checks on it and on the image come after the
  // release, so a failed check does not leave the compiler behind. The image itself is used after
  // the release and has to outlive the compiler.
  const bool failed = c->errorSeen == 1;
  ReleaseCompiler(c);
  ASSERT_FALSE(failed);
  ASSERT_NE(image, nullptr);

  std::string out;
  // The run replaces the process-wide exec pointer, which other tests share, so the earlier one is
  // put back afterwards.
  TScriptExec* const before = g_ProcessExec;
  (void)Capture(2, [&] {
    // Two captures are nested: the outer one takes descriptor 2 and its text is thrown away, the
    // inner one keeps what the script prints on descriptor 1. Noise on the error stream therefore
    // cannot upset the comparison.
    out = Capture(1, [&] {
      // Takes zero-filled memory from the engine's allocator and sets it up with Init instead of a
      // constructor. The built-in table, the plugins and the main module are put in before
      // RunModule, because the script's calls are resolved through them.
      auto* exec = static_cast<TScriptExec*>(AllocSFill(sizeof(TScriptExec), 0));
      exec->Init();
      g_ProcessExec = exec;
      (void)exec->InitMathTable(BuildBuiltinTable());
      SetupPlugins(exec);
      (void)exec->SetMainModule(reinterpret_cast<uint64_t>(image), "global.zav", kLinkCopyName);
      SetCurExec(exec);
      (void)exec->RunModule(0);
    });
  });
  g_ProcessExec = before;
  EngineQuietFlag = quiet;
  // substr counts from 0, so start 1 and length 3 of "abcdef" give "bcd", and pow(2, 10) gives
  // 1024. The last piece shows that s_UCaseU works on characters and not on single bytes: C3 A0, a
  // small a with grave in UTF-8, becomes C3 80, its capital, and the x becomes X.
  EXPECT_EQ(out, "MIXED|4|n=42|bcd|1024|77|\xC3\x80X\n");
}

namespace {

// The method lines of the classes that have descriptors, by their names,
// in the table's order and positions.
struct ClassNames {
  const char* name;
  // In table order, where the nth name is the nth method line. Repeats matter: V_Form names
  // H_GetValue twice in a row where B_Hier has H_GetValueI and then H_GetValue.
  const char* methods;
};
// Thirteen of the table's nineteen classes. The other six, such as V_Desktop and V_Widget, have no
// descriptor to compare with, so only their counts and some quoted lines are checked.
const ClassNames kSharedClassNames[] = {
      {"V_System",
       "GetNumOfMonitors GetMonResolution GetDesktopSize GetActiveProcessFileName WinRegCreateKey "
       "WinRegCloseKey WinRegSetKeyValue WinCreateLink WinBrowse WinSHGetFolderPath WinCreateService "
       "WinStartService WinStopService WinSetServiceAutoStart WinCloseService CopyToClipboard "
       "GetFromClipboard SetCursorPos GetCursor SetCursor"},
      {"V_ImgOp",
       "PrepareBuf ExtractJpgToBuf ExtractJpgToBufA ResizeImage ResizeBuf LoadImage SaveImage "
       "SaveLikePicToBuf GetBuf GetBufAndClear GetWidth GetHeight Negative Sepia Brightness Contrast "
       "Rotate MeanImg BlurImg ShearImg PixelizeImg OilImg CylinderImg FishEyeImg CaricatureImg "
       "BathroomImg StrewImg MedianImg SwirlImg ReliefImg ExplosionImg TileImg EmbossImg MeltImg "
       "MozaicImg Crop Scale LoadNextFile LoadPrevFile SetImgBuf AddImg Clear GetFileName GetDestBuf "
       "GetDestWidth GetDestHeight ScaleFast SetPixel AddImgTransparent Erase GetPixelColor CreateImgBuf "
       "AddLine ComposeImage GetEditBuf FillRect ChangeChannel AbortChannelChanges FlipImage Copy Cut "
       "Paste DrawBrush DrawText MakeGrey NegChannel AddAlpha"},
      {"V_File",
       "FileProc DirProcess DirProcessR FileNameCheck DeleteFile Initiate GetCurFileInfo InitiateWith "
       "GetFileTime GetFileUnixTimeStamp IsDirectory CreatePath CopyFile GetRealPath Rename"},
      {"V_Semaphore",
       "Create WaitFor Set Delete"},
      {"V_Event",
       "WaitFor Create Send"},
      {"B_Hier",
       "H_Get H_AddValue H_GetNodeName H_GetCurNodeName H_SetCurNodeName H_GetCurNodeType H_Add H_Remove "
       "H_Clear H_Set H_IsValue H_GetParent H_GetNode H_GetValueCount H_GetValueI H_GetValue H_SetValue"},
      {"V_Ini",
       "GetCountSection SetCurSection Load GetKey"},
      {"V_Syntax",
       "Clear GetTextPart AddOffset Push Pop Create GetContext GetParm SetParm Process ProcessBuf "
       "ProcessFile GetEmpty GetCurOffset GetText AddComment BeginComment BeginLineComment EndComment "
       "IgnoreChifr GetCurLine"},
      {"V_Form",
       "H_Get H_AddValue H_GetNodeName H_GetCurNodeName H_SetCurNodeName H_GetCurNodeType H_Add H_Remove "
       "H_Clear H_Set H_IsValue H_GetParent H_GetNode H_GetValueCount H_GetValue H_GetValue H_SetValue "
       "RecalcWidget Show ShowModal NPShow ShowExclusive ShowExclusiveWP EndExclusive ShowCombo "
       "HideCombo Hide IsHidden Repaint GetMouseX GetMouseY AbsGetMouseX AbsGetMouseY AbsGetMouseXY "
       "AddCustomEvent SendCustomEvent SetFocus SetOnTop GetWidgetCoor H_GetNodeByCoor SetFocusOrder "
       "NoActivate GetWindowPos GetRect MoveWithStick MoveTo SetSize Maximize Minimize FormToScreen "
       "ScreenToForm SetCursorPos HideCursor ShowCursor Update SetCapture ReleaseCapture "
       "SetAsCaptureManager AddToCaptureManager RemoveFromCaptureManager ReleaseCaptureManager "
       "SetSingleCaptureWidget GetTextWidth GetMouseState GetCtrl GetShift GetAlt SetWinTitle SetFpsMode "
       "SetFps CenterOnScreen GetScreenSize SetGM SetEmbeddedCursor NewSys Refresh PaintFutexWake "
       "PaintFutexWait LockOutput UnlockOutput SetMainIcon SendCustomEvent DoEvents SetWindowTitle "
       "ApplySize SetGpuTarget AddPeriodicRect RemovePeriodicRect GetPeriodicRect"},
      {"V_Crypto",
       "RSA_GenerateKeys RSA_PublicEncrypt RSA_PublicDecrypt RSA_PrivateEncrypt RSA_PrivateDecrypt "
       "RSA_signSHA256 RSA_verifySHA256 Random Seed RandomAdd AES256_Init AES256_Encrypt AES256_Decrypt "
       "GetStrRandom"},
      {"V_Calc",
       "Calc"},
      {"V_PackVariant",
       "Prepare Pack Free Unpack"},
      {"V_GM",
       "CheckBuf GetRect SetRect GetBuf SetBuf CopyRect PaintRect FillRect DrawText DrawTextExt "
       "DrawTextR DrawTextRB DrawBitmap DrawBitmapTr DrawLine PaintArrow GetTextWidth GetTextWidthExt "
       "GetCharWidth GetFontHandle GetFontSize SetBkpFont CloseFontHandle SetCurFont SetFixedWidth "
       "SetMonoWidth DisableFontColors ClearSpSymbols GetCurFontHeight GetGlyph GetGlyph32 GetFirstChar "
       "GetNextChar SetFrameRect SetTopInFont FillRoundRect DrawShadow FillTriangle BackdropBlur "
       "GetFontHandleExact"},
};

// The table's classes in order with their method counts.
const struct {
  const char* name;
  // The counts add up to 475. With 16 bytes for a method and 16 + 72 for each class's closing pair
  // and descriptor, that makes 475 * 16 + 19 * 88 = 9272, the block size the tests expect. A new
  // method line raises that size by 16.
  int64_t methods;
} kTableClasses[kMethodTableClasses] = {
    {"V_System", 20}, {"V_ImgOp", 67},  {"V_File", 15},   {"V_Semaphore", 4}, {"V_Event", 3},
    {"V_Desktop", 28}, {"B_Hier", 17},  {"V_Ini", 4},     {"V_Syntax", 21},   {"V_Widget", 49},
    {"V_Form", 89},   {"V_Asm", 14},    {"V_Compiler", 55}, {"V_Crypto", 14}, {"V_Debug", 10},
    {"V_GLRect", 20}, {"V_Calc", 1},    {"V_PackVariant", 4}, {"V_GM", 40},
};

// The name word of a method line.
std::string LineName(const char* line) {
  // For "int FlipImage int ptr bHorz" the first read takes "int" and the second overwrites it with
  // "FlipImage". Splitting at white space also copes with the trailing blank in "int HideCursor ".
  std::stringstream s(line);
  std::string word;
  s >> word;  // the return type
  s >> word;
  return word;
}

// A class's method lines as the block holds them.
struct BlockClass {
  // Points into the block itself, so it is to be used while that block is the one under test. The
  // line pointers are the addresses stored in the entries, which lets tests compare identity as
  // well as text.
  const BinaryClassDesc* desc;
  std::vector<const char*> lines;
};

// Walks the block the way it was written: entries, the pair, the
// descriptor, class after class, up to the write offset.
std::vector<BlockClass> WalkBlock() {
  // The block has no index, so each class's start is known only from the end of the one before.
  // V_System, for instance, has 20 entries in bytes 0 to 319, the pair at 320 and its descriptor
  // from 336 to 407, so the next class starts at 408.
  std::vector<BlockClass> out;
  const MethodTableList& l = g_MethodTableList;
  uint64_t at = 0;
  while (at < l.writeOffset) {
    BlockClass k{};
    // Remembered because the descriptor comes after its entries and must point back to the first
    // of them.
    const uint64_t first = at;
    for (;;) {
      const auto* e = reinterpret_cast<const uint64_t*>(l.block + at);
      at += 16;
      // An entry is two words, the address of its line and an entry point. The entry point is 0
      // for real methods as well, so only a zero first word marks the end of a class.
      if (e[0] == 0) {
        EXPECT_EQ(e[1], 0u);
        break;
      }
      EXPECT_EQ(e[1], 0u) << "no entry point";
      k.lines.push_back(reinterpret_cast<const char*>(e[0]));
    }
    k.desc = reinterpret_cast<const BinaryClassDesc*>(l.block + at);
    EXPECT_EQ(reinterpret_cast<const uint8_t*>(k.desc->Methods), l.block + first);
    EXPECT_EQ(k.desc->Constructor, 0u);
    EXPECT_EQ(k.desc->Destructor, 0u);
    for (uint64_t w : k.desc->Words3) EXPECT_EQ(w, 0u);
    // Moves past the descriptor to the next class. If the layout written and the layout read here
    // drift apart, the walk goes out of step and the Methods check above fails.
    at += sizeof(BinaryClassDesc);
    out.push_back(k);
  }
  return out;
}

// The binary classes of a compiler in the order they were declared.
std::vector<const ClassRecord*> DeclaredClasses(const TYantCompiler* c) {
  std::vector<const ClassRecord*> out;
  for (const ClassRecord* k = c->classList; k != nullptr; k = k->nextClass) {
    // Inserting at the front turns the newest-first list into the order of declaration. Classes of
    // other kinds are left out, so they do not shift the positions.
    if (k->kind == 2) out.insert(out.begin(), k);
  }
  return out;
}

// A class's methods by number, from 1.
std::vector<const FuncRecord*> MethodsByNumber(const ClassRecord* k) {
  std::vector<const FuncRecord*> out;
  // The list has the newest method first, so it is turned round here: method number n ends up at
  // index n - 1.
  for (const FuncRecord* m = k->methods; m != nullptr; m = m->next) out.insert(out.begin(), m);
  return out;
}

int64_t ParamCount(const FuncRecord* f) {
  int64_t n = 0;
  // Counts the parameter records the parser made. A variadic tail is not among them, as H_Add
  // shows below.
  for (const VarRecord* v = f->params; v != nullptr; v = v->next) ++n;
  return n;
}

}  // namespace

// The block after a declaration: 9,272 bytes, each class its entries, the
// pair and its descriptor; the shared classes' lines are their
// descriptors' own texts in the same places, the others the table's.
TEST(ClassMethodTable, TheBlockHoldsTheNineteenClasses) {
  SetExeDir(ZAV_DATA_DIR "/");
  TYantCompiler* c = TYantCompiler::Create();
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(DeclareClassMethodTable(c), 0);
  ASSERT_NE(g_MethodTableList.block, nullptr);
  EXPECT_EQ(g_MethodTableList.writeOffset, 9272u);
  // Equal to the write offset because the last class has been closed and no new one has been
  // started.
  EXPECT_EQ(g_MethodTableList.classStart, 9272u);
  const std::vector<BlockClass> block = WalkBlock();
  ASSERT_EQ(block.size(), static_cast<size_t>(kMethodTableClasses));
  std::map<std::string, int64_t> returns;
  for (size_t i = 0; i < block.size(); ++i) {
    EXPECT_STREQ(block[i].desc->Name, kTableClasses[i].name);
    EXPECT_EQ(static_cast<int64_t>(block[i].lines.size()), kTableClasses[i].methods) << kTableClasses[i].name;
    for (const char* line : block[i].lines) {
      std::stringstream s(line);
      std::string word;
      s >> word;
      ++returns[word];
      // These lines leave out the const that many rows of the global set carry, so the two tables'
      // type words are not interchangeable.
      EXPECT_EQ(std::strstr(line, "const"), nullptr) << line;
    }
  }
  // Adds up to the 475 methods of the nineteen classes. The first word is counted as it is
  // spelled, star included, so "DWORD*" is a type of its own.
  const std::map<std::string, int64_t> expectReturns = {{"int", 457}, {"string", 7}, {"m_ptr", 5},
                                                        {"variant", 3}, {"DWORD*", 2}, {"float", 1}};
  EXPECT_EQ(returns, expectReturns);

  const BinaryClassDesc* const* list = BuiltinClassList();
  for (const ClassNames& shared : kSharedClassNames) {
    const BlockClass* k = nullptr;
    for (const BlockClass& b : block) {
      if (std::strcmp(b.desc->Name, shared.name) == 0) k = &b;
    }
    ASSERT_NE(k, nullptr) << shared.name;
    const BinaryClassDesc* own = nullptr;
    // The list of descriptors carries no length and ends with a null pointer.
    for (const BinaryClassDesc* const* d = list; *d != nullptr; ++d) {
      if (std::strcmp((*d)->Name, shared.name) == 0) own = *d;
    }
    ASSERT_NE(own, nullptr) << shared.name;
    std::stringstream s(shared.methods);
    size_t n = 0;
    for (std::string name; s >> name; ++n) {
      // Stops the test before the index runs past the class's lines; the count after the loop
      // catches the opposite case, a name list that is too short.
      ASSERT_LT(n, k->lines.size()) << shared.name;
      EXPECT_EQ(LineName(k->lines[n]), name) << shared.name << " " << n + 1;
      // Compares addresses, so an equal text stored elsewhere would fail: the block has to share
      // the descriptor's own string. Methods holds two words for a method, so the line of method n
      // stands at word 2 * n; the fourth method, n = 3, is at word 6.
      EXPECT_EQ(reinterpret_cast<uint64_t>(k->lines[n]), own->Methods[2 * n]) << shared.name << " " << n + 1;
    }
    EXPECT_EQ(n, k->lines.size()) << shared.name;
  }

  // Lines the table quotes, by class and position.
  const struct {
    // Counted from 0 in table order, while the position next to it is counted from 1. {1, 59} is
    // thus V_ImgOp's 59th method, found at lines[58].
    size_t cls;
    size_t position;
    const char* line;
  } quoted[] = {
      {1, 9, "m_ptr GetBuf"},
      {1, 43, "string GetFileName"},
      {1, 29, "int SwirlImg float ptr float ptr float ptr float ptr"},
      {1, 59, "int FlipImage int ptr bHorz"},
      {2, 8, "int InitiateWith object ptr"},
      {6, 2, "int H_AddValue int variant ptr"},
      {6, 3, "string H_GetNodeName int int"},
      {6, 7, "int H_Add variant ptr ... ptr"},
      {6, 12, "int H_GetParent int"},
      {6, 15, "int H_GetValueI int int variant ptr"},
      {5, 15, "int H_GetValue int int variant ptr"},
      {5, 18, "int Switch int ptr"},
      {5, 19, "int SetInputDesktop"},
      {5, 20, "variant H_GetObject int ptr"},
      {7, 4, "variant GetKey variant ptr"},
      {9, 3, "DWORD* GetBuf"},
      {9, 10, "int DrawBitmap DWORD* QWORD* QWORD*"},
      {9, 49, "int SetEmbeddedCursor int ptr"},
      {10, 36, "int SendCustomEvent int ptr variant ptr"},
      {10, 82, "int SendCustomEvent int ptr"},
      {10, 53, "int HideCursor "},
      {10, 54, "int ShowCursor "},
      {10, 68, "int SetWinTitle string ptr"},
      {10, 84, "int SetWindowTitle string ptr"},
      {11, 2, "int Emit int ptr int ptr int ptr int ptr int ptr int ptr int ptr int ptr"},
      {12, 1, "int PrepareSyntax"},
      {12, 55, "int GetBlockLines string ptr int ptr int ptr"},
      {13, 4, "int RSA_PrivateEncrypt int ptr BYTE* BYTE* BYTE* BYTE*"},
      {13, 14, "string GetStrRandom int ptr int ptr"},
      {14, 10, "int SetCompiler object ptr"},
      {15, 20, "int Restore"},
      {16, 1, "float Calc string ptr"},
      {17, 4, "int Unpack BYTE* variant ptr"},
      {18, 4, "DWORD* GetBuf"},
      {18, 13, "int DrawBitmap m_ptr ptr m_ptr ptr m_ptr ptr"},
      {18, 39, "int BackdropBlur int ptr int ptr int ptr int ptr int ptr int ptr int ptr int ptr int ptr"},
  };
  for (const auto& q : quoted) {
    ASSERT_LE(q.position, block[q.cls].lines.size()) << q.line;
    EXPECT_STREQ(block[q.cls].lines[q.position - 1], q.line) << kTableClasses[q.cls].name << " " << q.position;
  }
  // V_Desktop opens with V_Form's node lines, the very texts.
  for (size_t n = 0; n < 17; ++n) EXPECT_EQ(block[5].lines[n], block[10].lines[n]) << n + 1;
  ReleaseCompiler(c);
}

// The compiler receives the classes in table order as binary classes,
// each method numbered by its place, the methods parsed from their lines.
TEST(ClassMethodTable, TheClassesAndTheirMethodsAreDeclared) {
  SetExeDir(ZAV_DATA_DIR "/");
  TYantCompiler* c = TYantCompiler::Create();
  ASSERT_NE(c, nullptr);
  // A compiler may already hold binary classes when it is created, so the new ones are measured
  // against this count and the earlier ones are cut off below.
  const size_t before = DeclaredClasses(c).size();
  (void)DeclareClassMethodTable(c);
  std::vector<const ClassRecord*> classes = DeclaredClasses(c);
  ASSERT_EQ(classes.size(), before + kMethodTableClasses);
  classes.erase(classes.begin(), classes.begin() + static_cast<std::ptrdiff_t>(before));
  for (size_t i = 0; i < classes.size(); ++i) {
    EXPECT_STREQ(classes[i]->name, kTableClasses[i].name);
    const std::vector<const FuncRecord*> m = MethodsByNumber(classes[i]);
    ASSERT_EQ(static_cast<int64_t>(m.size()), kTableClasses[i].methods) << kTableClasses[i].name;
    // Numbers start at 1 in each class, so a line dropped or moved in the table renumbers every
    // method after it in that class.
    for (size_t k = 0; k < m.size(); ++k) EXPECT_EQ(m[k]->virtualNumber, static_cast<int64_t>(k + 1));
  }
  const std::vector<const FuncRecord*> desktop = MethodsByNumber(classes[5]);
  // Indexes 14 and 15 are methods 15 and 16. Both are called H_GetValue here, and both have to
  // survive as separate records, since merging them would shift the numbers of the methods behind
  // them.
  EXPECT_STREQ(desktop[14]->name, "H_GetValue");
  EXPECT_STREQ(desktop[15]->name, "H_GetValue");
  EXPECT_STREQ(MethodsByNumber(classes[6])[14]->name, "H_GetValueI");
  const FuncRecord* flip = MethodsByNumber(classes[1])[58];
  EXPECT_STREQ(flip->name, "FlipImage");
  EXPECT_EQ(ParamCount(flip), 1) << "the word after the first parameter ends the list";
  const FuncRecord* hide = MethodsByNumber(classes[10])[52];
  EXPECT_STREQ(hide->name, "HideCursor");
  // The line "int HideCursor " ends in a blank, which must not be taken for a parameter.
  EXPECT_EQ(ParamCount(hide), 0);
  const FuncRecord* blur = MethodsByNumber(classes[18])[38];
  EXPECT_STREQ(blur->name, "BackdropBlur");
  EXPECT_EQ(ParamCount(blur), 9);
  const FuncRecord* add = MethodsByNumber(classes[6])[6];
  EXPECT_STREQ(add->name, "H_Add");
  // The line is "int H_Add variant ptr ... ptr": the variant is the one counted parameter, and the
  // dots are recorded in variadicKind instead.
  EXPECT_EQ(ParamCount(add), 1);
  EXPECT_EQ(add->variadicKind, 4);
  ReleaseCompiler(c);
}

// A second call takes a new block and declares every class again; on a
// compiler prepared as the compile driver prepares it, the thirteen
// classes that have descriptors stand twice.
TEST(ClassMethodTable, DeclaringAgainDeclaresEveryClassAgain) {
  SetExeDir(ZAV_DATA_DIR "/");
  TYantCompiler* c = TYantCompiler::Create();
  ASSERT_NE(c, nullptr);
  (void)DeclareClassMethodTable(c);
  const uint8_t* first = g_MethodTableList.block;
  (void)DeclareClassMethodTable(c);
  EXPECT_NE(g_MethodTableList.block, first);
  // The same figure as after a single call, not twice 9272: the offset starts again at 0 with the
  // new block.
  EXPECT_EQ(g_MethodTableList.writeOffset, 9272u);
  std::map<std::string, int64_t> times;
  for (const ClassRecord* k : DeclaredClasses(c)) ++times[k->name];
  // The first call's records are still in the compiler, and the second call adds to them without
  // looking for the same name.
  for (const auto& t : kTableClasses) EXPECT_EQ(times[t.name], 2) << t.name;
  ReleaseCompiler(c);

  TYantCompiler* prepared = TYantCompiler::Create();
  ASSERT_NE(prepared, nullptr);
  CompilePrepare(prepared, "classes.zav");
  (void)DeclareClassMethodTable(prepared);
  // Emptied because the counts from the first compiler would otherwise be added to those of the
  // prepared one.
  times.clear();
  for (const ClassRecord* k : DeclaredClasses(prepared)) ++times[k->name];
  // Thirteen is the length of the shared list above: preparation declares those classes from their
  // descriptors and the table declares them again. The remaining six come from the table alone and
  // stand once, which makes up the nineteen.
  int64_t twice = 0;
  for (const auto& t : kTableClasses) twice += times[t.name] == 2 ? 1 : 0;
  EXPECT_EQ(twice, 13);
  for (const char* own : {"V_Desktop", "V_Widget", "V_Asm", "V_Compiler", "V_Debug", "V_GLRect"})
    EXPECT_EQ(times[own], 1) << own;
  ReleaseCompiler(prepared);
}

// Near the end of the block a line is dropped rather than written past it,
// and a class whose pair and descriptor no longer fit is not declared.
TEST(ClassMethodTable, NothingIsWrittenPastTheBlock) {
  SetExeDir(ZAV_DATA_DIR "/");
  TYantCompiler* c = TYantCompiler::Create();
  ASSERT_NE(c, nullptr);
  (void)DeclareClassMethodTable(c);
  // A reference to the global list, so the offsets set below are the ones that AddMethodLine and
  // CloseClassEntry work with.
  MethodTableList& l = g_MethodTableList;
  const size_t before = DeclaredClasses(c).size();
  l.writeOffset = kMethodTableBytes - 16 - 72 - 16;  // room for one entry, the pair and a descriptor
  // Moved together with the write offset, so that the next class begins here with no entries of
  // its own yet.
  l.classStart = l.writeOffset;
  AddMethodLine("int First");
  EXPECT_EQ(l.writeOffset, kMethodTableBytes - 16 - 72);
  // The 88 bytes left would hold another 16-byte entry, but they are just what the closing pair
  // and the descriptor need. The line is dropped so that the class can still be closed.
  AddMethodLine("int Second");
  EXPECT_EQ(l.writeOffset, kMethodTableBytes - 16 - 72) << "no room for a second entry";
  CloseClassEntry(c, "V_Last");
  // The pair and the descriptor take the last 16 + 72 bytes, so the offset lands on the end of the
  // block and not beyond it.
  EXPECT_EQ(l.writeOffset, kMethodTableBytes);
  std::vector<const ClassRecord*> classes = DeclaredClasses(c);
  ASSERT_EQ(classes.size(), before + 1);
  EXPECT_STREQ(classes.back()->name, "V_Last");
  // One method, as the dropped line leaves no trace in the class.
  EXPECT_EQ(MethodsByNumber(classes.back()).size(), 1u);
  // With no bytes left, both the offset and the compiler's class list must stay as they were, so a
  // class that does not fit is left out whole.
  CloseClassEntry(c, "V_NoRoom");
  EXPECT_EQ(l.writeOffset, kMethodTableBytes);
  EXPECT_EQ(DeclaredClasses(c).size(), before + 1);
  ReleaseCompiler(c);
}
