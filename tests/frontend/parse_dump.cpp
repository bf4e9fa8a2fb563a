// The parse-dump fixture (format in parse_dump.h).
#include "tests/frontend/parse_dump.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cstring>

#include "text/text.h"

namespace zav::frontend_test {

namespace {

// Codes 2 and 32 are handled before the table because their text depends on aux: code 2 with aux 1
// prints "new", with an unlisted aux 9 "kw9", and code 32 with aux 5 prints "cast5". The texts
// must stay distinct, so unary forms differ from their binary twins: 23 is "-" but 40 is "neg", 26
// is "*" but 36 is "deref". An unlisted code prints as "op" and its number.
std::string OperatorText(const ExprOperand* item) {
  const int64_t code = item->base.code;
  const uint64_t arg = item->base.aux;
  if (code == 2) {
    switch (arg) {
      case 0: return "dll";
      case 1: return "new";
      case 2: return "clone";
      case 3: return "print";
      case 16: return "query16";
      case 17: return "query17";
      default: return "kw" + std::to_string(arg);
    }
  }
  if (code == 32) return "cast" + std::to_string(arg);
  switch (code) {
    case 1: return ",";
    case 3: return "*=";
    case 4: return "/=";
    case 5: return "-=";
    case 6: return "+=";
    case 7: return "=";
    case 8: return "||";
    case 9: return "&&";
    case 10: return "|";
    case 11: return "^";
    case 12: return "&";
    case 13: return "!=";
    case 14: return "==";
    case 15: return ">=";
    case 16: return "!>";
    case 17: return ">";
    case 18: return "<=";
    case 19: return "!<";
    case 20: return "<";
    case 21: return ">>";
    case 22: return "<<";
    case 23: return "-";
    case 24: return "+";
    case 25: return "%";
    case 26: return "*";
    case 27: return "/";
    case 28: return "x";
    case 29: return ".";
    case 33: return "u+";
    case 34: return "--";
    case 35: return "++";
    case 36: return "deref";
    case 37: return "addr";
    case 38: return "!";
    case 39: return "~";
    case 40: return "neg";
    case 41: return "[]";
    case 42: return "->";
    case 43: return "?";
    case 44: return ":";
    case 45: return "%=";
    case 46: return "&=";
    case 47: return "|=";
    case 48: return "^=";
    case 49: return "<<=";
    case 50: return ">>=";
    default: return "op" + std::to_string(code);
  }
}

// The word holds the bit pattern of a double, not an integer value. to_chars without a precision
// gives the shortest text that reads back as the same double, whatever the locale.
std::string DoubleText(uint64_t bits) {
  double d;
  std::memcpy(&d, &bits, sizeof d);
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, d);
  std::string s(buf, r.ptr);
  // A whole number gets ".0" so that it can't be taken for an integer operand: 3 prints "3.0". The
  // "e" spares exponent forms such as "1e+20", and the "n" spares "inf" and "nan".
  if (s.find_first_of(".en") == std::string::npos) s += ".0";
  return s;
}

// The length decides where the text ends, not a terminator, so a zero byte inside it shows as
// \x00. A null text prints as an empty pair of quotes.
std::string QuotedText(const char* text, uint64_t length) {
  std::string out = "\"";
  for (uint64_t i = 0; text != nullptr && i < length; ++i) {
    // Unsigned, because c >> 4 indexes the hex table: byte 0xE9 gives entries 14 and 9, "\xe9",
    // where a negative char would index before the table.
    const auto c = static_cast<unsigned char>(text[i]);
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c >= 0x7F) {
          static const char hex[] = "0123456789abcdef";
          out += "\\x";
          out += hex[c >> 4];
          out += hex[c & 15];
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

// The name a record word carries (its first word), or "?".
std::string RecordName(uint64_t word) {
  // Small words are not taken for addresses, so an operand with a zero or tiny word prints "?" and
  // nothing is dereferenced.
  if (word <= 0xFFFF) return "?";
  const char* name = *reinterpret_cast<const char* const*>(word);
  return name != nullptr ? name : "?";
}

// Kinds whose first word is a record that opens with its name: dumped by
// that name, never by the record's address (which differs between parses).
bool IsNamedKind(int64_t k) {
  // RecordName dereferences the first word of each kind listed here. Add a kind only if that word
  // is zero, small or the address of a record whose first member is its name pointer.
  return k == 13 || k == 16 || k == 17 || k == 18 || k == 19 || k == 22 || k == 23 || k == 25 || k == 33 ||
         k == 1281 || k == 1282;
}

// The kind decides how origWords is read: as a record, an integer, the bits of doubles, or a text
// address with its length. The "L" keeps kind 5 apart from kind 6 when the values are equal. Kinds
// without a case print their raw first word, which is repeatable between runs only if it is no
// address.
std::string OperandText(const ExprOperand* item) {
  const int64_t k = item->operandKind;
  const uint64_t* w = item->origWords;
  if (IsNamedKind(k)) return std::to_string(k) + ":" + RecordName(w[0]);
  switch (k) {
    case 0: return "_";
    case 6: return std::to_string(static_cast<int64_t>(w[0]));
    case 5: return std::to_string(static_cast<int64_t>(w[0])) + "L";
    case 4: return DoubleText(w[0]);
    case 1:
      return "i(" + std::to_string(static_cast<int64_t>(w[0])) + "," +
             std::to_string(static_cast<int64_t>(w[1])) + "," +
             std::to_string(static_cast<int64_t>(w[2])) + ")";
    case 2:
    case 3:
      return "v(" + DoubleText(w[0]) + "," + DoubleText(w[1]) + "," + DoubleText(w[2]) + ")";
    case 7: return QuotedText(reinterpret_cast<const char*>(w[0]), w[1]);
    default: return "k" + std::to_string(k) + ":" + std::to_string(w[0]);
  }
}

// A null result makes TreeLines print the number instead, so kind 18 appears as "kind18".
const char* KindName(int64_t kind) {
  switch (kind) {
    case 0: return "stmt";
    case 1: return "if";
    case 2: return "else";
    case 3: return "elseif";
    case 4: return "for";
    case 5: return "foreach";
    case 6: return "loopbody";
    case 7: return "break";
    case 8: return "continue";
    case 9: return "switch";
    case 10: return "case";
    case 11: return "default";
    case 12: return "do";
    case 13: return "while";
    case 14: return "dowhile";
    case 15: return "shader";
    case 16: return "decl";
    case 17: return "return";
    case 20: return "global";
    case 21: return "asm";
    case 22: return "asm2";
    case 23: return "label";
    case 24: return "goto";
    case 25: return "marked";
    case 26: return "dll";
    case 27: return "bp";
    case 28: return "try";
    case 29: return "catch";
    default: return nullptr;
  }
}

// Siblings are walked in the loop and children by recursion, so a node's whole subtree is printed
// before its next sibling. Each level adds two spaces: a node at depth 1 is indented by two, its
// children by four.
void TreeLines(const BlockNode* first, int depth, std::string* out) {
  for (const BlockNode* n = first; n != nullptr; n = n->next) {
    out->append(static_cast<size_t>(2 * depth), ' ');
    const char* name = KindName(n->kind);
    *out += name != nullptr ? name : "kind" + std::to_string(n->kind);
    if (n->bodyFlag == 1) *out += " implicit";
    *out += " @" + std::to_string(n->line);
    if (n->items != nullptr) *out += ": " + DumpItems(n->items);
    *out += "\n";
    TreeLines(n->firstChild, depth + 1, out);
  }
}

std::string VarList(const VarRecord* first) {
  std::string out;
  for (const VarRecord* v = first; v != nullptr; v = v->next) {
    if (!out.empty()) out += ", ";
    out += DumpVar(v);
  }
  return out;
}

std::string DumpFunc(const FuncRecord* f) {
  std::string out = f->name != nullptr ? f->name : "?";
  out += " kind=" + std::to_string(f->kind) + " ret=" + std::to_string(f->returnType);
  out += " params=(" + VarList(f->params) + ") locals=(" + VarList(f->locals) + ")";
  // Only the top-level statements are counted; nested ones are not. The part is left out when the
  // body list is empty. FunctionBody gives the full tree.
  if (f->bodyFirst != nullptr) {
    int n = 0;
    for (const BlockNode* b = f->bodyFirst; b != nullptr; b = b->next) ++n;
    out += " body=" + std::to_string(n);
  }
  return out;
}

std::string DumpClass(const ClassRecord* c) {
  std::string out = c->name != nullptr ? c->name : "?";
  out += " kind=" + std::to_string(c->kind) + " id=" + std::to_string(c->number);
  if (c->forward != 0) out += " forward";
  if (c->membersFirst != nullptr) out += " members=(" + VarList(c->membersFirst) + ")";
  if (c->methods != nullptr) {
    out += " methods=(";
    for (const FuncRecord* f = c->methods; f != nullptr; f = f->next) {
      if (f != c->methods) out += ", ";
      out += f->name != nullptr ? f->name : "?";
    }
    out += ")";
  }
  return out;
}

}  // namespace

std::string DumpItem(const ExprOperand* item) {
  std::string out = item->declMark != 0 ? "decl:" : "";
  switch (item->base.parsedKind) {
    case ItemOperator: out += OperatorText(item); break;
    case 6: out += OperatorText(item) + "/6"; break;  // a prefix keyword with arguments
    case ItemOpen: {
      const uint64_t record = item->origWords[0];
      // This test has to come before the record case below: here the word points at characters,
      // and RecordName would read the first of them as a name pointer.
      if (item->operandKind == 7) {  // a member name read as text, called
        out += (record != 0 ? reinterpret_cast<const char*>(record) : "") + std::string("(");
        break;
      }
      // A bracket that opens a call prints the record's name, as in "f(", while a plain bracket
      // prints "(" alone.
      out += (record > 0xFFFF && item->operandKind != 0 ? RecordName(record) : "") + "(";
      break;
    }
    case ItemClose: out += ")"; break;
    default: out += OperandText(item); break;
  }
  // In an item "@" gives the bracket depth, while in a tree line it gives the source line. The
  // cast shows a depth below zero as "-1" instead of a huge unsigned number.
  if (item->base.depth != 0) out += "@" + std::to_string(static_cast<int64_t>(item->base.depth));
  return out;
}

std::string DumpItems(const ExprOperand* first) {
  std::string out;
  for (const ExprOperand* i = first; i != nullptr; i = i->listNext) {
    if (!out.empty()) out += ' ';
    out += DumpItem(i);
  }
  return out;
}

// Fields that are zero or null are left out, so a plain variable prints just its name and type,
// and a pointer of level 2 adds " level=2".
std::string DumpVar(const VarRecord* v) {
  std::string out = v->name != nullptr ? v->name : "?";
  out += " type=" + std::to_string(v->type);
  if (v->classRecord != nullptr) {
    out += " class=";
    out += v->classRecord->name != nullptr ? v->classRecord->name : "?";
  }
  if (v->storage != 0) out += " storage=" + std::to_string(v->storage);
  if (v->level != 0) out += " level=" + std::to_string(v->level);
  if (v->dims != 0) out += " dims=" + std::to_string(v->dims);
  return out;
}

std::string DumpFunction(const FuncRecord* func) { return DumpFunc(func); }

// Depth 1 indents the outermost statements by two spaces, which sets them under the "tree:"
// heading that DumpParser writes. An empty list gives an empty string.
std::string DumpTree(const BlockNode* first) {
  std::string out;
  TreeLines(first, 1, &out);
  return out;
}

// The outermost level is found through the first node of each level, which
// saved the enclosing level's first node when it was linked.
std::string DumpParser(const TPardex* p) {
  // The parser points at its innermost level, so the walk climbs from there. If parsing stopped
  // two levels deep, the loop runs twice, top ends at the outermost first node and open is 2.
  const BlockNode* top = p->levelFirst;
  const BlockNode* enclosing = p->parentFirst;
  int open = 0;
  while (enclosing != nullptr) {
    top = enclosing;
    enclosing = top->savedParentFirst;
    ++open;
  }
  std::string out = "tree:\n" + DumpTree(top);
  if (p->ItemFirst() != nullptr) out += "pending: " + DumpItems(p->ItemFirst()) + "\n";
  if (open != 0) out += "open levels: " + std::to_string(open) + "\n";
  out += "globals:\n";
  for (const VarRecord* v = p->globalVars; v != nullptr; v = v->next) {
    out += "  " + DumpVar(v) + "\n";
  }
  out += "externs:\n";
  for (const VarRecord* v = p->externVars; v != nullptr; v = v->next) {
    out += "  " + DumpVar(v) + "\n";
  }
  out += "functions:\n";
  for (const FuncRecord* f = p->funcList; f != nullptr; f = f->next) {
    out += "  " + DumpFunc(f) + "\n";
  }
  out += "classes:\n";
  for (const ClassRecord* c = p->classList; c != nullptr; c = c->nextClass) {
    out += "  " + DumpClass(c) + "\n";
  }
  return out;
}

// ---- The fixture -------------------------------------------------------------------

ParseFixture* ParseFixture::current_ = nullptr;

// The fixture takes over a parser passed in: the destructor releases it just like one made here.
// The error hook stays set for the parser's lifetime, unlike StdoutHook, which Parse sets for each
// call.
ParseFixture::ParseFixture(TPardex* given) : parser(given != nullptr ? given : TPardex::Create()) {
  parser->errorHook = &CaptureError;
}

ParseFixture::~ParseFixture() { ReleaseParser(parser); }

// A static hook has no fixture of its own and finds it through current_. Between parses current_
// is null and the message is dropped, but errorSeen is still set.
int64_t ParseFixture::CaptureError(TExprParser* p, const char* message) {
  if (current_ != nullptr) {
    // Output still waiting for its newline was written before this error, so it goes into messages
    // first to keep the order.
    current_->FlushOut();
    current_->messages.push_back(std::string("error: ") +
                                 (message != nullptr ? message : "(null)"));
  }
  // The downcast holds because the constructor installs this hook on TPardex objects only.
  static_cast<TPardex*>(p)->errorSeen = 1;
  return 3;
}

// Text may arrive in pieces, so an unfinished line waits in outLine_ for the next call: "ab\r\nc"
// adds "out: ab" and keeps "c".
void ParseFixture::CaptureOut(uint64_t, const char* text, uint64_t length) {
  if (current_ == nullptr) return;
  for (uint64_t i = 0; i < length; ++i) {
    const char c = text[i];
    if (c == '\r') continue;
    if (c == '\n') {
      current_->messages.push_back("out: " + current_->outLine_);
      current_->outLine_.clear();
    } else {
      current_->outLine_ += c;
    }
  }
}

void ParseFixture::FlushOut() {
  if (!outLine_.empty()) {
    messages.push_back("out: " + outLine_);
    outLine_.clear();
  }
}

// Messages and parser state carry over from one call to the next, so a test can feed source in
// several parts. Because current_ and StdoutHook are shared by all fixtures, one fixture's Parse
// must not run inside another's.
int64_t ParseFixture::Parse(const std::string& source) {
  // The parser gets a copy that stays in sources_ after the call, so the caller's string may be a
  // temporary.
  sources_.push_back(source);
  std::string& text = sources_.back();
  current_ = this;
  StdoutHook = &CaptureOut;
  // The length passed includes the string's terminating zero.
  const int64_t r = parser->ParseBuffer(text.data(), text.size() + 1);
  StdoutHook = nullptr;
  FlushOut();
  current_ = nullptr;
  return r;
}

std::string FunctionBody(const TPardex* parser, const char* name) {
  for (const FuncRecord* f = parser->funcList; f != nullptr; f = f->next) {
    if (f->name != nullptr && std::strcmp(f->name, name) == 0) return DumpTree(f->bodyFirst);
  }
  // A missing function gives this text rather than an empty string, which is what a function with
  // no statements gives.
  return "(no function " + std::string(name) + ")";
}

void ExpectBody(const BodyCase& row, const char* separator) {
  ParseFixture f;
  // Both modes must be set before Parse, since they steer how the source is read.
  f.parser->driverCompile = 1;
  f.parser->nativeMode = row.native;
  // The separator stands on both sides of the row's source. With a newline the row's first line is
  // numbered 2, with a space it is 1.
  f.Parse(std::string("void g() {") + separator + row.source + separator + "}");
  EXPECT_EQ(FunctionBody(f.parser, "g"), row.body) << row.source;
  EXPECT_EQ(f.messages, row.messages) << row.source;
  if (row.messages.empty()) {
    // A null currentFunction shows that the parser has left g. Rows that expect messages are
    // exempt, as an error may end the parse inside the body.
    EXPECT_EQ(f.parser->currentFunction, nullptr) << row.source;
  }
}

// Captured output counts as well as errors, so the result may begin with "out: " instead of
// "error: ". An empty string means that nothing was reported.
std::string FirstMessage(const std::string& source, uint64_t native) {
  ParseFixture f;
  f.parser->driverCompile = 1;
  f.parser->nativeMode = native;
  f.Parse(source);
  return f.messages.empty() ? "" : f.messages.front();
}

// Parse has to return 1 even for rows that expect messages. Unlike ExpectBody, this leaves
// driverCompile and nativeMode as the new parser has them and compares the whole parser dump.
void ExpectDump(const DumpCase& row) {
  ParseFixture f;
  EXPECT_EQ(f.Parse(row.source), 1) << row.source;
  EXPECT_EQ(f.Dump(), row.dump) << "source: " << row.source;
  EXPECT_EQ(f.messages, row.messages) << "source: " << row.source;
}

}  // namespace zav::frontend_test
