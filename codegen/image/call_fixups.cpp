// Call fixups and function addresses, and the return sites of try blocks.
//
// The call-fixup table holds, in the order they were made, every call and
// function address of the module code whose target only the linker knows;
// the compiler never resolves it, the object writer turns each entry into
// an import. An entry is made only for bytes that reach the module code at
// the site computed from CodePos: never in a measuring pass, never while
// CodePos and CodeSize disagree. A table that cannot grow drops the entry.
#include "codegen/classes/classify.h"
#include "codegen/compile_context.h"
#include "codegen/image/image_context.h"
#include "codegen/image/placement.h"
#include "codegen/image/relocations.h"
#include "memory/memory.h"
#include "platform/platform.h"
#include "text/text.h"

namespace zav {

namespace {

constexpr uint64_t kCallFixupFirstCapacity = 32;
constexpr uint64_t kReturnSiteFirstCapacity = 256;
constexpr uint64_t kAllOnes = ~uint64_t{0};

// The output name of the platform-exports module.
constexpr const char kPlatformExports[] = "platform_exports";

}  // namespace

void AddCallFixup(TYantCompiler* c, FuncRecord* callee, uint64_t site) {
  if (callee == nullptr) return;
  if (c->MeasurePass == 1) return;
  if (c->CodePos != c->CodeSize) return;
  CallFixupTable& t = c->Context->Image->CallFixups;
  if (t.Count + 1 > t.Capacity) {
    const uint64_t grown = t.Capacity == 0 ? kCallFixupFirstCapacity : t.Capacity * 2;
    auto* entries = static_cast<CallFixup*>(platform_malloc(grown * sizeof(CallFixup)));
    if (entries == nullptr) return;
    (void)FillBytes(entries, 0, grown * sizeof(CallFixup));
    if (t.Entries != nullptr) {
      CopyBytes(entries, t.Entries, t.Count * sizeof(CallFixup));
      platform_free(t.Entries);
    }
    t.Entries = entries;
    t.Capacity = grown;
  }
  t.Entries[t.Count++] = CallFixup{callee, site, 0};
}

int64_t EmitFunctionAddress(TYantCompiler* c, FuncRecord* callee, uint64_t site) {
  const uint64_t before = c->Context->Image->CallFixups.Count;
  const bool native = c->nativeMode == kNativeForm;
  if (native && callee != nullptr && ReturnsStructByValue(callee) != 0) {
    c->ReportError(kMsgAddressOfStructReturn);
    return 0;
  }
  if (native && c->Context->Image->ModuleState.CCallbackArgFlag == 0 && callee != nullptr &&
      FuncHasFloatParams(callee) && !IsPlatformExportsOutput(c)) {
    c->ReportError(kMsgAddressOfFloatParams);
    return 0;
  }
  AddCallFixup(c, callee, site);
  CallFixupTable& t = c->Context->Image->CallFixups;
  if (t.Count > before) t.Entries[t.Count - 1].AddressForm = 1;
  return 1;
}

void ResetCallFixups(CompileContext& cx) {
  platform_free(cx.Image->CallFixups.Entries);
  cx.Image->CallFixups = {};
}

uint64_t GetCallFixupCount(const TYantCompiler* c) { return c->Context->Image->CallFixups.Count; }

FuncRecord* GetCallFixupFunc(const TYantCompiler* c, uint64_t i) {
  return i < c->Context->Image->CallFixups.Count ? c->Context->Image->CallFixups.Entries[i].Func : nullptr;
}

uint64_t GetCallFixupSite(const TYantCompiler* c, uint64_t i) {
  return i < c->Context->Image->CallFixups.Count ? c->Context->Image->CallFixups.Entries[i].Site : kAllOnes;
}

uint64_t GetCallFixupTarget(const TYantCompiler* c, uint64_t i) {
  return i < c->Context->Image->CallFixups.Count ? c->Context->Image->CallFixups.Entries[i].AddressForm : 0;
}

void AddReturnFixupSite(TYantCompiler* c, uint64_t site) {
  if (c->ReturnFixupCount >= c->ReturnFixupCap) {
    const uint64_t grown = c->ReturnFixupCap == 0 ? kReturnSiteFirstCapacity : c->ReturnFixupCap * 2;
    auto* sites = static_cast<uint64_t*>(AllocS(static_cast<int64_t>(grown * sizeof(uint64_t))));
    if (c->ReturnFixupSites != nullptr) {
      CopyBytes(sites, c->ReturnFixupSites, c->ReturnFixupCount * sizeof(uint64_t));
      (void)FreeS(c->ReturnFixupSites);  // our own block
    }
    c->ReturnFixupSites = sites;
    c->ReturnFixupCap = grown;
  }
  c->ReturnFixupSites[c->ReturnFixupCount++] = site;
}

// ---- What the native refusals ask -------------------------------------------------

// A parameter is rated by its declared type: the floating-point class of
// variables rates every parameter as none (parameters travel in integer
// registers in the engine's own convention), which is exactly what makes the
// address unusable for a C-typed call.
bool FuncHasFloatParams(const FuncRecord* f) {
  const FuncRecord* holder = FindSizedBaseClass(f);
  if (!IsRecord(holder)) return false;
  for (const VarRecord* p = holder->params; IsRecord(p); p = p->next) {
    if (p->level != 0 || (p->dims != 0 && p->dims != -1)) continue;
    if (p->type == TypeCode::Float || p->type == TypeCode::CFloat || p->type == TypeCode::CDouble) {
      return true;
    }
  }
  return false;
}

bool IsPlatformExportsOutput(const TYantCompiler* c) {
  const char* name = c->Context->Image->ModuleState.OutputName;
  if (name == nullptr) return false;
  const uint64_t n = sizeof kPlatformExports - 1;
  for (uint64_t i = 0; i < n; ++i) {
    if (name[i] != kPlatformExports[i]) return false;
  }
  return name[n] == 0 || name[n] == '/';
}

}  // namespace zav
