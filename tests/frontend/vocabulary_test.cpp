// The parser's vocabulary after construction: context ids, keyword buckets
// and comment-mode keywords in their order, the hooks, the payload of
// f_ptr, the declining handlers and the folding tables.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "frontend/frontend.h"
#include "tests/frontend/frontend_test_util.h"

namespace zav::frontend_test {
namespace {

// The contexts 13 to 91 in their creation order, written out on their own.
const char* const kContextNames[kPardexContextCount] = {
    "ctxSkipLine", "ctxBlockComment", "ctxPointWord", "ctxUniformWord", "ctxStringText",
    "ctxShaderName", "ctxInitClosed", "ctxBreak", "ctxContinue", "ctxSwitchBody",
    "ctxDefaultLabel", "ctxDoTail", "ctxDoWhileEnd", "ctxUnresolvedMember", "ctxUseDll",
    "ctxIncludeConst", "ctxIncludeBin", "ctxIncludeFile", "ctxShowIncluded", "ctxDollarInside",
    "ctxCppMode", "ctxUnused34", "ctxUnsigned", "ctxNativeOnlyValue", "ctxSetInclusion",
    "ctxInclusionValue", "ctxDefine", "ctxMacroDefName", "ctxMacroUseName", "ctxMacroDefParams",
    "ctxMacroUseArgs", "ctxMacroDefParamRead", "ctxMacroUseArgRead", "ctxMacroBody",
    "ctxMacroText", "ctxShaderBody", "ctxConstWord", "ctxQualifier", "ctxQualifiedMember",
    "ctxUnnamed52", "ctxUnused53", "ctxClassName", "ctxClassHeader", "ctxBaseList",
    "ctxAfterName", "ctxFirstColon", "ctxScopeMember", "ctxPrintWord", "ctxSubscript",
    "ctxClassArray", "ctxDollar", "ctxFuncDeclName", "ctxCallArgs", "ctxRefParam",
    "ctxAfterQuestion", "ctxUnused68", "ctxQueryBlock", "ctxQueryText", "ctxQueryHostVar",
    "ctxAccessLabel", "ctxThisMember", "ctxStringVar", "ctxOperatorName", "ctxClassDeclarator",
    "ctxClassOperand", "ctxBracketTypeName", "ctxFnPtrName", "ctxAttrib", "ctxRefHeader",
    "ctxTypedef", "ctxLinkage", "ctxDirective", "ctxSkipBranch", "ctxDirectiveName",
    "ctxGotoLabel", "ctxDestructorName", "ctxClassArrayDone", "ctxFunctionName",
    "ctxSlotNumber",
};

// The 187 keywords in registration order, written out on their own.
const char* const kKeywords[kPardexKeywordCount] = {
    "[", "]", "/*", "//", ";", "=", "{", "}", "\"", "$", "@", ".", ":", "?", "'", "#", "\n",
    "define", "ifdef", "ifndef", "endif", "elif", "undef", "pragma", "define_f",
    "set_inclusion", "include_const", "include_file", "mdl_reinclude", "include_bin",
    "include_once", "set_lib", "show_included", "cpp_mode", "unsigned", "dollar_inside",
    "include", "reinclude", "use_dll", "foreach", "for", "break", "continue", "return", "if",
    "else", "switch", "case", "default", "do", "while", "goto", "light", "surface",
    "displacement", "volume", "imager", "property", "class", "native", "nclass", "struct",
    "union", "ar_struct", "namespace", "this_only_flag", "this", "this_obj", "attrib",
    "interface", "BYTE", "WORD", "DWORD", "QWORD", "char", "SBYTE", "SWORD", "SDWORD", "SQWORD",
    "m_float", "m_double", "double", "ptr", "const", "void", "int", "int64", "CVN_INT",
    "CVN_UINT", "bool", "point", "vector", "normal", "color", "float", "object", "string",
    "variant", "uniform", "function", "operator", "typedef", "header", "hdr_rnt", "body",
    "shared", "export", "extern", "__attribute__", "thread", "dynamic", "tls", "ar_ptr",
    "ar_new", "GLOBAL", "import", "infile", "outfile", "new", "DLL_LoadFunctions", "clone",
    "print", "corvane", "corvaneg", "try", "catch", "public", "protected", "private", "sealed",
    "virtual", "process_content", "container", "m_stack", "__stdcall", "__cdecl", "__safe",
    "__naked", "naked", "__slot", "f_ptr", "abs", "absI", "absI64", "absVec", "absI64_3",
    "acos", "asin", "atan", "j0", "j1", "jn", "y0", "y1", "yn", "ceil", "cos", "cosh",
    "degrees", "DEG", "exp", "floor", "frac", "hypot", "ldexp", "log", "log10", "max", "min",
    "maxI", "minI", "maxI64", "minI64", "radians", "RAD", "scalb", "sin", "sinh", "sqrt", "tan",
    "tanh", "mod", "smoothstep", "BP", "false", "NULL", "true",
};

// Positions matter here as well as texts: a later test picks the two line-end entries by index,
// "\r" at 7 and "\n" at 8, so an entry put in before them moves both.
const char* const kCommentKeywords[kPardexCommentKeywordCount] = {
    "{", "}", "<", "&", "$", "\"", "'", "\r", "\n", "*/", "/*", "//", ";", "ifdef", "ifndef",
    "endif", "elif", "#", "else", "define",
};

// The base's operator tokens, in its registration order.
const char* const kBaseTokens[] = {"(", ")", ",", "~", "*", "/", "%", "+",
                                   "-", "<", ">", "&", "^", "|", "!"};

// Finds a registration by comparing contents, one entry after the other. An unknown text records a
// failure that does not stop the test and yields the first entry, so the caller still holds a
// valid reference and a misspelt name shows up as its own message.
const KeywordRegistration& Keyword(const char* text) {
  for (const KeywordRegistration& k : g_PardexKeywords) {
    if (std::string(k.text) == text) return k;
  }
  ADD_FAILURE() << "no keyword " << text;
  return g_PardexKeywords[0];
}

// Each table row pairs a name with a pointer to the parser field that holds the id, so the loop
// checks name, position and stored value together. Ids start at 13: "ctxUnresolvedMember" is at
// index 13 and gets 26, "ctxSlotNumber" is at index 78 and gets 91. A context inserted in the
// middle shifts the id of each one after it.
TEST(Vocabulary, ContextIdsFollowTheCreationOrder) {
  TestParser t;
  TPardex* p = t.p;
  for (uint64_t i = 0; i < kPardexContextCount; ++i) {
    EXPECT_STREQ(g_PardexContexts[i].name, kContextNames[i]) << i;
    EXPECT_EQ(p->*(g_PardexContexts[i].field), kPardexFirstContext + i) << kContextNames[i];
  }
  // The count equals the last id handed out, so a context created after "ctxSlotNumber" fails here
  // even if the table was not extended.
  EXPECT_EQ(p->scanner->contextCount, 91u);
  // The base contexts; the fifth field carries 65, so 9 is never used.
  EXPECT_EQ(p->listContext, 4u);
  EXPECT_EQ(p->argContext, 5u);
  EXPECT_EQ(p->operatorContext, 6u);
  EXPECT_EQ(p->spareContext, 7u);
  EXPECT_EQ(p->bracketContext, 8u);
  // The value is the id of "ctxCallArgs", index 52 in the table, 13 + 52 = 65. The base field and
  // the parser's own context are therefore the same context.
  EXPECT_EQ(p->callContext, 65u);
  EXPECT_EQ(p->operandContext, 10u);
  EXPECT_EQ(p->memberContext, 11u);
  EXPECT_EQ(p->nativeStartContext, 12u);
  // This one also coincides with a context of the parser: "ctxPrintWord" is at index 47, and 13 +
  // 47 = 60.
  EXPECT_EQ(p->pairContext, 60u);
  EXPECT_EQ(p->ctxSkipLine, 13u);
  EXPECT_EQ(p->ctxUnresolvedMember, 26u);
  EXPECT_EQ(p->ctxSubscript, 61u);
  EXPECT_EQ(p->ctxAttrib, 80u);
  EXPECT_EQ(p->ctxSlotNumber, 91u);
  // A set drops duplicates, so its size equals the table's count only if no two fields hold the
  // same id. It takes in the table's fields alone, not the base fields checked above.
  std::set<uint64_t> ids;
  for (const PardexContext& c : g_PardexContexts) ids.insert(p->*(c.field));
  EXPECT_EQ(ids.size(), kPardexContextCount);
  for (uint64_t never : {1u, 2u, 3u, 9u}) EXPECT_EQ(ids.count(never), 0u) << never;
}

// The expected texts are a second, separate list, so swapping two registrations fails here at the
// exact index. The order is worth pinning because it decides the order inside each bucket.
TEST(Vocabulary, KeywordTableIsTheLanguageOrder) {
  for (uint64_t i = 0; i < kPardexKeywordCount; ++i) {
    EXPECT_STREQ(g_PardexKeywords[i].text, kKeywords[i]) << i;
  }
  for (uint64_t i = 0; i < kPardexCommentKeywordCount; ++i) {
    EXPECT_STREQ(g_PardexCommentKeywords[i].text, kCommentKeywords[i]) << i;
  }
  // Registered under the copy of the owner number: eleven keywords and every
  // comment keyword but "define".
  std::set<std::string> copies;
  // Only the texts marked for the copy are collected. Comparing whole sets catches both a keyword
  // that lost the mark and one that gained it.
  for (const KeywordRegistration& k : g_PardexKeywords) {
    if (k.ownerCopy != 0) copies.insert(k.text);
  }
  EXPECT_EQ(copies, (std::set<std::string>{"\"", "$", "@", ".", ":", "?", "'", "#", "break",
                                           "continue", "return"}));
  for (const KeywordRegistration& k : g_PardexCommentKeywords) {
    // The comparison binds tighter than the conditional, so this expects 0 for "define" and 1 for
    // the other comment keywords.
    EXPECT_EQ(k.ownerCopy, std::string(k.text) == "define" ? 0 : 1) << k.text;
  }
}

// Every bucket holds the parser's keywords newest first, then the base's
// operator tokens newest first, each with its handler.
TEST(Vocabulary, BucketsHoldTheKeywordsNewestFirst) {
  // Listed in registration order and walked backwards below, since a bucket shows the latest
  // registration first.
  const std::vector<std::pair<const char*, ScanHandler>> base = {
      {"(", &TExprParser::HandleOpenBracket}, {")", &TExprParser::HandleCloseBracket},
      {",", &TExprParser::HandleComma},       {"~", &TExprParser::HandleTilda},
      {"*", &TExprParser::HandleMul},         {"/", &TExprParser::HandleDiv},
      {"%", &TExprParser::HandleMod},         {"+", &TExprParser::HandlePlus},
      {"-", &TExprParser::HandleMinus},       {"<", &TExprParser::HandleLess},
      {">", &TExprParser::HandleMore},        {"&", &TExprParser::HandleAnd},
      {"^", &TExprParser::HandleExOr},        {"|", &TExprParser::HandleBar},
      {"!", &TExprParser::HandleNot}};
  TestParser t;
  TPardex* p = t.p;
  // With both numbers equal, a node's owner is the same whichever of the two its keyword was
  // registered under. That is why the loop below can compare each node with ownerNumber2 alone.
  EXPECT_EQ(p->ownerNumber, p->ownerNumber2);
  uint64_t total = 0;
  // A bucket is chosen by the first byte of the keyword. Going through all 256 also proves that
  // the buckets no keyword starts with are empty.
  for (int c = 0; c < 256; ++c) {
    std::vector<std::pair<std::string, ScanHandler>> expected;
    // The index is signed so that the countdown can pass 0 and stop at -1; an unsigned one would
    // wrap round and never end the loop.
    for (int64_t i = kPardexKeywordCount - 1; i >= 0; --i) {
      const KeywordRegistration& k = g_PardexKeywords[i];
      // The cast keeps the byte in 0 to 255 where plain char is signed, so it can be compared with
      // the bucket number.
      if (static_cast<uint8_t>(k.text[0]) == c) expected.emplace_back(k.text, k.handler);
    }
    // The base's tokens come after the parser's keywords because they were registered earlier and
    // each new node goes to the front.
    for (auto it = base.rbegin(); it != base.rend(); ++it) {
      if (static_cast<uint8_t>(it->first[0]) == c) expected.emplace_back(it->first, it->second);
    }
    std::vector<std::pair<std::string, ScanHandler>> found;
    for (IrpNode* n = p->scanner->buckets[c].head; n != nullptr; n = n->nextNode) {
      EXPECT_EQ(n->owner, p->ownerNumber2);
      // The stored length leaves out the terminating zero, so "class" has 5.
      EXPECT_EQ(n->keywordLength, static_cast<int32_t>(std::strlen(n->keywordText)));
      // Nodes keep handlers under a general function type; casting back to the scan type makes
      // them comparable with the registrations.
      found.emplace_back(n->keywordText, reinterpret_cast<ScanHandler>(n->handler));
    }
    EXPECT_EQ(found, expected) << "bucket " << c;
    total += found.size();
  }
  // The sum is 187 keywords plus 15 base tokens, 202 nodes. It confirms that the expected lists
  // left no registration out, which the comparison bucket by bucket could not show on its own.
  EXPECT_EQ(total, kPardexKeywordCount + base.size());
  std::vector<std::string> slash;
  for (IrpNode* n = p->scanner->buckets['/'].head; n != nullptr; n = n->nextNode) {
    slash.emplace_back(n->keywordText);
  }
  EXPECT_EQ(slash, (std::vector<std::string>{"//", "/*", "/"}));
}

TEST(Vocabulary, CommentKeywordsNewestFirstWithTheirOrdinaryHandlers) {
  TestParser t;
  const std::set<std::string> sameAsOrdinary = {"\"", "'",    "ifdef", "ifndef", "endif",
                                                "elif", "#", "else",  "define"};
  std::vector<std::string> texts;
  for (IrpNode* n = t.p->scanner->commentKeywords; n != nullptr; n = n->nextNode) {
    EXPECT_EQ(n->owner, t.p->ownerNumber2);
    texts.emplace_back(n->keywordText);
    bool inOrdinary = false;
    for (const KeywordRegistration& k : g_PardexKeywords) {
      if (std::string(k.text) != n->keywordText) continue;
      inOrdinary = true;
      const bool same = reinterpret_cast<ScanHandler>(n->handler) == k.handler;
      // Checked in both directions: a listed text must share its handler, and an unlisted text
      // found in both tables must not.
      EXPECT_EQ(same, sameAsOrdinary.count(k.text) == 1) << k.text;
    }
    if (sameAsOrdinary.count(n->keywordText) == 1) {
      // Without this, a listed text that vanished from the ordinary table would go unnoticed,
      // because the inner loop would simply find nothing to compare.
      EXPECT_TRUE(inOrdinary) << n->keywordText;
    }
  }
  std::vector<std::string> expected(kCommentKeywords,
                                    kCommentKeywords + kPardexCommentKeywordCount);
  // The table is in registration order while the node list has the newest first, so the copy is
  // reversed before the two are compared.
  std::reverse(expected.begin(), expected.end());
  EXPECT_EQ(texts, expected);
  // One line-end handler for both line-end bytes.
  EXPECT_EQ(g_PardexCommentKeywords[7].handler, g_PardexCommentKeywords[8].handler);
}

TEST(Vocabulary, SharedHandlersAreTheNotedOnes) {
  const std::vector<std::pair<const char*, const char*>> shared = {
      {"char", "SBYTE"}, {"vector", "normal"}, {"__naked", "naked"},
      {"degrees", "DEG"}, {"radians", "RAD"}, {"false", "NULL"}};
  for (const auto& [a, b] : shared) EXPECT_EQ(Keyword(a).handler, Keyword(b).handler) << a;
  std::set<ScanHandler> handlers;
  for (const KeywordRegistration& k : g_PardexKeywords) handlers.insert(k.handler);
  // The pairs have no word in common, so each takes one handler off the count: 187 - 6 = 181. A
  // further shared handler, or a pair that was split, changes the number.
  EXPECT_EQ(handlers.size(), kPardexKeywordCount - shared.size());
}

TEST(Vocabulary, HooksAndThePayloadOfFPtr) {
  TestParser t;
  TPardex* p = t.p;
  // Owner numbers start at 1 while the array starts at 0, hence the subtraction.
  const SyntaxOwner& o = p->scanner->owners[p->ownerNumber2 - 1];
  // The owner is stored as the base class pointer. The cast gives the address of that base part,
  // which need not equal the address of the whole object.
  EXPECT_EQ(o.object, static_cast<TExprParser*>(p));
  // A null hook has to end the test here, since the next line reads through it; the same holds for
  // the two hooks below.
  ASSERT_NE(o.wordHook, nullptr);
  EXPECT_EQ(reinterpret_cast<TextHook>(o.wordHook->handler), &detect_request_type);
  ASSERT_NE(o.separatorHook, nullptr);
  EXPECT_EQ(reinterpret_cast<TextHook>(o.separatorHook->handler), &OnOperatorSymbol);
  ASSERT_NE(o.commentSymbolHook, nullptr);
  EXPECT_EQ(reinterpret_cast<TextHook>(o.commentSymbolHook->handler), &CommentHook);
  EXPECT_EQ(o.fallbackHook, nullptr);
  // Number hooks form one list on the scanner for its owners together, so the nodes are filtered
  // by owner before they are counted.
  int numberHooks = 0;
  for (IrpNode* n = p->scanner->numberHooks; n != nullptr; n = n->nextNode) {
    if (n->owner == p->ownerNumber2) {
      ++numberHooks;
      EXPECT_EQ(reinterpret_cast<NumberHandler>(n->handler), &OnNumber);
    }
  }
  EXPECT_EQ(numberHooks, 1);
  // The count runs over all buckets, so it fails both when "f_ptr" loses its payload and when
  // another keyword gains one.
  int payloads = 0;
  for (const KeywordBucket& b : p->scanner->buckets) {
    for (IrpNode* n = b.head; n != nullptr; n = n->nextNode) {
      if (n->payload == 0) continue;
      ++payloads;
      EXPECT_STREQ(n->keywordText, "f_ptr");
      EXPECT_EQ(n->payload, 8u);
    }
  }
  EXPECT_EQ(payloads, 1);
}

// The handlers whose families are built; their own tests cover them.
bool IsBuiltHandler(AnyHandler h) {
  // Handlers rather than words are listed, so one entry covers the words that share it:
  // OnMathDegrees stands for "degrees" and "DEG". A handler that is missing here is called
  // directly by the test below and has to decline.
  static const ScanHandler kBuilt[] = {
      &OnBlockCommentStart, &OnLineCommentStart, &OnDoubleQuote, &OnQuote, &OnSharp,
      &OnLineFeed, &OnIfdef, &OnIfndef, &OnEndif, &OnElif, &OnIf, &OnElse, &OnSwitch,
      &OnCase, &OnDefault, &OnDo, &OnWhile, &OnGoto, &OnTry, &OnCatch, &OnBraceInText,
      &OnCloseBraceInText, &OnLessInText, &OnHostVarMark, &OnDollarInText, &OnLineEnd,
      &OnCommentEnd, &OnBlockCommentInText, &OnLineCommentInText, &OnSemicolonInText,
      &OnSemicolon, &OnEqualSign, &OnTrue, &OnFalse, &OnTls, &OnDynamic, &OnThread,
      &OnExport, &OnExtern, &OnImport, &OnInfile, &OnOutfile, &OnGlobal, &OnAttribute,
      // Defines, option directives, the type words, ptr, const, "$" and "@".
      &OnDefine, &OnDefineF, &OnUndef, &OnPragma, &OnSetInclusion, &OnSetLib,
      &OnShowIncluded, &OnCppMode, &OnDollarInside, &OnUniform, &OnUnsigned,
      &OnVariantType, &OnStringType, &OnObjectType, &OnFloatType, &OnIntType, &OnBoolType, &OnInt64Type,
      &OnColorType, &OnVectorType, &OnPointType, &OnFunctionWord, &OnVoidType,
      &OnCharType, &OnByteType, &OnWordType, &OnDwordType, &OnQwordType, &OnSwordType,
      &OnSdwordType, &OnSqwordType, &OnMFloatType, &OnMDoubleType, &OnDoubleType,
      &OnCvnIntType, &OnCvnUintType, &OnPtr, &OnConst, &OnDollar, &OnAt,
      // Braces, colon, "?", jumps, loops, the breakpoint and the prefix keywords.
      &OnLeftBrace, &OnRightBrace, &OnColon, &OnQuestion, &OnReturn, &OnBreak, &OnContinue,
      &OnBreakpoint, &OnFor, &OnForeach, &OnNew, &OnClone, &OnPrint, &OnDllLoadFunctions,
      // Class keywords, shader kinds, member, access and convention words,
      // this and attrib, the dot and operator.
      &OnClass, &OnNClass, &OnStruct, &OnUnion, &OnArStruct, &OnProperty, &OnNamespace,
      &OnNative, &OnInterface, &OnHeader, &OnHdrRnt, &OnBody, &OnShared, &OnLight, &OnSurface,
      &OnDisplacement, &OnVolume, &OnImager, &OnVirtual, &OnContainer, &OnSealed,
      &OnProcessContent, &OnPublic, &OnProtected, &OnPrivate, &OnMStack, &OnCdecl, &OnStdcall,
      &OnNaked, &OnSafe, &OnSlot, &OnFunctionPointer, &OnThis, &OnThisObj, &OnThisOnlyFlag,
      &OnAttrib, &OnDot, &OnOperatorKeyword,
      // The square brackets.
      &OnLeftSBracket, &OnRightSBracket,
      // Store-query blocks.
      &OnCorvaneBlock, &OnCorvanegBlock,
      // Inclusion, typedef and the arena words.
      &OnInclude, &OnReinclude, &OnIncludeOnce, &OnIncludeFile, &OnMdlReinclude, &OnIncludeBin,
      &OnIncludeConst, &OnUseDll, &OnTypedef, &OnArPtr, &OnArNew,
      // The math names.
      &OnMathAbs, &OnMathAbsI, &OnMathAbsI64, &OnMathAbsVec, &OnMathAbsI64_3, &OnMathAcos,
      &OnMathAsin, &OnMathAtan, &OnMathJ0, &OnMathJ1, &OnMathJn, &OnMathY0, &OnMathY1,
      &OnMathYn, &OnMathCeil, &OnMathCos, &OnMathCosh, &OnMathDegrees, &OnMathExp,
      &OnMathFloor, &OnMathFrac, &OnMathHypot, &OnMathLdexp, &OnMathLog, &OnMathLog10,
      &OnMathMax, &OnMathMin, &OnMathMaxI, &OnMathMinI, &OnMathMaxI64, &OnMathMinI64,
      &OnMathRadians, &OnMathScalb, &OnMathSin, &OnMathSinh, &OnMathSqrt, &OnMathTan,
      &OnMathTanh, &OnMathMod, &OnMathSmoothstep,
  };
  for (ScanHandler b : kBuilt) {
    if (h == reinterpret_cast<AnyHandler>(b)) return true;
  }
  return false;
}

// The families that do not run yet decline everything they are offered;
// every keyword family of the parser's vocabulary is built by now.
TEST(Vocabulary, HandlersOfLaterFamiliesDecline) {
  TestParser t;
  TSyntax* s = t.s();
  // Kept so that the end of the test can show that the calls did not switch the scanner to another
  // context.
  const uint64_t context = s->context;
  int declining = 0;
  for (const KeywordBucket& b : s->buckets) {
    for (IrpNode* n = b.head; n != nullptr; n = n->nextNode) {
      // The buckets also hold the base's operator tokens. A node counts as the parser's only if
      // its handler is found among the registrations.
      bool ours = false;
      for (const KeywordRegistration& k : g_PardexKeywords) {
        ours |= n->handler == reinterpret_cast<AnyHandler>(k.handler);
      }
      // The skip has to come before the call below: a built handler would act on a parser that has
      // no scan under way.
      if (!ours || IsBuiltHandler(n->handler)) continue;
      ++declining;
      EXPECT_EQ(reinterpret_cast<ScanHandler>(n->handler)(s, n), ScanPass) << n->keywordText;
    }
  }
  // Zero means that the loop called no handler at all. A new keyword fails here until its handler
  // is added to the list, even if that handler declines.
  EXPECT_EQ(declining, 0) << "every keyword family is built: each is listed in IsBuiltHandler";
  for (IrpNode* n = s->commentKeywords; n != nullptr; n = n->nextNode) {
    if (IsBuiltHandler(n->handler)) continue;
    EXPECT_EQ(reinterpret_cast<ScanHandler>(n->handler)(s, n), ScanPass) << n->keywordText;
  }
  // This hook is given the text and its length directly, and it declines "+" without a node.
  EXPECT_EQ(OnOperatorSymbol(s, nullptr, "+", 1), ScanPass);
  // From here on the checks look for traces: declining must leave the context, the items, the
  // levels and the messages untouched.
  EXPECT_EQ(s->context, context);
  EXPECT_EQ(t.p->ItemFirst(), nullptr);
  EXPECT_EQ(t.p->levelFirst, nullptr);
  EXPECT_TRUE(t.messages.empty());
  // The statement-tree run of an empty tree.
  EXPECT_EQ(t.p->WalkBlockTree(), 1);
  EXPECT_EQ(t.p->DefaultSelf30(), static_cast<void*>(t.p));
  EXPECT_EQ(t.p->DefaultZero31(), 0);
  EXPECT_EQ(t.p->DefaultZero32(), 0);
}

// In comment mode the ordinary keywords are plain text; the comment-mode
// keywords still reach their handlers.
TEST(Vocabulary, CommentModeConsultsOnlyTheCommentKeywords) {
  TestParser t;
  TSyntax* s = t.s();
  // Static because a lambda that captures nothing can still use it, and only such a lambda
  // converts to a plain function pointer. The clear below is needed since the contents outlive one
  // run of the test.
  static std::vector<std::string> seen;
  seen.clear();
  auto record = [](TSyntax* r, IrpNode* n) -> int64_t {
    seen.emplace_back(n->keywordText);
    (void)r;
    return ScanDone;
  };
  for (IrpNode* n = s->buckets['c'].head; n != nullptr; n = n->nextNode) {
    // The plus sign turns the lambda into a function pointer, which the cast requires. Only this
    // parser's node is changed, not the registration table.
    if (std::string(n->keywordText) == "class") n->handler = reinterpret_cast<AnyHandler>(+record);
  }
  // Only the comment-mode nodes are replaced. "else" and "endif" have ordinary nodes too, and
  // those keep their handlers, so a recorded word proves that the comment list was used.
  for (IrpNode* n = s->commentKeywords; n != nullptr; n = n->nextNode) {
    if (std::string(n->keywordText) == "else" || std::string(n->keywordText) == "endif") {
      n->handler = reinterpret_cast<AnyHandler>(+record);
    }
  }
  std::string text = "class return else endif";
  // The extra byte takes in the terminating zero of the string.
  SetScanBuf(s, text.data(), text.size() + 1);
  BeginScan(s);
  // This has to stand between starting the scan and running it: the text must be read in comment
  // mode from its first word.
  BeginMark(s);
  ScanBuffer(s);
  EndScan(s);
  // "class" would have been recorded if the ordinary buckets had been consulted. "return" was
  // given no recorder, so its absence here proves nothing.
  EXPECT_EQ(seen, (std::vector<std::string>{"else", "endif"}));
}

// One row of the numeric table as it should be; a null handler with a nonzero assignKind is a
// valid row.
struct FoldExpectation {
  uint64_t code;
  FoldHandler handler;
  int64_t assignKind;
};

TEST(Vocabulary, FoldingTablesAreSharedAndFilled) {
  TestParser first;
  // The tables hang on the global front end, not on a parser. The address is kept to show that
  // constructing a second parser does not replace them.
  FoldOpEntry* numeric = g_FrontEnd.foldTable;
  ASSERT_NE(numeric, nullptr);
  {
    // The inner scope ends this parser before the rows are read, so the checks below also show
    // that the tables outlast it.
    TestParser second;
    EXPECT_EQ(g_FrontEnd.foldTable, numeric);
  }
  // Only the codes with something in them are listed. Codes 45 to 50 have an assignKind but no
  // handler, which is why the two are compared separately.
  const std::vector<FoldExpectation> rows = {
      {3, &FoldMulEq, 1},    {4, &FoldDivEq, 1},   {5, &FoldMinusEq, 1}, {6, &FoldPlusEq, 1},
      {7, &FoldEq, 2},       {8, &FoldLogOr, 0},   {9, &FoldLogAnd, 0},  {10, &FoldBior, 0},
      {11, &FoldBeor, 0},    {12, &FoldAnd, 0},    {13, &FoldNotEq, 0},  {14, &FoldEqEq, 0},
      {15, &FoldMoreEq, 0},  {16, &FoldNotMore, 0}, {17, &FoldMore, 0},  {18, &FoldLessEq, 0},
      {19, &FoldNotLess, 0}, {20, &FoldLess, 0},   {21, &FoldRShift, 0}, {22, &FoldLShift, 0},
      {23, &FoldMinus, 0},   {24, &FoldPlus, 0},   {25, &FoldMod, 0},    {26, &FoldMul, 0},
      {27, &FoldDiv, 0},     {33, &FoldUnPlus, 0}, {34, &FoldDec, 2},    {35, &FoldInc, 2},
      {39, &FoldTilde, 0},   {40, &FoldUnMinus, 0}, {45, nullptr, 1},    {46, nullptr, 1},
      {47, nullptr, 1},      {48, nullptr, 1},     {49, nullptr, 1},     {50, nullptr, 1},
  };
  for (uint64_t code = 0; code < kFoldTableEntries; ++code) {
    // The default is an empty row, so a code that is not listed must have neither handler nor
    // kind. An entry filled in by mistake fails just like a missing one.
    FoldExpectation want{code, nullptr, 0};
    for (const FoldExpectation& r : rows) {
      if (r.code == code) want = r;
    }
    EXPECT_EQ(numeric[code].handler, want.handler) << code;
    EXPECT_EQ(numeric[code].assignKind, want.assignKind) << code;
    EXPECT_EQ(numeric[code].flag, 0) << code;
    // The left text table has handlers for three codes only. Code 24 shows the whole scheme:
    // FoldPlus in the numeric table, FoldStrPlus in the left text table and FoldPlusStr in the
    // right one.
    FoldHandler left = code == 7 ? &FoldStrAssign
                       : code == 14 ? &FoldStrEqEq
                       : code == 24 ? &FoldStrPlus
                                    : nullptr;
    EXPECT_EQ(g_FrontEnd.leftTextFoldTable[code].handler, left) << code;
    EXPECT_EQ(g_FrontEnd.leftTextFoldTable[code].assignKind, 0) << code;
    EXPECT_EQ(g_FrontEnd.rightTextFoldTable[code].handler, code == 24 ? &FoldPlusStr : nullptr)
        << code;
  }
  // Both codes are already covered by the loop above as unlisted rows. Naming them again means
  // that giving them a handler fails here even if the rows are changed to match.
  for (uint64_t code : {36u, 37u}) {
    EXPECT_EQ(numeric[code].handler, nullptr);
    EXPECT_EQ(g_FrontEnd.leftTextFoldTable[code].handler, nullptr);
    EXPECT_EQ(g_FrontEnd.rightTextFoldTable[code].handler, nullptr);
  }
}

TEST(Vocabulary, AFreshParserHoldsTheThreadClassAndItsInstance) {
  TestParser t;
  TPardex* p = t.p;
  // Must stop the test when the list is empty, because the checks that follow read through the
  // pointer.
  ASSERT_NE(p->classList, nullptr);
  EXPECT_EQ(p->classList->nextClass, nullptr);
  EXPECT_STREQ(p->classList->name, "TThread");
  EXPECT_EQ(p->classList->kind, 1);
  EXPECT_EQ(p->classList->number, 2);
  // The list has a single class, yet its number and the count are both 2, so the count is not the
  // length of the list.
  EXPECT_EQ(p->classCount, 2);
  EXPECT_EQ(p->classList->forward, 1);
  EXPECT_EQ(p->classList->sourceName, nullptr);
  ASSERT_NE(p->globalVars, nullptr);
  EXPECT_EQ(p->globalVars->next, nullptr);
  EXPECT_EQ(p->globalVars->prev, nullptr);
  EXPECT_STREQ(p->globalVars->name, "Thr");
  EXPECT_EQ(p->globalVars->type, 32);
  // The variable points at the very record in the class list, not at a copy of it.
  EXPECT_EQ(p->globalVars->classRecord, p->classList);
  EXPECT_EQ(p->funcTrees, 1u);
  EXPECT_EQ(p->BracketPrecedence(), -1);
}

// Without a reporter of its own the parser keeps the base's, which prints
// nothing and answers 3.
TEST(Vocabulary, AFreshParserKeepsTheQuietErrorHook) {
  // Created directly instead of through TestParser, so the test owns it and has to release it at
  // the end. The checks between are of the kind that carries on after a failure, so the release is
  // reached.
  TPardex* p = TPardex::Create();
  EXPECT_EQ(p->errorHook, &DefaultErrorHook);
  // The scanner holds the base class pointer, so the parser is cast to that base before the
  // addresses are compared.
  EXPECT_EQ(p->scanner->receiver, static_cast<TExprParser*>(p));
  EXPECT_EQ(p->pendingType, 0);
  EXPECT_EQ(p->nativeMode, 0u);
  EXPECT_EQ(p->levelFirst, nullptr);
  ReleaseParser(p);
}

}  // namespace
}  // namespace zav::frontend_test
