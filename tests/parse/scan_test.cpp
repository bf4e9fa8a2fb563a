// The scanner record and the scan loop, driven by a recording owner whose
// handlers write what they receive into an event list.
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "parse/parse.h"
#include "tests/parse/parse_test_util.h"

namespace zav::parse_test {
namespace {

// The owner object of the recording handlers.
struct Recorder {
  std::vector<std::string> events;
  bool withLines = false;       // each event carries the scan line
  bool withOffsets = false;     // ... and the scan offset
  int64_t numberResult = ScanDone;
  int64_t keywordResult = ScanDone;
};

Recorder* Rec(TSyntax* s) { return static_cast<Recorder*>(s->receiver); }

void Add(TSyntax* s, std::string e) {
  Recorder* r = Rec(s);
  if (r->withLines) e += "@" + std::to_string(s->line);
  if (r->withOffsets) e += ":" + std::to_string(s->offset);
  r->events.push_back(e);
}

int64_t Keyword(TSyntax* s, IrpNode* n) {
  Add(s, "kw:" + std::string(n->keywordText, n->keywordLength));
  return Rec(s)->keywordResult;
}

int64_t WordHook(TSyntax* s, IrpNode*, const char* t, uint64_t n) {
  // The word is terminated in place for the time of the call.
  EXPECT_EQ(t[n], 0);
  Add(s, "w:" + std::string(t, n));
  return ScanDone;
}

int64_t NumberHook(TSyntax* s, IrpNode*, int64_t kind, uint64_t v) {
  char text[64];
  if (kind == 2) {
    double d;
    std::memcpy(&d, &v, 8);
    std::snprintf(text, sizeof text, "f:%g", d);
  } else {
    std::snprintf(text, sizeof text, "i:%lld", static_cast<long long>(v));
  }
  Add(s, text);
  return Rec(s)->numberResult;
}

int64_t Fallback(TSyntax* s, IrpNode*, const char* t, uint64_t n) {
  Add(s, "fb:" + std::string(t, n));
  return ScanDone;
}

int64_t LineEnd(TSyntax* s, IrpNode*) {
  Add(s, "eol");
  return ScanDone;
}

class ScanTest : public ::testing::Test {
 protected:
  void SetUp() override {
    s = NewRecord();
    owner = AddOwner(s, &rec);
    SelectOwner(s, owner);
  }
  void TearDown() override { DestroySyntax(s); }

  // A recording owner: words, numbers and the given symbols.
  void Standard(std::initializer_list<const char*> symbols) {
    AddNoIrpIrp(s, &WordHook, owner);
    AddChifrIrp(s, &NumberHook, owner);
    for (const char* k : symbols) AddIrp(s, k, &Keyword, owner);
  }

  std::vector<std::string> Scan(const std::string& text, bool countNul = false) {
    rec.events.clear();
    src = std::make_unique<ScanText>(text, countNul);
    SetScanBuf(s, src->data(), src->length());
    ExecuteScan(s);
    return rec.events;
  }

  using Events = std::vector<std::string>;
  TSyntax* s = nullptr;
  uint64_t owner = 0;
  Recorder rec;
  std::unique_ptr<ScanText> src;
};

TEST_F(ScanTest, FreshRecordHandsOutContextFourAndClassesBytes) {
  EXPECT_EQ(CreateContext(s), 4u);
  EXPECT_EQ(CreateContext(s), 5u);
  for (int c = 0; c < 256; ++c) {
    uint8_t cls = s->buckets[c].charClass;
    bool letterDigit = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
    if (c == 0 || c == ' ' || c == '\r' || c == '\n' || c == '\t') {
      EXPECT_EQ(cls, CharWhitespace) << c;
    } else if (c >= 33 && c <= 126 && !letterDigit) {
      EXPECT_EQ(cls, CharSpecial) << c;
    } else {
      EXPECT_EQ(cls, CharWord) << c;  // letters, digits, '_', controls and 128..255
    }
  }
  EXPECT_EQ(s->lastLineEnd, ~uint64_t{0});
  EXPECT_STREQ(s->fileName, "");
  EXPECT_EQ(s->ownerCount, 2u);  // owner 1 of ReInitSyntax and ours
}

TEST_F(ScanTest, LongestSymbolMatchWins) {
  Standard({"-", ">", "->"});
  EXPECT_EQ(Scan("a->b "), (Events{"w:a", "kw:->", "w:b"}));
  EXPECT_EQ(Scan("a - > b "), (Events{"w:a", "kw:-", "kw:>", "w:b"}));
}

TEST_F(ScanTest, OneByteSymbolsWithoutTheLongerOne) {
  Standard({"-", ">"});
  EXPECT_EQ(Scan("a->b "), (Events{"w:a", "kw:-", "kw:>", "w:b"}));
}

int64_t OlderSymbol(TSyntax* s, IrpNode*) {
  Add(s, "old");
  return ScanDone;
}
int64_t NewerSymbol(TSyntax* s, IrpNode*) {
  Add(s, "new");
  return ScanDone;
}

TEST_F(ScanTest, EqualLengthSymbolsTakeTheOlderRegistration) {
  Standard({});
  AddIrp(s, "+=", &OlderSymbol, owner);
  AddIrp(s, "+=", &NewerSymbol, owner);
  EXPECT_EQ(Scan("a+=b "), (Events{"w:a", "old", "w:b"}));
}

TEST_F(ScanTest, SymbolMatchNeverReadsPastTheBuffer) {
  Standard({"-", "->"});
  // The buffer ends on the "-": the two-byte symbol cannot match there.
  EXPECT_EQ(Scan("a-"), (Events{"w:a", "kw:-"}));
}

struct NumberCase {
  const char* text;
  std::vector<std::string> events;
};

TEST_F(ScanTest, NumbersInEveryForm) {
  Standard({"=", "+", "."});
  const NumberCase cases[] = {
      {"42 ", {"i:42"}},
      {"007 ", {"i:7"}},  // a leading zero is decimal in the scan's mode
      {"=.5 ", {"kw:=", "f:0.5"}},
      {"1E5 ", {"f:100000"}},
      {"1e5 ", {"f:100000"}},
      {"1.5f ", {"f:1.5"}},
      {"1.5F ", {"f:1.5"}},
      {"2. ", {"f:2"}},
      {"0x1F ", {"i:31"}},
      {"1e+5 ", {"f:100000"}},
      {"1.25e-2 ", {"f:0.0125"}},
      {"0x1e+5 ", {"i:30", "kw:+", "i:5"}},
      // The exponent sign is the same byte as the separator after the number.
      {"1e+5+2 ", {"f:100000", "kw:+", "i:2"}},
      {"2.5e+1+1.5e+1 ", {"f:25", "kw:+", "f:15"}},
  };
  for (const NumberCase& c : cases) EXPECT_EQ(Scan(c.text), c.events) << c.text;
}

TEST_F(ScanTest, IntegerNumbersAndNoLeadingPoint) {
  Standard({".", "="});
  s->integerNumbers = 1;
  EXPECT_EQ(Scan("3.7 "), (Events{"i:3", "kw:.", "i:7"}));
  s->integerNumbers = 0;
  s->noLeadingPoint = 1;
  EXPECT_EQ(Scan("=.5 "), (Events{"kw:=", "kw:.", "i:5"}));
}

TEST_F(ScanTest, ARefusedNumberGoesToTheFallbackOrIsReported) {
  Standard({});
  uint64_t errors = g_ScannerCounters.syntaxErrorCount;
  // Each misread literal is reported once and fails the scan: a compile
  // that went on would run the script with some other value in its place.
  for (const char* text : {"12ab ", "1.2.3 ", "0x ", "0xZZ ", "1..2 ", "1e5e5 "}) {
    s->scanOk = 1;
    EXPECT_EQ(Scan(text), Events{}) << text;
    EXPECT_EQ(g_ScannerCounters.syntaxErrorCount, ++errors) << text;
    EXPECT_EQ(s->scanOk, 0) << text;
  }
  s->scanOk = 1;
  AddNoSpIrpIrp(s, &Fallback, owner);
  EXPECT_EQ(Scan("12ab "), (Events{"fb:12ab", "fb: "}));
}

TEST_F(ScanTest, ANumberNobodyTakesIsAnUnknownIdentifier) {
  AddNoIrpIrp(s, &WordHook, owner);
  Scan("5 ");
  EXPECT_EQ(s->scanOk, 0);
}

TEST_F(ScanTest, NumberHandlerAskingAgainMakesTheTextAWord) {
  Standard({});
  rec.numberResult = ScanAgain;
  EXPECT_EQ(Scan("12 x "), (Events{"i:12", "w:12", "w:x"}));
}

TEST_F(ScanTest, IgnoreNumbersTakesDigitsAsWords) {
  Standard({});
  s->ignoreNumbers = 1;
  EXPECT_EQ(Scan("12 "), (Events{"w:12"}));
}

// Runs of blanks and tabs (indentations, alignments) between words, before
// a line end and at the end of the text: the words and their lines are as
// for single separators, and an owner with a fallback still gets every
// blank and tab of each run.
TEST_F(ScanTest, RunsOfBlanksBetweenWords) {
  Standard({";"});
  rec.withLines = true;
  EXPECT_EQ(Scan("    a   b;\n\t\t\tc \t  d    \n      \n   e      "),
            (Events{"w:a@1", "w:b@1", "kw:;@1", "w:c@2", "w:d@2", "w:e@4"}));
  rec.withLines = false;
  AddNoSpIrpIrp(s, &Fallback, owner);
  EXPECT_EQ(Scan("  a\t\t b  "),
            (Events{"fb: ", "fb: ", "w:a", "fb:\t", "fb:\t", "fb: ", "w:b", "fb: ", "fb: "}));
}

TEST_F(ScanTest, CarriageReturnLineFeedIsOneLine) {
  Standard({});
  rec.withLines = true;
  EXPECT_EQ(Scan("a \r\nb \nc \rd \n\ne "), (Events{"w:a@1", "w:b@2", "w:c@3", "w:d@4", "w:e@6"}));
  // A word ended by the line end is delivered after that line end counted.
  EXPECT_EQ(Scan("a\r\nb\n"), (Events{"w:a@2", "w:b@3"}));
}

TEST_F(ScanTest, LineEndHookAfterAHookedWordAndAnUnclaimedLineEnd) {
  Standard({"x"});
  AddStringEndIrp(s, &LineEnd, owner);
  // After the word hook took "a" at a line end, then for the empty line.
  EXPECT_EQ(Scan("a\n\nb "), (Events{"w:a", "eol", "eol", "w:b"}));
  // Not after a keyword that took the word.
  EXPECT_EQ(Scan("x\n"), (Events{"kw:x"}));
}

TEST_F(ScanTest, OnlyASeparatorEndsAWord) {
  Standard({});
  EXPECT_EQ(Scan("abc"), Events{});
  EXPECT_EQ(Scan("abc", true), (Events{"w:abc"}));
  s->keepNul = 1;
  AddStringEndIrp(s, &LineEnd, owner);
  EXPECT_EQ(Scan("abc", true), (Events{"w:abc", "eol"}));  // the NUL is a line end
}

// The letters of a word are taken in one run; what the run leaves to the
// byte loop still ends or splits the word as before: a line end (counted),
// a zero byte, a point made a word character before a digit, the end of the
// buffer, and a control character that is a word character.
TEST_F(ScanTest, WordRunsStopWhereTheByteLoopMustLook) {
  Standard({});
  rec.withLines = true;
  EXPECT_EQ(Scan("alpha\nbeta\r\ngamma delta "),
            (Events{"w:alpha@2", "w:beta@3", "w:gamma@3", "w:delta@3"}));
  rec.withLines = false;
  EXPECT_EQ(Scan(std::string("long_word\0next ", 15)), (Events{"w:long_word", "w:next"}));
  EXPECT_EQ(Scan("tail_word", true), (Events{"w:tail_word"}));
  EXPECT_EQ(Scan("a\x01b\x7f\xc3\xa9 "), (Events{"w:a\x01b\x7f\xc3\xa9"}));
  s->buckets[static_cast<uint8_t>('.')].charClass = CharWord;
  EXPECT_EQ(Scan("ab.5 x.y "), (Events{"f:0.5", "w:x.y"}));
}

TEST_F(ScanTest, ZeroBytesInsideTheTextAreSpaces) {
  Standard({});
  std::string text("a\0b ", 4);
  EXPECT_EQ(Scan(text), (Events{"w:a", "w:b"}));
  EXPECT_EQ(src->bytes[1], ' ');
}

TEST_F(ScanTest, TheCurrentOwnersKeywordsOnly) {
  Standard({});
  Recorder other;
  uint64_t third = AddOwner(s, &other);
  ASSERT_EQ(third, 3u);
  AddIrp(s, "foo", &Keyword, third);
  EXPECT_EQ(Scan("foo "), (Events{"w:foo"}));
  AddIrp(s, "foo", &Keyword, owner);
  EXPECT_EQ(Scan("foo "), (Events{"kw:foo"}));
}

TEST_F(ScanTest, CaseInsensitiveMatching) {
  Standard({});
  AddIrp(s, "vector", &Keyword, owner);
  AddIrp(s, "Point", &Keyword, owner);
  EXPECT_EQ(Scan("VECTOR Vector point "), (Events{"w:VECTOR", "w:Vector", "w:point"}));
  s->caseInsensitive = 1;
  EXPECT_EQ(Scan("VECTOR Vector point POINT "),
            (Events{"kw:vector", "kw:vector", "kw:Point", "kw:Point"}));
}

TEST_F(ScanTest, WordKeywordsAreWholeWords) {
  Standard({});
  AddIrp(s, "vec", &Keyword, owner);
  EXPECT_EQ(Scan("vec vector vec2 "), (Events{"kw:vec", "w:vector", "w:vec2"}));
}

// Keywords of one first byte and many lengths, the longest past what the
// bucket's length bits record: each is found, words of the lengths between
// are not, and a removed keyword leaves a word until it is added again.
TEST_F(ScanTest, KeywordsOfEveryLengthInOneBucket) {
  Standard({});
  const std::string l55(55, 'k'), l56(56, 'k'), l57(57, 'k'), l80(80, 'k');
  for (const std::string* k : {&l55, &l56, &l57, &l80}) AddIrp(s, k->c_str(), &Keyword, owner);
  AddIrp(s, "k", &Keyword, owner);
  AddIrp(s, "kkkkkkkk", &Keyword, owner);
  AddIrp(s, "kkkkkkkkk", &Keyword, owner);
  const std::string l54(54, 'k'), l58(58, 'k');
  EXPECT_EQ(Scan("k kk kkkkkkkk kkkkkkkkk " + l54 + " " + l55 + " " + l56 + " " + l57 + " " +
                 l58 + " " + l80 + " "),
            (Events{"kw:k", "w:kk", "kw:kkkkkkkk", "kw:kkkkkkkkk", "w:" + l54, "kw:" + l55,
                    "kw:" + l56, "kw:" + l57, "w:" + l58, "kw:" + l80}));
  s->caseInsensitive = 1;
  EXPECT_EQ(Scan("K KKKKKKKK "), (Events{"kw:k", "kw:kkkkkkkk"}));
  s->caseInsensitive = 0;
  RemoveKeyword(s, "kkkkkkkk");
  EXPECT_EQ(Scan("kkkkkkkk k "), (Events{"w:kkkkkkkk", "kw:k"}));
  AddIrp(s, "kkkkkkkk", &Keyword, owner);
  EXPECT_EQ(Scan("kkkkkkkk "), (Events{"kw:kkkkkkkk"}));
}

// Words that share a keyword's first byte, its first two bytes or its
// length are words; keywords linked after the record was scanned are found
// at the next scan, whether this thread or another linked them, and so are
// the keywords of more records scanned in turn than the filters kept for
// the last ones.
TEST_F(ScanTest, KeywordsLinkedAtAnyTimeAreFoundAndLookAlikesAreWords) {
  Standard({});
  for (const char* k : {"i", "in", "int", "int64", "if"}) AddIrp(s, k, &Keyword, owner);
  const struct {
    const char* text;
    const char* event;
  } cases[] = {
      {"i", "kw:i"},       {"in", "kw:in"},     {"int", "kw:int"},    {"int64", "kw:int64"},
      {"if", "kw:if"},     {"inx", "w:inx"},    {"int6", "w:int6"},   {"int65", "w:int65"},
      {"ix", "w:ix"},      {"j", "w:j"},        {"iff", "w:iff"},     {"INT", "w:INT"},
      {"integer", "w:integer"}, {"_int", "w:_int"},
  };
  for (const auto& c : cases) EXPECT_EQ(Scan(std::string(c.text) + " "), (Events{c.event})) << c.text;

  AddIrp(s, "ink", &Keyword, owner);
  EXPECT_EQ(Scan("ink inx qrs "), (Events{"kw:ink", "w:inx", "w:qrs"}));
  std::thread([this] {
    AddIrp(s, "inx", &Keyword, owner);
    AddIrp(s, "qrs", &Keyword, owner);
  }).join();
  EXPECT_EQ(Scan("ink inx qrs "), (Events{"kw:ink", "kw:inx", "kw:qrs"}));

  constexpr int kRecords = 7;
  std::vector<TSyntax*> records;
  std::vector<std::unique_ptr<Recorder>> recorders;
  std::vector<std::string> texts;
  for (int k = 0; k < kRecords; ++k) texts.push_back("kw" + std::to_string(k));
  for (int k = 0; k < kRecords; ++k) {
    TSyntax* r = NewRecord();
    recorders.push_back(std::make_unique<Recorder>());
    const uint64_t o = AddOwner(r, recorders.back().get());
    SelectOwner(r, o);
    AddNoIrpIrp(r, &WordHook, o);
    AddIrp(r, texts[k].c_str(), &Keyword, o);
    records.push_back(r);
  }
  for (int round = 0; round < 2; ++round) {
    for (int k = 0; k < kRecords; ++k) {
      recorders[k]->events.clear();
      ScanText text(texts[k] + " " + texts[(k + 1) % kRecords] + " ", false);
      SetScanBuf(records[k], text.data(), text.length());
      ExecuteScan(records[k]);
      EXPECT_EQ(recorders[k]->events, (Events{"kw:" + texts[k], "w:" + texts[(k + 1) % kRecords]}))
          << k << " in round " << round;
    }
  }
  for (TSyntax* r : records) DestroySyntax(r);
  EXPECT_EQ(Scan("int inx ink qrs kw0 "), (Events{"kw:int", "kw:inx", "kw:ink", "kw:qrs", "w:kw0"}));
}

int64_t PassingKeyword(TSyntax* s, IrpNode* n) {
  Add(s, "pass:" + std::string(n->keywordText, n->keywordLength));
  return ScanPass;
}

// A keyword met again walks from the node it was found at last: a newer
// node of the text in front of it, one that passes the word on, the node
// unlinked or every node of the text removed, another owner's node of the
// text and a record cleared in between each give what a walk from the
// chain's head gives.
TEST_F(ScanTest, AKeywordMetAgainFindsTheNodesAWalkFinds) {
  Standard({});
  IrpNode* older = AddIrp(s, "go", &Keyword, owner);
  EXPECT_EQ(Scan("go go "), (Events{"kw:go", "kw:go"}));
  IrpNode* newer = AddIrp(s, "go", &PassingKeyword, owner);
  EXPECT_EQ(Scan("go go "), (Events{"pass:go", "kw:go", "pass:go", "kw:go"}));
  RemoveIrp(s, newer);
  EXPECT_EQ(Scan("go go "), (Events{"kw:go", "kw:go"}));
  RemoveIrp(s, older);
  EXPECT_EQ(Scan("go "), (Events{"w:go"}));
  AddIrp(s, "go", &Keyword, owner);
  EXPECT_EQ(Scan("go "), (Events{"kw:go"}));

  Recorder other;
  const uint64_t third = AddOwner(s, &other);
  AddNoIrpIrp(s, &WordHook, third);
  AddIrp(s, "go", &PassingKeyword, third);
  SelectOwner(s, third);
  src = std::make_unique<ScanText>("go go ", false);
  SetScanBuf(s, src->data(), src->length());
  ExecuteScan(s);
  EXPECT_EQ(other.events, (Events{"pass:go", "w:go", "pass:go", "w:go"}));
  SelectOwner(s, owner);
  EXPECT_EQ(Scan("go go "), (Events{"kw:go", "kw:go"}));

  RemoveKeyword(s, "go");
  EXPECT_EQ(Scan("go "), (Events{"w:go"}));
  AddIrp(s, "go", &Keyword, owner);
  EXPECT_EQ(Scan("go "), (Events{"kw:go"}));
  ClearSyntax(s);
  ReInitSyntax(s);
  owner = AddOwner(s, &rec);
  SelectOwner(s, owner);
  Standard({});
  EXPECT_EQ(Scan("go "), (Events{"w:go"}));
  AddIrp(s, "go", &PassingKeyword, owner);
  EXPECT_EQ(Scan("go go "), (Events{"pass:go", "w:go", "pass:go", "w:go"}));
}

// While a word's handlers run the byte that ended it is a zero byte in
// the buffer; the record keeps the byte itself.
int64_t WordEndKeyword(TSyntax* s, IrpNode* n) {
  EXPECT_EQ(s->buffer[s->offset], 0);
  Add(s, std::string(n->keywordText) + ":" + std::string(1, static_cast<char>(s->wordEnd)));
  return ScanDone;
}

TEST_F(ScanTest, TheByteThatEndedAWord) {
  AddIrp(s, "if", &WordEndKeyword, owner);
  EXPECT_EQ(Scan("if(if!if if\nif", true), (Events{"if:(", "if:!", "if: ", "if:\n", "if: "}));
  EXPECT_EQ(src->data()[2], '(');  // put back afterwards
}

TEST_F(ScanTest, RemoveKeywordTakesEveryOwnersNodeOfThatTextOnly) {
  Standard({});
  uint64_t third = AddOwner(s, &rec);
  for (const char* k : {"vec", "vector", "vectors"}) {
    AddIrp(s, k, &Keyword, owner);
    AddIrp(s, k, &Keyword, third);
  }
  RemoveKeyword(s, "vector");
  int vector = 0, others = 0;
  for (IrpNode* n = s->buckets['v'].head; n != nullptr; n = n->nextNode) {
    if (std::string(n->keywordText) == "vector") ++vector; else ++others;
  }
  EXPECT_EQ(vector, 0);
  EXPECT_EQ(others, 4);
  EXPECT_EQ(Scan("vector vec "), (Events{"w:vector", "kw:vec"}));
  RemoveKeyword(s, "absent");
}

TEST_F(ScanTest, RemoveIrpMendsTheChain) {
  Standard({});
  IrpNode* a = AddIrp(s, "aa", &Keyword, owner);
  IrpNode* b = AddIrp(s, "ab", &Keyword, owner);
  IrpNode* c = AddIrp(s, "ac", &Keyword, owner);
  RemoveIrp(s, b);
  EXPECT_EQ(s->buckets['a'].head, c);
  EXPECT_EQ(c->nextNode, a);
  EXPECT_EQ(a->prevNode, c);
  RemoveIrp(s, c);
  EXPECT_EQ(s->buckets['a'].head, a);
  EXPECT_EQ(a->prevNode, nullptr);
  EXPECT_EQ(Scan("ab aa "), (Events{"w:ab", "kw:aa"}));
}

TEST_F(ScanTest, ScanStopEndsOnTheByteBeingHandled) {
  Standard({";"});
  rec.keywordResult = ScanStop;
  EXPECT_EQ(Scan("a; b "), (Events{"w:a", "kw:;"}));
  EXPECT_EQ(s->offset, 1u);
  EXPECT_EQ(s->scanOk, 1);
}

TEST_F(ScanTest, ScanErrorClearsScanOkAndTheScanGoesOn) {
  Standard({";"});
  rec.keywordResult = ScanError;
  EXPECT_EQ(Scan("a; b "), (Events{"w:a", "kw:;", "w:b"}));
  EXPECT_EQ(s->scanOk, 0);
}

TEST_F(ScanTest, AnUnclaimedSymbolIsWarnedAbout) {
  Standard({});
  uint64_t warnings = g_ScannerCounters.syntaxWarningCount;
  EXPECT_EQ(Scan("a ; b "), (Events{"w:a", "w:b"}));
  EXPECT_EQ(g_ScannerCounters.syntaxWarningCount, warnings + 1);
  AddNoSpIrpIrp(s, &Fallback, owner);
  EXPECT_EQ(Scan("a;b "), (Events{"w:a", "fb:;", "w:b", "fb: "}));
}

TEST_F(ScanTest, UnknownIdentifierWithoutAWordHook) {
  AddChifrIrp(s, &NumberHook, owner);
  uint64_t errors = g_ScannerCounters.syntaxErrorCount;
  Scan("word 7 ");
  EXPECT_EQ(rec.events, (Events{"i:7"}));
  EXPECT_EQ(s->scanOk, 0);
  EXPECT_EQ(g_ScannerCounters.syntaxErrorCount, errors + 1);
}

int64_t SeparatorTakesSemicolon(TSyntax* s, IrpNode*, const char* t, uint64_t) {
  if (*t != ';') return ScanPass;
  Add(s, "sep:;");
  return ScanDone;
}

TEST_F(ScanTest, SeparatorHookComesBeforeTheSymbols) {
  Standard({";", ","});
  AddSpecialHook(s, &SeparatorTakesSemicolon, owner);
  EXPECT_EQ(Scan("a;b,c "), (Events{"w:a", "sep:;", "w:b", "kw:,", "w:c"}));
}

// ---- Comment mode ----

int64_t OpenComment(TSyntax* s, IrpNode* n) {
  Add(s, std::string("open:") + n->keywordText);
  BeginMark(s);
  return ScanDone;
}

int64_t OpenLineComment(TSyntax* s, IrpNode*) {
  Add(s, "line");
  BeginLineMark(s);
  return ScanDone;
}

int64_t CloseComment(TSyntax* s, IrpNode*) {
  uint64_t n = 0;
  char* at = EndMark(s, &n);
  Add(s, "span:" + std::string(at, n));
  return ScanDone;
}

int64_t CommentSymbol(TSyntax* s, IrpNode*, const char* t, uint64_t n) {
  Add(s, "c:" + std::string(t, n));
  return ScanDone;
}

TEST_F(ScanTest, CommentKeywordsAndSymbolsWhileMarking) {
  Standard({});
  AddIrp(s, "/*", &OpenComment, owner);
  AddCommentIrp(s, "*/", &CloseComment, owner);
  AddCommentNoIrp(s, &CommentSymbol, owner);
  EXPECT_EQ(Scan("a /*x*/ b "), (Events{"w:a", "open:/*", "c:x", "span:*x", "w:b"}));
}

TEST_F(ScanTest, EscapedQuotesInCommentMode) {
  Standard({});
  AddIrp(s, "\"", &OpenComment, owner);
  AddCommentIrp(s, "\"", &CloseComment, owner);
  // One backslash: the quote does not end the string.
  EXPECT_EQ(Scan(R"(x "a\"b" y )"), (Events{"w:x", "open:\"", "span:\"a\\\"b", "w:y"}));
  // Two backslashes: it does.
  EXPECT_EQ(Scan(R"(x "a\\" y )"), (Events{"w:x", "open:\"", "span:\"a\\\\", "w:y"}));
}

TEST_F(ScanTest, CommentWordKeywordsStandAsWholeWords) {
  Standard({"}"});
  AddIrp(s, "{", &OpenComment, owner);
  AddCommentIrp(s, "end", &CloseComment, owner);
  AddCommentNoIrp(s, &CommentSymbol, owner);
  // "xend" does not close the mark; the whole word "end" does, and the scan
  // goes on after its last byte.
  EXPECT_EQ(Scan("{xend end} "),
            (Events{"open:{", "c:x", "c:e", "c:n", "c:d", "c: ", "span:{xend ", "kw:}"}));
}

TEST_F(ScanTest, LineMarkEndsAtTheLineEndWhichReachesTheLineFeedKeyword) {
  Standard({"\n"});
  AddIrp(s, "#", &OpenLineComment, owner);
  AddCommentNoIrp(s, &CommentSymbol, owner);
  EXPECT_EQ(Scan("a #xy\nb "), (Events{"w:a", "line", "c:x", "c:y", "kw:\n", "w:b"}));
}

TEST_F(ScanTest, UnderAPlainMarkTheLineEndGoesToTheCommentSymbols) {
  Standard({"\n"});
  AddIrp(s, "#", &OpenComment, owner);
  AddCommentNoIrp(s, &CommentSymbol, owner);
  EXPECT_EQ(Scan("#x\ny"), (Events{"open:#", "c:x", "c:\n", "c:y"}));
}

int64_t WordOpensMark(TSyntax* s, IrpNode* n) {
  Add(s, std::string("kw:") + n->keywordText);
  BeginMark(s);
  return ScanDone;
}

TEST_F(ScanTest, AMarkOpenedOnASeparatorLooksAtItAgainInCommentMode) {
  Standard({});
  AddIrp(s, "rem", &WordOpensMark, owner);
  AddCommentNoIrp(s, &CommentSymbol, owner);
  AddCommentIrp(s, "\n", &CloseComment, owner);
  // The mark that began on the separator is moved back by one byte.
  EXPECT_EQ(Scan("rem ab\nx "), (Events{"kw:rem", "c: ", "c:a", "c:b", "span:m ab", "w:x"}));
}

// ---- Definers and hooked words ----

int64_t DollarInWords(TSyntax*, IrpNode*) { return ScanPass; }
int64_t DollarSeparates(TSyntax*, IrpNode*) { return ScanSeparator; }

TEST_F(ScanTest, SpecialSymbolDefinerDecidesWhetherTheByteSeparates) {
  Standard({"$"});
  ASSERT_NE(AddSpecialSymbol(s, "$", &DollarInWords, owner), nullptr);
  EXPECT_EQ(Scan("$ab c$d "), (Events{"w:$ab", "w:c$d"}));
  s->buckets['$'].definer->handler = reinterpret_cast<AnyHandler>(&DollarSeparates);
  EXPECT_EQ(Scan("c$d "), (Events{"w:c", "kw:$", "w:d"}));
}

TEST_F(ScanTest, SpecialSymbolRegistrationErrors) {
  Standard({});
  uint64_t errors = g_ScannerCounters.syntaxErrorCount;
  s->printMessages = 1;
  CaptureStdout out;
  EXPECT_EQ(AddSpecialSymbol(s, "$$", &DollarInWords, owner), nullptr);
  ASSERT_NE(AddSpecialSymbol(s, "$", &DollarInWords, owner), nullptr);
  EXPECT_EQ(AddSpecialSymbol(s, "$", &DollarInWords, owner), nullptr);
  EXPECT_EQ(out.text(),
            "File: \r\nError: An special symbol interpretator must contains only one symbol, "
            "String: 0, At the end of string\r\n"
            "File: \r\nError: The special symbol already has an definer, String: 0, At the end "
            "of string\r\n");
  EXPECT_EQ(g_ScannerCounters.syntaxErrorCount, errors + 2);
}

int64_t LabelHook(TSyntax* s, IrpNode*, IrpNode* word) {
  Add(s, "label:" + std::to_string(word->payload));
  return ScanDone;
}

TEST_F(ScanTest, HookedWordsGoToTheWordHooks) {
  Standard({});
  ASSERT_EQ(AddHookedWord(s, "loop", 7, owner), 1);
  EXPECT_EQ(AddHookedWord(s, "#x", 1, owner), 0);
  // No word hook: the hooked word is an error.
  Scan("loop ");
  EXPECT_EQ(s->scanOk, 0);
  AddWordHook(s, &LabelHook, owner);
  EXPECT_EQ(Scan("loop x "), (Events{"label:7", "w:x"}));
  ClearHookedWords(s);
  EXPECT_EQ(s->hookedWords, nullptr);
  EXPECT_EQ(Scan("loop "), (Events{"w:loop"}));
}

TEST_F(ScanTest, ReservedWordsBelongToOwnerOne) {
  Standard({});
  EXPECT_EQ(AddReservedWord(s, "int"), nullptr);  // our owner is current
  SelectOwner(s, 1);
  IrpNode* n = AddReservedWord(s, "int");
  ASSERT_NE(n, nullptr);
  EXPECT_EQ(n->owner, 1u);
  EXPECT_EQ(AddReservedWord(s, "+x"), nullptr);
}

// ---- Owners, contexts, marks ----

TEST_F(ScanTest, SelectOwnerRefusesZeroAndUnknownNumbers) {
  void* before = s->receiver;
  EXPECT_EQ(SelectOwner(s, 0), 0);
  EXPECT_EQ(SelectOwner(s, 99), 0);
  EXPECT_EQ(s->receiver, before);
  EXPECT_EQ(GetCurOwner(s), owner);
  EXPECT_EQ(GetOwnerObject(s, owner), &rec);
  EXPECT_EQ(SelectOwner(s, 1), 1);
  EXPECT_EQ(s->receiver, nullptr);
}

// A stack deeper than a page of the list: every pop, of one level or of
// several, leaves the pair pushed below as the current context.
TEST_F(ScanTest, DeepContextStacksPopToThePairBelow) {
  BeginScan(s);
  for (uint64_t i = 1; i <= 700; ++i) PushContext(s, 100 + i, 1000 + i);
  EXPECT_EQ(PtrListCount(s->contextStack), 2u + 1400u);
  for (uint64_t i = 700; i > 600; --i) {
    EXPECT_EQ(PopContext(s, 1), 1000 + i - 1);
    ASSERT_EQ(s->context, 100 + i - 1);
  }
  EXPECT_EQ(PopContext(s, 350), 1250u);  // from level 600 over the page's end
  EXPECT_EQ(s->context, 350u);
  EXPECT_EQ(PopContext(s, 249), 1001u);
  EXPECT_EQ(s->context, 101u);
  EXPECT_EQ(PopContext(s, 1), 0u);  // the base pair
  EXPECT_EQ(s->context, 1u);
  EXPECT_EQ(PtrListCount(s->contextStack), 2u);
}

// Pairs pushed and popped around the end of the list's first page (the pair
// that straddles it included) read back in order through the list's own
// calls; a clear of a stack of several pages gives the later pages back and
// the stack grows again from its base pair.
TEST_F(ScanTest, ContextPairsAcrossTheFirstPageEnd) {
  BeginScan(s);
  auto expectPairs = [&](uint64_t levels) {
    ASSERT_EQ(PtrListCount(s->contextStack), 2 + 2 * levels);
    EXPECT_EQ(PtrListAt(s->contextStack, 1), 1u);
    EXPECT_EQ(PtrListAt(s->contextStack, 2), 0u);
    for (uint64_t i = 1; i <= levels; ++i) {
      ASSERT_EQ(PtrListAt(s->contextStack, 1 + 2 * i), 100 + i) << i;
      ASSERT_EQ(PtrListAt(s->contextStack, 2 + 2 * i), 1000 + i) << i;
    }
  };
  for (uint64_t i = 1; i <= 260; ++i) PushContext(s, 100 + i, 1000 + i);
  expectPairs(260);
  for (uint64_t round = 0; round < 3; ++round) {
    EXPECT_EQ(PopContext(s, 20), 1240u);  // back onto the first page
    EXPECT_EQ(s->context, 340u);
    expectPairs(240);
    for (uint64_t i = 241; i <= 260; ++i) PushContext(s, 100 + i, 1000 + i);
    expectPairs(260);
    EXPECT_EQ(s->context, 360u);
  }
  ClearContexts(s);
  EXPECT_EQ(s->contextStack->NextPage, 0u);
  EXPECT_EQ(s->contextStack->PageCount, 1u);
  expectPairs(0);
  for (uint64_t i = 1; i <= 300; ++i) PushContext(s, 100 + i, 1000 + i);
  expectPairs(300);
  EXPECT_EQ(PopContext(s, 299), 1001u);
  EXPECT_EQ(s->context, 101u);
  ClearContexts(s);
  ClearContexts(s);  // a clear of a cleared stack leaves it as it is
  expectPairs(0);
  EXPECT_EQ(s->context, 1u);
  EXPECT_EQ(s->contextData, 0u);
  EndScan(s);
}

// Pushes and pops of a few levels on the first page are done in place: the
// list's header and pairs must read as the list's own push and pop leave
// them, the current pair be the one below, and a pop of the base pair or
// of more levels than the stack holds restart at the base pair.
TEST_F(ScanTest, InPlaceContextPopsKeepTheListsHeader) {
  const struct {
    uint64_t pushed;
    uint64_t levels;
    uint64_t context;  // current after the pop
    uint64_t data;
    uint64_t pairsLeft;  // the base pair included
  } cases[] = {
      {3, 0, 103, 1003, 4},  {3, 1, 102, 1002, 3}, {3, 3, 1, 0, 1},
      {3, 4, 1, 0, 1},       {3, 99, 1, 0, 1},     {0, 1, 1, 0, 1},
      {250, 249, 101, 1001, 2},
  };
  for (const auto& c : cases) {
    BeginScan(s);
    PtrList* ref = PtrListAlloc();
    ASSERT_NE(ref, nullptr);
    PtrListPush(ref, 1);
    PtrListPush(ref, 0);
    for (uint64_t i = 1; i <= c.pushed; ++i) {
      EXPECT_EQ(PushContext(s, 100 + i, 1000 + i), 1000 + i);
      PtrListPush(ref, 100 + i);
      PtrListPush(ref, 1000 + i);
    }
    EXPECT_EQ(PopContext(s, c.levels), c.data) << c.pushed << " " << c.levels;
    EXPECT_EQ(s->context, c.context) << c.pushed << " " << c.levels;
    for (uint64_t i = PtrListCount(ref); i > 2 * c.pairsLeft; --i) PtrListPop(ref);
    if (PtrListCount(ref) < 2 * c.pairsLeft) {  // the pop restarted at the base pair
      PtrListReset(ref);
      PtrListPush(ref, 1);
      PtrListPush(ref, 0);
    }
    PtrList* l = s->contextStack;
    EXPECT_EQ(l->UsedBytes, ref->UsedBytes) << c.pushed << " " << c.levels;
    EXPECT_EQ(l->FreeBytes, ref->FreeBytes) << c.pushed << " " << c.levels;
    EXPECT_EQ(l->CurPage, reinterpret_cast<uint64_t>(l));
    for (uint64_t i = 1; i <= PtrListCount(ref); ++i) EXPECT_EQ(PtrListAt(l, i), PtrListAt(ref, i)) << i;
    PtrListFree(ref);
    EndScan(s);
  }
}

TEST_F(ScanTest, ContextStackPairs) {
  BeginScan(s);
  EXPECT_EQ(s->context, 1u);
  EXPECT_EQ(PushContext(s, 4, 40), 40u);
  PushContext(s, 5, 50);
  EXPECT_EQ(s->context, 5u);
  s->contextData = 55;
  StoreContextData(s);
  EXPECT_EQ(PopContext(s, 1), 40u);
  EXPECT_EQ(s->context, 4u);
  PushContext(s, 5, 50);
  PopContext(s, 0);
  EXPECT_EQ(s->contextData, 50u);
  EXPECT_EQ(PopContext(s, 5), 0u);  // more levels than the stack holds
  EXPECT_EQ(s->context, 1u);
  EXPECT_EQ(PtrListCount(s->contextStack), 2u);
  PushContext(s, 6, 1);
  EXPECT_EQ(ClearContexts(s), 0);
  EXPECT_EQ(s->context, 1u);
  EXPECT_EQ(PtrListCount(s->contextStack), 2u);
  EndScan(s);
  EXPECT_EQ(s->contextStack, nullptr);
  ClearContexts(s);  // works without a stack
  EXPECT_EQ(s->context, 1u);
}

TEST_F(ScanTest, EndMarkGivesTheSpan) {
  std::string text(40, 'x');
  SetScanBuf(s, text.data(), text.size());
  s->offset = 10;
  EXPECT_EQ(BeginMark(s), 10);
  EXPECT_EQ(IsMarking(s), 1);
  s->offset = 25;
  uint64_t n = 0;
  EXPECT_EQ(EndMark(s, &n), text.data() + 10);
  EXPECT_EQ(n, 15u);
  EXPECT_EQ(IsMarking(s), 0);
  EXPECT_EQ(GetCurPtr(s), text.data() + 25);
  EXPECT_EQ(EmptyScanOp(s, 1, 2, 3), s);
}

int64_t SkipToEnd(TSyntax* s, IrpNode* n) {
  Add(s, "kw:skip");
  s->offset = s->bufferLength - 3;  // the scan resumes two bytes before the end
  return ScanDone;
}

TEST_F(ScanTest, AHandlerMayMoveTheOffset) {
  Standard({});
  AddIrp(s, "skip", &SkipToEnd, owner);
  EXPECT_EQ(Scan("skip these words z "), (Events{"kw:skip", "w:z"}));
}

int64_t Again(TSyntax* s, IrpNode*, const char* t, uint64_t n) {
  Add(s, "w:" + std::string(t, n));
  // The separator stays the zero byte; the scan looks at it again.
  EXPECT_EQ(s->buffer[s->offset], 0);
  return std::string(t, n) == "a" ? ScanAgain : ScanDone;
}

TEST_F(ScanTest, ScanAgainAfterAWordLooksAtTheSeparatorOnceMore) {
  AddNoIrpIrp(s, &Again, owner);
  AddIrp(s, ";", &Keyword, owner);
  // The zero left at the separator is read as a space: ";" never arrives.
  EXPECT_EQ(Scan("a;b "), (Events{"w:a", "w:b"}));
  // A line end looked at again is not counted again, even as a zero byte
  // that keepNul makes a line end.
  s->keepNul = 1;
  rec.withLines = true;
  EXPECT_EQ(Scan("a\r\nb "), (Events{"w:a@2", "w:b@2"}));
}

int64_t NextText(TSyntax* s) {
  static char more[] = "second ";
  if (s->buffer == more) return 1;
  s->buffer = more;
  s->bufferLength = sizeof(more) - 1;
  return 0;
}

TEST_F(ScanTest, EndOfBufferCallbackMayInstallMoreText) {
  Standard({});
  s->endOfBufferCallback = &NextText;
  EXPECT_EQ(Scan("first "), (Events{"w:first", "w:second"}));
  s->endOfBufferCallback = nullptr;
}

int64_t Include(TSyntax* s, IrpNode*) {
  static char inner[] = "in1 in2 ";
  char* buffer = s->buffer;
  uint64_t length = s->bufferLength, offset = s->offset, line = s->line;
  const char* file = s->fileName;
  uint8_t keep = s->keepNul;
  s->buffer = inner;
  s->bufferLength = sizeof(inner) - 1;
  s->keepNul = 1;
  s->line = 1;
  s->fileName = "inner";
  ScanBuffer(s);
  s->buffer = buffer;
  s->bufferLength = length;
  s->offset = offset;
  s->line = line;
  s->fileName = file;
  s->keepNul = keep;
  return ScanDone;
}

TEST_F(ScanTest, NestedScanOfAnIncludedText) {
  Standard({});
  AddIrp(s, "include", &Include, owner);
  EXPECT_EQ(Scan("a include b "), (Events{"w:a", "w:in1", "w:in2", "w:b"}));
}

TEST_F(ScanTest, LoadScanFileScansAWholeFile) {
  Standard({";"});
  std::string path = ::testing::TempDir() + "parse_scan_file.zav";
  FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fputs("alpha; 12", f);  // the last token ends at the NUL after the text
  std::fclose(f);
  ASSERT_EQ(LoadScanFile(s, path.c_str()), 1);
  char* text = s->buffer;
  EXPECT_EQ(s->bufferLength, 10u);
  rec.events.clear();
  ExecuteScan(s);
  EXPECT_EQ(rec.events, (Events{"w:alpha", "kw:;", "i:12"}));
  FreeBlock(text);
  std::remove(path.c_str());
  EXPECT_EQ(LoadScanFile(s, (path + ".absent").c_str()), 0);
}

TEST_F(ScanTest, ClearSyntaxReleasesRegistrationsAndKeepsDefiners) {
  Standard({"+"});
  AddSpecialSymbol(s, "$", &DollarInWords, owner);
  BeginScan(s);
  SyntaxError(s, "x");
  ClearSyntax(s);
  EXPECT_EQ(s->ownerCount, 0u);
  EXPECT_EQ(s->owners, nullptr);
  EXPECT_EQ(s->numberHooks, nullptr);
  EXPECT_EQ(s->buckets['+'].head, nullptr);
  EXPECT_EQ(s->errorTexts, nullptr);
  EXPECT_EQ(s->contextStack, nullptr);
  EXPECT_NE(s->buckets['$'].definer, nullptr);
  ReInitSyntax(s);
  EXPECT_EQ(s->ownerCount, 1u);
  EXPECT_EQ(s->currentOwner, 1u);
}


// The nodes of two records interleaved, keywords and hooked words, spread
// over several pages of the node pool, given back in another order than
// made (some one by one, the rest with their records): every node is zero
// when made, and the pages in use are those of before.
TEST(NodePool, NodesOfRecordsGoBackWithTheirLastNode) {
  TSyntax* warm[2] = {NewRecord(), NewRecord()};  // the heaps' own pages for two records
  DestroySyntax(warm[1]);
  DestroySyntax(warm[0]);
  const uint64_t before = PgAllocated;
  TSyntax* a = NewRecord();
  TSyntax* b = NewRecord();
  std::vector<std::string> words;
  for (int k = 0; k < 900; ++k) words.push_back("w" + std::to_string(k));
  std::vector<IrpNode*> nodesOfA;
  for (int k = 0; k < 900; ++k) {
    TSyntax* r = k % 2 == 0 ? a : b;
    IrpNode* n = AddIrp(r, words[k].c_str(), &NullHandler, 1);
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n->payload, 0u);
    EXPECT_EQ(n->spare, 0u);
    n->payload = static_cast<uint64_t>(k) + 1;
    if (r == a) nodesOfA.push_back(n);
    if (k % 3 == 0) {
      EXPECT_EQ(AddHookedWord(r, words[k].c_str(), 7, 1), 1);
    }
  }
  EXPECT_GT(PgAllocated, before + 1);
  for (uint64_t i = 0; i < nodesOfA.size(); i += 2) RemoveIrp(a, nodesOfA[i]);
  for (int k = 0; k < 900; k += 2) {
    IrpNode* n = AddIrp(a, words[k].c_str(), &NullHandler, 1);  // takes the places given back
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n->payload, 0u);
  }
  DestroySyntax(b);
  DestroySyntax(a);
  EXPECT_EQ(PgAllocated, before);
}

// ---- The byte loop's short roads ----

// Where a run of word characters or of blanks called no handler, the byte
// after it goes on without the byte loop's steps before it. Each text is
// scanned both ways under a table of owner set-ups: the handlers must see
// the same calls, lines and offsets, and the record and the buffer must be
// left alike.
struct RoadsSetUp {
  const char* name;
  void (*apply)(TSyntax* s, uint64_t owner);
};

int64_t LineFeedAgain(TSyntax* s, IrpNode*) {
  Add(s, "lf");
  return ScanPass;
}

void WithSymbols(TSyntax* s, uint64_t owner) {
  AddNoIrpIrp(s, &WordHook, owner);
  AddChifrIrp(s, &NumberHook, owner);
  for (const char* k : {";", "=", "+", "-", ">", "->", "(", ")", ",", "...", "if", "int", "e"}) {
    AddIrp(s, k, &Keyword, owner);
  }
}

const RoadsSetUp kRoadsSetUps[] = {
    {"symbols", &WithSymbols},
    {"blank and line-end hooks",
     [](TSyntax* s, uint64_t owner) {
       WithSymbols(s, owner);
       AddNoSpIrpIrp(s, &Fallback, owner);
       AddStringEndIrp(s, &LineEnd, owner);
     }},
    {"separator hook", [](TSyntax* s, uint64_t owner) {
       WithSymbols(s, owner);
       AddSpecialHook(s, &SeparatorTakesSemicolon, owner);
     }},
    {"line-feed keyword", [](TSyntax* s, uint64_t owner) {
       WithSymbols(s, owner);
       AddIrp(s, "\n", &LineFeedAgain, owner);
     }},
    {"comments", [](TSyntax* s, uint64_t owner) {
       WithSymbols(s, owner);
       AddIrp(s, "/*", &OpenComment, owner);
       AddCommentIrp(s, "*/", &CloseComment, owner);
       AddIrp(s, "#", &OpenLineComment, owner);
       AddCommentNoIrp(s, &CommentSymbol, owner);
     }},
    {"definer", [](TSyntax* s, uint64_t owner) {
       WithSymbols(s, owner);
       AddSpecialSymbol(s, "$", &DollarInWords, owner);
       AddSpecialSymbol(s, "@", &DollarSeparates, owner);
     }},
    {"no word hook", [](TSyntax* s, uint64_t owner) { AddIrp(s, ";", &Keyword, owner); }},
    {"case-insensitive", [](TSyntax* s, uint64_t owner) {
       WithSymbols(s, owner);
       AddIrp(s, "Vector", &Keyword, owner);
       s->caseInsensitive = 1;
     }},
    {"integer numbers", [](TSyntax* s, uint64_t owner) {
       WithSymbols(s, owner);
       s->integerNumbers = 1;
       s->noLeadingPoint = 1;
     }},
    {"numbers as words", [](TSyntax* s, uint64_t owner) {
       WithSymbols(s, owner);
       s->ignoreNumbers = 1;
     }},
    {"zero bytes kept", [](TSyntax* s, uint64_t owner) {
       WithSymbols(s, owner);
       AddStringEndIrp(s, &LineEnd, owner);
       s->keepNul = 1;
     }},
    {"point in words", [](TSyntax* s, uint64_t owner) {
       WithSymbols(s, owner);
       s->buckets[static_cast<uint8_t>('.')].charClass = CharWord;
     }},
};

const std::string kRoadsTexts[] = {
    "",
    " ",
    "a",
    "abc",
    "12",
    "a b",
    "   c = a + b * 7;\n   d = f(a, b);\n",
    "x->y",
    "\t\tif (c > d) c = d;\r\n\treturn c - d;\r",
    "a.b .5 a .5 5. 1.5e+3 2E-2 7f 0x1F 0X1f 12abc 99999999999999999999 ",
    "a..b ... a...b ",
    "  .5 x  .e  ..5\t.7\n.8 ",
    "e1 1e 1e+ x.e ",
    std::string("a\0b \0\0 c\0", 10),
    "\xc3\xa9t\xc3\xa9 \xff\xfe x\x80y ",
    "q\x01r \x7f ",
    "Vector vector VECTOR If if ",
    "a /*x y*/ b # rest\nc ",
    "a\n\n\n   \n\t\n b",
    "$ab c$d e@f @g ",
    "x;y;;z ; ",
    "a   \r\n   \r   \n",
    "word\n",
    "word;",
    "a->",
    "  a  ",
    "int i=0;int j = i+1 ;",
};

TEST(ScanRoads, TheShortRoadsCallTheHandlersAsTheByteLoopDoes) {
  struct Outcome {
    std::vector<std::string> events;
    uint64_t line, lineStart, lastLineEnd, offset;
    uint8_t scanOk, wordEnd;
    std::string bytes;
  };
  auto scanWith = [](const RoadsSetUp& setUp, const std::string& text, bool countNul, bool byteLoop) {
    TSyntax* r = NewRecord();
    Recorder rec;
    rec.withLines = true;
    rec.withOffsets = true;
    const uint64_t owner = AddOwner(r, &rec);
    SelectOwner(r, owner);
    setUp.apply(r, owner);
    ScanText src(text, countNul);
    SetScanBuf(r, src.data(), src.length());
    KeepScanToTheByteLoop(byteLoop);
    ExecuteScan(r);
    KeepScanToTheByteLoop(false);
    Outcome o{rec.events, r->line, r->lineStart, r->lastLineEnd, r->offset, r->scanOk, r->wordEnd, src.bytes};
    DestroySyntax(r);
    return o;
  };
  for (const RoadsSetUp& setUp : kRoadsSetUps) {
    for (const std::string& text : kRoadsTexts) {
      for (const bool countNul : {false, true}) {
        SCOPED_TRACE(std::string(setUp.name) + (countNul ? ", with its NUL: \"" : ": \"") + text + "\"");
        const Outcome slow = scanWith(setUp, text, countNul, true);
        const Outcome fast = scanWith(setUp, text, countNul, false);
        EXPECT_EQ(fast.events, slow.events);
        EXPECT_EQ(fast.line, slow.line);
        EXPECT_EQ(fast.lineStart, slow.lineStart);
        EXPECT_EQ(fast.lastLineEnd, slow.lastLineEnd);
        EXPECT_EQ(fast.offset, slow.offset);
        EXPECT_EQ(fast.scanOk, slow.scanOk);
        EXPECT_EQ(fast.wordEnd, slow.wordEnd);
        EXPECT_EQ(fast.bytes, slow.bytes);
      }
    }
  }
}

}  // namespace
}  // namespace zav::parse_test
