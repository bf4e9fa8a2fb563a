// Reading the row under the collection object's cursor into a script
// object through the template the row was written with, and the result
// table of the rows read.
#include "exec/builtin_frame.h"
#include "exec/objects.h"
#include "memory/heaps.h"
#include "platform/host.h"
#include "store/collections/collection.h"
#include "store/collections/connections.h"
#include "store/collections/record_classes.h"
#include "store/high/hl_templates.h"
#include "store/query/query_parser.h"
#include "text/printf.h"

namespace zav {

namespace {

constexpr uint64_t kRowPage = 4096;
constexpr uint64_t kRowHeader = 16;
constexpr int64_t kNotDatabaseClass = 29797;

uint16_t U16At(const uint8_t* p) {
  uint16_t v = 0;
  __builtin_memcpy(&v, p, 2);
  return v;
}
uint32_t U32At(const uint8_t* p) {
  uint32_t v = 0;
  __builtin_memcpy(&v, p, 4);
  return v;
}

TQueryParser* ParserOf(void* statement) {
  return statement != nullptr ? static_cast<TQueryStatement*>(statement)->parser : nullptr;
}

// One field of the row into its member.
void AssignField(Variant* member, const RowTemplateField* f, const uint8_t* image, uint64_t position) {
  const uint8_t* at = image + position;
  uint64_t temp = 0;
  switch (f->type) {
    case 16:
    case 17: {
      uint64_t length = U16At(at + 4);
      const auto* text = reinterpret_cast<const char*>(image + U32At(at));
      while (length > 0 && text[length - 1] == 0) --length;
      const Variant empty = {0, 0, 0};
      (void)AssignVariant(member, &empty, kTypeVariant, 0);
      member->type = kTypeString;
      member->value = 0;
      member->value2 = 0;
      BuiltinStoreString(reinterpret_cast<StringSlot*>(&member->value), text, length);
      return;
    }
    case 1:
      temp = at[0];
      break;
    case 2:
      temp = U16At(at);
      break;
    case 3:
      temp = U32At(at);
      break;
    case 5:
      temp = static_cast<uint64_t>(static_cast<int64_t>(static_cast<int8_t>(at[0])));
      break;
    case 6:
      temp = static_cast<uint64_t>(static_cast<int64_t>(static_cast<int16_t>(U16At(at))));
      break;
    case 7:
      temp = static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(U32At(at))));
      break;
    case 9: {
      float f32 = 0;
      __builtin_memcpy(&f32, at, 4);
      const double wide = f32;
      (void)AssignVariant(member, &wide, kTypeFloat, 0);
      return;
    }
    default:
      // Wide fields go over as their bytes; a type without a script type
      // leaves the member as it is.
      if (f->scriptType == 0) return;
      (void)AssignVariant(member, at, f->scriptType, 0);
      return;
  }
  (void)AssignVariant(member, &temp, kTypeInt, 0);
}

}  // namespace

bool RowImageField(const TemplateDescriptor* d, int64_t memberOffset, uint64_t* type, uint64_t* position) {
  if (d == nullptr || memberOffset == 0 || memberOffset == -1) return false;
  // The read assigns the fields in order: the last that fills the member
  // gives its value.
  const RowTemplateField* found = nullptr;
  uint64_t at = 0, foundAt = 0;
  for (const RowTemplateField* f = d->first; f != nullptr; f = f->next) {
    if (f->memberOffset == memberOffset) {
      found = f;
      foundAt = at;
    }
    at += RowFieldWidth(f->type);
  }
  if (found == nullptr) return false;
  switch (found->type) {
    case 1: case 2: case 3: case 4: case 5: case 6: case 7: case 8: case 9: case 10: case 16: case 17:
    case kFieldBinary: case kFieldList:
      break;
    default:
      return false;
  }
  *type = found->type;
  *position = foundAt;
  return true;
}

bool TemplateHasListField(const TemplateDescriptor* d, const char* name) {
  for (const RowTemplateField* f = d != nullptr ? d->first : nullptr; f != nullptr; f = f->next) {
    if (f->type == kFieldList && f->memberOffset != 0 && f->memberOffset != -1 && SameStoreName(f->name, name)) {
      return true;
    }
  }
  return false;
}

void RowImageValue(const uint8_t* image, uint64_t type, uint64_t position, uint64_t* kind, uint64_t* value,
                   uint64_t* length) {
  const uint8_t* at = image + position;
  *kind = kTypeInt;
  *length = 0;
  if (RowImageWord(image, type, position, value)) return;
  switch (type) {
    case 16:
    case 17: {
      uint64_t n = U16At(at + 4);
      const auto* text = reinterpret_cast<const char*>(image + U32At(at));
      while (n > 0 && text[n - 1] == 0) --n;
      *kind = kTypeString;
      *value = reinterpret_cast<uint64_t>(text);
      *length = n;
      return;
    }
    case 9: {
      float f32 = 0;
      __builtin_memcpy(&f32, at, 4);
      const double wide = f32;
      *kind = kTypeFloat;
      __builtin_memcpy(value, &wide, 8);
      return;
    }
    case 10:
      *kind = kTypeFloat;
      __builtin_memcpy(value, at, 8);
      return;
    default:
      // QWORD, SQWORD, BINARY and LIST go over as their eight bytes.
      __builtin_memcpy(value, at, 8);
      return;
  }
}

namespace {

// The collection's result table one step larger, its entries kept and the
// new step zeroed: false without memory (the table stays as it was). Kept
// apart from the entry's own steps, which every row of a walk takes. The
// table grows by a step at a time, and a walk of many rows would move it
// at every step: its room grows twice as large each time it runs out (or
// by the step alone when that much more cannot be had), so a walk moves it
// a few times, each as one block.
[[gnu::noinline]] bool GrowResultTable(TCollection* c) {
  const uint64_t capacity = c->results == nullptr ? kResultTableStep : c->resultCapacity + kResultTableStep;
  const uint64_t kept = c->results == nullptr ? 0 : c->resultCapacity;
  auto* table = static_cast<ResultEntry*>(c->results);
  if (table == nullptr || capacity > c->resultRoom) {
    uint64_t room = table == nullptr || 2 * c->resultRoom < capacity ? capacity : 2 * c->resultRoom;
    auto* grown = static_cast<ResultEntry*>(AllocS(static_cast<int64_t>(room * sizeof(ResultEntry))));
    if (grown == nullptr && room > capacity) {
      room = capacity;
      grown = static_cast<ResultEntry*>(AllocS(static_cast<int64_t>(room * sizeof(ResultEntry))));
    }
    if (grown == nullptr) return false;
    if (table != nullptr) {
      __builtin_memcpy(grown, table, kept * sizeof(ResultEntry));
      (void)FreeS(table);
    }
    table = grown;
    c->results = grown;
    c->resultRoom = room;
  }
  __builtin_memset(table + kept, 0, (capacity - kept) * sizeof(ResultEntry));
  c->resultCapacity = capacity;
  return true;
}

}  // namespace

bool TCollection::TakeResultEntry(TemplateDescriptor* d, uint32_t objectId, void** templ) {
  if ((results == nullptr || cursorPos >= resultCapacity) && !GrowResultTable(this)) return false;
  if (templ != nullptr) *templ = d;
  auto* table = static_cast<ResultEntry*>(results);
  table[cursorPos].objectId = objectId;
  table[cursorPos].templ = d;
  cursorPos += 1;
  return true;
}

void TCollection::GiveBackSpentResults() {
  if (results == nullptr || resultsGivenBack != 0 || cursor != nullptr || resultRoom <= kResultTableStep) return;
  // Past its first step the table's host pages go back to the host and
  // read zero; the table keeps its room and its count, so that a walk
  // grows it again in place.
  const uint64_t host = 4096;
  const auto from = reinterpret_cast<uint64_t>(static_cast<ResultEntry*>(results) + kResultTableStep);
  const auto to = reinterpret_cast<uint64_t>(static_cast<ResultEntry*>(results) + resultRoom);
  const uint64_t first = (from + host - 1) & ~(host - 1);
  const uint64_t end = to & ~(host - 1);
  if (end <= first) return;
  if (platform_madvise(reinterpret_cast<void*>(first), end - first, 4) != 0) {
    __builtin_memset(reinterpret_cast<void*>(first), 0, end - first);
  }
  resultsGivenBack = 1;
}

int64_t TCollection::TestPageRow(const PageRowRead* pre, RowImageTest test, void* context, void** templ) {
  // What ReadCurrentRow's early test does with a row read ahead, without
  // the frame a row built into an object needs.
  TemplateDescriptor* early = BoundReadTemplate(pre->classId);
  if (early == nullptr || early->projection != pre->map || pre->status != 5) return kPageRowUntested;
  ClearRowClass();
  if (!test(context, early, pre->image, pre->objectId)) return kPageRowPassed;
  currentTemplate = early;
  return TakeResultEntry(early, pre->objectId, templ) ? kRowTurnedDown : kRowFailed;
}

bool TCollection::StepOverTurnedDownRows(TUlmarHL* store, uint64_t* position, uint32_t* objectId, void** templ) {
  // The steps RowAfterStep and TestPageRow take for each row of the page,
  // as long as the early test turns the rows down; the first row that
  // does not go so, or that needs any other step, is left to them. The
  // template each row is tested through is looked up for every row, as
  // the test may bind another; most rows find it as the current one.
  bool stepped = false;
  bool down = false;
  uint64_t given = 0;
  uint32_t givenId = 0;
  while (ahead->next < ahead->count) {
    if (ahead->next > 0 && (store->File == nullptr || store->File->PageChanges() != ahead->changes)) break;
    if (cursorPos > 2 * (listHandle != nullptr ? uint64_t{listHandle->NextObjId} : 0) + 1024) break;
    const ObjectPageRow& row = ahead->rows[ahead->next];
    TemplateDescriptor* early = BoundReadTemplate(row.ClassId);
    if (early == nullptr || early->projection != ahead->map) break;
    if (row.Status == kHLFixedPartTurnedDown) {
      // The page read's test turned the row down through the template it
      // would be tested through now.
      if (early != ahead->tested) break;
      ClearRowClass();
    } else {
      if (row.Status != 5) break;
      ClearRowClass();
      if (!rowTest(rowTestContext, early, ahead->bytes + row.At + RowPage::kPrefix, row.ObjectId)) break;
    }
    down = true;
    given = cursorPos;
    givenId = row.ObjectId;
    currentTemplate = early;
    if (!TakeResultEntry(early, row.ObjectId, templ)) break;
    ahead->next += 1;
    stepped = true;
  }
  // The place and id of the last row turned down, stored once; a row whose
  // entry could not be taken is given again by the old steps, which store
  // its own.
  if (down) {
    if (position != nullptr) *position = given;
    if (objectId != nullptr) *objectId = givenId;
  }
  return stepped;
}

int64_t TCollection::ReadCurrentRow(uint64_t object, void** templ, RowImageTest test, void* context,
                                    TemplateViewMemo* memo, const PageRowRead* pre) {
  TUlmarHL* store = curConnection != nullptr ? curConnection->store : nullptr;
  if (store == nullptr || (pre == nullptr && cursor == nullptr)) return kRowFailed;
  const uint32_t classId = pre != nullptr ? pre->classId : cursor->ClassId;
  const uint32_t objectNumber = pre != nullptr ? pre->objectId : cursor->ObjNum;
  // A read with no object of the caller's reads into one of its own.
  Variant own = {0, 0, 0};
  Variant* target = object != 0 ? reinterpret_cast<Variant*>(object) : &own;
  ClearRowClass();
  auto leave = [&](int64_t result) {
    if (target == &own && (own.type & kVariantTypeMask) == kTypeObject && own.value != 0) {
      (void)ReleaseVarObj(&own.value);
    }
    return result;
  };

  // A row that fits a page is read into this frame; a longer row takes
  // heap pages. The read writes the strings it appends whole, so of the
  // frame's page only the prefix and the fixed part, which the fields are
  // taken from, are cleared first, as a heap page would be.
  alignas(16) uint8_t page[kRowPage];
  uint64_t pages = 1;
  uint8_t* buffer = page;
  auto drop = [&] {
    if (buffer != page) (void)FreeS(buffer);
    buffer = page;
    pages = 1;
  };
  // The row's image through the template's projection: the store's status.
  // A row read ahead through the same map is taken as it was read; through
  // another, it is read again where its record starts.
  const uint8_t* image = page + kRowHeader;
  StorePointer at;
  ObjectCursor again;
  ObjectCursor* from = cursor;
  auto readImage = [&](const TemplateDescriptor* d) -> int64_t {
    drop();
    if (pre != nullptr) {
      // A row the page read turned down holds its fixed part alone.
      if (d->projection == pre->map && pre->status != kHLFixedPartTurnedDown) {
        image = pre->image;
        return pre->status;
      }
      // A cursor of this frame on the row's record, for this read only.
      at = {};
      at.PageNo = pre->pageNo;
      at.Offset = pre->offset;
      at.Handle = pre->handle;
      again = {};
      again.ObjNum = pre->objectId;
      again.ClassId = pre->classId;
      again.Pointer = &at;
      again.Owner = pre->owner;
      from = &again;
    }
    image = page + kRowHeader;
    uint64_t fixed = d->projection != nullptr ? d->projection->ImageSize : sizeof page;
    // The fields' widths, summed as the descriptor took them.
    if (d->fixedSize > fixed) fixed = d->fixedSize;
    __builtin_memset(page, 0, fixed < sizeof page - kRowHeader ? kRowHeader + fixed : sizeof page);
    for (;;) {
      uint32_t count = 1;
      int64_t budget = static_cast<int64_t>(pages * kRowPage);
      const int64_t status = store->ReadObjects(from, d->projection, &count, buffer, &budget, memo);
      image = buffer + kRowHeader;
      if (status != 18) return status;
      // The store does not say what the row needs: each try doubles the pages.
      const uint64_t more = pages * 2;
      drop();
      pages = more;
      buffer = static_cast<uint8_t*>(AllocSFill(static_cast<int64_t>(pages * kRowPage), 0));
      if (buffer == nullptr) {
        buffer = page;
        pages = 1;
        return -1;
      }
    }
  };
  auto takeEntry = [&](TemplateDescriptor* d) -> bool { return TakeResultEntry(d, objectNumber, templ); };

  // The early test: a row of a template already bound to its class is
  // read as its image and tested before any object is made or filled.
  TemplateDescriptor* early = nullptr;
  int64_t status = 0;
  if (test != nullptr) {
    early = BoundReadTemplate(classId);
    if (early != nullptr) {
      status = readImage(early);
      if (status == 5 && test(context, early, image, objectNumber)) {
        currentTemplate = early;
        const bool entered = takeEntry(early);
        drop();
        return leave(entered ? kRowTurnedDown : kRowFailed);
      }
    }
  }

  if (ProcessTemplate(nullptr, classId, target, 0) == 0) {
    drop();
    TQueryParser* parser = ParserOf(statement);
    if (parser == nullptr) {
      PrintfStdout("ProcessTemplate error\n");
    } else if (storeErrorCode == kNotDatabaseClass) {
      storeErrorCode = 0;
      CheckDatabaseClass(parser, "SELECT", TakeStoreErrorText());
    } else {
      (void)parser->Fail("ProcessTemplate error");
    }
    return leave(4);
  }
  auto* d = static_cast<TemplateDescriptor*>(currentTemplate);
  d->readClass = d->scriptClass;
  if (!takeEntry(d)) {
    drop();
    return leave(kRowFailed);
  }
  if (early != d) status = readImage(d);
  if (status == -1) {
    storeErrorCode = 28;
    return leave(kRowFailed);
  }
  if (status != 5) {
    storeErrorCode = status;
    drop();
    return leave(kRowFailed);
  }
  const uint64_t body = (target->type & kVariantTypeMask) == kTypeObject ? target->value : 0;
  subListValue = 0;
  uint64_t position = 0;
  for (const RowTemplateField* f = d->first; f != nullptr; f = f->next) {
    const uint64_t width = RowFieldWidth(f->type);
    if (f->memberOffset == 0 || f->memberOffset == -1 || body == 0) {
      position += width;
      continue;
    }
    if (subListName != nullptr && f->type == kFieldList && SameStoreName(f->name, subListName)) {
      // The field holds the list's number in all its 8 bytes, as the member
      // the read fills from it does.
      __builtin_memcpy(&subListValue, image + position, 8);
    }
    AssignField(reinterpret_cast<Variant*>(body + static_cast<uint64_t>(f->memberOffset)), f, image, position);
    position += width;
  }
  drop();
  // The template's class is the object's: the statement's look at the
  // row's class that follows takes it from here.
  if (target != &own) NoteRowClass(target, static_cast<const ModuleClassRecord*>(d->scriptClass));
  return leave(kRowDone);
}

}  // namespace zav
