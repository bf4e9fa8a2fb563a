// Late-bound member access by name (service 72): a member variable or a
// function of an object whose class is known only at run time. The result
// goes into a 16-byte call-site cell {key: the class number, target} and,
// for member reads, into a result slot. A cell that native code names is
// written there and also copied into the function-pointer table of the
// thread that owns the function table in use, at the cell's offset from
// that thread's cell-area base. Compiled code names its call site's cell in
// the module's data, which every thread running the site shares, and its
// context: the answer goes to the thread's own twin of the cell (its
// function-pointer table at the cell's offset), where the declaration check
// of a method call reads the method, and the shared cell is not written.
#include "exec/detail/late_binding_internal.h"

namespace zav {
namespace {

constexpr uint64_t kKindMember = 0, kKindFunction = 1, kKindVariantMember = 2, kKindWord = 3,
                   kKindValue = 4;
constexpr uint64_t kValueCellBytes = 16;
constexpr uint64_t kVariantReports = 32, kMemberReports = 64, kFloorReports = 5;
// The request word: the kind in the low byte, the expected member type
// above it; bit 31 marks a result slot that a compiled call site preset
// with an empty value of its own, and bits 32-63 carry the site's source
// line.
constexpr uint64_t kTypeShift = 8, kTypeMask = 0x7FFFFF, kOwnEmptyBit = uint64_t{1} << 31, kLineShift = 32;


// The cell that failed reads of a variant member return: the integer 0.
Variant g_StaticEmptyCell = {kTypeInt, 0, 0};

// Copies the cell into the function-pointer table of the thread that owns
// table (copy site 1, 2 or 3).
void CopyCell(const ExecFuncTable* table, const uint64_t* cell, int site) {
  if (table == nullptr || cell == nullptr) return;
  auto* t = reinterpret_cast<ThreadContext*>(table->RunContext);
  if (t == nullptr) return;
  const uint64_t base = t->ConstBase;
  const uint64_t c = reinterpret_cast<uint64_t>(cell);
  if (t->FptPtr == 0 || base == 0 || c < base) return;
  const uint64_t off = c - base;
  TScriptExec* exec = GetCurExec();
  const uint64_t fi = t->CurFI;
  uint64_t need = 0;
  if (exec != nullptr && exec->ModuleTable != nullptr && fi < exec->ModuleCount &&
      exec->ModuleTable[fi].image != 0)
    need = ImageWord(exec->ModuleTable[fi].image, kImageGlobDataSizeAt);
  const uint64_t size = GetThreadFptSize(t);
  if (size != 0 && size < need && g_ExecState.reports.MemberFloor[site - 1] < kFloorReports) {
    ++g_ExecState.reports.MemberFloor[site - 1];
    platform_fprintf(platform_stderr,
                     "[FPT-FLOOR] sync#%d cell off=0x%lx is past this thread's func-ptr table (%lu B, "
                     "module FI%lu needs %lu B) - write skipped\n",
                     site, static_cast<unsigned long>(off), static_cast<unsigned long>(size),
                     static_cast<unsigned long>(fi), static_cast<unsigned long>(need));
  }
  if (off + 16 <= need && off + 16 <= size) {
    auto* dst = reinterpret_cast<uint64_t*>(t->FptPtr + off);
    dst[0] = cell[0];
    dst[1] = cell[1];
  }
}

const ExecFuncTable* CurrentTable() {
  return reinterpret_cast<const ExecFuncTable*>(ExecThreadGlobals()->CurFuncTable);
}

void SetKey(uint64_t* cell, const ModuleClassRecord* c) {
  if (cell[0] != ~uint64_t{0}) cell[0] = c->classNo;
}

// Where a compiled read through a variant stands, for its reports: the
// module that runs and the source line that the request word carries above
// the kind and the expected type ("" when the request names no line).
struct SiteText {
  char text[320];
};
SiteText Site(uint64_t line) {
  SiteText t{};
  if (line == 0) return t;
  const char* module = nullptr;
  TScriptExec* exec = GetCurExec();
  const ThreadContext* tc = platform_current_tc();
  if (exec != nullptr && tc != nullptr && exec->ModuleTable != nullptr && tc->CurFI < exec->ModuleCount)
    module = exec::ScriptSourceIn(tc->CurFI, exec->ModuleTable[tc->CurFI].name);
  if (module != nullptr)
    PrintfToString(t.text, "%m'320' (%s, string %d)", module, static_cast<int64_t>(line));
  else
    PrintfToString(t.text, "%m'320' (string %d)", static_cast<int64_t>(line));
  return t;
}

// The type word a script writes to read a member of that type through a
// variant, as in v.(int)x; 0 for a type without one.
const char* TypeWord(uint64_t type) {
  switch (type) {
    case 2: return "color";
    case 3: return "vector";
    case kTypeFloat: return "float";
    case kTypeInt64: return "int64";
    case kTypeInt: return "int";
    case kTypeString: return "string";
    case kTypeObject: return "object";
    case 0x101: return "BYTE";
    case 0x102: return "WORD";
    case 0x103: return "DWORD";
    case 0x104: return "QWORD";
    case 0x106: return "double";
    case 0x201: return "char";
    default: return nullptr;
  }
}

// A read through a variant that gives an empty value in place of the
// member is a run-time error of the script: the run goes on, and it ends
// as a failed one (every such read counts, the printed reports are capped).
void CountEmptyRead() { __atomic_add_fetch(&HaltErrorCount, 1, __ATOMIC_RELAXED); }

uint64_t MemberType(const ModuleClassRecord* c, uint64_t i, bool* known) {
  *known = c->memberTypes != 0 && i < ImageU64(c->memberTypes);
  return *known ? ImageU64(ImageMemberTypeAt(c->memberTypes, i)) & ~kMemberOwnArray : 0;
}

}  // namespace

namespace exec {
void MemberByNameResetForTest() {
  g_ExecState.reports.VariantMembers = 0;
  g_ExecState.reports.MissingMembers = 0;
  for (uint64_t& n : g_ExecState.reports.MemberFloor) n = 0;
}
}  // namespace exec

}  // namespace zav

using namespace zav;

extern "C" {

const char* ClassDiagName(const ModuleClassRecord* c) {
  if (c == nullptr) return "(nullclass)";
  TScriptExec* exec = GetCurExec();
  if (c->classNo == 0 || exec == nullptr) return "(unknown)";
  if (exec->ModuleTable == nullptr || c->module >= exec->ModuleCount) return "(badfi)";
  const ModuleRecord& m = exec->ModuleTable[c->module];
  if (c->classNo - 1 >= m.classCount) return "(badcn)";
  const char* name =
      m.classNames != 0 ? reinterpret_cast<const char* const*>(m.classNames)[c->classNo - 1] : nullptr;
  return name != nullptr ? name : "(noname)";
}

uint64_t GetObjMemberByName(const Variant* variant, uint64_t name, uint64_t* result, uint64_t* cell,
                            uint64_t request) {
  return GetObjMemberByNameWith(variant, name, result, cell, request, nullptr);
}

uint64_t GetObjMemberByNameWith(const Variant* variant, uint64_t name, uint64_t* result,
                                uint64_t* cell, uint64_t request, ThreadContext* tc) {
  const uint64_t kind = request & 0xFF;
  const uint64_t expected = (request >> kTypeShift) & kTypeMask;
  const uint64_t line = request >> kLineShift;
  // A compiled site's cell: the answer goes to the thread's twin. A method
  // call cannot be made past the thread's table (reported, the run ends); a
  // member access there keeps no answer but its result.
  uint64_t none[2] = {0, 0};
  const bool called = kind == kKindFunction || kind == kKindWord || kind == kKindValue;
  const bool compiled = tc != nullptr && cell != nullptr && tc->ModuleData != 0 &&
                        reinterpret_cast<uint64_t>(cell) >= tc->ModuleData;
  if (compiled) {
    uint64_t* twin = called ? exec::ThreadCallSiteCells(tc, cell, line)
                            : exec::ThreadSiteWords(tc, cell, kValueCellBytes);
    cell = twin != nullptr ? twin : none;
  }
  auto copy = [&](const ExecFuncTable* table, int site) {
    if (!compiled) CopyCell(table, cell, site);
  };
  // A site with an empty value of its own keeps it where no member of the
  // right kind is found: the process-wide empty values are not handed to
  // code that may write through them.
  const bool ownEmpty = (request & kOwnEmptyBit) != 0;
  ExecTableBlock* g = ExecThreadGlobals();
  g->LastLookupName = kind == kKindFunction ? name : 0;
  g->LastLookupKind = kind;
  g->LastLookupKey = 0;
  if (name != 0 && kind == kKindWord) g->LastLookupKey = LoadWordAt(reinterpret_cast<const char*>(name));
  if (name != 0 && kind == kKindValue) g->LastLookupKey = LoadWordAt(reinterpret_cast<const char*>(name) + 8);

  const char* text = kind == kKindValue ? nullptr : reinterpret_cast<const char*>(name);
  TScriptExec* exec = GetCurExec();
  const ModuleClassRecord* c = nullptr;
  uint64_t body = 0;
  uint64_t table = 0;
  if (exec != nullptr && reinterpret_cast<int64_t>(variant) >= 100 &&
      VariantTypeCode(variant) == kTypeObject && VariantValue(variant) != 0) {
    body = VariantValue(variant);
    const uint64_t n = *reinterpret_cast<const uint64_t*>(body);
    if (n != 0) {
      const ExecSemScope scope = ExecSemEnter(exec, false, false);
      const ObjEntry* e = exec->GetObject(n - 1);
      c = reinterpret_cast<const ModuleClassRecord*>(e->Class);
      if (c != nullptr) {
        if (kind == kKindWord) {
          SetKey(cell, c);
          ExecSemLeave(exec, scope);
          cell[1] = *reinterpret_cast<const uint64_t*>(name);
          copy(CurrentTable(), 1);
          return 0;
        }
        bool usable = true;
        if (kind == kKindValue) {
          const auto* v = reinterpret_cast<const Variant*>(name);
          const uint64_t t = v != nullptr ? VariantTypeCode(v) : 0;
          if (t == kTypeInt) {
            SetKey(cell, c);
            ExecSemLeave(exec, scope);
            cell[1] = v->value;
            copy(reinterpret_cast<const ExecFuncTable*>(platform_current_tc()->FuncTable), 2);
            return 0;
          }
          if (t != kTypeString || StrNoBuffer(v->value2)) usable = false;
          else text = reinterpret_cast<const char*>(v->value2);
        }
        if (usable)
          table = (kind == kKindFunction || kind == kKindValue) ? c->methods : c->members;
      }
      ExecSemLeave(exec, scope);
    }
  }

  if (table != 0 && text != nullptr) {
    const bool functions = kind == kKindFunction || kind == kKindValue;
    const uint64_t count = ImageU64(table);
    uint64_t at = table + kImageTableCountBytes;
    for (uint64_t i = 0; i < count; ++i) {
      const ImageMemberRecord m{at};
      const char* cursor = text;
      const bool match = g_StrUtil.CmpPrefix(&cursor, m.Name(), m.NameLength(), 1) == 1 &&
                         text[m.NameLength()] == 0;
      if (!match) {
        at = functions ? ImageMethodRecord{at}.NextAt() : m.NextAt();
        continue;
      }
      if (functions) {
        uint64_t off = ImageMethodRecord{at}.Offset();
        const ModuleClassRecord* d = c;
        if (off == 0) {
          d = exec::FindMethodInBases(exec, c, text, &off, 0);
          if (d == nullptr || off == 0) break;
        }
        // The method's FuncDescriptor in the image of its class's module:
        // what the declaration check of the call takes.
        SetKey(cell, c);
        cell[1] = exec->ModuleTable[d->module].image + off;
      } else {
        SetKey(cell, c);
        cell[1] = m.Offset();
        // The member's storage, or an empty value for a member of the wrong
        // type (none where the site keeps its own).
        uint64_t slot = body + m.Offset();
        bool known = false;
        const uint64_t type = MemberType(c, i, &known);
        if (kind == kKindVariantMember && type != kTypeVariant) {
          CountEmptyRead();
          if (__sync_fetch_and_add(&g_ExecState.reports.VariantMembers, 1) < kVariantReports) {
            if (StdoutLineOpen()) PrintfStdout("\n");
            PrintfStdout(
                "Run-time error: non-variant member %s of class %s read via variant base - returning "
                "empty (objnum=%d clonetype=%d tid=%u)%s\r\n",
                text, ClassDiagName(c), static_cast<int64_t>(static_cast<int32_t>(*reinterpret_cast<const uint64_t*>(body))),
                static_cast<int64_t>(static_cast<int32_t>(type)),
                static_cast<uint64_t>(static_cast<uint32_t>(CurThreadId())), Site(line).text);
            // A compiled read names the type to state for such a member.
            if (const char* word = TypeWord(type); word != nullptr && line != 0)
              PrintfStdout("  state the member's type to read or write it: .(%s)%s\r\n", word, text);
          }
          slot = ownEmpty ? 0 : reinterpret_cast<uint64_t>(&g_StaticEmptyCell);
        } else if (kind == kKindMember && expected != 0 && expected != kTypeVariant && known &&
                   type != expected) {
          CountEmptyRead();
          if (__sync_fetch_and_add(&g_ExecState.reports.MissingMembers, 1) < kMemberReports) {
            if (StdoutLineOpen()) PrintfStdout("\n");
            PrintfStdout(
                "Run-time error: member %s of class %s has type %d, read as type %d - the value is "
                "empty%s\r\n",
                text, ClassDiagName(c), static_cast<int64_t>(static_cast<int32_t>(type)),
                static_cast<int64_t>(static_cast<int32_t>(expected)), Site(line).text);
          }
          slot = ownEmpty ? 0 : reinterpret_cast<uint64_t>(EmptyMemberValue());
        }
        if (result != nullptr && slot != 0) *result = slot;
      }
      copy(CurrentTable(), 3);
      return 0;
    }
  }

  // Not found. A compiled method call takes no method (the declaration
  // check refuses it), never what an earlier call on this thread found.
  if (compiled && called) cell[1] = 0;
  // A compiled read by name reports it whatever its type.
  if ((kind == kKindMember && expected != 0) ||
      (ownEmpty && (kind == kKindMember || kind == kKindVariantMember))) {
    CountEmptyRead();
    if (__sync_fetch_and_add(&g_ExecState.reports.MissingMembers, 1) < kMemberReports) {
      if (StdoutLineOpen()) PrintfStdout("\n");
      PrintfStdout(
          "Run-time error: member %s not found (the variant holds no object of a class with that "
          "member) - the value is empty%s\r\n",
          text != nullptr ? text : "?", Site(line).text);
    }
    if (result != nullptr && !ownEmpty) *result = reinterpret_cast<uint64_t>(EmptyMemberValue());
  }
  return 0;
}

}  // extern "C"
