// Helpers of the front-end tests: a parser made and released around a test,
// and the making of expression items the way the handlers make them (the
// base's operand intake and operator routine, then the parsed fields).
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "frontend/frontend.h"
#include "memory/memory.h"
#include "text/text.h"

namespace zav::frontend_test {

// A parser in the state of a scan that has begun (its owner selected, the
// context stack at the statement level, a text to point into), whose
// errorHook records the messages.
class TestParser {
 public:
  explicit TestParser(TPardex* given = nullptr)
      : p(given != nullptr ? given : TPardex::Create()) {
    text_ = "statement text of the test";
    SetScanBuf(p->scanner, text_.data(), text_.size() + 1);
    SelectOwner(p->scanner, p->ownerNumber2);
    BeginScan(p->scanner);
    p->errorHook = &Record;
    current = this;
  }
  ~TestParser() {
    if (p != nullptr) ReleaseParser(p);
    current = nullptr;
  }
  TestParser(const TestParser&) = delete;
  TestParser& operator=(const TestParser&) = delete;

  TSyntax* s() const { return p->scanner; }

  // An operand item of the intake with its parsed kind and value words.
  ExprOperand* Operand(int64_t kind, uint64_t w0, uint64_t w1 = 0, uint64_t w2 = 0) {
    ExprNode* n = nullptr;
    if (p->NewOperandItem(&n) != ScanDone || n == nullptr) return nullptr;
    ExprOperand* item = AsOperand(n);
    item->operandKind = kind;
    item->origWords[0] = w0;
    item->origWords[1] = w1;
    item->origWords[2] = w2;
    return item;
  }
  ExprOperand* Int(int64_t v) { return Operand(6, static_cast<uint64_t>(v)); }
  ExprOperand* Float(double d) {
    uint64_t bits;
    std::memcpy(&bits, &d, sizeof bits);
    return Operand(4, bits);
  }
  // A text operand: its chunk is owned by the item's first parsed word.
  ExprOperand* Text(const char* text) {
    ExprOperand* item = Operand(7, 0);
    if (item == nullptr) return nullptr;
    const uint64_t n = std::strlen(text);
    AllocCh(&item->origWords[0], static_cast<int64_t>(n + 1));
    std::memcpy(reinterpret_cast<char*>(item->origWords[0]), text, n);
    item->origWords[1] = n;
    item->origWords[2] = n;
    return item;
  }
  ExprOperand* Named(int64_t kind, VarRecord* record) {
    return Operand(kind, reinterpret_cast<uint64_t>(record));
  }
  // An operator through the base's operator routine; the item it made.
  ExprOperand* Op(int64_t code) {
    ExprOperand* before = p->ItemLast();
    TExprParser::OnOperator(s(), nullptr, code);
    return p->ItemLast() != before ? p->ItemLast() : nullptr;
  }
  int64_t Open() { return TExprParser::HandleOpenBracket(s(), nullptr); }
  int64_t Close() { return TExprParser::HandleCloseBracket(s(), nullptr); }

  static int64_t Record(TExprParser*, const char* message) {
    if (current != nullptr) current->messages.push_back(message != nullptr ? message : "(null)");
    return current != nullptr ? current->hookAnswer : 3;
  }

  TPardex* p;
  std::vector<std::string> messages;
  int64_t hookAnswer = 3;
  static inline TestParser* current = nullptr;

 private:
  std::string text_;
};

// Takes standard output over for its lifetime: every line printed goes to
// the list, carriage returns dropped.
class CapturedStdout {
 public:
  explicit CapturedStdout(std::vector<std::string>* lines) : lines_(lines) {
    current = this;
    StdoutHook = &Capture;
  }
  ~CapturedStdout() {
    StdoutHook = nullptr;
    if (!line_.empty()) lines_->push_back(line_);
    current = nullptr;
  }
  CapturedStdout(const CapturedStdout&) = delete;
  CapturedStdout& operator=(const CapturedStdout&) = delete;

 private:
  static void Capture(uint64_t, const char* text, uint64_t length) {
    if (current == nullptr) return;
    for (uint64_t i = 0; i < length; ++i) {
      if (text[i] == '\r') continue;
      if (text[i] == '\n') {
        current->lines_->push_back(current->line_);
        current->line_.clear();
      } else {
        current->line_ += text[i];
      }
    }
  }
  std::vector<std::string>* lines_;
  std::string line_;
  static inline CapturedStdout* current = nullptr;
};

// A chunk text owned by the string variable *var.
inline void ChunkText(char** var, const char* text) {
  const uint64_t n = std::strlen(text);
  std::memcpy(AllocCh(reinterpret_cast<uint64_t*>(var), static_cast<int64_t>(n + 1)), text, n);
}

// A symbol in front of the parser's define list, as a define makes it (a
// null value: a symbol with no value text); the parser's release frees it.
inline SymbolRecord* Define(TPardex* p, const char* name, const char* value) {
  auto* r = static_cast<SymbolRecord*>(AllocSFill(sizeof(SymbolRecord), 0));
  ChunkText(&r->name, name);
  if (value != nullptr) ChunkText(&r->value, value);
  r->next = SymbolList(p);
  SymbolList(p) = r;
  return r;
}

// A zero-filled variable record with a heap name, as the declarations make.
inline VarRecord* NewVar(const char* name, int64_t type = 6) {
  auto* v = static_cast<VarRecord*>(AllocSFill(sizeof(VarRecord), 0));
  const uint64_t n = std::strlen(name);
  v->name = static_cast<char*>(AllocS(static_cast<int64_t>(n + 1)));
  std::memcpy(v->name, name, n + 1);
  v->type = type;
  return v;
}

}  // namespace zav::frontend_test
