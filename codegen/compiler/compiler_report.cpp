// The error report of the code generators and the calls the compiler makes
// on its own.
//
// The report's rules:
//   - every report marks the compilation failed (HasErrors), also one that
//     prints nothing: a generator's error never leaves an image behind;
//   - at most one error per source line: a report on the line of the last
//     one with a statement node, or on a node already reported, prints
//     nothing;
//   - the text is finished here ("File: %s\r\n" when the node names a file,
//     then "Error: %s, String: %d\r\n"; "Error: %s\r\n" without a node) and
//     handed to the parser's error callback while the driver's flag word says
//     so, so that the callback prints it unchanged;
//   - a message of two lines is a refusal and the form to write instead:
//     the place follows its first line, and its second ("Hint: ...") comes
//     after, on a line of its own;
//   - a message longer than 1000 bytes is cut there ("..."), so that the
//     place is never what the report's 4000 bytes leave out.
#include <cctype>
#include <cstring>

#include "codegen/compiler/compiler.h"
#include "codegen/compile_context.h"
#include "memory/memory.h"
#include "text/text.h"

namespace zav {

namespace {

// Whether the statement stands where the last error with a statement node
// was reported: its line in its file.
bool AtLastErrorPlace(const CompileContext& cx, const BlockNode* node) {
  if (static_cast<int64_t>(node->line) != cx.LastErrorLine) return false;
  const char* file = node->sourceFile;
  if (file == cx.LastErrorFile) return true;
  return file != nullptr && cx.LastErrorFile != nullptr && std::strcmp(file, cx.LastErrorFile) == 0;
}

void NoteLastErrorPlace(CompileContext& cx, const BlockNode* node) {
  cx.LastErrorLine = static_cast<int64_t>(node->line);
  cx.LastErrorFile = node->sourceFile;
}

}  // namespace

void TYantCompiler::ReportError(const char* message) {
  errorSeen = 1;
  if (message == nullptr) message = "";
  CompileContext& cx = *Context;
  cx.ErrorTextReady = -1;
  BlockNode* node = CurrentNode;
  const int64_t line = node != nullptr ? static_cast<int64_t>(node->line) : 0;
  if (node != nullptr && (AtLastErrorPlace(cx, node) || NodeReportedMark(node) == 1)) {
    cx.ErrorTextReady = 0;
    return;
  }
  // The hint line of a two-line message goes after the place.
  char head[kReportBufferBytes / 4];
  const char* hint = "";
  uint64_t cut = 0;
  while (message[cut] != 0 && message[cut] != '\n') ++cut;
  if (message[cut] == '\n' && cut < sizeof head) {
    CopyBytes(head, message, cut);
    head[cut] = 0;
    hint = message + cut + 1;
    message = head;
  }
  // A message that carries a long name (an identifier of thousands of
  // characters) is cut before the place, so that the file and line always
  // fit the report.
  constexpr uint64_t kMessageBytes = 1000;
  char clipped[kMessageBytes + 4];
  if (g_StrUtil.StrLen(message) > static_cast<int64_t>(kMessageBytes)) {
    CopyBytes(clipped, message, kMessageBytes);
    CopyBytes(clipped + kMessageBytes, "...", 4);
    message = clipped;
  }
  auto* text = static_cast<char*>(PgAllocSized(kReportBufferBytes));
  if (node == nullptr) {
    PrintfToString(text, "%m'4000'Error: %s\r\n", message);
  } else {
    NodeReportedMark(node) = 1;
    NoteLastErrorPlace(cx, node);
    if (node->sourceFile != nullptr && node->sourceFile[0] != 0) {
      PrintfToString(text, "%m'4000'File: %s\r\nError: %s, String: %d\r\n", node->sourceFile,
                     message, line);
    } else {
      PrintfToString(text, "%m'4000'Error: %s, String: %d\r\n", message, line);
    }
  }
  constexpr uint64_t kHintBytes = 1000;
  const uint64_t used = hint[0] != 0 ? static_cast<uint64_t>(g_StrUtil.StrLen(text)) : 0;
  if (hint[0] != 0 && used + kHintBytes + 3 <= static_cast<uint64_t>(kReportBufferBytes)) {
    PrintfToString(text + used, "%m'1000'%s\r\n", hint);
  }
  if (errorHook != nullptr) InvokeHook2(errorHook, this, text);
  PgFreeSized(text);
  cx.ErrorTextReady = 0;
}

void TYantCompiler::MarkStatementReported() {
  errorSeen = 1;
  BlockNode* node = CurrentNode;
  if (node == nullptr) return;
  NodeReportedMark(node) = 1;
  NoteLastErrorPlace(*Context, node);
}

void SetCompilerErrorFlag(TExprParser* parser) {
  if (auto* p = dynamic_cast<TPardex*>(parser)) p->errorSeen = 1;
}

namespace {

// The words of the language beyond C's that a script most often takes for
// a name of its own (string body = ...): each has a meaning of its own.
constexpr const char* kLanguageWords[] = {"header",  "body",     "point",  "normal",    "color",     "object",
                                          "function", "thread",  "shared", "light",     "surface",   "volume",
                                          "property", "import",  "infile", "outfile",   "clone",     "container",
                                          "interface", "native", "uniform"};

// The word of a refusal "Unexpected 'word'" when it is one of them, else null.
const char* RefusedLanguageWord(const char* text) {
  constexpr char kPrefix[] = "Unexpected '";
  constexpr uint64_t kPrefixLength = sizeof kPrefix - 1;
  if (text == nullptr || std::strncmp(text, kPrefix, kPrefixLength) != 0) return nullptr;
  const char* word = text + kPrefixLength;
  for (const char* w : kLanguageWords) {
    const uint64_t n = std::strlen(w);
    if (std::strncmp(word, w, n) == 0 && word[n] == '\'' && word[n + 1] == 0) return w;
  }
  return nullptr;
}

// The word that ends at or before `end` in the scanner's text (spaces,
// tabs and the scanner's word-end marks between): its first byte and its
// length; 0 when none does.
uint64_t WordBefore(const TSyntax* s, uint64_t end, uint64_t* start) {
  if (s == nullptr || s->buffer == nullptr || end > s->bufferLength) return 0;
  while (end > 0 && (s->buffer[end - 1] == ' ' || s->buffer[end - 1] == '\t' || s->buffer[end - 1] == 0)) --end;
  uint64_t first = end;
  while (first > 0 && (std::isalnum(static_cast<unsigned char>(s->buffer[first - 1])) != 0 || s->buffer[first - 1] == '_')) {
    --first;
  }
  *start = first;
  return end - first;
}

// The word of the language that ends right before the scanner's place, or
// null: the name a declaration such as "int point = 3" gave, refused at
// the "=" after it.
const char* LanguageWordBefore(const TSyntax* s) {
  uint64_t start = 0;
  const uint64_t n = s != nullptr ? WordBefore(s, s->offset, &start) : 0;
  if (n == 0) return nullptr;
  for (const char* w : kLanguageWords) {
    if (std::strlen(w) == n && std::strncmp(s->buffer + start, w, n) == 0) return w;
  }
  return nullptr;
}

// The word of the language that the text from `text` up to `end` gives a
// value with "=" (string header = fgets(f)), or null. The scanner's
// word-end marks (zero bytes) count as blanks.
const char* AssignedLanguageWord(const char* text, const char* end) {
  if (text == nullptr || end == nullptr || end <= text) return nullptr;
  const auto word = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_'; };
  for (const char* at = text; at < end; ++at) {
    if (at > text && word(at[-1])) continue;
    for (const char* w : kLanguageWords) {
      const auto n = static_cast<int64_t>(std::strlen(w));
      if (end - at < n || std::strncmp(at, w, static_cast<size_t>(n)) != 0) continue;
      const char* after = at + n;
      if (after < end && word(*after)) continue;
      while (after < end && (*after == ' ' || *after == '\t' || *after == 0)) ++after;
      if (end - after >= 2 && after[0] == '=' && after[1] != '=') return w;
    }
  }
  return nullptr;
}

// The declaration refused at its variable for its type word: kept for the
// compile, which then reports neither again. Names too long for the table
// are not kept (they are reported again).
void NoteRefusedDeclaration(const TPardex* p, const char* name, const char* type, uint64_t typeLength) {
  CompileContext& cx = Cx();
  using Refused = CompileContext::RefusedDeclaration;
  const uint64_t nameLength = std::strlen(name);
  if (cx.RefusedDeclarationCount >= CompileContext::kMaxRefusedDeclarations || nameLength >= sizeof Refused::name ||
      typeLength >= sizeof Refused::type) {
    return;
  }
  Refused& r = cx.RefusedDeclarations[cx.RefusedDeclarationCount++];
  CopyBytes(r.name, name, nameLength + 1);
  CopyBytes(r.type, type, typeLength);
  r.type[typeLength] = 0;
  r.function = IsRecord(p->currentFunction) ? p->currentFunction : nullptr;
  r.file = p->scanner->fileName;
  r.line = static_cast<int64_t>(GetScanLine(p->scanner));
}

// A declaration whose type is a word the script never declared (Circle c,
// a class of a file not included or a misspelt name) is refused at its
// variable, "Value is not found: c": the note names the type word. Null
// when the word before the variable is no unknown name.
const char* UnknownTypeNote(TPardex* p, const char* text) {
  constexpr char kPrefix[] = "Value is not found: ";
  constexpr uint64_t kPrefixLength = sizeof kPrefix - 1;
  if (std::strncmp(text, kPrefix, kPrefixLength) != 0) return nullptr;
  const char* name = text + kPrefixLength;
  const uint64_t nameLength = std::strlen(name);
  const ExprOperand* last = p->ItemLast();
  const TSyntax* s = p->scanner;
  if (last == nullptr || last->operandKind != OperandKind::Unresolved || s == nullptr || nameLength == 0) {
    return nullptr;
  }
  // The variable's name is the word at the scanner's place, the type word
  // the one before it.
  uint64_t at = 0;
  const uint64_t n = WordBefore(s, s->offset, &at);
  if (n != nameLength || std::strncmp(s->buffer + at, name, n) != 0) return nullptr;
  uint64_t typeAt = 0;
  const uint64_t typeLength = WordBefore(s, at, &typeAt);
  if (typeLength == 0 || std::isdigit(static_cast<unsigned char>(s->buffer[typeAt])) != 0) return nullptr;
  // A type word of the language names a type: the cause is elsewhere.
  static constexpr const char* kTypeWords[] = {"int",  "int64", "float", "double", "string", "variant",
                                               "bool", "vector", "char", "void",   "BYTE",   "WORD",
                                               "DWORD", "QWORD", "SWORD", "SDWORD"};
  for (const char* w : kTypeWords) {
    if (std::strlen(w) == typeLength && std::strncmp(s->buffer + typeAt, w, typeLength) == 0) return nullptr;
  }
  thread_local char note[512];
  platform_snprintf(note, sizeof note,
                    "%.*s names no class or type of the script: is the file that declares it included, is its "
                    "name misspelt, or is it declared further down (a class is declared before its first use)?",
                    static_cast<int>(typeLength > 200 ? 200 : typeLength), s->buffer + typeAt);
  NoteRefusedDeclaration(p, name, s->buffer + typeAt, typeLength);
  return note;
}

// C's specifier words that this language does not have: a declaration that
// begins with one (static int count;) is refused at its type word or at its
// name, and the note names the word.
constexpr const char* kForeignSpecifiers[] = {"static", "inline", "register", "volatile", "mutable"};

const char* ForeignSpecifierAt(const TSyntax* s, uint64_t start, uint64_t n) {
  for (const char* w : kForeignSpecifiers) {
    if (std::strlen(w) == n && std::strncmp(s->buffer + start, w, n) == 0) return w;
  }
  return nullptr;
}

// "Unexpected 'int'" of the type word after such a word, or "Value is not
// found: count" of the name after "static int": the note says which word
// the language lacks. Null otherwise.
const char* ForeignSpecifierNote(const TPardex* p, const char* text) {
  constexpr char kUnexpected[] = "Unexpected '";
  constexpr char kNotFound[] = "Value is not found: ";
  const TSyntax* s = p->scanner;
  if (s == nullptr || text == nullptr) return nullptr;
  const bool unexpected = std::strncmp(text, kUnexpected, sizeof kUnexpected - 1) == 0;
  const bool notFound = std::strncmp(text, kNotFound, sizeof kNotFound - 1) == 0;
  if (!unexpected && !notFound) return nullptr;
  const char* refused = text + (unexpected ? sizeof kUnexpected - 1 : sizeof kNotFound - 1);
  const uint64_t refusedLength = unexpected ? std::strcspn(refused, "'") : std::strlen(refused);
  // The refused word is the one at the scanner's place; the specifier
  // stands right before it, or before the type word in front of the name.
  uint64_t at = 0;
  const uint64_t n = WordBefore(s, s->offset, &at);
  if (n == 0 || n != refusedLength || std::strncmp(s->buffer + at, refused, n) != 0) return nullptr;
  uint64_t before = 0;
  uint64_t length = WordBefore(s, at, &before);
  if (length == 0) return nullptr;
  const char* word = ForeignSpecifierAt(s, before, length);
  if (word == nullptr && notFound) {
    const uint64_t typeAt = before;
    length = WordBefore(s, typeAt, &before);
    if (length != 0) word = ForeignSpecifierAt(s, before, length);
  }
  if (word == nullptr) return nullptr;
  thread_local char note[320];
  platform_snprintf(note, sizeof note, "%s is no word of this language: write the declaration without it%s", word,
                    std::strcmp(word, "static") == 0
                        ? " (a value that every object of a class shares, or that a function keeps from one call "
                          "to the next, is a global variable)"
                        : "");
  return note;
}

// A second definition of a function: where the one that stays is.
const char* KeptDefinitionNote(const char* text) {
  constexpr char kPrefix[] = "Error: Functions with same name was defined: ";
  const FuncRecord* kept = KeptDefinitionOfReport();
  if (kept == nullptr || std::strncmp(text, kPrefix, sizeof kPrefix - 1) != 0) return nullptr;
  const char* file = kept->bodyFirst != nullptr && kept->bodyFirst->sourceFile != nullptr ? kept->bodyFirst->sourceFile
                     : kept->sourceName != nullptr                                       ? kept->sourceName
                                                                                         : nullptr;
  if (file == nullptr || file[0] == 0 || kept->declLine <= 0) return nullptr;
  thread_local char note[1200];
  platform_snprintf(note, sizeof note, "the definition that stays is at %.1000s, string %d", file,
                    static_cast<int>(kept->declLine));
  return note;
}

// An asm operand that names a parameter of the function: the assembler
// reaches locals and globals only.
const char* AsmParameterNote(const TPardex* p, const char* text) {
  constexpr char kPrefix[] = "Unsupported type of variable in native description (";
  constexpr uint64_t kPrefixLength = sizeof kPrefix - 1;
  const FuncRecord* f = p->currentFunction;
  if (std::strncmp(text, kPrefix, kPrefixLength) != 0 || !IsRecord(f) ||
      f == reinterpret_cast<const FuncRecord*>(~uintptr_t{0})) {
    return nullptr;
  }
  const char* name = text + kPrefixLength;
  const uint64_t n = std::strlen(name);
  if (n < 2 || name[n - 1] != ')') return nullptr;
  for (const VarRecord* v = f->params; IsRecord(v); v = v->next) {
    if (v->name == nullptr || std::strlen(v->name) != n - 1 || std::strncmp(v->name, name, n - 1) != 0) continue;
    // A parameter by reference (storage 19) takes the local back after the block.
    constexpr int64_t kByReference = 19;
    thread_local char note[800];
    platform_snprintf(note, sizeof note,
                      "%.200s is a parameter, which asm cannot name: copy it into a local (int x = %.200s;) and "
                      "name the local%s%.200s%s",
                      v->name, v->name, v->storage == kByReference ? ", then store it back after the block (" : "",
                      v->storage == kByReference ? v->name : "", v->storage == kByReference ? " = x;)" : "");
    return note;
  }
  return nullptr;
}

// An asm operand refused in an ARM64 block: there a script variable is an
// operand only in native code, and only inside brackets. A parameter of
// native code has the parameter's note.
const char* Arm64AsmVariableNote(TPardex* p, const char* text) {
  constexpr char kPrefix[] = "Unsupported type of variable in native description (";
  const auto* c = dynamic_cast<const TYantCompiler*>(p);
  if (c == nullptr || c->AsmBin == nullptr || c->AsmBin->target == 0 ||
      std::strncmp(text, kPrefix, sizeof kPrefix - 1) != 0) {
    return nullptr;
  }
  if (c->nativeMode != kNativeForm) {
    return "an ARM64 asm block names a script variable only in native code (native_only_flag 1), inside "
           "brackets (ldr x0, [x]): in the default form it reaches no variable of the script";
  }
  if (AsmParameterNote(p, text) != nullptr) return nullptr;
  return "an ARM64 asm block names a variable (a global, or a local of the function) only inside brackets: "
         "ldr x0, [x] loads it and str x0, [x] stores it";
}

// What stands before a dot that the word at `word` follows, in the text
// from `first`: ')' for a call, '(' for another bracket, 'w' for a name (its start and
// length go to *name and *length), 0 when no dot stands right before the
// word. Blanks and the scanner's word-end marks (zero bytes) are passed
// over.
char DotBefore(const char* first, const char* word, const char** name, uint64_t* length) {
  const auto blank = [](char ch) { return ch == ' ' || ch == '\t' || ch == 0; };
  const auto wordByte = [](char ch) { return std::isalnum(static_cast<unsigned char>(ch)) != 0 || ch == '_'; };
  const char* at = word;
  while (at > first && blank(at[-1])) --at;
  if (at == first || at[-1] != '.') return 0;
  --at;
  while (at > first && blank(at[-1])) --at;
  if (at == first) return 0;
  if (at[-1] == ')') {
    // A call when a name stands before the bracket that this one closes.
    int depth = 0;
    for (--at; at > first; --at) {
      if (at[-1] == ')') ++depth;
      if (at[-1] == '(' && depth-- == 0) break;
    }
    if (at == first) return '(';
    --at;
    while (at > first && blank(at[-1])) --at;
    const char* callee = at;
    while (callee > first && wordByte(callee[-1])) --callee;
    const auto n = static_cast<size_t>(at - callee);
    if (n == 0) return '(';
    // A bracket after a statement's word is no call (print (t).len).
    for (const char* w : {"print", "return", "case", "if", "while", "switch"}) {
      if (std::strlen(w) == n && std::strncmp(callee, w, n) == 0) return '(';
    }
    return ')';
  }
  const char* end = at;
  while (at > first && wordByte(at[-1])) --at;
  // A number before the dot is a float's own dot.
  if (at == end || std::isdigit(static_cast<unsigned char>(*at)) != 0) return 0;
  *name = at;
  *length = static_cast<uint64_t>(end - at);
  return 'w';
}

// The note on a name after a dot that reached no member: the dot joined
// texts, and the name was read as `taken` (a variable, a built-in
// function). Null when no dot stands before the word at `word`.
const char* JoiningDotNote(const char* first, const char* word, uint64_t wordLength, const char* taken) {
  const char* before = nullptr;
  uint64_t beforeLength = 0;
  const char kind = DotBefore(first, word, &before, &beforeLength);
  if (kind == 0) return nullptr;
  const int n = static_cast<int>(wordLength > 200 ? 200 : wordLength);
  thread_local char note[800];
  if (kind == ')') {
    platform_snprintf(note, sizeof note,
                      "a dot after a call reaches a member of the object it returns only where the function (or "
                      "its prototype) is declared above the call; elsewhere the dot joins texts, and %.*s is read "
                      "as %s",
                      n, word, taken);
  } else if (kind == '(') {
    platform_snprintf(note, sizeof note,
                      "a dot after a bracket reaches a member only where the bracket holds an object; elsewhere the "
                      "dot joins texts, and %.*s is read as %s",
                      n, word, taken);
  } else {
    const int m = static_cast<int>(beforeLength > 200 ? 200 : beforeLength);
    platform_snprintf(note, sizeof note,
                      "%.*s holds no object of a class, so the dot joins texts and %.*s is read as %s: a string or "
                      "a number has no members (a text's length is strlen(%.*s), its size in bytes bytelen(%.*s))",
                      m, before, n, word, taken, m, before, m, before);
  }
  return note;
}

// A statement cut at ";" after a name that follows a dot: the name is a
// built-in function's (s.length), which the joining dot reads as a call
// without its brackets.
const char* DotBeforeCallNote(const TPardex* p, const char* text) {
  const TSyntax* s = p->scanner;
  if (s == nullptr || s->buffer == nullptr || std::strcmp(text, "Unexpected ';'") != 0) return nullptr;
  uint64_t at = 0;
  const uint64_t n = WordBefore(s, s->offset, &at);
  if (n == 0) return nullptr;
  uint64_t line = at;
  while (line > 0 && s->buffer[line - 1] != '\n') --line;
  return JoiningDotNote(s->buffer + line, s->buffer + at, n, "the built-in function of that name");
}

// A "(" right after the name of a class of the script (Counter c =
// Counter();): a class is no function, and its objects are made with new.
const char* ClassCalledNote(const TPardex* p, const char* text) {
  const TSyntax* s = p->scanner;
  if (s == nullptr || s->buffer == nullptr || std::strcmp(text, "Unexpected '('") != 0) return nullptr;
  uint64_t at = 0;
  const uint64_t n = WordBefore(s, s->offset, &at);
  if (n == 0 || n > 200) return nullptr;
  // Only where a value stands: after "=", "(", "," or return (a header's
  // int r() declares a function of that name).
  uint64_t before = at;
  while (before > 0 && (s->buffer[before - 1] == ' ' || s->buffer[before - 1] == '\t' || s->buffer[before - 1] == 0))
    --before;
  const char last = before > 0 ? s->buffer[before - 1] : 0;
  uint64_t wordAt = 0;
  const uint64_t wordLength = WordBefore(s, before, &wordAt);
  const bool value = last == '=' || last == '(' || last == ',' ||
                     (wordLength == 6 && std::strncmp(s->buffer + wordAt, "return", 6) == 0);
  if (!value) return nullptr;
  for (const ClassRecord* c = p->classList; IsRecord(c); c = c->nextClass) {
    if (c->name == nullptr || std::strlen(c->name) != n || std::strncmp(c->name, s->buffer + at, n) != 0) continue;
    if (c->kind != 1 && c->kind != 4) return nullptr;
    thread_local char note[600];
    platform_snprintf(note, sizeof note,
                      "%.*s is a class, not a function: an object is made with new, as in %.*s x = new %.*s; (its "
                      "constructor's arguments in brackets after the class: new %.*s(...))",
                      static_cast<int>(n), c->name, static_cast<int>(n), c->name, static_cast<int>(n), c->name,
                      static_cast<int>(n), c->name);
    return note;
  }
  return nullptr;
}

// A template's code section opened with "<?=", PHP's short print: the "="
// is read as an assignment with nothing before it. Null unless the line
// holds "<?=" before the place of the refusal.
const char* TemplateEchoNote(TPardex* p, const char* text) {
  const auto* c = dynamic_cast<const TYantCompiler*>(p);
  const TSyntax* s = p->scanner;
  if (c == nullptr || c->TemplateMode != 1 || s == nullptr || s->buffer == nullptr ||
      std::strcmp(text, "Value expected") != 0) {
    return nullptr;
  }
  uint64_t end = s->offset < s->bufferLength ? s->offset : s->bufferLength;
  uint64_t at = end;
  while (at > 0 && s->buffer[at - 1] != '\n') --at;
  for (; at + 3 <= end; ++at) {
    if (s->buffer[at] == '<' && s->buffer[at + 1] == '?' && s->buffer[at + 2] == '=') {
      return "<?= is no print here: a code section opens with <? and prints with print (<? print x; ?>)";
    }
  }
  return nullptr;
}

}  // namespace

const char* LanguageWordAssignedOnLine(const TSyntax* s) {
  if (s == nullptr || s->buffer == nullptr || s->offset > s->bufferLength) return nullptr;
  uint64_t at = s->offset;
  while (at > 0 && s->buffer[at - 1] != '\n') --at;
  return AssignedLanguageWord(s->buffer + at, s->buffer + s->offset);
}

const char* LanguageWordAssignedIn(const BlockNode* statement) {
  return statement != nullptr ? AssignedLanguageWord(statement->textStart, statement->textPos) : nullptr;
}

const char* UnknownNameAfterDotNote(const BlockNode* statement, const char* name) {
  if (statement == nullptr || statement->textStart == nullptr || statement->textPos == nullptr || name == nullptr)
    return nullptr;
  const auto wordByte = [](char ch) { return std::isalnum(static_cast<unsigned char>(ch)) != 0 || ch == '_'; };
  const char* first = statement->textStart;
  const char* end = statement->textPos;
  const auto n = static_cast<int64_t>(std::strlen(name));
  if (n == 0) return nullptr;
  for (const char* at = first; end - at >= n; ++at) {
    if ((at > first && wordByte(at[-1])) || std::strncmp(at, name, static_cast<size_t>(n)) != 0) continue;
    if (at + n < end && wordByte(at[n])) continue;
    if (const char* note = JoiningDotNote(first, at, static_cast<uint64_t>(n), "a variable"); note != nullptr)
      return note;
  }
  return nullptr;
}

// A name and "::" where the name is no class of the script (a misspelt
// class in a method's definition). Null for the colon of a type word.
const char* UndefinedQualifierNote(const TPardex* p, const char* text) {
  const TSyntax* s = p->scanner;
  if (s == nullptr || s->buffer == nullptr || s->offset + 1 >= s->bufferLength ||
      std::strcmp(text, "Unexpected ':', undefined class/namespace?") != 0 || s->buffer[s->offset + 1] != ':') {
    return nullptr;
  }
  return "the name before :: is no class declared before this line: a method is defined after its class, "
         "as Class::Name(...), with the class's name as it was declared";
}

const char* CompilerErrorNote(TExprParser* parser, const char* text) {
  auto* p = dynamic_cast<TPardex*>(parser);
  if (p == nullptr) return nullptr;
  // Such a word is refused where it stands, with no word of why.
  const char* word = RefusedLanguageWord(text);
  if (word == nullptr && text != nullptr &&
      (std::strcmp(text, "Unexpected operator at the start of an operand") == 0 ||
       std::strcmp(text, "Unexpected ';'") == 0)) {
    word = LanguageWordBefore(p->scanner);
  }
  if (word != nullptr) {
    thread_local char note[160];
    platform_snprintf(note, sizeof note,
                      "%s is a word of the language: it names no variable or function of a script (give yours "
                      "another name)",
                      word);
    return note;
  }
  if (text == kMsgAsmBraceOnNextLine) {
    return "without a tag the line end after asm ends a one-instruction asm: open the block on the asm line "
           "(asm {), or give the tag, asm(x64) or asm(ARM64), after which its { may stand on the next line";
  }
  if (text != nullptr) {
    if (const char* note = ForeignSpecifierNote(p, text); note != nullptr) return note;
    if (const char* note = UnknownTypeNote(p, text); note != nullptr) return note;
    if (const char* note = KeptDefinitionNote(text); note != nullptr) return note;
    if (const char* note = Arm64AsmVariableNote(p, text); note != nullptr) return note;
    if (const char* note = TemplateEchoNote(p, text); note != nullptr) return note;
    if (const char* note = UndefinedQualifierNote(p, text); note != nullptr) return note;
    if (const char* note = AsmParameterNote(p, text); note != nullptr) return note;
    if (const char* note = DotBeforeCallNote(p, text); note != nullptr) return note;
    if (const char* note = ClassCalledNote(p, text); note != nullptr) return note;
  }
  if (p->queryOpen != kQueryEmbedded || p->queryEmbedNoted != 0) return nullptr;
  p->queryEmbedNoted = 1;
  // A comparison written with its symbol (WHERE Age < 30) opens such an
  // expression and reads the rest of the statement as one.
  return "in query text '<' opens a script expression that '>' closes: for less than write le, "
         "for less or equal leeq (WHERE Age le 30); gt and gteq are greater and greater or equal";
}

bool ReportedAtRefusedDeclaration(const TYantCompiler* c, const char* name) {
  const CompileContext& cx = Cx();
  const BlockNode* node = c->CurrentNode;
  for (uint64_t i = 0; name != nullptr && i < cx.RefusedDeclarationCount; ++i) {
    const CompileContext::RefusedDeclaration& r = cx.RefusedDeclarations[i];
    if (std::strcmp(r.name, name) == 0 && (r.function == nullptr || r.function == c->currentFunction)) return true;
    if (std::strcmp(r.type, name) == 0 && node != nullptr && static_cast<int64_t>(node->line) == r.line &&
        node->sourceFile != nullptr && r.file != nullptr && std::strcmp(node->sourceFile, r.file) == 0) {
      return true;
    }
  }
  return false;
}

int64_t CompilerStatementPlace(TExprParser* parser, const char** file) {
  auto* c = dynamic_cast<TYantCompiler*>(parser);
  BlockNode* node = c != nullptr ? c->CurrentNode : nullptr;
  if (node == nullptr || node->line <= 0 || node->sourceFile == nullptr || node->sourceFile[0] == 0) return 0;
  // The statement's error is reported already: what follows is its echo.
  if (NodeReportedMark(node) == 1 || AtLastErrorPlace(*c->Context, node)) return -1;
  *file = node->sourceFile;
  return static_cast<int64_t>(node->line);
}

int64_t CompilerErrorTextReady(TExprParser* parser) {
  auto* c = dynamic_cast<TYantCompiler*>(parser);
  return c != nullptr && c->Context != nullptr ? c->Context->ErrorTextReady : 0;
}

FuncRecord* ClassConstructor(const ClassRecord* cls) {
  if (!IsRecord(cls)) return nullptr;
  const auto word = static_cast<uint64_t>(cls->constructorMark);
  // The front end marks a class that needs construction with all ones
  // before the constructor's record exists.
  if (word <= kRecordFloor || word == ~uint64_t{0}) return nullptr;
  return reinterpret_cast<FuncRecord*>(word);
}

// The request: a zero-filled operand with the callee in its value word, the
// arguments behind its next link and the object operand in its record and
// member words;
// without an object, a zero-filled operand of this frame stands for the
// current object.
void EmitImplicitCall(TYantCompiler* compiler, ClassRecord* cls, ExprOperand* object,
                      ExprOperand* arguments) {
  EmitImplicitMethodCall(compiler, ClassConstructor(cls), object, arguments);
}

void EmitImplicitMethodCall(TYantCompiler* compiler, FuncRecord* method, ExprOperand* object,
                            ExprOperand* arguments) {
  auto* request = static_cast<ExprOperand*>(AllocSFill(sizeof(ExprOperand), 0));
  request->valueWords[0] = reinterpret_cast<uint64_t>(method);
  request->base.next = arguments != nullptr ? &arguments->base : nullptr;
  ExprOperand current{};
  if (object == nullptr) {
    current.valueKind = kCurrentObjectKind;
    current.operandKind = kCurrentObjectKind;
    object = &current;
  }
  request->workRecord = reinterpret_cast<VarRecord*>(object);
  // The call's block takes the object from the member word, as for a
  // method the member-access compiler resolved.
  request->MmbrVar = reinterpret_cast<uint64_t>(object);
  (void)compiler->CallNode(request);     // its errors are reported and flagged by the call compiler
  if (compiler->CurrentCallOperand == request) compiler->CurrentCallOperand = nullptr;
  // The call's value is not used: left pending, the next call would spill
  // it from the request freed here.
  if (compiler->CallResultOperand == request) compiler->CallResultOperand = nullptr;
  (void)FreeS(request);  // our own block
}

}  // namespace zav
