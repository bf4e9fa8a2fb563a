// The script class V_Ini: a script loads INI files into the object's
// TIniText, chooses a section by name and by its rank among the sections
// of that name, and reads the keys of that section. It only reads.
//
// The private record is the object's TIniText; its owner word leads to a
// small holder that remembers the current section. The class has no
// destructor: the holder, the text and its sections stay allocated when
// the script object goes.
#include <new>

#include "builtins/builtins.h"
#include "builtins/files/file_builtins.h"
#include "exec/builtin_frame.h"
#include "exec/values.h"
#include "memory/memory.h"

namespace zav {
namespace {

struct TIniHolder {
  TIniText* text;
  TIniSection* current;  // chosen by SetCurSection; null: none
};

bool StrEmpty(const StringSlot* s) { return s == nullptr || SlotLength(s) == 0 || StrNoBuffer(SlotBuffer(s)); }
const char* StrText(const StringSlot* s) { return reinterpret_cast<const char*>(SlotBuffer(s)); }

const StringSlot* ArgText(uint64_t* args, int i) { return reinterpret_cast<const StringSlot*>(args[4 + i]); }

// The holder of the call's script object, or null.
TIniHolder* HolderOf(uint64_t* args) {
  const auto* object = reinterpret_cast<const uint64_t*>(args[2]);
  auto* text = object != nullptr ? reinterpret_cast<TIniText*>(object[2]) : nullptr;
  return text != nullptr ? static_cast<TIniHolder*>(text->owner) : nullptr;
}

int64_t Answer(uint64_t* result, int64_t value) {
  if (result != nullptr) result[kBuiltinScalar] = static_cast<uint64_t>(value);
  return value;
}

ZAV_ENTRY int64_t Ini_GetCountSection(uint64_t* args, uint64_t, uint64_t* result) {
  TIniHolder* h = HolderOf(args);
  const StringSlot* name = ArgText(args, 0);
  if (h == nullptr || StrEmpty(name)) return Answer(result, 0);
  int64_t n = 0;
  for (uint64_t i = 1; i <= h->text->SectionCount(); ++i)
    if (h->text->GetSection(i)->NameIs(StrText(name)) == 1) ++n;
  return Answer(result, n);
}

ZAV_ENTRY int64_t Ini_SetCurSection(uint64_t* args, uint64_t, uint64_t* result) {
  TIniHolder* h = HolderOf(args);
  const StringSlot* name = ArgText(args, 0);
  const auto* indexVar = reinterpret_cast<const int64_t*>(args[5]);
  if (h == nullptr || StrEmpty(name) || indexVar == nullptr) return Answer(result, 0);
  const auto index = static_cast<int64_t>(LoadWordAt(indexVar));
  int64_t n = 0;
  for (uint64_t i = 1; i <= h->text->SectionCount(); ++i) {
    TIniSection* s = h->text->GetSection(i);
    if (s->NameIs(StrText(name)) != 1) continue;
    if (n == index) {
      h->current = s;
      return Answer(result, 1);
    }
    ++n;
  }
  return Answer(result, 0);
}

// A relative path is read from the main script's folder. The text clears
// itself first while a load name is recorded (after a failed load), and
// the current section goes with it.
ZAV_ENTRY int64_t Ini_Load(uint64_t* args, uint64_t, uint64_t* result) {
  TIniHolder* h = HolderOf(args);
  const StringSlot* path = ArgText(args, 0);
  if (h == nullptr || StrEmpty(path)) return Answer(result, 0);
  const char* folder = g_MainScriptFolder != nullptr ? *g_MainScriptFolder : nullptr;
  char* joined = folder != nullptr ? CombinePath(folder, StrText(path)) : nullptr;
  if (h->text->loadName != 0) h->current = nullptr;
  (void)h->text->Load(joined != nullptr ? joined : StrText(path), nullptr);
  if (joined != nullptr) PgFreeSized(joined);
  return Answer(result, 0);
}

// Found: the variant result holds a copy of the value text and the integer
// result is 1. Not found: the variant result is emptied and 0. A key that
// is no string (or has no text) leaves the variant result as it was.
ZAV_ENTRY int64_t Ini_GetKey(uint64_t* args, uint64_t, uint64_t* result) {
  TIniHolder* h = HolderOf(args);
  const auto* key = reinterpret_cast<const Variant*>(args[4]);
  if (h == nullptr || key == nullptr || VariantTypeCode(key) != kTypeString || key->value == 0 ||
      StrNoBuffer(key->value2)) {
    return Answer(result, 0);
  }
  auto* out = result != nullptr ? reinterpret_cast<Variant*>(result + kBuiltinVariant) : nullptr;
  const uint64_t k = h->current != nullptr
                         ? h->current->IniFindKey(reinterpret_cast<const char*>(key->value2), 0)
                         : 0;
  if (k == 0) {
    const Variant empty{0, 0, 0};
    BuiltinStoreVariant(out, &empty);
    return Answer(result, 0);
  }
  const char* value = h->current->IniGetValue(k);
  const uint64_t n = static_cast<uint64_t>(g_StrUtil.StrLen(value));
  if (out != nullptr) {
    // The variant result becomes a string variant with its own copy.
    const Variant empty{0, 0, 0};
    BuiltinStoreVariant(out, &empty);
    *out = Variant{0, 0, 0};
    char* chunk = AllocCh(&out->value2, static_cast<int64_t>(n + 1));
    if (chunk != nullptr) {
      CopyBytes(chunk, value, n);
      chunk[n] = 0;
      *out = Variant{kTypeString, n, out->value2};
    }
  }
  return Answer(result, 1);
}

const uint64_t kIniMethods[] = {
    reinterpret_cast<uint64_t>("int GetCountSection string ptr"), reinterpret_cast<uint64_t>(&Ini_GetCountSection),
    reinterpret_cast<uint64_t>("int SetCurSection string ptr int ptr"), reinterpret_cast<uint64_t>(&Ini_SetCurSection),
    reinterpret_cast<uint64_t>("int Load string ptr"), reinterpret_cast<uint64_t>(&Ini_Load),
    reinterpret_cast<uint64_t>("variant GetKey variant ptr"), reinterpret_cast<uint64_t>(&Ini_GetKey),
    0, 0,
};

uint64_t IniConstruct() {
  auto* holder = static_cast<TIniHolder*>(AllocSFill(sizeof(TIniHolder), 0));
  void* block = AllocSFill(sizeof(TIniText), 0);
  if (holder == nullptr || block == nullptr) {
    if (holder != nullptr) FreeS(holder);
    if (block != nullptr) FreeS(block);
    return 0;
  }
  auto* text = new (block) TIniText();
  holder->text = text;
  holder->current = nullptr;
  text->owner = holder;
  return reinterpret_cast<uint64_t>(text);
}

}  // namespace

const BinaryClassDesc* IniClassDescriptor() {
  static const BinaryClassDesc desc = [] {
    BinaryClassDesc d{};
    d.Name = "V_Ini";
    d.Constructor = reinterpret_cast<uint64_t>(&IniConstruct);
    d.Methods = kIniMethods;
    return d;
  }();
  return &desc;
}

}  // namespace zav
