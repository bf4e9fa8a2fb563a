// The script classes V_Syntax and V_Calc through their descriptors, as the
// executive calls them: the constructor entry, a method with the call's
// argument block (word 2 the script object, whose word 2 is the native
// object; word 4 + i the address of argument i) and the result slot, and
// the release entry.
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "exec/exec.h"
#include "parse/parse.h"

namespace zav::parse_test {
namespace {

using Method = int64_t (*)(uint64_t* args, uint64_t unused, uint64_t* result);

// A script object of a class derived from the descriptor's, with its
// native object, and the calls of its methods by line.
class ScriptObject {
 public:
  explicit ScriptObject(const BinaryClassDesc* d) : desc(d) {
    body[2] = reinterpret_cast<uint64_t (*)()>(d->Constructor)();
  }
  ~ScriptObject() {
    if (desc->Destructor != 0) reinterpret_cast<uint64_t (*)(uint64_t)>(desc->Destructor)(body[2]);
  }
  Method Find(const char* line) const {
    for (const uint64_t* m = desc->Methods; m[0] != 0; m += 2) {
      if (std::strcmp(reinterpret_cast<const char*>(m[0]), line) == 0) return reinterpret_cast<Method>(m[1]);
    }
    return nullptr;
  }
  // The result slot after the call of the method with these argument
  // addresses.
  uint64_t* Call(const char* line, std::initializer_list<void*> arguments) {
    uint64_t args[16] = {};
    args[2] = reinterpret_cast<uint64_t>(body);
    int i = 0;
    for (void* a : arguments) args[4 + i++] = reinterpret_cast<uint64_t>(a);
    Method m = Find(line);
    EXPECT_NE(m, nullptr) << line;
    if (m != nullptr) (void)m(args, 0, result);
    return result;
  }
  const BinaryClassDesc* desc;
  uint64_t body[8] = {};
  uint64_t result[12] = {};
};

struct Text {
  uint64_t length;
  uint64_t bytes;
};
Text T(const char* s) { return {std::strlen(s), reinterpret_cast<uint64_t>(s)}; }

double AsDouble(uint64_t bits) {
  double d;
  std::memcpy(&d, &bits, 8);
  return d;
}

TEST(ScriptClasses, TheDescriptorsNameTheirMethodsInOrder) {
  const BinaryClassDesc* s = SyntaxClassDescriptor();
  EXPECT_STREQ(s->Name, "V_Syntax");
  EXPECT_NE(s->Constructor, 0u);
  EXPECT_NE(s->Destructor, 0u);
  const char* lines[] = {"int Clear", "string GetTextPart int ptr", "int AddOffset int ptr",
                         "int Push int ptr int ptr", "int Pop", "int Create", "int GetContext",
                         "int GetParm", "int SetParm int ptr", "int Process string ptr",
                         "int ProcessBuf int ptr int ptr", "int ProcessFile string ptr", "int GetEmpty",
                         "int GetCurOffset", "int GetText int ptr int ptr string ptr",
                         "int AddComment string ptr string ptr", "int BeginComment", "int BeginLineComment",
                         "int EndComment string ptr", "int IgnoreChifr", "int GetCurLine"};
  int i = 0;
  for (const uint64_t* m = s->Methods; m[0] != 0; m += 2, ++i) {
    ASSERT_LT(i, 21);
    EXPECT_STREQ(reinterpret_cast<const char*>(m[0]), lines[i]);
    EXPECT_NE(m[1], 0u) << lines[i];
  }
  EXPECT_EQ(i, 21);
  const BinaryClassDesc* c = CalcClassDescriptor();
  EXPECT_STREQ(c->Name, "V_Calc");
  EXPECT_STREQ(reinterpret_cast<const char*>(c->Methods[0]), "float Calc string ptr");
  EXPECT_EQ(c->Methods[2], 0u);
  EXPECT_NE(c->Destructor, 0u);
}

// Without members (no script object to look them up in) a text of words,
// blanks and other symbols scans to 1; the buffer is the object's copy, so
// GetText reads the scanned text after the scan and after the string is
// gone, and positions past the buffer read nothing.
TEST(ScriptClasses, SyntaxScansAPrivateCopyThatGetTextReadsAfterwards) {
  ScriptObject o(SyntaxClassDescriptor());
  std::string source = "alpha beta;";
  Text text{source.size(), reinterpret_cast<uint64_t>(source.data())};
  testing::internal::CaptureStdout();
  EXPECT_EQ(o.Call("int Process string ptr", {&text})[3], 1u);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(source, "alpha beta;") << "the script's string is not written";
  EXPECT_EQ(o.Call("int GetCurOffset", {})[3], source.size() + 1);
  source.assign(source.size(), 'z');
  uint64_t from = 6, to = 10;
  uint64_t out[2] = {0, 0};
  o.Call("int GetText int ptr int ptr string ptr", {&from, &to, out});
  ASSERT_EQ(out[0], 4u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(out[1]), 4), "beta");
  to = 1000;  // past the buffer: cut at its end
  o.Call("int GetText int ptr int ptr string ptr", {&from, &to, out});
  EXPECT_EQ(out[0], 6u);  // "beta;" and the NUL
  from = 5;
  to = 5;
  o.Call("int GetText int ptr int ptr string ptr", {&from, &to, out});
  EXPECT_EQ(out[0], 0u);
  FreeCh(&out[1]);

  Text none{0, 0};
  EXPECT_EQ(o.Call("int Process string ptr", {&none})[3], 0u);
  uint64_t address = reinterpret_cast<uint64_t>(source.data()), length = 0;
  EXPECT_EQ(o.Call("int ProcessBuf int ptr int ptr", {&address, &length})[3], 0u);
  Text missing = T("/nonexistent/zav_syntax_file.txt");
  EXPECT_EQ(o.Call("int ProcessFile string ptr", {&missing})[3], 0u);
}

TEST(ScriptClasses, SyntaxNumbersFailWithoutMembersUnlessIgnored) {
  ScriptObject o(SyntaxClassDescriptor());
  Text digits = T("x 12 y");
  EXPECT_EQ(o.Call("int Process string ptr", {&digits})[3], 0u);
  o.Call("int IgnoreChifr", {});
  EXPECT_EQ(o.Call("int Process string ptr", {&digits})[3], 1u);
  EXPECT_EQ(o.Call("int GetEmpty", {})[3], 1u);
  uint64_t data = 9;
  EXPECT_EQ(o.Call("int SetParm int ptr", {&data})[3], 9u);
  EXPECT_EQ(o.Call("int GetParm", {})[3], 9u);
  EXPECT_EQ(o.Call("int Clear", {})[3], 0u);
  EXPECT_EQ(o.Call("int GetContext", {})[3], 1u);
  EXPECT_EQ(o.Call("int GetParm", {})[3], 0u);
  // Outside a scan there is no context stack: Push and Pop change nothing.
  uint64_t context = 2;
  EXPECT_EQ(o.Call("int Push int ptr int ptr", {&context, &data})[3], 0u);
  EXPECT_EQ(o.Call("int Pop", {})[3], 0u);
  EXPECT_EQ(o.Call("int GetContext", {})[3], 1u);
  // A comment member that the (absent) script object lacks registers nothing.
  Text keyword = T("TODO"), member = T("todo");
  EXPECT_EQ(o.Call("int AddComment string ptr string ptr", {&keyword, &member})[3], 0u);
}

TEST(ScriptClasses, CalcGivesTheValueOfTheExpression) {
  ScriptObject o(CalcClassDescriptor());
  struct Row {
    const char* text;
    double value;
  } rows[] = {
      {"1 + 2 * 3", 7},  {"(1.5 + 2.5) / 2", 2}, {"sqrt(16) - 1", 3}, {"42", 42},     {"-3 + 1", -2},
      {"   ", 0},        {"1 && 2", 0},          {"0 || 1", 0},       {"1 ? 2 : 3", 0}, {"x + 1", 1},
  };
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  for (const Row& r : rows) {
    Text t = T(r.text);
    o.result[3] = 12345;
    EXPECT_DOUBLE_EQ(AsDouble(o.Call("float Calc string ptr", {&t})[3]), r.value) << r.text;
  }
  Text none{0, ~uint64_t{0}};
  EXPECT_EQ(o.Call("float Calc string ptr", {&none})[3], 0u);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "Calc writes nothing";
}

}  // namespace
}  // namespace zav::parse_test
