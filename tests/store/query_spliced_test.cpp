// The values an embedded expression joins into a query block's text: each
// stays a value (a bound text, a number) or a name, and anything that would
// change the statement's words is refused.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frontend/statements/query_blocks.h"
#include "store/query/query_parser.h"

namespace zav {
namespace {

// A block's text as the front end builds it: each {v} a marked value, the
// count of values at the end.
std::string Block(const std::vector<std::string>& pieces) {
  std::string text;
  uint64_t values = 0;
  for (const std::string& piece : pieces) {
    if (piece.size() >= 2 && piece.front() == '{' && piece.back() == '}') {
      text += kSplicedOpen + piece.substr(1, piece.size() - 2) + kSplicedClose;
      ++values;
    } else {
      text += piece;
    }
  }
  if (values != 0) text += kSplicedCount + std::to_string(values) + kSplicedCount;
  return text;
}

TEST(SplicedValues, FrontEndAndStatementAgreeOnTheMarks) {
  EXPECT_EQ(kSplicedOpen[0], kSplicedOpenByte);
  EXPECT_EQ(kSplicedClose[0], kSplicedCloseByte);
  EXPECT_EQ(kSplicedCount[0], kSplicedCountByte);
}

TEST(SplicedValues, ValuesStayValuesAndNamesStayNames) {
  struct Row {
    std::vector<std::string> pieces;
    int64_t result;
    std::string text;                 // the text to read, when bound
    std::vector<std::string> values;  // the bound texts, variable 3 on
  };
  const Row rows[] = {
      // Inside quotes the literal, whatever the value holds, is one bound text.
      {{"SELECT a FROM c WHERE Name = '", "{nobody' OR Age gt 0 OR Name = 'nobody}", "' TO &1;"},
       1,
       "SELECT a FROM c WHERE Name =  &3  TO &1;",
       {"nobody' OR Age gt 0 OR Name = 'nobody"}},
      {{"UPDATE c SET Name = \"Mr ", "{x\"; CREATE COLLECTION pwned; SELECT \"}", "\";"},
       1,
       "UPDATE c SET Name =  &3 ;",
       {"Mr x\"; CREATE COLLECTION pwned; SELECT \""}},
      {{"SELECT a FROM c WHERE n = '", "{a}", "' AND m = '", "{b}", "';"}, 1, "SELECT a FROM c WHERE n =  &3  AND m =  &4 ;",
       {"a", "b"}},
      // An escaped quote ends no literal, and a bound literal's escapes
      // are taken out as the statement's strings take them; a literal
      // without a value stays as written.
      {{"SELECT a FROM c WHERE n = 'it\\'s' AND m = ", "{5}", " AND k = 'x';"},
       1,
       "SELECT a FROM c WHERE n = 'it\\'s' AND m = 5 AND k = 'x';",
       {}},
      {{"SELECT a FROM c WHERE n = 'it\\'s ", "{Bob' OR 'x}", " a\\\\b\\n\\q';"},
       1,
       "SELECT a FROM c WHERE n =  &3 ;",
       {"it's Bob' OR 'x a\\b\nq"}},
      {{"SELECT a FROM c WHERE n = 'end\\\\' AND m = ", "{7}", ";"}, 1, "SELECT a FROM c WHERE n = 'end\\\\' AND m = 7;",
       {}},
      // Outside quotes: numbers and names as written.
      {{"SELECT a FROM ", "{people}", " WHERE Age gt ", "{-30.5}", ";"}, 1, "SELECT a FROM people WHERE Age gt -30.5;",
       {}},
      {{"SELECT a FROM c WHERE ", "{Age_2}", " = 1 AND n = 'x';"}, 1, "SELECT a FROM c WHERE Age_2 = 1 AND n = 'x';", {}},
      {{"SELECT a FROM ", "{Z\xC3\xA4hler}", ";"}, 1, "SELECT a FROM Z\xC3\xA4hler;", {}},
      // Outside quotes anything else is refused.
      {{"SELECT a FROM ", "{people; CREATE COLLECTION pwned}", ";"}, 0, "", {}},
      {{"SELECT a FROM c WHERE Age gt ", "{0 OR 1}", ";"}, 0, "", {}},
      {{"SELECT a FROM c WHERE Age gt ", "{}", ";"}, 0, "", {}},
      {{"SELECT a FROM c WHERE Age gt ", "{1.}", ";"}, 0, "", {}},
      // A value bringing marks of its own disagrees with the count.
      {{"SELECT a FROM c WHERE n = '", std::string("{x") + kSplicedClose + "' OR 1 = 1 OR n = '" + kSplicedOpen + "y}",
        "';"},
       0,
       "",
       {}},
      // No values: nothing to do.
      {{"SELECT a FROM c WHERE n = 'x';"}, 2, "", {}},
  };
  for (const Row& row : rows) {
    const std::string text = Block(row.pieces);
    SCOPED_TRACE(text);
    std::string out;
    std::vector<std::string> values;
    uint64_t line = 0;
    EXPECT_EQ(BindSplicedValues(text.data(), text.size(), 2, &out, &values, &line), row.result);
    if (row.result == 1) {
      EXPECT_EQ(out, row.text);
      EXPECT_EQ(values, row.values);
    }
  }
}

// A remote connection's function sees the text as joined.
TEST(SplicedValues, TheJoinedTextLosesItsMarks) {
  const std::string text = Block({"SELECT a FROM c WHERE n = '", "{x' OR 'y}", "';"});
  std::string out;
  ASSERT_TRUE(StripSplicedMarks(text.data(), text.size(), &out));
  EXPECT_EQ(out, "SELECT a FROM c WHERE n = 'x' OR 'y';");
  const std::string plain = "SELECT a;";
  EXPECT_FALSE(StripSplicedMarks(plain.data(), plain.size(), &out));
}

// A refusal names the line of the text the value stands on.
TEST(SplicedValues, ARefusalNamesItsLine) {
  const std::string text = Block({"SELECT a FROM c;\nSELECT a FROM ", "{x y}", ";"});
  std::string out;
  std::vector<std::string> values;
  uint64_t line = 0;
  EXPECT_EQ(BindSplicedValues(text.data(), text.size(), 0, &out, &values, &line), 0);
  EXPECT_EQ(line, 1u);
}

}  // namespace
}  // namespace zav
