// The intake of built-ins: functions from their split signatures, external
// variables, binary classes from the header-form method signatures of a
// class table entry, the engine's and the plug-ins' classes, and the
// classes of a library named by include_bin.
//
// Failures are results; nothing here prints.
#include "frontend/detail/decl_internal.h"
#include "frontend/front_context.h"
#include "platform/host.h"
#include "platform/platform.h"

namespace zav {

namespace {

constexpr int64_t kKindBuiltin = 3;
constexpr int64_t kKindCompileTime = 7;
constexpr int64_t kHeaderFirstParamOffset = 24;
constexpr int64_t kLazyBinding = 1;  // RTLD_LAZY

void SkipBlanks(const char** p) {
  while (**p == ' ') ++*p;
}

constexpr uint64_t Rounded8(uint64_t n) { return (n + 7) & ~uint64_t{7}; }

// A new span for n bytes (a multiple of 8, zero) and the first n of it;
// null when the block has all its spans or none can be had.
[[gnu::noinline]] void* TakeFromNewSpan(BuiltinRecordBlocks& b, uint64_t n) {
  if (b.count == kBuiltinBlockSpans) return nullptr;
  const uint64_t want = b.spanBytes > n ? b.spanBytes : n;
  const uint64_t pages = (want + kPgPageSize - 1) / kPgPageSize;
  auto* run = static_cast<uint8_t*>(PgMemoryTryAlloc(static_cast<int64_t>(pages)));
  if (run == nullptr) return nullptr;  // the S heap makes the records
  b.spans[b.count++] = {run, run + n, run + pages * kPgPageSize};
  return run;
}

// n bytes (a multiple of 8, zero) from the parser's open block, a new span
// made when the last has no room; null when no block is open or none can
// be had.
[[gnu::always_inline]] inline void* TakeBlockBytes(TPardex* parser, uint64_t n) {
  FrontEndContext* fx = parser->frontContext;
  if (fx == nullptr || !fx->BuiltinBlocks.open) return nullptr;
  BuiltinRecordBlocks& b = fx->BuiltinBlocks;
  if (b.count != 0) {
    BuiltinRecordBlocks::Span& last = b.spans[b.count - 1];
    if (static_cast<uint64_t>(last.end - last.at) >= n) {
      void* bytes = last.at;
      last.at += n;
      return bytes;
    }
  }
  return TakeFromNewSpan(b, n);
}

// A zero record from the open block, else of the S heap.
template <typename T>
T* NewDeclRecord(TPardex* parser) {
  if (void* bytes = TakeBlockBytes(parser, sizeof(T))) return static_cast<T*>(bytes);
  return decl::NewRecord<T>();
}

// A function's name of n bytes and a NUL: in the open block, else the
// chunk its name word owns.
void SetDeclName(TPardex* parser, FuncRecord* f, const char* text, uint64_t n) {
  if (auto* bytes = static_cast<char*>(TakeBlockBytes(parser, Rounded8(n + 1)))) {
    if (n != 0) PrsCopyBytes(bytes, text, n);
    f->name = bytes;
    return;
  }
  decl::SetFuncName(f, text, n);
}

int64_t DiscardBlockPages(uint64_t address, uint64_t bytes) {
  return platform_madvise(reinterpret_cast<void*>(address), bytes, 4);  // the pages read zero again
}

// Appends a parameter record to a function's list in declaration order.
VarRecord* AppendParam(TPardex* parser, FuncRecord* f, VarRecord** last) {
  auto* v = NewDeclRecord<VarRecord>(parser);
  if (*last == nullptr) {
    f->params = v;
  } else {
    (*last)->next = v;
    v->prev = *last;
  }
  *last = v;
  return v;
}

}  // namespace

// The parameter offsets are the running sum of the slot sizes; a variadic
// field ends the list without a record.
FuncRecord* DeclareBuiltin(TPardex* parser, VarRecord* owner, const char* const* fields, int64_t id,
                           void* entry) {
  if (fields == nullptr || fields[0] == nullptr) return nullptr;
  int64_t modifier = 0;
  int64_t level = 0;
  const int64_t ret = ParseTypeText(fields[0], &modifier, nullptr, &level);
  if (ret == 0 || ret == TypeCode::Ellipsis) return nullptr;

  auto* f = NewDeclRecord<FuncRecord>(parser);
  f->kind = kKindBuiltin;
  f->id = id;
  f->entry = entry;
  f->returnType = ret;
  // An empty name leaves the record nameless: found by its id alone.
  if (fields[1] != nullptr && fields[1][0] != 0) SetDeclName(parser, f, fields[1], PrsStrLen(fields[1]));

  if (owner == kCompileTimeOwner) {
    f->kind = kKindCompileTime;
    decl::PushHead(parser->funcList, f);
  } else if (owner != nullptr) {
    decl::PushHead(owner->ownFunctions, f);
  } else {
    decl::PushHead(parser->funcList, f);
  }

  if (fields[1] == nullptr) return f;
  VarRecord* last = nullptr;
  for (const char* const* field = fields + 2; *field != nullptr; ++field) {
    int64_t isConst = 0;
    const int64_t code = ParseTypeText(*field, &modifier, &isConst, &level);
    if (code == TypeCode::Ellipsis || code == TypeCode::EllipsisVariant) {
      if (modifier == TypeModifier::ByRef && code == TypeCode::EllipsisVariant) {
        f->variadicKind = 4;
      } else if (modifier == TypeModifier::Plain) {
        f->variadicKind = 1;
      } else if (isConst == 1) {
        f->variadicKind = 3;
      } else {
        f->variadicKind = 2;
      }
      if (code == TypeCode::EllipsisVariant) f->variadicVariants = 1;
      break;
    }
    VarRecord* v = AppendParam(parser, f, &last);
    v->storage = modifier;
    v->type = code;
    v->isConst = static_cast<uint8_t>(isConst);
    v->offset = f->paramBytes;
    f->paramBytes += static_cast<int64_t>(ParamSlotSize(code, modifier));
    f->paramBytesFinal = f->paramBytes;
    if (code == 0) return nullptr;
  }
  return f;
}

VarRecord* DeclareExternalVariable(TPardex* parser, VarRecord* owner, const char* name,
                                   int64_t type, int64_t value) {
  auto* v = decl::NewRecord<VarRecord>();
  v->type = type;
  v->storage = 22;
  v->owner = owner;
  v->externalValue = value;
  v->name = decl::CopyHeapName(name != nullptr ? name : "");
  if (owner != nullptr) {
    decl::PushHead(owner->ownVariables, v);
  } else {
    decl::PushHead(parser->externVars, v);
  }
  return v;
}

// Every method of a header has a slot: its position in the list plus one.
// Parameters lie from offset 24 on; the method's own parameter-byte words
// are left to the code generators.
int64_t DeclareClassHeader(TPardex* parser, const ClassTableEntry* entry) {
  auto* cls = NewDeclRecord<ClassRecord>(parser);
  cls->kind = 2;
  cls->name = const_cast<char*>(entry->Name);
  cls->number = ++parser->classCount;
  cls->nextClass = parser->classList;
  parser->classList = cls;

  const auto* methods = reinterpret_cast<const char* const*>(entry->Methods);
  if (methods == nullptr) return 1;
  for (int64_t i = 0; methods[2 * i] != nullptr; ++i) {
    const char* p = methods[2 * i];
    int64_t modifier = 0;
    int64_t mode = kTypeHeaderMode;
    int64_t level = 0;
    const int64_t ret = ParseTypeWords(&p, &modifier, &mode, &level);
    if (ret == 0) return 0;
    SkipBlanks(&p);
    if (*p == 0) return 0;
    // The name runs to the blank before the parameters or to the text's end.
    const char* name = p;
    while (*p != ' ' && *p != 0) ++p;

    auto* f = NewDeclRecord<FuncRecord>(parser);
    decl::PushHead(cls->methods, f);
    if (modifier == TypeModifier::CPointer) {
      f->returnType = TypeCode::Pointer;
      f->returnPointee = ret;
      f->returnLevel = level;
    } else {
      f->returnType = ret;
    }
    SetDeclName(parser, f, name, static_cast<uint64_t>(p - name));
    f->virtualKind = 1;
    f->virtualNumber = i + 1;
    f->id = -1;

    SkipBlanks(&p);
    int64_t offset = kHeaderFirstParamOffset;
    VarRecord* last = nullptr;
    while (*p != 0) {
      const int64_t code = ParseTypeWords(&p, &modifier, &mode, &level);
      if (code == 0) break;
      if (code == TypeCode::Ellipsis || code == TypeCode::EllipsisVariant) {
        f->variadicKind = modifier == TypeModifier::ByRef ? 4 : modifier == TypeModifier::Plain ? 1 : 2;
        if (code == TypeCode::EllipsisVariant) f->variadicVariants = 1;
        break;
      }
      VarRecord* v = AppendParam(parser, f, &last);
      v->storage = modifier == TypeModifier::HeaderMore && *p == 0 ? 0 : modifier;
      v->type = code;
      v->offset = offset;
      if (code == TypeCode::Object) v->classRecord = reinterpret_cast<ClassRecord*>(~uintptr_t{0});
      offset += static_cast<int64_t>(ParamSlotSize(code, modifier));
      SkipBlanks(&p);
    }
  }
  return 1;
}

// The classes' records are made in a block, sized by their method count
// (a method's record, its name and two parameters: the span that follows a
// full one takes the rest).
int64_t DeclareBinaryClasses(TPardex* parser, const ClassTableEntry* const* entries) {
  uint64_t bytes = 0;
  for (const ClassTableEntry* const* e = entries; e != nullptr && *e != nullptr; ++e) {
    bytes += sizeof(ClassRecord);
    const auto* methods = reinterpret_cast<const char* const*>((*e)->Methods);
    for (int64_t i = 0; methods != nullptr && methods[2 * i] != nullptr; ++i) {
      bytes += sizeof(FuncRecord) + 32 + 2 * sizeof(VarRecord);
    }
  }
  OpenBuiltinBlock(parser, bytes);
  for (const ClassTableEntry* const* e = entries; e != nullptr && *e != nullptr; ++e) {
    DeclareClassHeader(parser, *e);
  }
  DeclarePluginClasses(EnsurePluginRegistry(), parser);
  CloseBuiltinBlock(parser);
  return 1;
}

int64_t DeclareHeaderLibrary(TPardex* parser, const char* path) {
  void* library = dl_open(path, kLazyBinding);
  if (library == nullptr) return 0;
  const auto* header = static_cast<const PluginHeaderTable*>(dl_sym(library, "header"));
  if (header == nullptr) {
    // Nothing of it is kept: only a library with classes stays loaded.
    dl_close(library);
    return 0;
  }
  for (uint64_t i = 0; i < header->count && header->entries != nullptr; ++i) {
    DeclareClassHeader(parser, &header->entries[i]);
  }
  auto* node = decl::NewRecord<HeaderLibraryNode>();
  node->path = path;
  node->length = static_cast<int64_t>(PrsStrLen(path));
  node->next = parser->headerLibraries;
  parser->headerLibraries = node;
  return 0;
}

// The process-wide plug-in registry, made and loaded by the executive's
// loader on first use.
PluginRegistry* EnsurePluginRegistry() {
  auto* registry = static_cast<PluginRegistry*>(g_PluginRegistry);
  if (registry == nullptr) {
    registry = decl::NewRecord<PluginRegistry>();
    LoadPluginRegistry(registry, 0, 0);
    g_PluginRegistry = registry;
  }
  return registry;
}

void LoadPluginRegistry(PluginRegistry* registry, uint64_t, uint64_t) { registry->Load(); }

void DeclarePluginClasses(PluginRegistry* registry, TPardex* parser) {
  for (PluginClassRecord* r = registry->classes; r != nullptr; r = r->next) {
    DeclareClassHeader(parser, &r->entry);
  }
}

void OpenBuiltinBlock(TPardex* parser, uint64_t bytes) {
  if (parser->frontContext == nullptr) return;
  BuiltinRecordBlocks& b = parser->frontContext->BuiltinBlocks;
  b.spanBytes = bytes;
  b.open = bytes != 0;
}

void CloseBuiltinBlock(TPardex* parser) {
  if (parser->frontContext != nullptr) parser->frontContext->BuiltinBlocks.open = false;
}

void ReleaseBuiltinBlocks(BuiltinRecordBlocks& blocks) {
  for (uint32_t i = 0; i < blocks.count; ++i) {
    const BuiltinRecordBlocks::Span& s = blocks.spans[i];
    const auto written = static_cast<uint64_t>(s.at - s.start);
    // Our own run: a refusal is reported there.
    (void)PgMemoryFreeDiscarding(s.start, (written + kPgPageSize - 1) / kPgPageSize * kPgPageSize,
                                 &DiscardBlockPages);
  }
  blocks = BuiltinRecordBlocks{};
}

uint64_t BuiltinDeclBytes(const char* const* fields) {
  if (fields == nullptr || fields[0] == nullptr) return 0;
  uint64_t bytes = sizeof(FuncRecord);
  if (fields[1] == nullptr) return bytes;
  if (fields[1][0] != 0) bytes += Rounded8(PrsStrLen(fields[1]) + 1);
  for (const char* const* field = fields + 2; *field != nullptr; ++field) bytes += sizeof(VarRecord);
  return bytes;
}

}  // namespace zav
