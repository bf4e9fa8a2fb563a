// The script class V_Syntax: the engine's scanner as a tokenizer of the
// script's own. While a scan runs, the object calls back into the script
// object on which the scan was started, through members found by name:
// "operator" + a separator byte, "word_" + a word, and the catch-alls
// "any_word", "any_int", "any_float" and "any_cmnt_sym", plus the members
// named for comment keywords. A member's int result is the status of the
// hook that called it.
//
// Ownership: the object owns its scanner record, its member cache with the
// names, its comment handlers with a copy of each keyword text (the
// keyword nodes reference the copy, never the script's string) and its scan
// buffer: Process scans a private copy of the string and its NUL,
// ProcessFile the block it read. The buffer stays readable until the next
// scan or the object's end, so that GetText and GetTextPart can read it
// after the scan; positions outside it read nothing.
#include <cstring>
#include <new>

#include "exec/values.h"
#include "memory/memory.h"
#include "parse/script_classes.h"
#include "text/text.h"

namespace zav {
namespace {

constexpr uint64_t kNoMember = ~uint64_t{0};
constexpr uint64_t kOperatorNameBytes = 10;  // "operator", the byte, the NUL
constexpr uint64_t kWordPrefixBytes = 5;     // "word_"
constexpr int64_t kFloatNumber = 2;          // a number hook's kind of a float

// A script string as methods see it: length, address of the bytes (0 or
// all ones: no text).
struct ScriptText {
  uint64_t length;
  uint64_t bytes;
};

// A string with no buffer holds no text; Process takes an empty one as
// holding none as well.
bool HoldsText(const ScriptText* s) {
  return s != nullptr && s->bytes != 0 && s->bytes != ~uint64_t{0};
}

bool IsMember(uint64_t member) { return member != 0 && member != kNoMember; }

V_Syntax* SyntaxOf(TSyntax* record) {
  return static_cast<V_Syntax*>(static_cast<TExprParser*>(record->receiver));
}

// The native object of the call's script object, or null.
V_Syntax* ObjectOf(uint64_t* args) {
  const auto* object = reinterpret_cast<const uint64_t*>(args[2]);
  return object != nullptr ? reinterpret_cast<V_Syntax*>(object[2]) : nullptr;
}

uint64_t* ArgAt(uint64_t* args, int i) { return reinterpret_cast<uint64_t*>(args[4 + i]); }
uint64_t ArgWord(uint64_t* args, int i) {
  const uint64_t* p = ArgAt(args, i);
  return p != nullptr ? LoadWordAt(p) : 0;
}
const ScriptText* ArgText(uint64_t* args, int i) {
  return reinterpret_cast<const ScriptText*>(ArgAt(args, i));
}

void SetResult(uint64_t* result, uint64_t value) {
  if (result != nullptr) result[3] = value;
}

void StoreText(uint64_t* record, const char* bytes, uint64_t n) {
  BuiltinStoreString(reinterpret_cast<StringSlot*>(record), bytes, n);
}

// The member's FuncDescriptor address, or 0: the late-bound member lookup
// of kind 1 (a function) on a variant holding the script object.
uint64_t LookUp(V_Syntax* s, const char* name) {
  constexpr uint64_t kFunctionMember = 1;
  if (s->scriptObject == 0 || name == nullptr) return 0;
  Variant v = {kTypeObject, s->scriptObject, 0};
  uint64_t pair[2] = {~uint64_t{0}, 0};
  (void)GetObjMemberByName(&v, reinterpret_cast<uint64_t>(name), nullptr, pair, kFunctionMember);
  return pair[1];
}

// Calls the member with the argument words on the thread that started the
// scan; the member's int result.
int64_t CallMember(V_Syntax* s, uint64_t member, const uint64_t* words, uint64_t count) {
  if (s->SavedTC == nullptr) {
    platform_fprintf(platform_stderr, "FATAL: SavedTC is NULL in V_Syntax callback\n");
    platform_fflush(platform_stdout);
    return 0;
  }
  return static_cast<int64_t>(CallZAV(s->SavedTC, s->scriptObject, s->scriptModule,
                                      reinterpret_cast<const FuncDescriptor*>(member), words, count));
}

// A member called with the current context, passed as a copy.
int64_t CallWithContext(V_Syntax* s, TSyntax* record, uint64_t member) {
  uint64_t context = record->context;
  const uint64_t words[1] = {reinterpret_cast<uint64_t>(&context)};
  return CallMember(s, member, words, 1);
}

int64_t CallWithText(V_Syntax* s, TSyntax* record, uint64_t member, const char* text, uint64_t length) {
  uint64_t context = record->context;
  ScriptText word{length, reinterpret_cast<uint64_t>(text)};
  const uint64_t words[2] = {reinterpret_cast<uint64_t>(&context), reinterpret_cast<uint64_t>(&word)};
  return CallMember(s, member, words, 2);
}

// A catch-all member, looked up once in the object's life.
uint64_t CatchAll(V_Syntax* s, uint8_t* looked, uint64_t* member, const char* name) {
  if (*looked == 0) {
    *looked = 1;
    *member = LookUp(s, name);
  }
  return *member;
}

void ReleaseScanBuffer(V_Syntax* s) {
  if (s->scanBuffer != nullptr) FreeBlock(s->scanBuffer);
  s->scanBuffer = nullptr;
  s->scanLength = 0;
}

// ---- The hooks ----------------------------------------------------------------

int64_t SyntaxOperatorHook(TSyntax* record, IrpNode*, const char* text, uint64_t) {
  V_Syntax* s = SyntaxOf(record);
  const auto byte = static_cast<uint8_t>(text[0]);
  SyntaxCacheNode* e = s->memberCache[byte];
  while (e != nullptr && !(e->name == nullptr && e->key == byte)) e = e->next;
  if (e == nullptr) {
    e = static_cast<SyntaxCacheNode*>(AllocSFill(sizeof(SyntaxCacheNode), 0));
    if (e == nullptr) return ScanPass;
    e->key = byte;
    e->next = s->memberCache[byte];
    s->memberCache[byte] = e;
    char name[kOperatorNameBytes] = "operator";
    name[8] = static_cast<char>(byte);
    name[9] = 0;
    e->member = LookUp(s, name);
  }
  if (!IsMember(e->member)) return ScanPass;
  return CallWithContext(s, record, e->member);
}

int64_t SyntaxWordHook(TSyntax* record, IrpNode*, const char* word, uint64_t length) {
  V_Syntax* s = SyntaxOf(record);
  const auto first = static_cast<uint8_t>(word[0]);
  for (SyntaxCacheNode* e = s->memberCache[first]; e != nullptr; e = e->next) {
    if (e->name != nullptr && std::strncmp(e->name + kWordPrefixBytes, word, length) == 0 &&
        e->name[kWordPrefixBytes + length] == 0) {
      return CallWithText(s, record, e->member, word, length);
    }
  }
  auto* name = static_cast<char*>(AllocS(static_cast<int64_t>(length + kWordPrefixBytes + 1)));
  if (name != nullptr) {
    std::memcpy(name, "word_", kWordPrefixBytes);
    std::memcpy(name + kWordPrefixBytes, word, length);
    name[kWordPrefixBytes + length] = 0;
    const uint64_t member = LookUp(s, name);
    if (IsMember(member)) {
      auto* e = static_cast<SyntaxCacheNode*>(AllocSFill(sizeof(SyntaxCacheNode), 0));
      if (e != nullptr) {
        e->name = name;
        e->member = member;
        e->next = s->memberCache[first];
        s->memberCache[first] = e;
      } else {
        FreeS(name);
      }
      return CallWithText(s, record, member, word, length);
    }
    FreeS(name);
  }
  const uint64_t any = CatchAll(s, &s->anyWordLooked, &s->anyWordMember, "any_word");
  if (!IsMember(any)) return ScanPass;
  return CallWithText(s, record, any, word, length);
}

int64_t SyntaxNumberHook(TSyntax* record, IrpNode*, int64_t kind, uint64_t value) {
  V_Syntax* s = SyntaxOf(record);
  const uint64_t member =
      kind == kFloatNumber ? CatchAll(s, &s->anyFloatLooked, &s->anyFloatMember, "any_float")
                           : CatchAll(s, &s->anyIntLooked, &s->anyIntMember, "any_int");
  if (!IsMember(member)) return ScanPass;
  uint64_t context = record->context;
  uint64_t word = value;
  const uint64_t words[2] = {reinterpret_cast<uint64_t>(&context), reinterpret_cast<uint64_t>(&word)};
  return CallMember(s, member, words, 2);
}

int64_t SyntaxCommentSymbolHook(TSyntax* record, IrpNode*, const char* text, uint64_t length) {
  V_Syntax* s = SyntaxOf(record);
  const uint64_t member = CatchAll(s, &s->anyCmntSymLooked, &s->anyCmntSymMember, "any_cmnt_sym");
  if (!IsMember(member)) return ScanPass;
  return CallWithText(s, record, member, text, length);
}

// The member's result is not the hook's: a comment keyword is taken.
int64_t SyntaxCommentKeywordHook(TSyntax* record, IrpNode* node) {
  V_Syntax* s = SyntaxOf(record);
  const CommentHandler* h = s->commentHandlers;
  while (h != nullptr && h->id != node->payload) h = h->next;
  if (h == nullptr) return ScanPass;
  (void)CallWithContext(s, record, h->member);
  return ScanDone;
}

// ---- The scan entry -------------------------------------------------------------

// Scans length bytes of buffer with the callbacks of the call's script
// object; scanOk. The buffer becomes the object's when owned is set.
int64_t Scan(uint64_t* args, V_Syntax* s, char* buffer, uint64_t length, bool owned) {
  if (s->scanner->contextStack != nullptr) {  // a member started a scan inside the scan
    if (owned) FreeBlock(buffer);
    return 0;
  }
  if (owned) {
    ReleaseScanBuffer(s);
    s->scanBuffer = buffer;
    s->scanLength = length;
  }
  s->scriptObject = args[2];
  s->SavedTC = platform_current_tc();
  s->scriptModule = s->SavedTC != nullptr ? s->SavedTC->CurFI : 0;
  (void)SetScanBuf(s->scanner, buffer, length);
  (void)ExecuteScan(s->scanner);
  return s->scanner->scanOk != 0 ? 1 : 0;
}

// The bytes [from, to) of the scan buffer, cut to the buffer.
uint64_t BufferSpan(const TSyntax* r, uint64_t from, uint64_t to) {
  if (r->buffer == nullptr) return 0;
  if (to > r->bufferLength) to = r->bufferLength;
  return to > from ? to - from : 0;
}

// ---- The methods --------------------------------------------------------------

#define SYNTAX_METHOD(name) ZAV_ENTRY int64_t name(uint64_t* args, uint64_t, uint64_t* result)
#define SYNTAX_OBJECT                \
  V_Syntax* s = ObjectOf(args);      \
  if (s == nullptr) {                \
    SetResult(result, 0);            \
    return 0;                        \
  }                                  \
  TSyntax* r = s->scanner

SYNTAX_METHOD(Syntax_Clear) {
  SYNTAX_OBJECT;
  (void)ClearContexts(r);
  SetResult(result, 0);
  return 0;
}

SYNTAX_METHOD(Syntax_GetTextPart) {
  SYNTAX_OBJECT;
  const uint64_t n = BufferSpan(r, r->offset, r->offset + ArgWord(args, 0));
  if (result != nullptr) StoreText(result, r->buffer + r->offset, n);
  return 0;
}

SYNTAX_METHOD(Syntax_AddOffset) {
  SYNTAX_OBJECT;
  const uint64_t to = r->offset + ArgWord(args, 0);
  r->offset = to <= r->bufferLength ? to : r->bufferLength;
  (void)result;
  return 0;
}

// The context stack exists only while a scan runs; outside one Push and
// Pop change nothing and give 0.
SYNTAX_METHOD(Syntax_Push) {
  SYNTAX_OBJECT;
  if (r->contextStack == nullptr) {
    SetResult(result, 0);
    return 0;
  }
  SetResult(result, PushContext(r, ArgWord(args, 0), ArgWord(args, 1)));
  return 0;
}

SYNTAX_METHOD(Syntax_Pop) {
  SYNTAX_OBJECT;
  if (r->contextStack == nullptr) {
    SetResult(result, 0);
    return 0;
  }
  SetResult(result, PopContext(r, 1));
  return 0;
}

SYNTAX_METHOD(Syntax_Create) {
  SYNTAX_OBJECT;
  SetResult(result, CreateContext(r));
  return 0;
}

SYNTAX_METHOD(Syntax_GetContext) {
  SYNTAX_OBJECT;
  SetResult(result, r->context);
  return 0;
}

SYNTAX_METHOD(Syntax_GetParm) {
  SYNTAX_OBJECT;
  SetResult(result, r->contextData);
  return 0;
}

SYNTAX_METHOD(Syntax_SetParm) {
  SYNTAX_OBJECT;
  r->contextData = ArgWord(args, 0);
  SetResult(result, r->contextData);
  return 0;
}

SYNTAX_METHOD(Syntax_Process) {
  SYNTAX_OBJECT;
  (void)r;
  SetResult(result, 0);
  const ScriptText* text = ArgText(args, 0);
  if (!HoldsText(text) || text->length == 0) return 0;
  auto* copy = static_cast<char*>(AllocS(static_cast<int64_t>(text->length + 1)));
  if (copy == nullptr) return 0;
  if (text->length != 0) std::memcpy(copy, reinterpret_cast<const char*>(text->bytes), text->length);
  copy[text->length] = 0;
  SetResult(result, static_cast<uint64_t>(Scan(args, s, copy, text->length + 1, true)));
  return 0;
}

SYNTAX_METHOD(Syntax_ProcessBuf) {
  SYNTAX_OBJECT;
  (void)r;
  SetResult(result, 0);
  const uint64_t address = ArgWord(args, 0);
  const uint64_t length = ArgWord(args, 1);
  if (length == 0 || address == 0) return 0;
  SetResult(result, static_cast<uint64_t>(Scan(args, s, reinterpret_cast<char*>(address), length, false)));
  return 0;
}

SYNTAX_METHOD(Syntax_ProcessFile) {
  SYNTAX_OBJECT;
  (void)r;
  SetResult(result, 0);
  const ScriptText* path = ArgText(args, 0);
  if (!HoldsText(path)) return 0;
  int64_t size = 0;
  char* block = ReadFileToBuf(reinterpret_cast<const char*>(path->bytes), &size);
  if (block == nullptr || size <= 0) return 0;
  SetResult(result, static_cast<uint64_t>(Scan(args, s, block, static_cast<uint64_t>(size), true)));
  return 0;
}

SYNTAX_METHOD(Syntax_GetEmpty) {
  (void)args;
  SetResult(result, 1);
  return 0;
}

SYNTAX_METHOD(Syntax_GetCurOffset) {
  SYNTAX_OBJECT;
  SetResult(result, r->offset);
  return 0;
}

SYNTAX_METHOD(Syntax_GetText) {
  SYNTAX_OBJECT;
  (void)result;
  const uint64_t from = ArgWord(args, 0);
  const uint64_t to = ArgWord(args, 1);
  uint64_t* out = ArgAt(args, 2);
  if (out == nullptr) return 0;
  if (to <= from) {
    out[0] = 0;
    return 0;
  }
  const uint64_t n = BufferSpan(r, from, to);
  StoreText(out, n != 0 ? r->buffer + from : "", n);
  return 0;
}

SYNTAX_METHOD(Syntax_AddComment) {
  SYNTAX_OBJECT;
  SetResult(result, 0);
  s->scriptObject = args[2];
  const ScriptText* keyword = ArgText(args, 0);
  const ScriptText* name = ArgText(args, 1);
  if (!HoldsText(keyword) || !HoldsText(name) || keyword->length == 0) return 0;
  const uint64_t member = LookUp(s, reinterpret_cast<const char*>(name->bytes));
  if (!IsMember(member)) return 0;
  auto* h = static_cast<CommentHandler*>(AllocSFill(sizeof(CommentHandler), 0));
  auto* copy = static_cast<char*>(AllocS(static_cast<int64_t>(keyword->length + 1)));
  if (h == nullptr || copy == nullptr) {
    if (h != nullptr) FreeS(h);
    if (copy != nullptr) FreeS(copy);
    return 0;
  }
  std::memcpy(copy, reinterpret_cast<const char*>(keyword->bytes), keyword->length);
  copy[keyword->length] = 0;
  h->member = member;
  h->id = s->commentHandlers != nullptr ? s->commentHandlers->id + 1 : 1;
  h->keyword = copy;
  IrpNode* node = AddCommentIrp(r, copy, &SyntaxCommentKeywordHook, s->ownerNumber);
  if (node == nullptr) {
    FreeS(copy);
    FreeS(h);
    return 0;
  }
  node->payload = h->id;
  h->next = s->commentHandlers;
  s->commentHandlers = h;
  SetResult(result, 1);
  return 0;
}

SYNTAX_METHOD(Syntax_BeginComment) {
  SYNTAX_OBJECT;
  SetResult(result, static_cast<uint64_t>(BeginMark(r)));
  return 0;
}

SYNTAX_METHOD(Syntax_BeginLineComment) {
  SYNTAX_OBJECT;
  SetResult(result, static_cast<uint64_t>(BeginLineMark(r)));
  return 0;
}

// The marked span without its first byte; an empty span gives the empty
// text.
SYNTAX_METHOD(Syntax_EndComment) {
  SYNTAX_OBJECT;
  (void)result;
  uint64_t n = 0;
  const char* start = EndMark(r, &n);
  uint64_t* out = ArgAt(args, 0);
  if (out == nullptr) return 0;
  if (start == nullptr || n < 1) {
    StoreText(out, "", 0);
    return 0;
  }
  StoreText(out, start + 1, n - 1);
  return 0;
}

SYNTAX_METHOD(Syntax_IgnoreChifr) {
  SYNTAX_OBJECT;
  (void)result;
  r->ignoreNumbers = 1;
  return 0;
}

SYNTAX_METHOD(Syntax_GetCurLine) {
  SYNTAX_OBJECT;
  SetResult(result, r->line);
  return 0;
}

#undef SYNTAX_OBJECT
#undef SYNTAX_METHOD

using SyntaxMethod = int64_t (*)(uint64_t*, uint64_t, uint64_t*);
#define SYNTAX_ROW(line, entry) reinterpret_cast<uint64_t>(line), reinterpret_cast<uint64_t>(&entry)
const uint64_t kSyntaxMethods[2 * 21 + 2] = {
    SYNTAX_ROW("int Clear", Syntax_Clear),
    SYNTAX_ROW("string GetTextPart int ptr", Syntax_GetTextPart),
    SYNTAX_ROW("int AddOffset int ptr", Syntax_AddOffset),
    SYNTAX_ROW("int Push int ptr int ptr", Syntax_Push),
    SYNTAX_ROW("int Pop", Syntax_Pop),
    SYNTAX_ROW("int Create", Syntax_Create),
    SYNTAX_ROW("int GetContext", Syntax_GetContext),
    SYNTAX_ROW("int GetParm", Syntax_GetParm),
    SYNTAX_ROW("int SetParm int ptr", Syntax_SetParm),
    SYNTAX_ROW("int Process string ptr", Syntax_Process),
    SYNTAX_ROW("int ProcessBuf int ptr int ptr", Syntax_ProcessBuf),
    SYNTAX_ROW("int ProcessFile string ptr", Syntax_ProcessFile),
    SYNTAX_ROW("int GetEmpty", Syntax_GetEmpty),
    SYNTAX_ROW("int GetCurOffset", Syntax_GetCurOffset),
    SYNTAX_ROW("int GetText int ptr int ptr string ptr", Syntax_GetText),
    SYNTAX_ROW("int AddComment string ptr string ptr", Syntax_AddComment),
    SYNTAX_ROW("int BeginComment", Syntax_BeginComment),
    SYNTAX_ROW("int BeginLineComment", Syntax_BeginLineComment),
    SYNTAX_ROW("int EndComment string ptr", Syntax_EndComment),
    SYNTAX_ROW("int IgnoreChifr", Syntax_IgnoreChifr),
    SYNTAX_ROW("int GetCurLine", Syntax_GetCurLine),
    0, 0,
};
#undef SYNTAX_ROW

// The descriptor's constructor: a zero-filled object, constructed; 0
// without memory.
uint64_t SyntaxConstruct() {
  void* block = AllocSFill(sizeof(V_Syntax), 0);
  if (block == nullptr) return 0;
  return reinterpret_cast<uint64_t>(new (block) V_Syntax());
}

// The descriptor's release entry, with the object's native part.
uint64_t SyntaxRelease(uint64_t native) {
  V_Syntax::Destroy(reinterpret_cast<V_Syntax*>(native));
  return 0;
}

void Unsupported() { platform_fprintf(platform_stderr, "Unsupported operation\n"); }

}  // namespace

V_Syntax::V_Syntax()
    : TExprParser(), commentHandlers(nullptr), anyWordMember(0), anyCmntSymMember(0), anyIntMember(0),
      anyFloatMember(0), anyCmntSymLooked(0), anyWordLooked(0), anyIntLooked(0), anyFloatLooked(0),
      pad1{}, memberCache{}, scriptObject(0), scriptModule(0), SavedTC(nullptr), scanBuffer(nullptr),
      scanLength(0) {
  if (scanner == nullptr) return;
  (void)AddSpecialHook(scanner, &SyntaxOperatorHook, ownerNumber);
  (void)AddNoIrpIrp(scanner, &SyntaxWordHook, ownerNumber);
  (void)AddChifrIrp(scanner, &SyntaxNumberHook, ownerNumber);
  (void)AddCommentNoIrp(scanner, &SyntaxCommentSymbolHook, ownerNumber);
  (void)SelectOwner(scanner, ownerNumber);
}

int64_t V_Syntax::FreeExprItems() {
  Unsupported();
  return 0;
}
uint64_t V_Syntax::NodeValue(ExprNode*) {
  Unsupported();
  return 0;
}
ExprNode* V_Syntax::NewNode() {
  Unsupported();
  return nullptr;
}
int64_t V_Syntax::CallNode(ExprNode*) {
  Unsupported();
  return 0;
}
int64_t V_Syntax::BinaryOp(int64_t, ExprNode*, ExprNode*) {
  Unsupported();
  return 0;
}
int64_t V_Syntax::UnaryOp(int64_t, ExprNode*) {
  Unsupported();
  return 0;
}

// The scanner record goes first: its keyword nodes reference the keyword
// copies, and its buffer the scan buffer.
void V_Syntax::Destroy(V_Syntax* object) {
  if (object == nullptr) return;
  if (object->scanner != nullptr) DestroySyntax(object->scanner);
  object->scanner = nullptr;
  ReleaseScanBuffer(object);
  for (SyntaxCacheNode*& head : object->memberCache) {
    while (head != nullptr) {
      SyntaxCacheNode* next = head->next;
      if (head->name != nullptr) FreeS(head->name);
      FreeS(head);
      head = next;
    }
  }
  while (object->commentHandlers != nullptr) {
    CommentHandler* next = object->commentHandlers->next;
    FreeS(object->commentHandlers->keyword);
    FreeS(object->commentHandlers);
    object->commentHandlers = next;
  }
  FreeBlock(object);
}

const BinaryClassDesc* SyntaxClassDescriptor() {
  static const BinaryClassDesc desc = [] {
    BinaryClassDesc d{};
    d.Name = "V_Syntax";
    d.Constructor = reinterpret_cast<uint64_t>(&SyntaxConstruct);
    d.Destructor = reinterpret_cast<uint64_t>(&SyntaxRelease);
    d.Methods = kSyntaxMethods;
    return d;
  }();
  return &desc;
}

}  // namespace zav
