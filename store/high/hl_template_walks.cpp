// Walks over the tree of a template record: value slots, sub-objects and
// their data sizes, and where a name stands. They take no lock and do no
// store input or output of their own; every sub-template comes from the
// template cache, fetched at the revision of the template that names it.
// The walks report missing templates by their codes and never log.
#include <cstring>

#include "memory/heaps.h"
#include "store/high/hl_templates.h"
#include "store/high/ulmar_hl.h"

namespace zav {

namespace {

// The classes on the path from the walk's top to the template walked now:
// a class that would enter its own tree again is taken as missing, so a
// damaged or circular set of revisions ends the walk instead of the stack.
constexpr uint32_t kMaxTreeDepth = 256;
thread_local uint32_t t_WalkPath[kMaxTreeDepth];
thread_local uint32_t t_WalkDepth = 0;

// The template of a parent or embedded entry of `parent`, entered for a
// nested walk for as long as the object lives; Record is null when it is
// missing (LastStoreError then tells why).
class SubTemplate {
 public:
  SubTemplate(TUlmarHL* store, uint32_t classId, const uint8_t* parent) {
    for (uint32_t i = 0; i < t_WalkDepth; ++i) {
      if (t_WalkPath[i] == classId) {
        LastStoreError = kHLDamagedTemplate;
        return;
      }
    }
    if (t_WalkDepth == kMaxTreeDepth) {
      LastStoreError = kHLDamagedTemplate;
      return;
    }
    Record = store->GetTemplate(classId, TemplateU32(parent + 8));
    if (Record == nullptr) return;
    t_WalkPath[t_WalkDepth++] = classId;
  }
  ~SubTemplate() {
    if (Record != nullptr) --t_WalkDepth;
  }
  SubTemplate(const SubTemplate&) = delete;
  SubTemplate& operator=(const SubTemplate&) = delete;

  const uint8_t* Record = nullptr;
};

TemplateView View(const uint8_t* t) {
  TemplateView v;
  (void)ViewTemplateLists(t, &v);
  return v;
}

// A name matches a stored one of this length when it is exactly as long
// and has the same bytes.
bool Matches(const char* stored, uint32_t length, const char* name) {
  return std::strlen(name) == length && std::memcmp(stored, name, length) == 0;
}

// The entries that carry sub-trees: the parents, then the embedded
// templates.
uint32_t SubTreeCount(const TemplateView& v) { return v.Counts[1] + v.Counts[2]; }
uint32_t SubTreeClass(const TemplateView& v, uint32_t i) {
  return i < v.Counts[1] ? ParentClass(v, i) : EmbeddedClass(v, i - v.Counts[1]);
}
uint32_t OwnSlots(const TemplateView& v) { return v.Counts[5] + v.Counts[3] + v.Counts[4]; }

}  // namespace

int64_t TUlmarHL::CountValueSlots(const uint8_t* t, uint32_t* count) {
  const TemplateView v = View(t);
  *count = OwnSlots(v);
  for (uint32_t i = 0; i < SubTreeCount(v); ++i) {
    SubTemplate sub(this, SubTreeClass(v, i), t);
    if (sub.Record == nullptr) return kHLOwnName;
    uint32_t nested = 0;
    (void)CountValueSlots(sub.Record, &nested);
    *count += nested;
  }
  return kHLOk;
}

int64_t TUlmarHL::NewSlotOffsets(const uint8_t* t, uint32_t** offsets) {
  *offsets = nullptr;
  uint32_t n = 0;
  (void)CountValueSlots(t, &n);
  if (n == 0) return kHLOk;
  auto* a = static_cast<uint32_t*>(AllocSFill(static_cast<int64_t>(uint64_t{n} * 4), 0));
  if (a == nullptr) {
    LastStoreError = kHLNoMemory;
    return kHLNoMemory;
  }
  StrUtil.FillMemDw(a, 0xFFFFFFFF, n);
  *offsets = a;
  return kHLOk;
}

int64_t TUlmarHL::CountMemberObjects(const uint8_t* t, uint32_t* count) {
  const TemplateView v = View(t);
  *count += SubTreeCount(v);
  for (uint32_t i = 0; i < SubTreeCount(v); ++i) {
    SubTemplate sub(this, SubTreeClass(v, i), t);
    if (sub.Record == nullptr) return LastStoreError;
    LastStoreError = CountMemberObjects(sub.Record, count);
    if (LastStoreError != kHLOk) return LastStoreError;
  }
  return kHLOk;
}

int64_t TUlmarHL::FillObjectSizes(const uint8_t* t, FieldMap* map) {
  const TemplateView v = View(t);
  map->Sizes[map->ObjectNumber] += v.DataSize;
  map->ObjectNumber += 1;
  for (uint32_t i = 0; i < SubTreeCount(v); ++i) {
    SubTemplate sub(this, SubTreeClass(v, i), t);
    if (sub.Record == nullptr) return LastStoreError;
    LastStoreError = FillObjectSizes(sub.Record, map);
    if (LastStoreError != kHLOk) return LastStoreError;
  }
  return kHLOk;
}

int64_t TUlmarHL::IsAncestorClass(const uint8_t* t, uint32_t classId, uint32_t* levels) {
  const TemplateView v = View(t);
  for (uint32_t i = 0; i < v.Counts[1]; ++i) {
    const uint32_t parent = ParentClass(v, i);
    if (parent == classId) return kHLOk;
    SubTemplate sub(this, parent, t);
    if (sub.Record == nullptr) return kHLDamagedTemplate;
    if (IsAncestorClass(sub.Record, classId, levels) == kHLOk) return kHLOk;
  }
  return kHLNameNotFound;
}

int64_t TUlmarHL::FindFieldSlot(const uint8_t* t, const char* name, uint32_t* kind, uint32_t* slot,
                                uint64_t* section) {
  const TemplateView v = View(t);
  const char* at = v.Names;
  const uint32_t d = v.Counts[5];
  const uint32_t l = v.Counts[3];
  *section = 1;
  for (uint32_t i = 0; i < v.Counts[2]; ++i) {
    const uint32_t length = EmbeddedNameLength(v, i);
    if (Matches(at, length, name)) {
      *kind = EmbeddedClass(v, i);
      uint32_t before = 0;
      for (uint32_t j = 0; j < i; ++j) {
        SubTemplate sub(this, EmbeddedClass(v, j), t);
        if (sub.Record == nullptr) return kHLOwnName;
        uint32_t n = 0;
        (void)CountValueSlots(sub.Record, &n);
        before += n;
      }
      *slot = before;
      return kHLOk;
    }
    at += length;
  }
  *section = 2;
  for (uint32_t i = 0; i < l; ++i) {
    const uint32_t length = ListNameLength(v, i);
    if (Matches(at, length, name)) {
      *kind = kFieldList;
      *slot = d + i;
      return kHLOk;
    }
    at += length;
  }
  *section = 3;
  for (uint32_t i = 0; i < v.Counts[4]; ++i) {
    const uint32_t length = BinaryNameLength(v, i);
    if (Matches(at, length, name)) {
      *kind = kFieldBinary;
      *slot = d + l + i;
      return kHLOk;
    }
    at += length;
  }
  *section = 0;
  for (uint32_t i = 0; i < d; ++i) {
    const uint32_t length = FieldNameLength(v, i);
    if (Matches(at, length, name)) {
      *kind = FieldCode(v, i);
      *slot = i;
      return kHLOk;
    }
    at += length;
  }
  *section = 0;
  *slot = d;
  return kHLNameNotFound;
}

// The slots of a parent's tree follow the slots of the template and of
// the parents before it. A match among a parent's embedded members is
// numbered from that parent's first embedded slot.
int64_t TUlmarHL::FindInParents(const uint8_t* t, const char* name, uint32_t base, uint32_t* kind, uint32_t* slot,
                                uint64_t* section) {
  const TemplateView v = View(t);
  uint32_t next = base + OwnSlots(v);
  for (uint32_t i = 0; i < v.Counts[1]; ++i) {
    SubTemplate sub(this, ParentClass(v, i), t);
    if (sub.Record == nullptr) return LastStoreError;
    const TemplateView p = View(sub.Record);
    uint32_t found = 0;
    LastStoreError = FindFieldSlot(sub.Record, name, kind, &found, section);
    if (LastStoreError == kHLOk) {
      if (*section == 1) {
        uint32_t parents = 0;
        for (uint32_t j = 0; j < p.Counts[1]; ++j) {
          SubTemplate grand(this, ParentClass(p, j), sub.Record);
          if (grand.Record == nullptr) return LastStoreError;
          uint32_t n = 0;
          (void)CountValueSlots(grand.Record, &n);
          parents += n;
        }
        found += OwnSlots(p) + parents;
      }
      *slot = next + found;
      return kHLOk;
    }
    if (LastStoreError != kHLNameNotFound) return LastStoreError;
    LastStoreError = FindInParents(sub.Record, name, next, kind, slot, section);
    if (LastStoreError != kHLNameNotFound) return LastStoreError;
    uint32_t n = 0;
    (void)CountValueSlots(sub.Record, &n);
    next += n;
  }
  return kHLNameNotFound;
}

int64_t TUlmarHL::FindInheritedField(const uint8_t* t, const char* name, uint32_t* kind, uint32_t* slot,
                                     uint64_t* section) {
  return FindInParents(t, name, 0, kind, slot, section);
}

int64_t TUlmarHL::FindAncestorFrom(const uint8_t* t, const char* name, uint32_t base, uint32_t* classId,
                                   uint32_t* slot) {
  const TemplateView v = View(t);
  uint32_t next = base + OwnSlots(v);
  for (uint32_t i = 0; i < v.Counts[1]; ++i) {
    SubTemplate sub(this, ParentClass(v, i), t);
    if (sub.Record == nullptr) return kHLDamagedTemplate;
    const TemplateView p = View(sub.Record);
    if (Matches(p.Name, p.NameLength, name)) {
      *classId = ParentClass(v, i);
      *slot = next;
      return kHLOk;
    }
    const int64_t found = FindAncestorFrom(sub.Record, name, next, classId, slot);
    if (found != kHLNameNotFound) return found;
    uint32_t n = 0;
    (void)CountValueSlots(sub.Record, &n);
    next += n;
  }
  return kHLNameNotFound;
}

int64_t TUlmarHL::FindAncestorByName(const uint8_t* t, const char* name, uint32_t* classId, uint32_t* slot) {
  return FindAncestorFrom(t, name, 0, classId, slot);
}

int64_t TUlmarHL::FindValueField(const uint8_t* t, const char* name, uint32_t* levels, uint32_t* index,
                                 uint32_t* listCount, uint32_t* binaryCount, uint32_t mode) {
  const TemplateView v = View(t);
  const char* at = v.Names;
  for (uint32_t i = 0; i < v.Counts[2]; ++i) at += EmbeddedNameLength(v, i);
  for (uint32_t i = 0; i < v.Counts[3]; ++i) {
    const uint32_t length = ListNameLength(v, i);
    if (mode == 1 && Matches(at, length, name)) {
      *index = i;
      *listCount = v.Counts[3];
      return kHLOk;
    }
    at += length;
  }
  if (mode == 0) {
    for (uint32_t i = 0; i < v.Counts[4]; ++i) {
      const uint32_t length = BinaryNameLength(v, i);
      if (Matches(at, length, name)) {
        *index = i;
        *listCount = v.Counts[3];
        *binaryCount = v.Counts[4];
        return kHLOk;
      }
      at += length;
    }
  }
  for (uint32_t i = 0; i < v.Counts[1]; ++i) {
    *levels += 1;
    SubTemplate sub(this, ParentClass(v, i), t);
    if (sub.Record == nullptr) return kHLDamagedTemplate;
    LastStoreError = FindValueField(sub.Record, name, levels, index, listCount, binaryCount, mode);
    if (LastStoreError != kHLNameNotFound) return LastStoreError;
  }
  return kHLNameNotFound;
}

int64_t TUlmarHL::FindListField(const uint8_t* t, const char* name, uint32_t* levels, uint32_t* index,
                                uint32_t* listCount) {
  uint32_t binaries = 0;
  return FindValueField(t, name, levels, index, listCount, &binaries, 1);
}

int64_t TUlmarHL::FindBinaryField(const uint8_t* t, const char* name, uint32_t* levels, uint32_t* index,
                                  uint32_t* listCount) {
  uint32_t binaries = 0;
  return FindValueField(t, name, levels, index, listCount, &binaries, 0);
}

int64_t TUlmarHL::FindMemberObject(const uint8_t* t, const char* name, uint32_t* classId, uint32_t* objectOffset) {
  const TemplateView v = View(t);
  const char* at = v.Names;
  uint32_t member = v.Counts[2];
  for (uint32_t i = 0; i < v.Counts[2]; ++i) {
    const uint32_t length = EmbeddedNameLength(v, i);
    if (Matches(at, length, name)) {
      member = i;
      break;
    }
    at += length;
  }
  if (member == v.Counts[2]) return kHLNameNotFound;
  *classId = EmbeddedClass(v, member);
  uint32_t offset = 0;
  // The trees of the parents, then those of the members before this one.
  for (uint32_t i = 0; i < v.Counts[1] + member; ++i) {
    offset += 1;
    SubTemplate sub(this, SubTreeClass(v, i), t);
    if (sub.Record == nullptr) return kHLDamagedTemplate;
    uint32_t below = 0;
    LastStoreError = CountMemberObjects(sub.Record, &below);
    if (LastStoreError != kHLOk) return LastStoreError;
    offset += below;
  }
  *objectOffset = offset;
  return kHLOk;
}

}  // namespace zav
