// Reading a stored body into an object image, and the translation maps
// that let a body written under an older revision of its template be read
// through a map made for the current one: its fields are matched by name.
#include <cstring>

#include "memory/memory.h"
#include "store/base/gates.h"
#include "store/high/body_walk.h"
#include "store/high/ulmar_hl.h"

namespace zav {

using namespace store_detail;

namespace {

uint32_t OwnSlots(const TemplateView& v) { return v.Counts[5] + v.Counts[3] + v.Counts[4]; }

// Bytes an appended string takes: its 24-byte header, the characters and
// the closing 0.
constexpr uint64_t kStringHeader = 24;
uint64_t StringBytes(uint32_t length) { return kStringHeader + length + 1; }

}  // namespace

int64_t TUlmarHL::ReadObjectBody(const uint8_t* t, StorePointer* p, FieldMap* map, uint8_t* image, int64_t* budget,
                                 uint64_t* used, PageWindow* window, TemplateViewMemo* memo, WindowLook* look,
                                 const FixedPartTest* test, uint32_t objectId) {
  if (look == nullptr) {
    // No look stands for the record: every read looks at the window.
    WindowLook none;
    none.Window = window;
    return ReadObjectBody(t, p, map, image, budget, used, window, memo, &none, test, objectId);
  }
  WindowLook& seen = *look;
  IntegrityFailed = 0;
  UlmarPageCheckFailed = 0;
  if (!EnsureWalkState()) return Fail(kHLNoMemory, __LINE__);
  auto readFail = [&](int64_t site) {
    const bool check = IntegrityFailed != 0 || UlmarPageCheckFailed != 0;
    return Fail(check ? kHLCheckFailed : kHLIoFailed, site);
  };
  TemplateView own;
  if (memo == nullptr || memo->Record != t) {
    (void)ViewTemplateLists(t, &own);
    if (memo != nullptr) {
      memo->Record = t;
      memo->View = own;
    }
  }
  const TemplateView& v = memo != nullptr ? memo->View : own;
  const uint64_t k = map->ObjectNumber;
  const uint64_t start = map->FieldNumber;
  const uint32_t l = v.Counts[3];
  const uint32_t b = v.Counts[4];
  uint8_t* values = nullptr;
  if (l + b != 0) {
    values = static_cast<uint8_t*>(AllocS(static_cast<int64_t>(8 * (uint64_t{l} + b))));
    if (values == nullptr) return Fail(kHLNoMemory, __LINE__);
    if ((l != 0 && seen.Read(File, p, values, 8 * uint64_t{l}) != kUlmarOk) ||
        (b != 0 && seen.Read(File, p, values + 8 * uint64_t{l}, 8 * uint64_t{b}) != kUlmarOk)) {
      (void)FreeS(values);
      return readFail(__LINE__);
    }
  }
  // The map of the body's revision: the caller's own, or a translation.
  // A body of its class's current revision is read with the caller's map,
  // which numbers the whole tree.
  const uint32_t classId = TemplateU32(t + 4);
  const uint8_t* current = classId == map->ClassId ? map->Template : GetTemplate(classId, 0);
  FieldMap* m = map;
  if (current == nullptr || TemplateU32(current + 8) != v.Revision) {
    m = nullptr;
    for (FieldMap* x = map->Translations; x != nullptr; x = x->Next) {
      if (TemplateU32(x->Template + 4) == classId && TemplateU32(x->Template + 8) == v.Revision) {
        m = x;
        break;
      }
    }
    if (m == nullptr && current != nullptr) m = BuildRevisionMapFor(map, t, current, start);
    if (m == nullptr) {
      if (values != nullptr) (void)FreeS(values);
      return LastStoreError;
    }
  }
  map->ObjectNumber += 1;
  // A translation is numbered from 0 for the body it was made for.
  const uint64_t base = m == map ? 0 : start;
  const uint32_t size = m == map ? SizeOf(map, k) : v.DataSize;
  TailList tails;
  auto fail = [&](int64_t status) {
    tails.Clear();
    if (values != nullptr) (void)FreeS(values);
    return status;
  };
  if (size != 0) {
    uint8_t* chunk = Scratch();
    DataPart part(size);
    if (seen.Read(File, p, chunk, part.ChunkLength()) != kUlmarOk) return fail(readFail(__LINE__));
    for (uint32_t i = 0; i < v.Counts[5] && part.More(); ++i) {
      const uint32_t code = FieldCode(v, i);
      if (code == 0 || code >= kFieldTypeCount) return fail(Fail(kHLDamagedTemplate, __LINE__));
      const uint32_t fsize = DataFieldSize(code);
      if (part.Place(fsize) && seen.Read(File, p, chunk, part.ChunkLength()) != kUlmarOk) {
        return fail(readFail(__LINE__));
      }
      const uint8_t* at = chunk + part.InChunk();
      const uint32_t slot = SlotOf(m, map->FieldNumber - base);
      if (IsTailField(code)) {
        const uint16_t length = LoadU16(at);
        if (slot != kNoSlot) __builtin_memcpy(image + slot + 4, &length, 2);
        if (!tails.Add(length, slot)) return fail(Fail(kHLNoMemory, __LINE__));
      } else if (code != kFieldBinary && code != kFieldCmprBin && slot != kNoSlot) {
        // The usual sizes are copied in line, without a call.
        switch (fsize) {
          case 2: __builtin_memcpy(image + slot, at, 2); break;
          case 4: __builtin_memcpy(image + slot, at, 4); break;
          case 8: __builtin_memcpy(image + slot, at, 8); break;
          default: __builtin_memcpy(image + slot, at, fsize); break;
        }
      }
      map->FieldNumber += 1;
      part.Advance(fsize);
    }
  }
  map->FieldNumber = start + v.Counts[5];
  for (uint32_t i = 0; i < l + b; ++i) {
    const uint32_t slot = SlotOf(m, map->FieldNumber - base);
    if (slot != kNoSlot) __builtin_memcpy(image + slot, values + 8 * uint64_t{i}, 8);
    map->FieldNumber += 1;
  }
  if (values != nullptr) (void)FreeS(values);
  values = nullptr;
  // A body of the class's current revision, read with the caller's map
  // and holding no other body, has put every fixed field of the image by
  // now: a row its test turns down steps over its tails unread.
  if (test != nullptr && m == map && k == 0 && SubBodies(v) == 0 &&
      (test->Words != nullptr ? FixedWordsTurnDown(test->Words, test->WordsEnd, image)
                              : test->TurnsDown(test->Context, image, objectId))) {
    const int64_t skipped = SkipBodyTails(tails, p, &seen);
    tails.Clear();
    return skipped == kHLOk ? int64_t{kHLFixedPartTurnedDown} : skipped;
  }
  const int64_t appended = ReadBodyTails(tails, p, image, budget, used, &seen);
  if (appended != kHLOk) return fail(appended);
  tails.Clear();
  // The fields after this body are numbered as the caller's map numbers
  // them: after the own fields of the class's current template.
  if (m != map) {
    if (current != nullptr) {
      TemplateView cv;
      (void)ViewTemplateLists(current, &cv);
      map->FieldNumber = start + OwnSlots(cv);
    }
  }
  for (uint32_t i = 0; i < SubBodies(v); ++i) {
    const uint8_t* sub = GetTemplate(SubBodyClass(v, i), v.Revision);
    if (sub == nullptr) return LastStoreError;
    if (seen.Skip(File, p, kBodyPrefixBytes) != kUlmarOk) return readFail(__LINE__);
    const int64_t read = ReadObjectBody(sub, p, map, image, budget, used, window, nullptr, &seen);
    if (read == kHLBufferShort) return read;
    if (read != kHLOk) return readFail(__LINE__);
  }
  return kHLOk;
}

int64_t TUlmarHL::FailBodyRead(int64_t site) {
  const bool check = IntegrityFailed != 0 || UlmarPageCheckFailed != 0;
  return Fail(check ? kHLCheckFailed : kHLIoFailed, site);
}

int64_t TUlmarHL::SkipBodyTails(const TailList& tails, StorePointer* p, WindowLook* look) {
  for (TailNode* n = tails.First(); n != nullptr; n = n->Next) {
    if (n->Length != 0 && look->Skip(File, p, n->Length) != kUlmarOk) return FailBodyRead(__LINE__);
  }
  return kHLOk;
}

int64_t TUlmarHL::ReadBodyTails(const TailList& tails, StorePointer* p, uint8_t* image, int64_t* budget,
                                uint64_t* used, WindowLook* look) {
  // The tails go after what the image holds so far, all of them or none.
  uint64_t wanted = 0;
  for (TailNode* n = tails.First(); n != nullptr; n = n->Next) {
    if (n->Slot != kNoSlot) wanted += StringBytes(n->Length);
  }
  if (wanted > static_cast<uint64_t>(*budget < 0 ? 0 : *budget)) return kHLBufferShort;
  for (TailNode* n = tails.First(); n != nullptr; n = n->Next) {
    if (n->Slot == kNoSlot) {
      if (n->Length != 0 && look->Skip(File, p, n->Length) != kUlmarOk) return FailBodyRead(__LINE__);
      continue;
    }
    uint8_t* header = image + *used;
    __builtin_memset(header, 0, kStringHeader);
    const uint64_t length = n->Length;
    __builtin_memcpy(header + 8, &length, 8);
    if (length != 0 && look->Read(File, p, header + kStringHeader, length) != kUlmarOk) {
      return FailBodyRead(__LINE__);
    }
    header[kStringHeader + length] = 0;
    const auto offset = static_cast<uint32_t>(*used + kStringHeader);
    __builtin_memcpy(image + n->Slot, &offset, 4);
    *used += StringBytes(n->Length);
    *budget -= static_cast<int64_t>(StringBytes(n->Length));
  }
  return kHLOk;
}

int32_t g_UlmarHLPagePlansBodies = 1;

// The conditions are those under which ReadObjectBody, with the map's
// field and object numbers at 0, reads the body with the map itself (m is
// the map), reads no LIST or BINARY words and no sub-body, reads its data
// part in one chunk and meets no damaged field code; each entry is a
// field its loop copies into the image or keeps as a tail, at the place
// the loop finds it. A template the plan cannot take is left unusable.
void TUlmarHL::PlanBody(const uint8_t* t, const FieldMap* map, BodyPlan* plan) {
  plan->Template = t;
  plan->Usable = false;
  plan->Count = 0;
  plan->Tails = 0;
  if (g_UlmarHLPagePlansBodies == 0 || !EnsureWalkState()) return;
  (void)ViewTemplateLists(t, &plan->View);
  const TemplateView& v = plan->View;
  if (v.Counts[3] != 0 || v.Counts[4] != 0 || SubBodies(v) != 0) return;
  if (TemplateU32(t + 4) != map->ClassId || map->Template == nullptr || TemplateU32(map->Template + 8) != v.Revision) {
    return;
  }
  const uint32_t size = SizeOf(map, 0);
  if (size == 0 || size > kDataChunkBytes) return;
  DataPart part(size);
  for (uint32_t i = 0; i < v.Counts[5] && part.More(); ++i) {
    const uint32_t code = FieldCode(v, i);
    if (code == 0 || code >= kFieldTypeCount) return;
    const uint32_t fsize = DataFieldSize(code);
    if (part.Place(fsize)) return;
    const uint32_t at = part.InChunk();
    const uint32_t slot = SlotOf(map, i);
    const bool tail = IsTailField(code);
    if (tail || (code != kFieldBinary && code != kFieldCmprBin && slot != kNoSlot && fsize != 0)) {
      // Every byte an entry reads lies in the one chunk read.
      if (plan->Count == BodyPlan::kMostFields || at + (tail ? 2 : fsize) > size) return;
      // The tails stand in the list itself, which then never asks for memory.
      if (tail && ++plan->Tails > TailList::kInlineNodes) return;
      plan->Fields[plan->Count++] = {slot, static_cast<uint16_t>(at), static_cast<uint8_t>(tail ? 0 : fsize), tail};
    }
    part.Advance(fsize);
  }
  plan->DataSize = size;
  plan->DataFields = v.Counts[5];
  plan->Usable = true;
}

FieldMap* TUlmarHL::BuildRevisionMap(FieldMap* map, const uint8_t* old) {
  return BuildRevisionMapFor(map, old, map->Template, 0);
}

FieldMap* TUlmarHL::BuildRevisionMapFor(FieldMap* map, const uint8_t* old, const uint8_t* current, uint64_t base) {
  auto* m = static_cast<FieldMap*>(AllocSFill(sizeof(FieldMap), 0));
  if (m == nullptr) {
    LastStoreError = kHLNoMemory;
    return nullptr;
  }
  uint32_t slots = 0;
  (void)CountValueSlots(old, &slots);
  uint32_t* offsets = nullptr;
  if (NewSlotOffsets(old, &offsets) != kHLOk) {
    (void)FreeS(m);
    return nullptr;
  }
  m->Offsets = offsets;
  m->SlotCount = offsets == nullptr ? 0 : slots;
  m->Template = old;
  m->EmbeddedCount = map->EmbeddedCount;
  m->Sizes = static_cast<uint32_t*>(AllocSFill(static_cast<int64_t>((uint64_t{map->EmbeddedCount} + 1) * 4), 0));
  if (m->Sizes == nullptr) {
    if (m->Offsets != nullptr) (void)FreeS(m->Offsets);
    (void)FreeS(m);
    LastStoreError = kHLNoMemory;
    return nullptr;
  }
  TemplateView v;
  (void)ViewTemplateLists(old, &v);
  if (map->ObjectNumber <= map->EmbeddedCount) m->Sizes[map->ObjectNumber] = v.DataSize;
  m->Next = map->Translations;
  map->Translations = m;
  const uint32_t d = v.Counts[5];
  const uint32_t l = v.Counts[3];
  char name[4000];
  const char* at = v.Names;
  // The entry a name of list `list` (entry i) of the old template sets.
  auto match = [&](uint32_t length, uint64_t entry) {
    if (length >= sizeof name) return;
    std::memcpy(name, at, length);
    name[length] = 0;
    uint32_t kind = 0;
    uint32_t slot = 0;
    uint64_t section = 0;
    if (FindFieldSlot(current, name, &kind, &slot, &section) != kHLOk || section == 1) return;
    if (entry < m->SlotCount) m->Offsets[entry] = SlotOf(map, base + slot);
  };
  for (uint32_t i = 0; i < v.Counts[2]; ++i) at += EmbeddedNameLength(v, i);
  for (uint32_t i = 0; i < l; ++i) {
    match(ListNameLength(v, i), d + i);
    at += ListNameLength(v, i);
  }
  for (uint32_t j = 0; j < v.Counts[4]; ++j) {
    match(BinaryNameLength(v, j), uint64_t{d} + l + j);
    at += BinaryNameLength(v, j);
  }
  for (uint32_t i = 0; i < d; ++i) {
    match(FieldNameLength(v, i), i);
    at += FieldNameLength(v, i);
  }
  return m;
}

}  // namespace zav
