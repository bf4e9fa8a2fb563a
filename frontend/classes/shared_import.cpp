// The import of a class that a module of the running engine defines: the
// class is found in the module tables of the published executive and built
// as a front-end class record with its members and exported methods.
//
// What the import reads of a module's run-time class record, as the link
// step leaves it (the tables are packed little-endian records inside the
// module's image, read through the views of exec/modules/module_image.h):
//
//   instanceSize      Size
//   sharing           the modifier: 1 header, 2 hdr_rnt, 3 body, 4 shared
//   memberTypes       clone table:  u64 n, n type codes
//   members           member table: u64 n, then n member records
//   methods           export table: u64 n, then n method records (the
//                     declaration offset and the virtual number)
//   vtable, vcount    a virtual slot per slot (its entry a code address)
//   slotOwners        per slot the file index of the module whose code fills it
//
// and of the module: its function directory and the declaration area
// between the function records' and the directory's header words, function
// descriptors of 7 + W words (the descriptor's head, then its W words of
// {type, storage} pairs; the Any word is the variadic kind). A declaration
// is read only when all of it lies inside the area.
#include "frontend/detail/decl_internal.h"
#include "frontend/detail/settings.h"
#include "frontend/front_context.h"
#include "platform/platform.h"
#include "text/text.h"

namespace zav {

namespace {

constexpr uint64_t kMaxFuncNameLength = 4096;
constexpr int64_t kKindImportedMethod = 4;

// The count that leads a serialized table, 0 for a table that is absent.
uint64_t TableCount(uint64_t table) { return table != 0 ? ImageU64(table) : 0; }

bool Tracing(TPardex* p) {
  if (p->frontContext->Decl.importTrace == 0)
    p->frontContext->Decl.importTrace = EnvTraceImportClass() ? 1 : 2;
  return p->frontContext->Decl.importTrace == 1;
}

#define ZAV_TRACE(...)                                 \
  do {                                                 \
    if (trace) {                                       \
      platform_fprintf(platform_stderr, __VA_ARGS__);  \
      platform_fflush(platform_stderr);                \
    }                                                  \
  } while (0)

// An entry with all three tables, each empty, and no virtual slots.
bool IsStub(const ModuleClassRecord& c) {
  return c.memberTypes != 0 && TableCount(c.memberTypes) == 0 && c.members != 0 &&
         TableCount(c.members) == 0 && c.vcount == 0 && c.methods != 0 &&
         TableCount(c.methods) == 0;
}

// The declaration area of a module and the reading of its records.
struct DeclArea {
  uint64_t image = 0;
  uint64_t start = 0;  // offsets from the image start
  uint64_t end = 0;

  explicit DeclArea(const ModuleRecord& m) : image(m.image) {
    if (image != 0) {
      const ModuleImage img(image);
      start = img.FuncRecordsOffset();
      end = img.FuncDirOffset();
    }
  }
  // The address of a whole declaration at that offset, or 0.
  uint64_t At(uint64_t offset) const {
    if (image == 0 || offset < start || offset >= end || end - offset < kFuncDescriptorHead) return 0;
    const uint64_t w = ReadFuncDescriptor(image + offset).PairWords;
    if (w > (end - offset - kFuncDescriptorHead) / 8) return 0;
    return image + offset;
  }
  // The first declaration whose code offset equals the given one, or 0.
  uint64_t ByCodeOffset(uint64_t code) const {
    for (uint64_t offset = start; At(offset) != 0;) {
      const uint64_t decl = image + offset;
      const FuncDescriptor d = ReadFuncDescriptor(decl);
      if (static_cast<uint64_t>(d.CodeOffset) == code) return decl;
      offset += kFuncDescriptorHead + 8 * d.PairWords;
    }
    return 0;
  }
};

// The entry of the virtual slot k: the absolute code address.
uint64_t SlotAddress(const ModuleClassRecord& c, uint64_t k) { return ClassSlotWord(&c, k, 0); }

// The wanted code offset of export entry e: its slot's code in this module.
uint64_t WantedOffset(const ModuleClassRecord& c, const ModuleRecord& m, uint64_t e) {
  if (c.vtable == 0 || e >= c.vcount) return 0;
  return SlotAddress(c, e) - m.codeBase;
}

// By name through the function directory: the first candidate (same
// length, letters compared without case) whose declaration has the wanted
// code offset, or the first candidate when none has.
uint64_t DeclByName(const ModuleRecord& m, const DeclArea& area, const char* name, uint64_t n,
                    uint64_t wanted) {
  if (m.functions == 0 || m.image == 0) return 0;
  uint64_t first = 0;
  uint64_t found = 0;
  (void)ModuleImage(m.image).WalkFunctions(m.functions, [&](const FuncDirEntry& e) {
    if (e.length == 0) return true;  // not a directory: stop (the walk stops at an overlong name)
    if (e.length != n) return false;
    const char* cursor = e.name;
    if (g_StrUtil.CmpPrefix(&cursor, name, n, 0) != 1) return false;
    const uint64_t decl = area.At(e.record);
    if (decl == 0) return false;
    if (first == 0) first = decl;
    if (wanted != 0 && static_cast<uint64_t>(ReadFuncDescriptor(decl).CodeOffset) != wanted) return false;
    found = decl;
    return true;
  }, kMaxFuncNameLength);
  return found != 0 ? found : first;
}

// The parameter records of a declaration, in order.
void SetSignature(FuncRecord* f, uint64_t decl) {
  const FuncDescriptor d = ReadFuncDescriptor(decl);
  f->returnType = d.RetType;
  f->variadicKind = static_cast<int64_t>(d.Any);
  const uint64_t words = d.PairWords;
  VarRecord* last = nullptr;
  for (uint64_t i = 0; i + 1 < words; i += 2) {
    auto* v = decl::NewRecord<VarRecord>();
    const FuncDescriptorPair pair = ReadFuncDescriptorPair(decl, i / 2);
    v->type = static_cast<int64_t>(pair.Type);
    v->storage = static_cast<int64_t>(pair.Storage);
    if (last == nullptr) {
      f->params = v;
    } else {
      last->next = v;
      v->prev = last;
    }
    last = v;
  }
}

}  // namespace

ClassRecord* ImportSharedClass(TPardex* parser, const char* name, const char* parent) {
  const bool trace = Tracing(parser);
  TScriptExec* exec = g_ProcessExec;
  const uint64_t moduleCount = exec != nullptr ? exec->ModuleCount : 0;
  ZAV_TRACE("[IMPORT] ImportSharedClass(\"%s\"%s%s)  MainExec=%p FileIndex=%lu\n",
            name != nullptr ? name : "(null)", parent != nullptr ? " parent=\"" : "",
            parent != nullptr ? parent : "", static_cast<void*>(exec),
            static_cast<unsigned long>(moduleCount));
  if (exec == nullptr || name == nullptr) return nullptr;

  // The parent: the first class of the name that is no stub.
  uint64_t firstModule = 0;
  uint64_t lastModule = moduleCount;
  uint64_t startIndex = 0;
  if (parent != nullptr) {
    bool found = false;
    for (uint64_t fi = 0; fi < moduleCount && !found; ++fi) {
      const ModuleRecord& m = exec->ModuleTable[fi];
      const auto* names = reinterpret_cast<const char* const*>(m.classNames);
      const auto* classes = reinterpret_cast<const ModuleClassRecord*>(m.classes);
      if (names == nullptr || classes == nullptr) continue;
      for (uint64_t ci = 0; ci < m.classCount; ++ci) {
        if (names[ci] == nullptr || !decl::NameEquals(names[ci], parent) || IsStub(classes[ci])) {
          continue;
        }
        firstModule = fi;
        lastModule = fi + 1;
        startIndex = ci + 1;
        found = true;
        break;
      }
    }
    if (!found) return nullptr;
  }

  // The class.
  const ModuleRecord* module = nullptr;
  const ModuleClassRecord* entry = nullptr;
  for (uint64_t fi = firstModule; fi < lastModule && entry == nullptr; ++fi) {
    const ModuleRecord& m = exec->ModuleTable[fi];
    ZAV_TRACE("[IMPORT]  FI %lu: ClCount=%lu  FileName=%s\n", static_cast<unsigned long>(fi),
              static_cast<unsigned long>(m.classCount), m.name != nullptr ? m.name : "(null)");
    const auto* names = reinterpret_cast<const char* const*>(m.classNames);
    const auto* classes = reinterpret_cast<const ModuleClassRecord*>(m.classes);
    if (names == nullptr || classes == nullptr) continue;
    for (uint64_t ci = fi == firstModule ? startIndex : 0; ci < m.classCount; ++ci) {
      if (names[ci] == nullptr) continue;
      const ModuleClassRecord& c = classes[ci];
      ZAV_TRACE("[IMPORT]    ci=%lu name=%s iHeader=%d\n", static_cast<unsigned long>(ci), names[ci],
                static_cast<int>(c.sharing));
      if (parent == nullptr && c.sharing != 3 && c.sharing != 4) continue;
      const char* cursor = names[ci];
      const int64_t equal = g_StrUtil.MatchWord(&cursor, name, nullptr);
      ZAV_TRACE("[IMPORT]      StrComp(\"%s\", \"%s\") = %d\n", names[ci], name,
                static_cast<int>(equal));
      if (equal != 1) continue;
      ZAV_TRACE("[IMPORT]      MATCH name=%s CloneTbl=%p[%lu] MmbrTbl=%p[%lu] VirtFC=%lu "
                "ExpFT=%p[%lu] Size=%lu\n",
                names[ci], reinterpret_cast<void*>(c.memberTypes),
                static_cast<unsigned long>(TableCount(c.memberTypes)),
                reinterpret_cast<void*>(c.members), static_cast<unsigned long>(TableCount(c.members)),
                static_cast<unsigned long>(c.vcount), reinterpret_cast<void*>(c.methods),
                static_cast<unsigned long>(TableCount(c.methods)),
                static_cast<unsigned long>(c.instanceSize));
      if (IsStub(c)) {
        ZAV_TRACE("[IMPORT]      SKIP stub\n");
        continue;
      }
      ZAV_TRACE("[IMPORT]      ACCEPT\n");
      module = &m;
      entry = &c;
      break;
    }
  }
  if (entry == nullptr) return nullptr;
  const ModuleClassRecord& c = *entry;
  const ModuleRecord& m = *module;

  auto* cls = decl::NewRecord<ClassRecord>();
  cls->name = decl::CopyHeapName(name);
  cls->kind = 1;
  cls->number = ++parser->classCount;
  cls->modifier = 4;
  cls->size = static_cast<int64_t>(c.instanceSize);
  cls->size2 = static_cast<int64_t>(c.instanceSize);

  // Members, in table order.
  const uint64_t typeCount = TableCount(c.memberTypes);
  VarRecord* lastMember = nullptr;
  ImageMemberRecord member{c.members != 0 ? c.members + kImageTableCountBytes : 0};
  for (uint64_t i = 0, n = TableCount(c.members); i < n; ++i, member.Next()) {
    const auto length = static_cast<uint16_t>(member.NameLength());
    const char* memberName = member.Name();
    const uint64_t offset = member.Offset();
    const auto classLength = static_cast<uint16_t>(member.ClassNameLength());
    const char* className = member.ClassName();

    auto* v = decl::NewRecord<VarRecord>();
    v->name = decl::CopyHeapName(memberName, length);
    v->offset = static_cast<int64_t>(offset);
    v->type = c.memberTypes != 0 && i < typeCount
                  ? static_cast<int64_t>(ImageU64(ImageMemberTypeAt(c.memberTypes, i)))
                  : TypeCode::Variant;
    if (v->type == TypeCode::Object && classLength != 0) {
      char* wanted = decl::CopyHeapName(className, classLength);
      ClassRecord* known = LookupName(parser, parser->classList, 0, wanted);
      if (known != nullptr) {
        v->classRecord = known;
        FreeBlock(wanted);
      } else {
        v->pendingClassName = wanted;
      }
    }
    if (lastMember == nullptr) {
      cls->membersFirst = v;
    } else {
      lastMember->next = v;
      v->prev = lastMember;
    }
    lastMember = v;
    ++cls->memberCount;
    ++cls->memberCount2;
  }

  // Methods, pushed at the head in table order.
  const DeclArea area(m);
  ImageMethodRecord method{c.methods != 0 ? c.methods + kImageTableCountBytes : 0};
  for (uint64_t e = 0, n = TableCount(c.methods); e < n; ++e, method.Next()) {
    const auto length = static_cast<uint16_t>(method.NameLength());
    const char* fName = method.Name();
    const uint64_t declOff = method.Offset();
    const uint64_t virtNum = method.VirtualNumber();
    ZAV_TRACE("  [EXPFN] fName=%s len=%d expDeclOff=%lu expVirtNum=%lu\n", fName,
              static_cast<int>(length), static_cast<unsigned long>(declOff),
              static_cast<unsigned long>(virtNum));

    uint64_t decl = area.At(declOff);
    if (decl == 0) {
      const uint64_t wanted = WantedOffset(c, m, e);
      decl = DeclByName(m, area, fName, length, wanted);
      if (decl == 0 && wanted != 0) decl = area.ByCodeOffset(wanted);
    }

    auto* f = decl::NewRecord<FuncRecord>();
    decl::SetFuncName(f, fName, length);
    f->kind = kKindImportedMethod;
    f->withoutBody = 1;
    f->ownerClass = cls;
    if (decl != 0) {
      SetSignature(f, decl);
    } else {
      f->returnType = TypeCode::Variant;
      f->variadicKind = 2;
      PrintfStdout("  WARN: method %s NOT FOUND in export table, using variant defaults\n", fName);
    }

    if (virtNum != 0) {
      f->virtualKind = 1;
      f->virtualNumber = static_cast<int64_t>(virtNum);
      const uint64_t k = virtNum - 1;
      if (declOff == 0 && c.slotOwners != nullptr && k < c.vcount && c.vtable != 0) {
        const uint64_t owner = c.slotOwners[k];
        if (owner < moduleCount && exec->ModuleTable[owner].image != 0) {
          const ModuleRecord& om = exec->ModuleTable[owner];
          const uint64_t inherited = DeclArea(om).ByCodeOffset(SlotAddress(c, k) - om.codeBase);
          if (inherited != 0) {
            FreeDeclList(parser, f->params, 0);
            f->params = nullptr;
            SetSignature(f, inherited);
          }
        }
      }
      ZAV_TRACE("    [RM3] inherited-virtual fName=%s -> iVirtualNum=%lu RetType=%lu\n",
                fName != nullptr ? fName : "(null)", static_cast<unsigned long>(virtNum),
                static_cast<unsigned long>(f->returnType));
    }
    decl::PushHead(cls->methods, f);
  }

  if (c.memberTypes != 0) cls->memberCount2 = static_cast<int64_t>(typeCount);
  cls->virtualCount = c.vcount != 0 ? static_cast<int64_t>(c.vcount) : -1;
  cls->nextClass = parser->classList;
  parser->classList = cls;
  return cls;
}

}  // namespace zav
