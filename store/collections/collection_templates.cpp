// Templates applied to rows: the store's field types as rows hold them,
// and the binding of a template to a script record class for one
// collection object and mode, with the script object to read into or
// write from.
#include "exec/executive.h"
#include "exec/objects.h"
#include "memory/heaps.h"
#include "platform/files.h"
#include "store/collections/collection.h"
#include "store/collections/connections.h"
#include "store/collections/record_classes.h"
#include "store/high/hl_templates.h"
#include "text/str_util.h"

namespace zav {

// Turns a stored template into a descriptor that ties each row field to a member offset in a
// script class, and makes sure there is a script object of that class to work on. ProcessTemplate
// is the entry point: it looks for a descriptor already held, creates and tests an object where
// one is needed, and calls BuildTemplate on a miss. Descriptors stay linked on the collection
// under templates, with the one in use in currentTemplate, until FreeTemplates releases them.
// WriteRow takes its field order, offsets and sizes from these descriptors.
const StoreFieldType kStoreFieldTypes[kStoreFieldTypeCount] = {
    {"%%%%", 0, 0},     {"BYTE", 1, 6},     {"WORD", 2, 6},    {"DWORD", 4, 6},   {"QWORD", 8, 6},
    {"SBYTE", 1, 6},    {"SWORD", 2, 6},    {"SDWORD", 4, 6},  {"SQWORD", 8, 5},  {"float", 4, 0},
    {"double", 8, 4},   {"point", 24, 3},   {"vector", 32, 0}, {"color", 32, 0},  {"icolor", 16, 0},
    {"matrix", 128, 0}, {"string", 2, 7},   {"DATE", 2, 7},    {"BINARY", 8, 6},  {"LIST", 8, 6},
    {"PARENT", static_cast<uint32_t>(-1), 0}, {"CMPRBIN", 8, 0}, {"BBLOK", 4, 0},
};

// Bytes a field takes in the fixed part of a row, which differs from the table for texts: those
// hold a 4-byte offset and a 2-byte length there, and their characters follow the fixed part. A
// DWORD, a string and a double thus take 4 + 6 + 8 = 18 bytes. A parent field gives 0 because its
// table width is the -1 marker, which would wreck a sum.
uint64_t RowFieldWidth(uint64_t type) {
  if (type == 16 || type == 17) return 6;
  if (type == kFieldList || type == kFieldBinary) return 8;
  if (type >= kStoreFieldTypeCount || type == kFieldParent) return 0;
  return kStoreFieldTypes[type].width;
}

namespace {

// WriteRow compares storeErrorCode with a constant of its own that has this same value, so the two
// must change together.
constexpr int64_t kNotDatabaseClass = 29797;

bool Empty(const Variant* object) {
  return object == nullptr || (object->type & kVariantTypeMask) != kTypeObject || object->value == 0;
}


// A class name, when given, decides alone and the number is ignored. The mode must agree as well,
// because read and write descriptors of one template hold different field sets.
bool Matches(const TemplateDescriptor* d, const char* className, uint64_t number, int64_t mode) {
  if (d->mode != mode) return false;
  return className != nullptr ? SameStoreName(d->name, className) : d->number == number;
}

// Whether any module has a class of exactly that name (a new of an
// unknown name would stop the script).
bool ClassExists(const char* name) {
  TScriptExec* exec = GetCurExec();
  if (name == nullptr || exec == nullptr || exec->ModuleTable == nullptr) return false;
  for (uint64_t fi = 0; fi < exec->ModuleCount; ++fi) {
    const ModuleRecord& m = exec->ModuleTable[fi];
    // A module without a name table is passed over, since its class count would index a null
    // pointer.
    if (m.classNames == 0) continue;
    const auto* names = reinterpret_cast<const char* const*>(m.classNames);
    for (uint64_t c = 0; c < m.classCount; ++c) {
      if (SameStoreName(names[c], name)) return true;
    }
  }
  return false;
}

// Drops the reference only when the variant really holds an object; any other content is just
// cleared. The variant ends up empty either way.
void ReleaseHeld(Variant* object) {
  if (object == nullptr) return;
  if ((object->type & kVariantTypeMask) == kTypeObject && object->value != 0) (void)ReleaseVarObj(&object->value);
  object->type = 0;
  object->value = 0;
  object->value2 = 0;
}

// The template name of a template number among the list's names; null
// (reported as the number's trouble when there are names) otherwise.
const char* NameOfNumber(TUlmarHL* store, ListHandle* list, uint64_t number, bool root) {
  if (list == nullptr) return nullptr;
  uint64_t count = 0;
  char** names = nullptr;
  if (store->ListTemplateNames(list, &count, &names) != 5 || names == nullptr) return nullptr;
  // Template numbers start at 1: with three names, 1 to 3 pick names[0] to names[2], while 0 and 4
  // are refused.
  if (number == 0 || number > count || names[number - 1] == nullptr) {
    if (root) {
      platform_fprintf(platform_stderr, "ProcessTemplate: BAD TemplNum %lu (root) - corrupt row header, row skipped\n",
                       static_cast<unsigned long>(number));
    } else {
      platform_fprintf(platform_stderr, "ProcessTemplate: BAD TemplNum %lu (NumOfTempl=%lu) - corrupt row header, row skipped\n",
                       static_cast<unsigned long>(number), static_cast<unsigned long>(count));
    }
    platform_fflush(platform_stderr);
    return nullptr;
  }
  return names[number - 1];
}

char* CopyText(const char* text, uint64_t length) {
  // The extra zero-filled byte is the terminator, so an empty text still gives a valid one-byte
  // string.
  auto* copy = static_cast<char*>(AllocSFill(static_cast<int64_t>(length + 1), 0));
  if (copy != nullptr && length != 0) g_StrUtil.MemCopy(copy, text, length);
  return copy;
}

// Adds at the tail, so list order is the order in which fields are laid out in the row. The name
// is kept by pointer and must live as long as the field; BuildTemplate passes names inside
// nameBlock.
bool AppendField(TemplateDescriptor* d, const char* name, uint64_t length, uint64_t index, uint64_t type,
                 int64_t offset) {
  auto* f = static_cast<RowTemplateField*>(AllocSFill(sizeof(RowTemplateField), 0));
  if (f == nullptr) return false;
  f->name = name;
  f->nameLength = length;
  f->index = index;
  f->type = type;
  f->scriptType = type == kFieldList || type == kFieldBinary ? 6 : kStoreFieldTypes[type].scriptType;
  f->memberOffset = offset;
  if (d->last != nullptr) {
    d->last->next = f;
  } else {
    d->first = f;
  }
  d->last = f;
  d->fixedSize += RowFieldWidth(type);
  return true;
}

// Does not unlink the descriptor, so the caller must not leave it on a list. Field names go with
// nameBlock, and a null store skips the release of the field map.
void FreeDescriptor(TemplateDescriptor* d, TUlmarHL* store) {
  for (RowTemplateField* f = d->first; f != nullptr;) {
    RowTemplateField* next = f->next;
    (void)FreeS(f);
    f = next;
  }
  if (d->projection != nullptr && store != nullptr) (void)store->FreeFieldMap(d->projection);
  if (d->nameBlock != nullptr) (void)FreeS(d->nameBlock);
  if (d->name != nullptr) (void)FreeS(d->name);
  (void)FreeS(d);
}

}  // namespace

TemplateDescriptor* TCollection::BuildTemplate(const char* className, uint64_t number, Variant* object,
                                               int64_t mode) {
  TUlmarHL* store = curConnection != nullptr ? curConnection->store : nullptr;
  if (store == nullptr || rootHandle == nullptr) return nullptr;
  uint32_t classId = static_cast<uint32_t>(number);
  const uint8_t* record = nullptr;
  if (className != nullptr) {
    record = store->GetTemplateByName(rootHandle, className, &classId);
  } else {
    record = store->GetTemplate(classId, 0);
  }
  TemplateView v = {};
  if (record == nullptr || !ViewTemplate(record, &v)) return nullptr;
  auto* d = static_cast<TemplateDescriptor*>(AllocSFill(sizeof(TemplateDescriptor), 0));
  if (d == nullptr) return nullptr;
  d->name = CopyText(v.Name, v.NameLength);
  d->number = classId;
  d->mode = static_cast<uint8_t>(mode);
  if (d->name == nullptr) {
    FreeDescriptor(d, store);
    return nullptr;
  }
  // From here the collection's list owns the descriptor, which is why the returns below do not
  // free it.
  d->next = static_cast<TemplateDescriptor*>(templates);
  templates = d;

  const ModuleClassRecord* scriptClass = Empty(object) ? nullptr : ObjectClassRecord(object->value);
  const uint64_t lists = v.Counts[3];
  const uint64_t binaries = v.Counts[4];
  const uint64_t typed = v.Counts[5];
  // An upper bound on the fields. Mode 1, used for most writes, leaves LIST and BINARY fields out.
  const uint64_t n = mode == 1 ? typed : lists + binaries + typed;
  const uint64_t total = TemplateU32(record);
  // One block holds the null-terminated pointer table and then the name copies, with a terminator
  // byte for each. For n = 3 that is four pointers, total bytes for characters and 3 terminators.
  d->nameBlock = AllocSFill(static_cast<int64_t>((n + 1) * sizeof(char*) + total + n), 0);
  if (d->nameBlock == nullptr) return nullptr;
  auto** table = static_cast<const char**>(d->nameBlock);
  char* area = reinterpret_cast<char*>(table + n + 1);
  uint64_t entered = 0;
  const char* at = v.Names;
  // Names are stored back to back without terminators, so the embedded ones must be stepped over
  // by length to reach the first list name.
  for (uint32_t i = 0; i < v.Counts[2]; ++i) at += EmbeddedNameLength(v, i);
  auto enter = [&](uint64_t length, uint64_t index, uint64_t type, bool always) {
    char* copy = area;
    g_StrUtil.MemCopy(copy, at, length);
    copy[length] = 0;
    area += length + 1;
    // Moves on before the member check, so a field left out still leaves the next name correctly
    // placed.
    at += length;
    const int64_t offset = ClassMemberOffset(static_cast<const ModuleClassRecord*>(scriptClass), copy);
    // A typed field without a member in the class is dropped. LIST and BINARY fields are entered
    // regardless, which lets WriteRow notice unbound ones before an update.
    if (!always && offset == -1) return true;
    if (!AppendField(d, copy, length, index, type, offset)) return false;
    table[entered++] = copy;
    return true;
  };
  for (uint32_t i = 0; i < lists; ++i) {
    if (mode == 1) {
      at += ListNameLength(v, i);
    } else if (!enter(ListNameLength(v, i), i, kFieldList, true)) {
      return nullptr;
    }
  }
  for (uint32_t i = 0; i < binaries; ++i) {
    if (mode == 1) {
      at += BinaryNameLength(v, i);
    } else if (!enter(BinaryNameLength(v, i), i, kFieldBinary, true)) {
      return nullptr;
    }
  }
  for (uint32_t i = 0; i < typed; ++i) {
    const uint32_t code = FieldCode(v, i);
    // Codes without a usable table entry make no field, but their names still have to be skipped.
    if (code == 0 || code >= kStoreFieldTypeCount || code == kFieldParent) {
      at += FieldNameLength(v, i);
      continue;
    }
    if (!enter(FieldNameLength(v, i), i, code, false)) return nullptr;
  }
  table[entered] = nullptr;
  // The map gets the names in the same order as the field list, so a row laid out by walking the
  // fields agrees with it.
  d->projection = store->NewFieldMap(rootHandle, d->name, static_cast<uint32_t>(entered), table);
  return d;
}

// Returns 1 with currentTemplate set and an object in the variant, or 0 on failure. The last used
// descriptor is tried before the whole list is searched.
int64_t TCollection::ProcessTemplate(const char* className, uint64_t number, Variant* object, int64_t mode) {
  TUlmarHL* store = curConnection != nullptr ? curConnection->store : nullptr;
  if (store == nullptr || rootHandle == nullptr || object == nullptr) return 0;
  auto* current = static_cast<TemplateDescriptor*>(currentTemplate);
  TemplateDescriptor* match = nullptr;
  if (current != nullptr && Matches(current, className, number, mode)) {
    match = current;
  } else {
    for (auto* d = static_cast<TemplateDescriptor*>(templates); d != nullptr; d = d->next) {
      if (Matches(d, className, number, mode)) {
        match = d;
        break;
      }
    }
  }
  // On a miss this clears the current template, and it stays null unless the build below succeeds.
  currentTemplate = match;

  bool fresh = Empty(object);
  bool tested = false;  // a new object whose class passed the class test
  // A read binds the row's class; a write (a class name given) keeps the
  // object it is to store.
  if (!fresh && mode == 0 && className == nullptr) {
    fresh = match == nullptr || match->scriptClass == nullptr ||
            ObjectClassRecord(object->value) != match->scriptClass;
  }
  if (fresh) {
    // The old object goes first, so a failure in the steps below leaves the variant empty.
    ReleaseHeld(object);
    const char* name = className != nullptr ? className : NameOfNumber(store, listHandle, number, false);
    if (name == nullptr || !ClassExists(name)) return 0;
    StringSlot text = {static_cast<uint64_t>(g_StrUtil.StrLen(name)), reinterpret_cast<uint64_t>(name)};
    uint64_t body = 0;
    (void)NewObject(&body, reinterpret_cast<uint64_t>(&text), kNewByName, 0);
    if (body == 0) return 0;
    object->type = kTypeObject;
    object->value = body;
    object->value2 = 0;
    if (match != nullptr) match->scriptClass = ObjectClassRecord(body);
    // The test depends on the class's members alone: a class that passed it
    // for this template's last new object passes it again.
    const bool known = match != nullptr && match->testedClass != nullptr &&
                       match->testedClass == match->scriptClass && !RecordClassDiagOn();
    const char* named = nullptr;
    if (!known && RecordClassHasDbMembers(object, &named) == 0) {
      // WriteRow looks for this code to report a class problem rather than a general template
      // error.
      storeErrorCode = kNotDatabaseClass;
      storeErrorText = named;
      ReleaseHeld(object);
      return 0;
    }
    tested = true;
    if (match != nullptr) match->testedClass = match->scriptClass;
  }
  if (match != nullptr) return 1;

  const char* name = className;
  if (name == nullptr) {
    name = NameOfNumber(store, rootHandle, number, true);
    if (name == nullptr) return 0;
  }
  TemplateDescriptor* d = BuildTemplate(name, 0, object, mode);
  if (d == nullptr || d->projection == nullptr) return 0;
  currentTemplate = d;
  // Remembered so that a later read can tell whether the object it is handed is still of the bound
  // class.
  d->scriptClass = ObjectClassRecord(object->value);
  if (tested) d->testedClass = d->scriptClass;
  return 1;
}

// Finds a mode 0 descriptor by number without building one or changing currentTemplate; null when
// there is none.
TemplateDescriptor* TCollection::ListedReadTemplate(uint64_t number) {
  auto* d = static_cast<TemplateDescriptor*>(templates);
  while (d != nullptr && !Matches(d, nullptr, number, 0)) d = d->next;
  return d;
}

// 0 means no current template or no such field. Typed fields that the script class lacks also give
// 0, as BuildTemplate drops them.
uint64_t TCollection::GetFieldType(const char* fieldName) {
  const auto* d = static_cast<const TemplateDescriptor*>(currentTemplate);
  if (d == nullptr || fieldName == nullptr) return 0;
  for (const RowTemplateField* f = d->first; f != nullptr; f = f->next) {
    if (SameStoreName(f->name, fieldName)) return f->type;
  }
  return 0;
}

void TCollection::FreeTemplates(TUlmarHL* store) {
  // The rows read ahead name the maps that go here.
  DropPage();
  for (auto* d = static_cast<TemplateDescriptor*>(templates); d != nullptr;) {
    // Read before the descriptor is freed, since the link lies inside it.
    TemplateDescriptor* next = d->next;
    FreeDescriptor(d, store);
    d = next;
  }
  // Cleared so that a second call finds nothing left to free.
  templates = nullptr;
  currentTemplate = nullptr;
  for (auto* v = static_cast<TemplateVersion*>(templateVersions); v != nullptr;) {
    TemplateVersion* next = v->next;
    if (v->name != nullptr) (void)FreeS(v->name);
    (void)FreeS(v);
    v = next;
  }
  templateVersions = nullptr;
  // Result entries point at the descriptors just freed, so they cannot outlive them.
  if (results != nullptr) (void)FreeS(results);
  results = nullptr;
  resultCapacity = 0;
  resultRoom = 0;
  resultsGivenBack = 0;
}

}  // namespace zav
