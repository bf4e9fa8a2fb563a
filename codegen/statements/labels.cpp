// Labels and the jumps to them.
//
// A scope (a function body, or the file-scope statements) keeps two lists,
// newest first: its labels at their code positions and its jumps with the
// form of their displacement. The jumps are emitted with a zero
// displacement at once; ResolveLabels patches them once the scope's code
// exists. A jump never reaches a label of another scope. A jump that cannot
// be resolved, or whose displacement does not fit its field, keeps its zero
// displacement and is reported; every such jump of the scope is reported.
#include <cstring>

#include "codegen/classes/symbol_names.h"
#include "codegen/statements/labels.h"
#include "codegen/statements/statements.h"
#include "codegen/image/relocations.h"
#include "codegen/target.h"
#include "memory/memory.h"
#include "text/text.h"

namespace zav {

namespace {

// The block AddGotoEntry makes: the entry, then the statement of the goto,
// at which a label that is not found is reported (the scope's lists are
// resolved after its statements are compiled), and the try body the jump
// lies in.
struct GotoSite {
  GotoEntry entry;
  BlockNode* node;
  uint64_t tryBody;
};
static_assert(offsetof(GotoSite, entry) == 0);

// The block AddLabelEntry makes: the entry, then the try body the label
// lies in.
struct LabelSite {
  LabelEntry entry;
  uint64_t tryBody;
};
static_assert(offsetof(LabelSite, entry) == 0);

// Whether the try body outer is inner or holds it (0 is outside every
// body and holds them all).
bool TryBodyHolds(const TYantCompiler* c, uint64_t outer, uint64_t inner) {
  while (inner != outer && inner != 0) {
    inner = inner <= c->TryBodyCount && c->TryBodyParents != nullptr ? c->TryBodyParents[inner] : 0;
  }
  return inner == outer;
}

// A copy the entry owns; none for no name (such entries are passed over).
char* CopyName(const char* name) {
  if (name == nullptr) return nullptr;
  const uint64_t n = static_cast<uint64_t>(g_StrUtil.StrLen(name));
  auto* copy = static_cast<char*>(AllocS(static_cast<int64_t>(n + 1)));
  if (n != 0) CopyBytes(copy, name, n);
  copy[n] = 0;
  return copy;
}

bool SameName(const char* label, const char* wanted) {
  if (!HasRealName(label) || !HasRealName(wanted)) return false;
  const char* cursor = label;
  return g_StrUtil.MatchWord(&cursor, wanted, nullptr) == 1;
}

// The newest label of the name.
const LabelEntry* FindLabel(const LabelEntry* labels, const char* name) {
  for (const LabelEntry* l = labels; l != nullptr; l = l->Next) {
    if (SameName(l->Name, name)) return l;
  }
  return nullptr;
}

// The labels of one scope by name, for its jumps: open addressing over the
// newest label of each name, the one FindLabel's walk meets first. A name
// matches only a label of the same bytes, so the label of those bytes is
// the only one to ask. A short list, or one whose table cannot be had, is
// walked.
class LabelTable {
 public:
  explicit LabelTable(const LabelEntry* labels) : labels_(labels) {
    uint64_t named = 0;
    for (const LabelEntry* l = labels; l != nullptr; l = l->Next) named += HasRealName(l->Name) ? 1 : 0;
    if (named < kShortList) return;
    uint64_t capacity = 2 * kShortList;
    while (capacity < 2 * named) capacity *= 2;
    slots_ = static_cast<const LabelEntry**>(AllocSFill(static_cast<int64_t>(capacity * sizeof(LabelEntry*)), 0));
    if (slots_ == nullptr) return;
    mask_ = capacity - 1;
    for (const LabelEntry* l = labels; l != nullptr; l = l->Next) {
      if (!HasRealName(l->Name)) continue;
      const LabelEntry** slot = SlotOf(l->Name);
      if (*slot == nullptr) *slot = l;  // an older label of the name stays behind the newest
    }
  }
  ~LabelTable() {
    if (slots_ != nullptr) (void)FreeS(slots_);  // our own block
  }
  LabelTable(const LabelTable&) = delete;
  LabelTable& operator=(const LabelTable&) = delete;

  const LabelEntry* Find(const char* name) const {
    if (slots_ == nullptr) return FindLabel(labels_, name);
    if (!HasRealName(name)) return nullptr;
    const LabelEntry* l = *SlotOf(name);
    return l != nullptr && SameName(l->Name, name) ? l : nullptr;
  }

 private:
  static constexpr uint64_t kShortList = 16;

  // The slot of the label of these bytes, or the free slot where it would go.
  const LabelEntry** SlotOf(const char* name) const {
    uint64_t h = 1469598103934665603ull;
    for (const char* q = name; *q != 0; ++q) h = (h ^ static_cast<uint8_t>(*q)) * 1099511628211ull;
    for (uint64_t i = h & mask_;; i = (i + 1) & mask_) {
      if (slots_[i] == nullptr || std::strcmp(slots_[i]->Name, name) == 0) return &slots_[i];
    }
  }

  const LabelEntry* labels_;
  const LabelEntry** slots_ = nullptr;
  uint64_t mask_ = 0;
};

// "text" with the name into a 4000-byte page block, reported, freed.
void ReportNamed(TYantCompiler* c, const char* format, const char* name) {
  auto* text = static_cast<char*>(PgAllocSized(kReportBufferBytes));
  PrintfToString(text, format, name != nullptr ? name : "");
  c->ReportError(text);
  (void)PgFreeSized(text);  // our own block
}

// The text with the jump's label name, reported at the jump's statement
// (the scope is resolved after its last statement).
void ReportAtGoto(TYantCompiler* c, const GotoEntry* g, const char* format) {
  BlockNode* const current = c->CurrentNode;
  c->CurrentNode = reinterpret_cast<const GotoSite*>(g)->node;
  ReportNamed(c, format, g->Name);
  c->CurrentNode = current;
}

// The disarm calls before a goto that leaves try bodies: those of the try
// bodies the label lies in as well are jumped over (the label's frames stay
// armed). The chain's first call becomes the jump.
void SkipSharedTryExits(TYantCompiler* c, const GotoEntry* g, const LabelEntry* l, const TargetOps& t) {
  const int64_t depth = GotoTryDepthOf(g->Form);
  const auto shared = static_cast<int64_t>(l->TryDepth) < depth ? static_cast<int64_t>(l->TryDepth) : depth;
  if (depth <= 0 || shared <= 0) return;
  const uint64_t call = t.disarmCallBytes;
  const uint64_t chain = static_cast<uint64_t>(depth) * call;
  if (g->Site < chain) return;
  uint8_t* at = c->CodeBuf + g->Site - chain;
  const uint64_t skip = static_cast<uint64_t>(shared) * call;
  t.SkipDisarmCalls(at, skip);
}

}  // namespace

uint64_t EnterTryBody(TYantCompiler* c) {
  const uint64_t outer = c->TryBody;
  ++c->TryDepth;
  if (c->TryBodyCount + 1 >= c->TryBodyRoom) {
    const uint64_t room = c->TryBodyRoom < 16 ? 16 : c->TryBodyRoom * 2;
    auto* grown = static_cast<uint64_t*>(AllocSFill(static_cast<int64_t>(room * sizeof(uint64_t)), 0));
    if (grown == nullptr) {
      c->ReportError("Out of memory for a try body");
      return outer;
    }
    if (c->TryBodyParents != nullptr) {
      CopyBytes(grown, c->TryBodyParents, (c->TryBodyCount + 1) * sizeof(uint64_t));
      (void)FreeS(c->TryBodyParents);  // our own block
    }
    c->TryBodyParents = grown;
    c->TryBodyRoom = room;
  }
  c->TryBody = ++c->TryBodyCount;
  c->TryBodyParents[c->TryBody] = outer;
  return outer;
}

void LeaveTryBody(TYantCompiler* c, uint64_t outer) {
  --c->TryDepth;
  c->TryBody = outer;
}

void ReleaseTryBodies(TYantCompiler* c) {
  if (c->TryBodyParents != nullptr) (void)FreeS(c->TryBodyParents);  // our own block
  c->TryBodyParents = nullptr;
  c->TryBodyCount = c->TryBodyRoom = c->TryBody = 0;
}

void AddLabelEntry(TYantCompiler* c, LabelEntry** list, const char* name) {
  if (c->MeasurePass == 1) return;
  auto* placed = static_cast<LabelSite*>(AllocSFill(sizeof(LabelSite), 0));
  if (placed == nullptr) {
    c->ReportError("Out of memory for a label");
    return;
  }
  placed->tryBody = c->TryBody;
  LabelEntry* e = &placed->entry;
  e->Name = CopyName(name);
  e->CodeOffset = c->CodePos;
  e->TryDepth = static_cast<uint64_t>(c->TryDepth);
  e->Next = *list;
  *list = e;
}

void AddGotoEntry(TYantCompiler* c, GotoEntry** list, const char* name, uint64_t site, int64_t form) {
  if (c->MeasurePass == 1) return;
  auto* placed = static_cast<GotoSite*>(AllocSFill(sizeof(GotoSite), 0));
  if (placed == nullptr) {
    c->ReportError("Out of memory for a goto");
    return;
  }
  placed->node = c->CurrentNode;
  placed->tryBody = c->TryBody;
  GotoEntry* e = &placed->entry;
  e->Name = CopyName(name);
  e->Site = site;
  e->Form = form;
  e->Next = *list;
  *list = e;
}

void FreeLabelEntries(LabelEntry* first) {
  while (first != nullptr) {
    LabelEntry* next = first->Next;
    if (first->Name != nullptr) (void)FreeS(first->Name);  // our own blocks
    (void)FreeS(first);
    first = next;
  }
}

void FreeGotoEntries(GotoEntry* first) {
  while (first != nullptr) {
    GotoEntry* next = first->Next;
    if (first->Name != nullptr) (void)FreeS(first->Name);  // our own blocks
    (void)FreeS(first);
    first = next;
  }
}

int64_t ResolveLabels(TYantCompiler* c, GotoEntry* gotos, LabelEntry* labels) {
  int64_t result = 1;
  const TargetOps& t = CodeTarget(c);
  const LabelTable table(gotos != nullptr ? labels : nullptr);
  for (GotoEntry* g = gotos; g != nullptr; g = g->Next) {
    if (!HasRealName(g->Name)) continue;
    const int64_t form = GotoFormOf(g->Form);
    if (g->Site + t.GotoPatchBytes(form) > c->CodeSize || c->CodeBuf == nullptr) {
      ReportNamed(c, "%m'4000'internal: the jump to the label %s lies outside the module code",
                  g->Name);
      result = 0;
      continue;
    }
    uint8_t* at = c->CodeBuf + g->Site;
    const LabelEntry* l = table.Find(g->Name);
    if (l == nullptr) {
      FuncRecord* f = nullptr;
      const int64_t field = c->nativeMode == kNativeForm ? t.GotoCallField(at, form) : -1;
      if (field >= 0 && (f = FindGlobalFunction(c, g->Name)) != nullptr) {
        AddCallFixup(c, f, g->Site + static_cast<uint64_t>(field));  // a call of that function; nothing in a measuring pass
        continue;
      }
      ReportAtGoto(c, g, "%m'4000'Label %s is not found");
      result = 0;
      continue;
    }
    // A jump into a try body from outside it would run the body without
    // its frame, and the body's end would disarm the frame of another try.
    if (!TryBodyHolds(c, reinterpret_cast<const LabelSite*>(l)->tryBody, reinterpret_cast<GotoSite*>(g)->tryBody)) {
      ReportAtGoto(c, g, "%m'4000'A goto cannot enter the try body that holds the label %s");
      result = 0;
      continue;
    }
    const JumpPatch done = t.PatchGoto(at, form, static_cast<int64_t>(l->CodeOffset - g->Site));
    if (done == JumpPatch::ShortTooFar) {
      c->ReportError(kMsgShortJump);
      result = 0;
      continue;
    }
    if (done != JumpPatch::Done) {
      ReportNamed(c, "%m'4000'The jump to the label %s does not reach it", g->Name);
      result = 0;
      continue;
    }
    SkipSharedTryExits(c, g, l, t);
  }
  return result;
}

}  // namespace zav
