// Writing a script object as a row of the collection object's list: the
// template for the object, the row built from its members, and the append,
// replacement or in-place update of the element in each write mode.
#include "exec/objects.h"
#include "memory/heaps.h"
#include "platform/files.h"
#include "store/collections/collection.h"
#include "store/collections/connections.h"
#include "store/collections/record_classes.h"
#include "store/high/hl_templates.h"
#include "store/query/query_parser.h"
#include "text/str_util.h"

namespace zav {

namespace {

constexpr uint64_t kRowPage = 4096;
constexpr uint64_t kTextMax = 0xfffe;
constexpr uint32_t kAutomaticId = 0xFFFFFFFF;
constexpr int64_t kNotDatabaseClass = 29797;

TQueryParser* ParserOf(void* statement) {
  return statement != nullptr ? static_cast<TQueryStatement*>(statement)->parser : nullptr;
}

void Report(void* statement, const char* message) {
  TQueryParser* parser = ParserOf(statement);
  if (parser != nullptr) (void)parser->Fail(message);
}

void* StoreKey() { return reinterpret_cast<void*>(ThreadStoreKey()); }

bool IsText(uint64_t type) { return type == 16 || type == 17; }


const Variant* MemberOf(uint64_t body, const RowTemplateField* f) {
  if (body == 0 || f->memberOffset == 0 || f->memberOffset == -1) return nullptr;
  return reinterpret_cast<const Variant*>(body + static_cast<uint64_t>(f->memberOffset));
}

// The text of a string member, or null when the member holds none.
const char* MemberText(const Variant* m, uint64_t* length) {
  *length = 0;
  if (m == nullptr || (m->type & kVariantTypeMask) != kTypeString) return nullptr;
  *length = m->value;
  if (StrNoBuffer(m->value2)) {
    *length = 0;
    return "";
  }
  return reinterpret_cast<const char*>(m->value2);
}

// The bytes of a fixed field from its member: integers and doubles in the
// field's own kind (an int member of a double field is converted, and the
// other way round), wide values from their value block.
void PutFixed(uint8_t* at, uint64_t type, uint64_t width, const Variant* m) {
  const uint64_t t = m->type & kVariantTypeMask;
  uint64_t word = m->value;
  if (type == 10 && (t == kTypeInt || t == kTypeInt64)) {
    const double d = static_cast<double>(static_cast<int64_t>(word));
    __builtin_memcpy(&word, &d, 8);
  } else if (type == 9) {
    double d = 0;
    if (t == kTypeFloat) {
      __builtin_memcpy(&d, &word, 8);
    } else {
      d = static_cast<double>(static_cast<int64_t>(word));
    }
    const auto f = static_cast<float>(d);
    __builtin_memcpy(at, &f, 4);
    return;
  } else if (type != 10 && type <= 8 && t == kTypeFloat) {
    double d = 0;
    __builtin_memcpy(&d, &word, 8);
    word = static_cast<uint64_t>(static_cast<int64_t>(d));
  }
  if (width > 8) {
    if ((t == kTypeVector || t == kTypeColor || t == 1) && m->value >= kPlausibleAddressMin) {
      g_StrUtil.MemCopy(at, reinterpret_cast<const void*>(m->value), width < 48 ? width : 48);
    }
    return;
  }
  __builtin_memcpy(at, &word, width);
}

// Whether a reading template holds a LIST or BINARY field without a member:
// an in-place update through it would overwrite the stored value.
bool HasUnboundValueField(const TemplateDescriptor* d) {
  for (const RowTemplateField* f = d->first; f != nullptr; f = f->next) {
    if ((f->type == kFieldList || f->type == kFieldBinary) && (f->memberOffset == 0 || f->memberOffset == -1)) {
      return true;
    }
  }
  return false;
}

// Whether the stored template behind a descriptor holds a LIST or BINARY
// field, or an embedded template that may: a row written as a new version
// would not carry the stored values of such fields over (the writer puts
// none of them), so a row of it is only ever updated in place. A template
// that cannot be read counts as holding one.
bool HasValueField(const TemplateDescriptor* d) {
  if (d->projection == nullptr || d->projection->Template == nullptr) return true;
  TemplateView v = {};
  if (!ViewTemplate(d->projection->Template, &v)) return true;
  return v.Counts[2] + v.Counts[3] + v.Counts[4] != 0;
}

// Whether the object gives a text field of the template a value.
bool GivesText(const TemplateDescriptor* d, uint64_t body) {
  for (const RowTemplateField* f = d->first; f != nullptr; f = f->next) {
    uint64_t length = 0;
    if (IsText(f->type) && MemberText(MemberOf(body, f), &length) != nullptr) return true;
  }
  return false;
}

// A row whose text the store kept cut short is written all the same.
bool Written(int64_t status) { return status == 5 || status == kHLTailCut; }

}  // namespace

const char* RowObjectClassName(uint64_t object) {
  const auto* v = reinterpret_cast<const Variant*>(object);
  if (v == nullptr || (v->type & kVariantTypeMask) != kTypeObject || v->value == 0) return nullptr;
  return ClassRecordName(ObjectClassRecord(v->value));
}

int64_t TCollection::WriteRow(int64_t mode, const char* className, uint64_t object, uint64_t where,
                              uint32_t* objectId) {
  TUlmarHL* store = curConnection != nullptr ? curConnection->store : nullptr;
  auto* target = reinterpret_cast<Variant*>(object);
  if (store == nullptr || listHandle == nullptr || target == nullptr) return kRowFailed;

  // 1. The template.
  TemplateDescriptor* d = nullptr;
  if (mode == kWriteAppend || mode == kWriteUpdateById || mode == kWriteAppendFull || mode == kWriteInsertNew ||
      mode == kWriteUpsert) {
    if (ProcessTemplate(className, 0, target, mode == kWriteAppendFull ? 0 : 1) == 0) {
      if (storeErrorCode == kNotDatabaseClass) {
        storeErrorCode = 0;
        CheckDatabaseClass(ParserOf(statement), "SELECT", TakeStoreErrorText());
      } else {
        Report(statement, "ProcessTemplate error");
      }
      return kRowFailed;
    }
    d = static_cast<TemplateDescriptor*>(currentTemplate);
  } else if (mode == kWriteRewriteSelected) {
    if (results == nullptr || where >= cursorPos) return kRowFailed;
    ResultEntry& entry = static_cast<ResultEntry*>(results)[where];
    d = entry.templ;
    if (d == nullptr || d->projection == nullptr) return kRowFailed;
    if (d->revision == 0) {
      uint32_t cls = 0;
      uint32_t revision = 0;
      (void)store->CurrentRevisionOf(d->projection, &cls, &revision);
      d->revision = revision;
    }
    for (auto* v = static_cast<TemplateVersion*>(templateVersions); v != nullptr; v = v->next) {
      if (SameStoreName(v->name, d->name) && v->revision > d->revision) {
        TemplateDescriptor* rebuilt = BuildTemplate(d->name, 0, target, 1);
        if (rebuilt == nullptr || rebuilt->projection == nullptr) return kRowFailed;
        entry.templ = rebuilt;
        d = rebuilt;
        break;
      }
    }
    currentTemplate = d;
  } else if (mode == kWriteUpdateSelected) {
    const char* name = RowObjectClassName(object);
    auto* current = static_cast<TemplateDescriptor*>(currentTemplate);
    if (current != nullptr && SameStoreName(current->name, name)) {
      d = current;
    } else if (name != nullptr) {
      for (auto* x = static_cast<TemplateDescriptor*>(templates); x != nullptr; x = x->next) {
        if (SameStoreName(x->name, name)) {
          d = x;
          break;
        }
      }
    }
    if (d == nullptr || results == nullptr || where >= cursorPos) {
      Report(statement, "iUpdate == 4 error");
      return kRowFailed;
    }
    // The stored LIST and BINARY values of fields the object has no member
    // for stay: such an update goes through the writing template.
    if (HasUnboundValueField(d)) {
      if (ProcessTemplate(d->name, 0, target, 1) == 0) {
        Report(statement, "iUpdate == 4 error");
        return kRowFailed;
      }
      d = static_cast<TemplateDescriptor*>(currentTemplate);
    }
  } else {
    return kRowFailed;
  }
  if (d == nullptr || d->projection == nullptr) return kRowFailed;
  // A template revised since the descriptor was built: the store writes a
  // body through its current revision only, so the descriptor is built anew.
  {
    uint32_t cls = 0;
    uint32_t revision = 0;
    (void)store->CurrentRevisionOf(d->projection, &cls, &revision);
    if (revision != 0 && d->projection->Template != nullptr && revision != TemplateU32(d->projection->Template + 8)) {
      TemplateDescriptor* fresh = BuildTemplate(d->name, 0, target, d->mode);
      if (fresh == nullptr || fresh->projection == nullptr) return kRowFailed;
      if (mode == kWriteRewriteSelected) static_cast<ResultEntry*>(results)[where].templ = fresh;
      fresh->scriptClass = d->scriptClass;
      d = fresh;
      currentTemplate = d;
    }
  }
  const uint64_t body = (target->type & kVariantTypeMask) == kTypeObject ? target->value : 0;

  // 2. The size of the row.
  uint64_t size = d->fixedSize;
  for (const RowTemplateField* f = d->first; f != nullptr; f = f->next) {
    if (!IsText(f->type)) continue;
    uint64_t length = 0;
    const char* text = MemberText(MemberOf(body, f), &length);
    size += text != nullptr ? length + 1 : 1;
  }
  uint64_t pages = size / kRowPage;
  if (size % kRowPage != 0 || pages == 0) pages += 1;
  const uint64_t capacity = pages * kRowPage;
  auto* row = static_cast<uint8_t*>(AllocSFill(static_cast<int64_t>(capacity), 0));
  if (row == nullptr) return kRowFailed;

  // 3. The fixed part and the texts.
  uint64_t c = 0;
  uint64_t t = d->fixedSize;
  for (const RowTemplateField* f = d->first; f != nullptr; f = f->next) {
    const Variant* m = MemberOf(body, f);
    const uint64_t width = RowFieldWidth(f->type);
    if (IsText(f->type)) {
      const auto offset = static_cast<uint32_t>(t);
      __builtin_memcpy(row + c, &offset, 4);
      uint64_t length = 0;
      const char* text = MemberText(m, &length);
      if (text != nullptr) {
        length = t + 1 < capacity ? (length < capacity - t - 1 ? length : capacity - t - 1) : 0;
        if (length > kTextMax) length = kTextMax;
        const auto stored = static_cast<uint16_t>(length);
        __builtin_memcpy(row + c + 4, &stored, 2);
        if (length != 0) g_StrUtil.MemCopy(row + t, text, length);
        t += length + 1;
      } else {
        t += 1;
      }
    } else if (m != nullptr) {
      PutFixed(row + c, f->type, width, m);
    }
    c += width;
  }

  // 4. The store.
  int64_t result = kRowFailed;
  ObjectCursor* element = nullptr;
  // An appended row's id is all the write gives back: no cursor is made
  // for it.
  auto append = [&](bool say) {
    uint32_t added = 0;
    const int64_t status =
        store->InsertObjects(listHandle, d->projection, 1, row, 0, nullptr, StoreKey(), kAutomaticId, &added);
    if (Written(status)) {
      const uint64_t page = store->ListPageAddress(listHandle);
      if (page != 0) listId = static_cast<int64_t>(page);
      if (objectId != nullptr) *objectId = added;
      result = kRowDone;
      return;
    }
    if (say) {
      platform_fprintf(platform_stderr, "N1_ATL_FAIL ret=%d hlErr=%d\n", static_cast<int>(status),
                       static_cast<int>(LastStoreError));
      platform_fflush(platform_stderr);
    }
    result = kRowFailed;
  };
  if (mode == kWriteAppend || mode == kWriteAppendFull) {
    append(true);
  } else {
    uint32_t id = 0;
    if (mode == kWriteRewriteSelected || mode == kWriteUpdateSelected) {
      id = static_cast<ResultEntry*>(results)[where].objectId;
    } else if (mode == kWriteUpdateById) {
      id = static_cast<uint32_t>(where);
    } else {
      id = objectId != nullptr ? *objectId : 0;
    }
    uint32_t storedClass = 0;
    uint32_t storedRevision = 0;
    const int64_t opened = id == 0 ? 17
                                   : store->OpenCursor(listHandle, &element, id, StoreKey(), &storedClass,
                                                       &storedRevision);
    if (opened == 5 && element != nullptr) {
      if (mode == kWriteInsertNew) {
        LastStoreError = 4;
      } else if (mode == kWriteUpsert || mode == kWriteUpdateSelected) {
        uint32_t cls = 0;
        uint32_t revision = 0;
        (void)store->CurrentRevisionOf(d->projection, &cls, &revision);
        const bool sameRevision = storedClass == cls && storedRevision == revision;
        // An update in place keeps the stored texts and is outside any
        // transaction. A row whose template has no LIST or BINARY field is
        // therefore written as a new version by an upsert, and by an update
        // inside a transaction, so that its texts are kept and a rollback
        // takes it back; an upsert that would lose a text in place fails.
        // An update inside a transaction of a row whose template has such
        // fields writes a new version that carries the stored body (its
        // lists and binary data) with the update's values over it.
        const bool carried = sameRevision && HasValueField(d) && mode == kWriteUpdateSelected && txnMode != TxnNone;
        const bool inPlace =
            !carried && sameRevision && (HasValueField(d) || (mode == kWriteUpdateSelected && txnMode == TxnNone));
        if (carried) {
          SetTxnMode(TxnWaitForEnd);
          if (JoinListTransaction(listHandle) == 5 && trans != nullptr) {
            (void)store->BindCursor(element, trans);
            result = Written(store->UpdateObjectVersion(element, d->projection, row)) ? kRowDone : kRowFailed;
          }
        } else if (inPlace && mode == kWriteUpsert && GivesText(d, body)) {
          LastStoreError = kHLBadArgument;
        } else if (inPlace) {
          // In place: the stored version is overwritten, no new one made.
          if (mode == kWriteUpsert) SetTxnMode(TxnNone);
          result = store->UpdateObject(element, d->projection, row, 0) == 5 ? kRowDone : kRowFailed;
        } else if (!sameRevision && mode == kWriteUpsert) {
          LastStoreError = 21;
        } else {
          SetTxnMode(TxnWaitForEnd);
          if (JoinListTransaction(listHandle) == 5 && trans != nullptr) {
            (void)store->BindCursor(element, trans);
            result = Written(store->WriteObjectVersion(element, d->projection, row, 0)) ? kRowDone : kRowFailed;
          }
        }
      } else {
        result = Written(store->WriteObjectVersion(element, d->projection, row, 0)) ? kRowDone : kRowFailed;
      }
    } else {
      if (element != nullptr) (void)store->FreeCursor(element);
      element = nullptr;
      if ((mode == kWriteInsertNew || mode == kWriteUpsert) && (opened == 17 || opened == 14)) {
        append(false);
      } else {
        result = opened;
      }
    }
  }

  // 5. The buffer and the element.
  (void)FreeS(row);
  if (element != nullptr) {
    if (objectId != nullptr) *objectId = element->ObjNum;
    (void)store->FreeCursor(element);
  }
  return result;
}

}  // namespace zav
