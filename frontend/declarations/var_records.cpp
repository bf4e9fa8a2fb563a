// Declared variable records: CheckBinaryClassDecl, the one place where a
// declared name becomes a VarRecord.
//
// The parser's state decides what the name is, in this order: a parameter
// of the function being declared, a shader parameter, a data member of the
// class being defined, a local of the current function, a global. The
// statement's modifiers (const, the numbered mark, tls, ar_ptr, ptr, the
// linkage words) are applied before the record is linked; a refusal is
// reported and the record is still made, so nothing that follows loses
// its declaration.
#include <cstring>

#include "frontend/detail/word_handler.h"
#include "frontend/front_context.h"
#include "memory/memory.h"
#include "text/text.h"

namespace zav {

using namespace decl;

namespace {

constexpr int64_t kArm64 = 2;  // g_TargetSettings.targetArch
constexpr int64_t kMessageBuffer = 4000;

// The targets whose globals can be thread-local: every system but Windows
// on ARM64; none given, Linux or Windows on the other processors.
bool TargetHasThreadLocals() {
  const uint64_t os = g_TargetSettings.targetOs;
  if (g_TargetSettings.targetArch == kArm64) return os == 0 || os == 1 || os == 3 || os == 4 || os == 5;
  return os == 0 || os == 1 || os == 2;
}

// A C integer or double element at level 0 becomes its 8-byte C form.
void WidenScalar(VarRecord* v) {
  if (v->level != 0) return;
  if (v->type == TypeCode::Int || v->type == TypeCode::Int64) v->type = TypeCode::SQword;
  if (v->type == TypeCode::Float) v->type = TypeCode::CDouble;
}

// The pending array typedef of native code on the new record.
void ApplyPendingArrayTypedef(TPardex* p, VarRecord* v) {
  const int64_t index = p->frontContext->DeclWords.pendingArrayTypedef;
  if (p->nativeMode != kNativeForm || index < 0 ||
      static_cast<uint64_t>(index) >= p->frontContext->ArrayTypedefTable.count) {
    return;
  }
  const ArrayTypedefEntry& t = p->frontContext->ArrayTypedefTable.entries[index];
  const bool parameter = p->conditionFlag == BlockKind::FuncDecl;
  p->frontContext->DeclWords.pendingArrayVar = v;
  p->frontContext->DeclWords.appliedArrayTypedef = index;
  p->frontContext->DeclWords.pendingArrayLevel = t.elementLevel + (parameter ? 1 : 0);
  const int64_t bounds = t.boundCount < 0 ? 0
                         : t.boundCount > static_cast<int64_t>(kArrayTypedefBounds)
                             ? static_cast<int64_t>(kArrayTypedefBounds)
                             : t.boundCount;
  if (t.elementLevel >= v->level) {
    if (!parameter) {
      v->dims = 0;
      if (v->dimList != nullptr) FreeBlock(v->dimList);
      v->dimList = nullptr;
      for (int64_t i = 0; i < bounds; ++i) AppendDimension(v, t.bounds[i]);
    } else {
      p->frontContext->DeclWords.pendingArrayTypedef = -1;
      if (v->type == TypeCode::Pointer) {
        ++v->level;
      } else {
        v->pointee = v->type;
        v->type = TypeCode::Pointer;
        v->level = 1;
      }
      if (v->level == 1) {
        if (v->pointee == TypeCode::Int || v->pointee == TypeCode::Int64) {
          v->pointee = TypeCode::SQword;
        } else if (v->pointee == TypeCode::Float) {
          v->pointee = TypeCode::CDouble;
        }
      }
      if (bounds >= 2) {
        PointerToOpenArray(v, t.bounds[1]);
        for (int64_t i = 2; i < bounds; ++i) AppendDimension(v, t.bounds[i]);
      }
    }
  } else {
    p->frontContext->DeclWords.pendingArrayTypedef = -1;
    p->frontContext->DeclWords.pendingArrayVar = nullptr;
    ApplyArrayTypedef(p, v, index);
  }
  WidenScalar(v);
}

// The default form refuses a binary class as the class of a declaration
// outside binary classes and their methods.
void CheckBinaryClass(TPardex* p, const VarRecord* v) {
  ClassRecord* q = p->lookupClass;
  if (p->nativeMode == kNativeForm || !IsRecord(q) || q->kind != 2) return;
  const ClassRecord* c = p->currentClass;
  const FuncRecord* f = p->currentFunction;
  if (IsRecord(c) && c->kind == 2) return;
  if (words::IsFunctionRecord(f) && IsRecord(f->ownerClass) && f->ownerClass->kind == 2) return;
  const char* cls = q->name != nullptr ? q->name : "?";
  const char* name = v->name != nullptr && v->name[0] != 0 ? v->name : "the reference";
  auto* text = static_cast<char*>(PgAllocSized(kMessageBuffer));
  PrintfToString(text,
                 "%m'4000'%s is a binary class: declare %s with your derived script class (class "
                 "T : public %s {}), not with %s itself",
                 cls, name, cls, cls);
  InvokeHook2(p->errorHook, p, text);
  PgFreeSized(text);
}

void AppendTo(VarRecord*& first, VarRecord*& last, VarRecord* v) {
  v->prev = last;
  v->next = nullptr;
  if (last == nullptr) {
    first = v;
  } else {
    last->next = v;
  }
  last = v;
}

void AppendParam(FuncRecord* f, VarRecord* v) {
  VarRecord* last = f->params;
  while (last != nullptr && last->next != nullptr) last = last->next;
  VarRecord* first = f->params;
  AppendTo(first, last, v);
  f->params = first;
}

// A parameter list that names one parameter twice: the body would see only
// the first, and the argument of the second would go nowhere.
void ReportSecondParameter(TPardex* p, const VarRecord* v) {
  auto* text = static_cast<char*>(PgAllocSized(kMessageBuffer));
  PrintfToString(text, "%m'4000'The parameter %s is declared twice: give each parameter a name of its own",
                 v->name);
  InvokeHook2(p->errorHook, p, text);
  PgFreeSized(text);
}

void ReportPtr(TPardex* p) { InvokeHook2(p->errorHook, p, "Unexpected 'ptr'"); }

// Whether the declaration under way lands in the current function's
// locals (the last branch of CheckBinaryClassDecl but one). Only the
// record's pages depend on it: a wrong guess costs locality, no more.
bool WillBeLocal(const TPardex* p) {
  const auto pending = static_cast<int64_t>(p->conditionFlag);
  if (pending == BlockKind::FuncDecl || pending == BlockKind::Shader) return false;
  if (!words::IsFunctionRecord(p->currentFunction) || p->globalBlockFlag == 1) return false;
  return !(IsRecord(p->currentClass) && p->callSeen == 0 && p->currentFunction == nullptr);
}

// A local's record comes from the parser's runs of locals, which hold no
// parameter, global or member: once a function's code stands its locals go
// back (ReleaseFunctionLocals), and a run they emptied goes back with them.
// A record of the runs is carved in line and reads zero.
VarRecord* NewLocalRecord(TPardex* p) {
  return static_cast<VarRecord*>(NewRunRecord(p->localRuns, sizeof(VarRecord)));
}

}  // namespace

VarRecord* CheckBinaryClassDecl(TPardex* parser, const char* name, int64_t type, int64_t level,
                                int64_t pointee, int64_t* kind) {
  TPardex* p = parser;
  TSyntax* s = p->scanner;
  const bool native = p->nativeMode == kNativeForm;
  auto* v = WillBeLocal(p) ? NewLocalRecord(p) : decl::NewRecord<VarRecord>();
  v->sourceName = s->fileName;
  v->sourceLine = static_cast<int64_t>(s->line);

  if (type == TypeCode::StructType || type == TypeCode::ClassType) {
    v->type = TypeCode::Pointer;
    v->classRecord = reinterpret_cast<ClassRecord*>(pointee);
    v->pointee = type;
  } else {
    v->type = type;
    v->pointee = pointee;
  }
  v->level = level;
  if (p->constMark != 0) v->isConst = 1;
  if (p->numberedDecl != 0) {
    v->numbered = 1;
    v->number = p->numberedSeq++;
    p->numberedDecl = 0;
  }
  FuncRecord* f = words::IsFunctionRecord(p->currentFunction) ? p->currentFunction : nullptr;
  ClassRecord* c = IsRecord(p->currentClass) ? p->currentClass : nullptr;
  if (parser->frontContext->DeclWords.threadLocal != 0 && f == nullptr && c == nullptr &&
      TargetHasThreadLocals()) {
    v->threadLocal = 1;
  }
  if (level >= 1 && (parser->frontContext->DeclWords.arenaPointer != 0 ||
                     (c != nullptr && c->arenaStruct != 0))) {
    v->arenaPointer = 1;
  }
  if (v->type == TypeCode::Object && p->lookupClass != nullptr) v->classRecord = p->lookupClass;
  v->name = decl::CopyHeapName(name != nullptr ? name : "");
  CheckBinaryClass(p, v);
  ApplyPendingArrayTypedef(p, v);

  const bool ptr = p->byRefMark != 0;
  const int64_t pending = static_cast<int64_t>(p->conditionFlag);
  if (pending == BlockKind::FuncDecl) {
    FuncRecord* owner = decl::FunctionOfExpression(p);
    if (owner == nullptr) owner = p->declFunction;
    if (ptr) {
      v->storage = kStorageByRef;
      if (native) ByRefScalarToPointer(v);
    }
    parser->frontContext->DeclWords.lastBracketPointer = nullptr;
    if (owner != nullptr) {
      if (v->name[0] != 0) {
        for (const VarRecord* q = owner->params; IsRecord(q); q = q->next) {
          if (q->name != nullptr && decl::NameEquals(q->name, v->name)) {
            ReportSecondParameter(p, v);
            break;
          }
        }
      }
      AppendParam(owner, v);
      *kind = kKindParam;
      return v;
    }
    // No function to take it: kept among the globals, so that it is not lost.
    decl::PushHead(p->globalVars, v);
    *kind = kKindParam;
    return v;
  }
  if (pending == BlockKind::Shader) {
    if (ptr) ReportPtr(p);
    if (f != nullptr) {
      decl::PushHead(f->params, v);
    } else {
      decl::PushHead(p->globalVars, v);
    }
    return v;
  }
  if (c != nullptr && p->callSeen == 0 && p->currentFunction == nullptr) {
    v->owner = c;
    v->sealed = static_cast<uint8_t>(p->memberSealed);
    v->access = p->memberAccess != 0 ? p->memberAccess : p->sectionAccess;
    v->virtualMark = static_cast<int64_t>(p->memberVirtual);
    v->memberMode = static_cast<int64_t>(p->callConv);
    if (ptr) ReportPtr(p);
    AppendTo(c->membersFirst, c->membersLast, v);
    *kind = kKindMember;
    return v;
  }
  if (f != nullptr && p->globalBlockFlag != 1) {
    if (ptr && p->callSeen == 0) {
      v->storage = kStorageByRef;
      if (native) ByRefScalarToPointer(v);
    } else {
      v->storage = kStorageLocal;
    }
    decl::PushHead(f->locals, v);
    *kind = kKindLocal;
    return v;
  }
  decl::PushHead(p->globalVars, v);
  v->sourceFile = p->sourceFile;
  const bool shared = p->infileFlag != 1;
  if (p->globalBlockFlag == 1 || shared) {
    v->slot = p->globalSlots++;
    v->slotAssigned = 1;
  }
  if (ptr || p->globalBlockFlag == 1 || p->importMode == 1 || shared) {
    v->storage = kStorageShared;
    if (ptr && native) ByRefScalarToPointer(v);
  } else {
    v->storage = v->numbered != 0 ? kKindNumbered : kStorageGlobal;
  }
  *kind = v->numbered != 0 ? kKindNumbered : kKindMember;
  return v;
}

}  // namespace zav
