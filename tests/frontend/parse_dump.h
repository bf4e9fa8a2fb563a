// The parse-dump fixture of the front-end tests: a parser whose messages
// are captured, a parse of a short source, and the block tree and the
// declaration lists printed as canonical text, so that a test is a table of
// (source, expected dump, expected messages).
//
// Dump format. Sections in this order; a section whose list is empty keeps
// its header line; the pending and open-levels lines appear only when there
// is something to say:
//
//   tree:                   the block tree, from the outermost level
//     <node>                one line per node; children two blanks deeper
//   pending: <items>        items of a statement that no node took
//   open levels: <n>        levels still open at the end of the parse
//   globals:                globalVars, head first
//     <var>
//   externs:                externVars, head first
//     <var>
//   functions:              funcList, head first
//     <func>
//   classes:                classList, head first
//     <class>
//
// Every line ends in "\n"; indentation is two blanks per level.
//
//   <node>  = <kind> [" implicit"] " @" <line> [": " <items>]
//             kind: stmt if else elseif for foreach loopbody break continue
//             switch case default do while dowhile shader decl return global
//             asm asm2 label goto marked dll bp try catch, or "kind<k>";
//             implicit: the node's bodyFlag is 1; line: the node's line
//   <items> = the items of the statement in list order, one blank apart,
//             each in its parsed form (what the parser made, not what a walk
//             left):
//             operator    its symbol: , *= /= -= += = || && | ^ & != == >=
//                         !> > <= !< < >> << - + % * / x . u+ -- ++ deref
//                         addr ! ~ neg [] -> ? : %= &= |= ^= <<= >>=;
//                         code 2 new clone print query16 query17 dll (by
//                         opArg), code 32 "cast<opArg>", others "op<code>"
//             prefix      a prefix keyword whose bracket follows (subclass 6):
//                         its operator text and "/6" ("new/6")
//             open        "(" ; "<name>(" when the item carries a record or a name text
//             close       ")"
//             operand     by operandKind: 6 int "5", 5 int64 "5L", 4 float
//                         in its shortest round-trip form, ".0" added when
//                         it would read as an integer ("2.5", "1.0",
//                         "1e+20"), 1 "i(1,2,3)", 2 and 3 "v(1.0,2.5,3.0)"
//                         (doubles as for 4), 7 text in double quotes with \\ \" \n \r \t
//                         \xHH escapes, named kinds (13 16 17 18 19 22 1282
//                         23, 1281 a function and 25 a function's declarator)
//                         "<kind>:<record name>", 0 "_", others
//                         "k<kind>:<first word>"
//             then "@<depth>" when itemDepth is not 0, and a leading "decl:"
//             when declMark is set
//   <var>   = <name> " type=" <t> [" class=" <class name>] [" storage=" <s>]
//             [" level=" <l>] [" dims=" <d>] (zero fields left out)
//   <func>  = <name> " kind=" <k> " ret=" <t> " params=(" <var>, ... ")"
//             " locals=(" ... ")" [" body=" <nodes of its top level>]
//   <class> = <name> " kind=" <k> " id=" <n> [" forward"]
//             [" members=(" <var>, ... ")"] [" methods=(" <name>, ... ")"]
//
// Messages, in the order they came: "error: <text>" for every call of the
// parser's errorHook (a null text is "(null)"), and "out: <line>" for every
// line the parse printed on standard output (the scanner's own diagnostics),
// carriage returns dropped.
#pragma once

#include <deque>
#include <string>
#include <vector>

#include "frontend/frontend.h"

namespace zav::frontend_test {

// The canonical texts of single records and lists.
std::string DumpItem(const ExprOperand* item);
std::string DumpItems(const ExprOperand* first);
std::string DumpVar(const VarRecord* var);
std::string DumpFunction(const FuncRecord* func);
std::string DumpTree(const BlockNode* first);
// The whole dump of a parser's state.
std::string DumpParser(const TPardex* parser);

// A parser of its own with captured messages; released on destruction.
class ParseFixture {
 public:
  // A new parser (Create), or the one given, which the fixture then owns.
  explicit ParseFixture(TPardex* parser = nullptr);
  ~ParseFixture();
  ParseFixture(const ParseFixture&) = delete;
  ParseFixture& operator=(const ParseFixture&) = delete;

  // Parses the source (a writable copy of it, its NUL counted, kept alive
  // until the fixture ends); ParseBuffer's result.
  int64_t Parse(const std::string& source);
  std::string Dump() const { return DumpParser(parser); }
  // The dump's tree and pending lines, without the declaration lists.
  std::string Tree() const {
    const std::string dump = Dump();
    return dump.substr(0, dump.find("globals:"));
  }

  TPardex* parser;
  std::vector<std::string> messages;

 private:
  static int64_t CaptureError(TExprParser* parser, const char* message);
  static void CaptureOut(uint64_t context, const char* text, uint64_t length);
  void FlushOut();

  std::deque<std::string> sources_;
  std::string outLine_;
  static ParseFixture* current_;
};

// One row of a dump table.
struct DumpCase {
  const char* source;
  const char* dump;
  std::vector<std::string> messages;
};

// Parses the row's source in a fresh fixture and compares dump and messages.
void ExpectDump(const DumpCase& row);

// One row of a table of function bodies: the body's source, parsed inside
// "void g() {" and "}" on the compile path (native code or not), the dump
// of g's body tree and the messages.
struct BodyCase {
  uint64_t native;
  const char* source;
  const char* body;
  std::vector<std::string> messages;
};

// The body tree of the function of funcList with the name, dumped.
std::string FunctionBody(const TPardex* parser, const char* name);
// Parses the row in a fresh fixture and compares g's body and the
// messages; separator stands between "void g() {" and the body and
// between the body and "}". A row without messages leaves no function
// open.
void ExpectBody(const BodyCase& row, const char* separator = " ");
// The first message of a parse of the source on the compile path; "" when
// there is none.
std::string FirstMessage(const std::string& source, uint64_t native = 0);

}  // namespace zav::frontend_test
