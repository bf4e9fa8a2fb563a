// The language parser of the front end: the class TPardex.
//
// TPardex is the expression parser of parse/ extended to the whole ZAV
// language. Its vocabulary is nothing but registrations on the shared
// scanner: the constructor creates 79 parsing contexts, four hooks, 187
// keywords and 20 comment-mode keywords, each bound to a handler that tests
// and pushes contexts. One scan (ParseBuffer) turns a source into
// declaration records and trees of block nodes:
//
//   - a statement is a flat list of expression items (ExprOperand), made by
//     NewNode in source order and linked twice: the parsed pair
//     listPrev/listNext, set once, and the working pair the evaluation
//     rewires (the base node's prev/next);
//   - when a statement or block boundary is reached the list is filed into
//     a BlockNode of the current level (LinkBlockNode); a node that opens a
//     level owns the chain below it as its children (CloseBlockLevel ends a
//     level);
//   - declarations become VarRecord, FuncRecord and ClassRecord records in
//     lists that hang from the parser.
//
// The compiler class derives from TPardex: it replaces some of the virtual
// operations and adds its own after them, and the same allocation holds
// both. Objects live in zero-filled memory of the S heap (Create) and end
// through ReleaseParser, which frees everything the parser still holds and
// the object itself; there is no destructor.
//
// Handler results are the scanner's (ScanPass 1 declines, ScanDone 2 takes,
// ScanError 3 after a report). Every syntax error goes through one routine,
// ReportUnexpected, to the parser's errorHook.
#pragma once

#include <cstddef>
#include <cstdint>

#include "frontend/records/decl_records.h"
#include "frontend/records/parse_tree.h"
#include "memory/heaps.h"
#include "parse/parse.h"

namespace zav {

struct ImportedClassNode;
struct InclusionState;
struct InclusionNameNode;
struct ParamRecord;
struct FrontEndContext;  // the records of one parse (frontend/front_context.h)

// ---------------------------------------------------------------------------
// The vocabulary
// ---------------------------------------------------------------------------

// One keyword registration of the constructor, in registration order.
struct KeywordRegistration {
  const char* text;     // NUL-terminated; the node references it
  ScanHandler handler;
  uint8_t ownerCopy;    // 1: registered under ownerNoCopy (the same number as ownerNo)
  uint8_t pad0[7];
};
static_assert(sizeof(KeywordRegistration) == 24);

constexpr uint64_t kPardexKeywordCount = 187;
constexpr uint64_t kPardexCommentKeywordCount = 20;
constexpr uint64_t kPardexContextCount = 79;
constexpr uint64_t kPardexFirstContext = 13;  // ids 13 to 91
constexpr uint64_t kFnPtrPayload = 8;         // payload of the f_ptr node: the variant TypeCode
// The data word of ctxThisMember: after "this", after "this-", after
// "this->".
constexpr uint64_t kThisRead = 0;
constexpr uint64_t kThisMinus = 1;
constexpr uint64_t kThisArrow = 2;

extern const KeywordRegistration g_PardexKeywords[kPardexKeywordCount];
extern const KeywordRegistration g_PardexCommentKeywords[kPardexCommentKeywordCount];

// ---------------------------------------------------------------------------
// The parser class
// ---------------------------------------------------------------------------

// The values of the parser's mode words. Each word stays a 64-bit field of
// TPardex (the layout is the compiler's too); these name what it holds.
//
// nativeMode: the compile form.
enum CompileForm : uint64_t {
  kHighForm = 0,    // the default form
  kNativeForm = 1,  // native code (native_only_flag)
};
// skipMode: whether the text of a false conditional branch is skipped.
enum SkipMode : uint64_t {
  kSkipNone = 0,
  kSkipBranch = 1,  // the scanner is held in comment mode until the branch ends
};
// interpState: what "$" and "{" mean in the literal being read.
enum InterpState : uint64_t {
  kInterpNone = 0,      // outside double-quoted literals (the statement end resets it)
  kInterpLiteral = 1,   // in a double-quoted literal, or back in it after an embedded part
  kInterpEmbedded = 2,  // an embedded variable or expression is being read
};
// queryOpen: the state of a query block.
enum QueryState : uint64_t {
  kQueryNone = 0,
  kQueryText = 1,      // its text is being collected
  kQueryEmbedded = 2,  // an embedded expression of the query is being read
};
// openQuoteKind, and the kind of a quote handler.
enum QuoteKind : uint64_t {
  kQuoteDouble = 0,  // "
  kQuoteSingle = 1,  // '
};
// The data word of ctxAttrib: how far an attribute list has been read.
enum AttribStep : uint64_t {
  kAttribOpened = 1,   // after "attrib"
  kAttribBracket = 2,  // after "("
  kAttribName = 3,     // after the attribute's name
  kAttribComma = 4,    // after ",": the value follows
  kAttribValue = 5,    // after the value
};

// The parser. Fields of the base class keep their names there; their roles
// in this parser:
//   ownerNumber = ownerNoCopy, ownerNumber2 = ownerNo (the same value)
//   callContext = ctxCallArgs (id 65), pairContext = ctxPrintWord (id 60)
//   listContext ctxHeaderParam 4, argContext ctxAfterComma 5,
//   operatorContext ctxOperandExpected 6, bracketContext ctxBracketOperand 8,
//   operandContext ctxOperandDone 10, memberContext ctxAfterDot 11,
//   nativeStartContext ctxStatementHeader 12 (7 and 9 are never used)
//   bracketFlag = inCallBracket, depth = bracketDepth
//   firstNode/lastNode = itemFirst/itemLast
//   conditionFlag = pendingState (the ")" that closes depth 0 asks
//     OnHeaderClosed while it is not 0)
//   pointerPrefixCount = pendingIndirection
struct NameIndexSet;

// The parser's own runs of records. The expression items and the block
// nodes of the parse are made by the thousand and most live until the
// release, so they are carved one after another from page runs of the
// parser's (each run twice the one before, up to 64 pages), one set of
// runs per record size, instead of from the S heap's class pages: they fill
// whole pages, lie in the order the release walks them, and the release
// gives each run back at once. A record keeps the S heap's block layout
// (header with kSMagicKept and the total, payload, the word of its runs,
// guard): it reads zero when handed out, its guard is checked when it is
// freed, and a freed record waits on its runs' free list (parked magic)
// for the next one made. A free of a block the runs did not carve goes to
// the S heap. A run's head counts the records carved from it that were not
// dropped (DropRunRecord: a record that is never needed again, kept off the
// free list); a run whose count falls to zero goes back at once, unless it
// is the newest.
struct RecordRuns {
  uint64_t freeList;   // header of the newest freed record, linked through its payload
  uint64_t cursor;     // next block of the current run
  uint64_t limit;      // end of the current run
  uint64_t runs;       // newest run, linked through its first word
  uint64_t nextPages;  // pages of the next run
  uint64_t foundRun;   // the run the last drop found, and its end
  uint64_t foundEnd;
  uint64_t mostPages;  // 0: runs double up to 64 pages, then take 8 MB; else the pages of every run
};
// Where a run's head keeps its count of records carved and not dropped.
constexpr uint64_t kRunLiveAt = 16;
// The pages of a run of locals' records (TPardex::localRuns).
constexpr uint64_t kLocalRunPages = 1;

// The slots of items that packed statements are written against, one
// table per packing or read back (body_packing.cpp).
struct PackDict;

// A buffer of the S heap that the packing of bodies keeps (its bytes and
// their room).
struct PackScratch {
  uint8_t* data;
  uint64_t cap;
};

// The page runs the packed bodies are carved from, one after another in
// the order the bodies close. Each run counts its bodies not yet read
// back; the compilation reads them back in about that order, so the runs
// empty one after another and go back to the host while it goes on.
struct PackRuns {
  uint64_t runs;       // newest run, linked through its first word
  uint64_t cursor;     // next byte of the newest run
  uint64_t limit;      // end of the newest run
  uint64_t nextPages;  // pages of the next run
};

// A kept function body while it is read: its top-level statements that
// are done are packed at once (PackFunctionBody takes their bytes at the
// body's "}"), so a long body never holds all its items.
// The bytes of text a body is read over before its done statements start
// to go (PackDoneStatements): a shorter body holds its items (a few
// statements' worth) until its "}", which packs them in one walk with its
// nodes.
constexpr uint64_t kBodyStreamAfter = 1024;
// The bytes of records that closed bodies kept unpacked may hold at most
// (KeepBodyUnpacked): 3.5 MiB. Each kept body saves its packing and read
// back, and raises the compilation's peak by its size; a source of many
// small functions peaks near four times a C compiler's at a budget of 4 MiB.
constexpr uint64_t kUnpackedBodyBudget = uint64_t{7} << 19;
struct BodyPackStream {
  FuncRecord* function;  // the body being read, or null
  BlockNode* first;      // its first top-level node, once linked
  BlockNode* next;       // the next top-level node to pack
  uint64_t ordinal;      // the nodes walked so far, in the packing's order
  const char* textBuffer;  // the text its "{" was read in, and that "{"'s offset there
  uint64_t textFrom;
  uint64_t stalled;      // 1: the bytes could not grow, the rest waits for the "}"
  uint64_t opens;        // 1: a statement packed holds an opening bracket
  uint8_t* data;         // the packed statements' bytes
  uint64_t size;
  uint64_t cap;
  // The nodes of the top-level statements packed so far go too (but the
  // body's first node, which stays without its levels): their bytes, in the
  // packed form of a body's nodes, and the walk's state.
  uint8_t* nodeData;
  uint64_t nodeSize;
  uint64_t nodeCap;
  uint64_t nodePlaces;     // the nodes given places so far (0: none went)
  uint64_t lastTopAt;      // the place of the last top-level node that went
  uint64_t nodesStalled;   // 1: no more nodes go (a statement keeps its items, a link leaves it)
  uint64_t spanAt;         // the statement spans so far (whether the nodes can be made lazily)
  uint64_t spanEnd;
  uint64_t spanBefore;
  uint64_t spanLazy;
  uint8_t* listData;       // the walk's list of one statement's nodes, kept from statement to statement
  uint64_t listCap;
  uint64_t nodeBefore[22];
};

// A packed body while it is compiled: its statements are read back a few
// top-level statements ahead of the walk (ReadStatementsAt), and the items
// of those the walk has left go back to the runs (ReleaseStatementsBefore).
struct BodyReader {
  FuncRecord* function;  // the body being read back, or null
  uint8_t* block;        // its packed block
  const uint8_t* at;     // the next statement's bytes
  uint64_t nextOrdinal;  // the ordinal of the statement at `at`
  uint64_t ordinal;      // the nodes walked so far
  BlockNode* read;       // the next top-level node to read back
  BlockNode* freed;      // the next top-level node whose items go
  uint64_t discarded;    // the block's pages before this address are read and given back
  PackDict* dict;        // the slots of the statements read back so far
  uint8_t mark;          // the block's mark
  // A body whose nodes are made a top-level statement at a time, as the
  // walk reaches them (body_packing.cpp), and given back behind it.
  uint8_t lazyNodes;          // 1: nodes are still to be made from nodeAt
  const uint8_t* nodeAt;      // the next node's bytes
  uint8_t* nodeBytes;         // the nodes' own block (freed once all are made), or null
  uint64_t nodeCount;         // the body's nodes
  uint64_t nodeIndex;         // the place of the next node to make
  uint64_t nodeLastAt;        // the place of the body's last node
  uint64_t prevTopAt;         // the place of the last top-level node made
  BlockNode* prevTop;         // that node
  BlockNode* pending;         // the next top-level node: its record, not yet its words
  BlockNode* lagTop;          // the first top-level node whose nodes go at the next release
  BlockNode* keptTail;        // the last node of the body's list before lagTop that stays
  BlockNode** span;           // the records of the statement being made
  uint64_t spanCap;
  uint64_t nodeBefore[22];    // the words of the nodes made so far, as the differences run
};

// The plain declarations of file scope that the parse gave back ("int n;"
// with no value: a statement of one declaring item). The main code's walk
// makes each again where it stood, from its record: the nodes and items of
// every declaration of a large file would otherwise wait through the whole
// parse. A statement is given back only when the node and item made from
// its record are its own words, links aside; every record names the kept
// statement it follows, and they lie in the order of the source.
struct SettledDecl {
  BlockNode* after;       // the statement of the level it followed
  uint64_t line;
  const char* textStart;
  const char* textPos;
  uint64_t record;        // its item's record word
};
static_assert(sizeof(SettledDecl) == 40);
struct SettledDeclBlock;  // a block of the records (block_nodes.cpp)
struct SettledShape;      // the words every given-back node and item share
struct SettledDecls {
  uint64_t on;                 // 1: a compile's parse gives them back
  SettledShape* shape;         // made with the first record
  uint64_t count;              // records in all blocks
  SettledDeclBlock* first;     // blocks in the order of the source
  SettledDeclBlock* last;
  // The main code's walk: the next record and the node made from the last.
  SettledDeclBlock* block;
  uint64_t at;
  BlockNode* made;             // the last node made, in the level
  BlockNode* madeAfter;        // the statement that record followed
  BlockNode* lag;              // the node made before it: it goes at the next step
};

// A text scanned again, kept while the nodes made from it live.
struct KeptText {
  KeptText* next;
  char text[1];  // NUL-terminated, the rest of the block
};

class TPardex : public TExprParser {
 public:
  TPardex();

  // A parser in a new zero-filled S-heap block; ReleaseParser ends it.
  static TPardex* Create();

  // ---- Slots of the base, in slot order ----
  int64_t BracketPrecedence() override;                          // 0
  int64_t NewOperandItem(ExprNode** place) override;             // 1
  int64_t OnTilda() override;                                    // 3  "~"
  int64_t OnMul() override;                                      // 4  "*"
  int64_t OnPlus() override;                                     // 5  "+"
  int64_t OnMinus() override;                                    // 6  "-"
  int64_t OnRShift() override;                                   // 7  ">"
  int64_t OnSignAnd() override;                                  // 8  "&"
  int64_t OnExOr() override;                                     // 10 "^"
  int64_t OnComma() override;                                    // 11 ","
  int64_t OnRightRBracket() override;                            // 12 ")"
  int64_t OnLeftRBracket() override;                             // 13 "("
  int64_t OnBracketClosed() override;                            // 14
  int64_t OnHeaderClosed() override;                             // 15
  int64_t ResetExprItems() override;                             // 16
  int64_t FreeExprItems() override;                              // 17
  int64_t CheckOperator(int64_t code) override;                  // 18
  uint64_t NodeValue(ExprNode* node) override;                   // 19
  ExprNode* NewNode() override;                                  // 20
  int64_t CallNode(ExprNode* bracket) override;                  // 21
  int64_t BinaryOp(int64_t code, ExprNode* left, ExprNode* right) override;  // 23
  int64_t UnaryOp(int64_t code, ExprNode* node) override;        // 24
  // An open item that carries what it calls (a function, a method or a
  // variable holding one): a call's bracket.
  int64_t IsCallBracket(ExprNode* bracket) override;

  // ---- Slots 29 to 34 ----
  // Runs the current level's block nodes with the expression evaluator.
  virtual int64_t WalkBlockTree();                               // 29
  virtual void* DefaultSelf30();                                 // 30 answers the object
  virtual int64_t DefaultZero31();                               // 31 answers 0
  virtual int64_t DefaultZero32();                               // 32 answers 0
  // Parses one source buffer (writable: the scanner marks word ends in it).
  virtual int64_t ParseBuffer(char* text, uint64_t length);      // 33
  // Reports a name that resolves to nothing; mode 1 prints the name alone.
  virtual int64_t ReportValueNotFound(const char* name, int64_t mode);  // 34

  // ---- The slots that take items, on the items of this parser (calls go
  // through the method table, so a derived class's replacement is the one
  // that runs) ----
  using TExprParser::NodeValue;
  using TExprParser::CallNode;
  using TExprParser::ShortCircuit;
  using TExprParser::BinaryOp;
  using TExprParser::UnaryOp;
  using TExprParser::TestOperand;
  using TExprParser::ReduceCondBracket;
  uint64_t NodeValue(ExprOperand* item) { return NodeValue(&item->base); }
  int64_t CallNode(ExprOperand* call) { return CallNode(&call->base); }
  int64_t ShortCircuit(ExprOperand* op, ExprOperand* left, ExprOperand* right) {
    return ShortCircuit(&op->base, &left->base, &right->base);
  }
  int64_t BinaryOp(int64_t code, ExprOperand* left, ExprOperand* right) {
    return BinaryOp(code, &left->base, &right->base);
  }
  int64_t UnaryOp(int64_t code, ExprOperand* item) { return UnaryOp(code, &item->base); }
  int64_t TestOperand(ExprOperand* item) { return TestOperand(&item->base); }
  int64_t ReduceCondBracket(ExprOperand* value) { return ReduceCondBracket(&value->base); }

  ExprOperand* ItemFirst() const { return AsOperand(firstNode); }
  ExprOperand* ItemLast() const { return AsOperand(lastNode); }

  // ---- Fields, in their order (after the base's) ----
  BlockNode* levelFirst{};        // first and last node of the current level
  BlockNode* levelLast{};
  int64_t pendingType{};          // TypeCode of the declaration being read
  int64_t headerState{};          // kind of the statement whose header just closed
  uint8_t errorSeen{};            // an error was reported in this parse
  uint8_t pad1[7]{};
  VarRecord* globalVars{};        // global variables (Thr first after construction)
  uint64_t shaderBody{};
  uint64_t methodScope{};
  uint64_t methodScopeSaved{};
  uint64_t methodScopeSet{};
  uint64_t switchBody{};          // 1 once a switch header closed
  int64_t classKind{};            // kind of the class being declared
  uint64_t driverCompile{};       // 1 when the compile driver parses
  uint64_t cppMode{};
  uint64_t nativeMode{};          // CompileForm
  uint64_t thisOnly{};
  uint64_t wordDeclMark{};
  uint64_t classAtMark{};
  uint64_t fnPtrState{};
  int64_t classCount{1};          // class records made (1 before the first)

  // The contexts 13 to 91 but 60 and 65, in creation order.
  uint64_t ctxSkipLine{}, ctxBlockComment{}, ctxPointWord{}, ctxUniformWord{}, ctxStringText{},
      ctxShaderName{}, ctxInitClosed{}, ctxBreak{}, ctxContinue{}, ctxSwitchBody{},
      ctxDefaultLabel{}, ctxDoTail{}, ctxDoWhileEnd{}, ctxUnresolvedMember{}, ctxUseDll{},
      ctxIncludeConst{}, ctxIncludeBin{}, ctxIncludeFile{}, ctxShowIncluded{}, ctxDollarInside{},
      ctxCppMode{}, ctxUnused34{}, ctxUnsigned{}, ctxNativeOnlyValue{}, ctxSetInclusion{},
      ctxInclusionValue{}, ctxDefine{}, ctxMacroDefName{}, ctxMacroUseName{}, ctxMacroDefParams{},
      ctxMacroUseArgs{}, ctxMacroDefParamRead{}, ctxMacroUseArgRead{}, ctxMacroBody{},
      ctxMacroText{}, ctxShaderBody{}, ctxConstWord{}, ctxQualifier{}, ctxQualifiedMember{},
      ctxUnnamed52{}, ctxUnused53{}, ctxClassName{}, ctxClassHeader{}, ctxBaseList{},
      ctxAfterName{}, ctxFirstColon{}, ctxScopeMember{}, ctxSubscript{}, ctxClassArray{},
      ctxDollar{}, ctxFuncDeclName{}, ctxRefParam{}, ctxAfterQuestion{}, ctxUnused68{},
      ctxQueryBlock{}, ctxQueryText{}, ctxQueryHostVar{}, ctxAccessLabel{}, ctxThisMember{},
      ctxStringVar{}, ctxOperatorName{}, ctxClassDeclarator{}, ctxClassOperand{},
      ctxBracketTypeName{}, ctxFnPtrName{}, ctxAttrib{}, ctxRefHeader{}, ctxTypedef{},
      ctxLinkage{}, ctxDirective{}, ctxSkipBranch{}, ctxDirectiveName{}, ctxGotoLabel{},
      ctxDestructorName{}, ctxClassArrayDone{}, ctxFunctionName{}, ctxSlotNumber{};

  uint64_t funcDeclSeen{};
  int64_t classLinkage{};         // linkage mode of the class being declared
  uint64_t funcTrees{};           // 1 from the end of construction on
  uint64_t dllState{};            // DLL_LoadFunctions block state
  DllImportRecord* dllRecords{};  // its record list, newest first
  uint64_t pendingLibName{};      // string variable of the last use_dll name
  void* openIfs{};                // open #if directives, newest first
  uint64_t interpState{};         // InterpState
  uint64_t queryOpen{};           // QueryState
  int64_t explicitSlot{};
  uint64_t queryCount{};
  uint64_t queryEmbeds{};  // the <expr> pieces of the open query block
  uint64_t queryEmbedNoted{};  // 1 once a refusal inside the current <expr> was explained
  int64_t baseAccess{};
  uint64_t declStart{};
  uint64_t funcDeclStart{};
  uint64_t declLine{};
  uint64_t macroUse{};
  void* macroExpansion{};         // define record of a parameterless expansion being scanned
  void* defineList{};             // define records
  ClassRecord* classList{};       // classes (TThread first after construction)
  ClassRecord* currentClass{};    // class whose body is open
  ClassRecord* lookupClass{};     // class named by the last identifier: the qualifier class
  AttributeNode* pendingAttribs{};  // attrib lists for the next class or variable record, newest first
  char* sourceStart{};            // the buffer ParseBuffer scans
  RecordRuns itemRuns{};          // the runs NewNode carves its items from
  RecordRuns nodeRuns{};          // the runs of the block nodes
  // The runs of the functions' locals' records (NewLocalRecord), a page
  // each: the functions are compiled in another order than they were read,
  // and a page goes back as soon as the locals it holds have gone.
  RecordRuns localRuns{0, 0, 0, 0, 0, 0, 0, kLocalRunPages};
  uint64_t packClosedBodies{};    // 1: a closed function body waits packed (PackFunctionBody)
  // The records of the closed bodies kept unpacked so far, and the most
  // they may come to (KeepBodyUnpacked; 0: every closed body is packed).
  uint64_t unpackedBodyBytes{};
  uint64_t unpackedBodyBudget{kUnpackedBodyBudget};
  // The owner of the text, when it takes back what the parse has left behind
  // (null: the text stays whole): handed, as each function of file scope
  // closes, the offset where the one before it closed. No word of the parse
  // reads the text before that again.
  void (*textBehindHook)(TPardex* parser, uint64_t upTo){};
  void* textBehindOwner{};        // the hook's own state
  uint64_t textBehindHeld{};      // where the last function of file scope closed (0: none yet)
  PackScratch packScratch[5]{};   // the packing's bytes, its walk, its nodes' bytes, its list of nodes and
                                  // the read back's nodes made, kept from body to body
  PackDict* packDicts{};          // the slots of the packings and read backs (body_packing.cpp)
  PackRuns packRuns{};            // the packed bodies' runs (ReleasePackScratch gives them back)
  BodyPackStream bodyPack{};      // the body whose done statements are packed while it is read
  BodyReader bodyReader{};        // the body whose statements are read back as it is compiled
  SettledDecls settled{};         // the plain declarations of file scope the parse gave back
  const char* stmtTextStart;    // where the current statement starts
  uint64_t elseMayFollow{};
  uint64_t catchMayFollow{};
  uint64_t initOpen{};
  uint64_t stmtLine{};            // line where the current statement starts
  // Define values scanned under a file name and lines of their own
  // ("Def: NAME", from 0): how many such scans are under way, the script's
  // line where the outermost of them stands, and that line for the current
  // statement when its first item came from one (0 when it began in the
  // text of its file): a statement that ends in the script's text is
  // placed at the line that uses the define.
  // (Words of 32 bits: the parser record stays within one heap block.)
  int32_t relabelledScans{};
  uint32_t defineUseLine{};
  uint32_t stmtUseLine{};
  const char* levelMark;        // the scanner's mark when a node was linked or a level closed
  uint64_t shaderName{};          // string variable
  uint64_t lastWord{};            // string variable: the last identifier read
  void* currentLibrary{};         // library record of the last set_lib
  int64_t pendingPointee{};
  int64_t savedType{};            // pendingType as the last operator found it
  uint64_t castDepth{};
  VarRecord* pendingClassVar{};
  uint64_t byRefMark{};
  uint64_t oneNameType{};
  uint64_t constMark{};
  int64_t sectionAccess{};
  int64_t memberAccess{};
  uint64_t memberSealed{};
  uint64_t memberVirtual{};
  uint64_t callConv{};            // calling-convention word of the next function
  uint64_t forSeparators{};
  FuncRecord* builtinCall{};      // built-in whose call bracket is open
  EvalTempRecord* evalTemps{};    // records of the current walk
  BlockNode* parentFirst{};       // first node of the enclosing level
  BlockNode* parentNode{};        // opener of the current level (null at the outermost)
  uint64_t implicitBody{};        // 1 while the current level is a brace-less body
  FuncRecord* currentFunction{};  // function whose body is open
  FuncRecord* declFunction{};     // function whose header is being declared
  uint64_t callSeen{};            // a call bracket opened in the statement
  VarRecord* externVars{};        // external declarations
  FuncRecord* funcList{};         // the global function list: built-ins, functions of no class
  NameIndexSet* nameIndexes{};    // name indexes of the lists above (name_index.h)
  // Lists the parser holds for other parts of the front end and for the
  // compiler, released with it.
  ConstFileEntry* constList{};        // constants of constant files, newest first
  LateCallRecord* lateCalls{};        // calls of names not resolved when read
  CompilerListRecord* compilerList{}; // the compiler's two-word records
  // Variable-record copies made by ResetExprItems for native member chains,
  // each behind a link word; freed by the next reset and by the release.
  uint64_t* memberCopies{};

  // Directive lines, conditional compilation and literals (openIfs,
  // defineList, interpState, queryOpen and queryCount above serve them too).
  uint64_t skipMode{};            // SkipMode
  uint64_t onDirectiveLine{};     // 1 from a "#" to the end of its line
  uint64_t openQuoteKind{};       // QuoteKind of the quote that opened the current literal
  const char* quoteScanPos{};     // how far the escape scan of a literal has looked
  uint64_t dollarPlain{};         // 1: "$" is plain text in literals (dollar_inside 0)

  // Declarations: the state the lookups read that no other family keeps,
  // and the lists of unresolved names and include_bin libraries.
  uint64_t globalBlockFlag{};            // 1 while an outfile or GLOBAL block is open
  int64_t pendingStorage{};              // storage of the pending declaration (16 a local)
  QualifiedRef* qualifiedRefs{};         // newest first
  HeaderLibraryNode* headerLibraries{};  // newest first

  // The declaration words of the statement (export to GLOBAL, decl_words.h)
  // and the state the word handler keeps between words. A statement end
  // clears the words; the lists grow for the whole compilation.
  uint64_t exportFlag{};                 // export
  uint64_t importMode{};                 // extern, or import outside a base list
  uint64_t cLinkage{};                   // extern "C" (native code): the next function is C's
  uint64_t infileFlag{};                 // infile
  uint64_t threadFlag{};                 // thread
  uint64_t importedFlag{};               // import in a base list: the next base is imported
  BlockNode* globalBlock{};              // the kind-20 node outfile or GLOBAL opened
  uint64_t includeMarker{};              // the inclusion's per-statement marker
  uint64_t ownerFlag{};                  // the word handler's owner flag
  uint64_t declInProgress{};             // set by outfile, GLOBAL, "{", "}", DLL_LoadFunctions
  uint64_t typeWordSeen{};               // a type word was read in the statement
  uint64_t ampDeclMark{};                // "&" in a declarator's brackets (type 1280)
  uint64_t numberedDecl{};               // a type word followed a class-modifier word
  int64_t numberedSeq{};                 // number of the next numbered global; never reset
  int64_t globalSlots{};                 // the global slot counter
  void* sourceFile{};                    // the included-file record being parsed
  char* importName{};                    // first name of "import class" (S heap)
  ImportedClassNode* importedClasses{};  // newest first
  InclusionNameNode* inclusionNames{};   // newest first
  ParamRecord* macroArgCursor{};         // the parameter that takes the next argument
  uint64_t funcNameState{};              // all ones once lastWord holds a declared name
  uint64_t defineParamsOpen{};           // a define with parameters is being read

  // Option directives (cppMode, nativeMode, dollarPlain, explicitSlot and
  // callConv above take their numbers too).
  uint64_t showIncluded{};               // 1: every included source path is printed
  uint64_t packStack{};                  // pack states, the current one in bit 0 (1 packed)
  uint64_t packDepth{};                  // pack(push, 1) not yet popped

  // Function definitions whose bodies are read but not kept (a repeat
  // under mdl_reinclude, a second definition), linked through their next
  // words: each is the current function until its "}", which frees it.
  FuncRecord* droppedBodies{};

  // Classes and members: the host variables "&name" of the query text
  // being read, one item each in the items of this node (made at the
  // first; the query's end takes it).
  BlockNode* queryParams{};
  // Every attribute the parse made, newest first; the release frees them.
  AttributeBlock* attributeBlocks{};
  // The copies of the texts scanned again (generated statements, deferred
  // initializers, structure texts), newest first: the nodes made from one
  // keep their text in it, which the compile reads; the release frees them.
  KeptText* keptTexts{};

  // Inclusion: the files and texts read for this parse and the set_lib
  // libraries (inclusion.h); released with the parser.
  InclusionState* inclusion{};

  // The word handler's index: for each context below kWordStepContexts,
  // the steps whose first test the context can pass (word_handler.cpp);
  // built with the parser, once its contexts are made.
  static constexpr uint64_t kWordStepContexts = 128;
  uint64_t wordSteps[kWordStepContexts]{};

  // The records of this parse (frontend/front_context.h).
  FrontEndContext* frontContext{};
};

// One context of the constructor, in creation order: the name it goes by and
// the field that keeps its id.
struct PardexContext {
  const char* name;
  uint64_t TPardex::*field;
};
extern const PardexContext g_PardexContexts[kPardexContextCount];

// ---------------------------------------------------------------------------
// Parse entry, block nodes and levels
// ---------------------------------------------------------------------------

// The scan of one prepared source buffer, begun under the given owner (the
// parser's own, or a deriving parser's): the buffer and the source
// pointers set, errorSeen cleared, the scan, the check of open #if
// directives. 1.
int64_t ScanParserBuffer(TPardex* parser, char* text, uint64_t length, uint64_t owner);

// The parser that owns the handlers of the record's current owner.
inline TPardex* PardexOf(TSyntax* record) {
  return static_cast<TPardex*>(static_cast<TExprParser*>(record->receiver));
}

// Links an allocated node into the current level (opening 1: the node opens
// a new level beneath it). ScanDone.
int64_t LinkBlockNode(TPardex* parser, int64_t opening, BlockNode* node);
// Clears the context stack, then makes a zero-filled node and links it. The
// new node is levelLast (opening 0) or parentNode (opening 1). ScanDone.
int64_t NewBlockNode(TPardex* parser, int64_t opening);
// The statement just filed at file scope goes back to the runs when it is
// a plain declaration (SettledDecls), the next statement about to be
// linked after it.
void SettleFileDecl(TPardex* parser);
// The main code's walk over the file scope's level: the node after n, the
// declarations given back made again in their places (each one step
// behind the walk goes again); null at the end. StartSettledWalk before
// the first node. A statement always follows the last one made, so the
// walk's end leaves none behind; a walk that stops early leaves them in
// the level, where the release finds them.
void StartSettledWalk(TPardex* parser);
BlockNode* NextSettledWalk(TPardex* parser, BlockNode* n);
// The records of the declarations given back (the parser's release).
void FreeSettledDecls(TPardex* parser);
inline bool HoldsSettledDecls(const TPardex* parser) { return parser->settled.count != 0; }

// Ends the innermost open level: the enclosing level becomes current, its
// last node the opener of the level just closed.
void CloseBlockLevel(TPardex* parser);
// Closes the brace-less bodies that end with the statement just filed,
// while implicitBody is 1.
void CloseImplicitBlocks(TPardex* parser);
// A node of the kind opens a brace-less body beneath it (its bodyFlag the
// implicitBody to restore when that body closes); implicitBody becomes 1.
void OpenBraceLessBody(TPardex* parser, int64_t kind, uint8_t bodyFlag);

// ---------------------------------------------------------------------------
// Reports and text helpers
// ---------------------------------------------------------------------------

// Hands the message to the owner parser's errorHook. ScanError, whatever the
// hook answers.
int64_t ReportUnexpected(TSyntax* record, const char* message);
// The same for a statement keyword (if, switch, for, foreach, do) that
// stands where it may not; as the body of a brace-less do or try the
// report says that such a body takes braces.
int64_t ReportUnexpectedStatement(TSyntax* record, TPardex* parser, const char* message);
// Calls the hook when it is set (0 otherwise).
int64_t InvokeHook2(ErrorHookFn hook, TExprParser* parser, const char* message);
int64_t InvokeHook2(FoldHandler hook, ExprOperand* left, ExprOperand* right);
// Calls the hook, which must be set.
int64_t CallHook2(ErrorHookFn hook, TExprParser* parser, const char* message);
int64_t CallHook2(FoldHandler hook, ExprOperand* left, ExprOperand* right);
void PrsCopyBytes(void* destination, const void* source, uint64_t count);
void PrsCopyWords(void* destination, const void* source, uint64_t words);  // 32-bit words
// A null source leaves an empty string.
void PrsCopyString(char* destination, const char* source);
uint64_t PrsStrLen(const char* text);  // 0 for null

// "%s (%s)" of the message and the word to the errorHook; a text longer than
// the 4000-byte work buffer is cut.
void ReportNameError(TPardex* parser, const char* message, const char* word);
// Native mode: a statement keyword outside every function, class body and
// parameterless macro expansion is reported once; 1 then, else 0.
int64_t CheckStatementScope(TSyntax* record, const char* keyword);
// A statement keyword whose header is bracketed (if, while, for, foreach,
// switch) followed by anything but "(" (if x > 0 {, else if {) is reported
// with the form to write; 1 then, else 0.
int64_t CheckHeaderBracket(TSyntax* record, const char* keyword, const char* what, const char* form);

// ---------------------------------------------------------------------------
// What sizeof asks of the parser
// ---------------------------------------------------------------------------

// The local variable the parser recorded for a sizeof operand item when it
// closed the call's bracket, taken out of its pair list; null when the item
// is no key.
VarRecord* RemovePairByKey(TPardex* parser, const ExprOperand* item);
// 1 when the variable is an array declared extern without a size (listed
// among the parser's incomplete arrays), else 0.
int64_t IsIncompleteExternArray(TPardex* parser, const VarRecord* var);

// ---------------------------------------------------------------------------
// A declarator's refused bound
// ---------------------------------------------------------------------------

// A bound that was refused (a name, as in int a[n]) still gives the
// variable being declared a dimension of one cell, so that its later
// subscripts read as elements and the refusal stays the one report. Does
// nothing where the brackets belong to no declared variable, or where a
// native redeclaration compares its bounds with earlier ones.
void TakeRefusedBound(TPardex* parser);
// An operator after the number a declared array's bound begins with, in
// the default form (int a[2 * 3], BYTE cells[W * H]): reported with what a
// bound may be, the rest of the bracket passed over; 1 then, else 0.
int64_t RefuseOperatorInBound(TPardex* parser);

// ---------------------------------------------------------------------------
// Release
// ---------------------------------------------------------------------------

// Frees everything the front end built (tree, items, declaration lists,
// texts), the scanner record and the parser object. Nothing of the parser
// may be used afterwards.
void ReleaseParser(TPardex* parser);
void FreeBlockTree(TPardex* parser, BlockNode* first);
void FreeItemList(TPardex* parser, ExprOperand* first);
// The bytes of a run block of a record of size bytes: the S heap's total
// for the size (8-byte header, payload, at least 8 bytes of filler, guard).
constexpr uint64_t RunBlockBytes(uint64_t size) { return (size + 17 + 7) & ~uint64_t{7}; }
// Where the word of its runs and the guard stand in a block (from its header).
constexpr uint64_t RunBlockOwnerAt(uint64_t size) { return 8 + ((size + 7) & ~uint64_t{7}); }
constexpr uint64_t RunBlockGuardAt(uint64_t size) { return RunBlockBytes(size) - 8; }

// The two below in full: a freed record handed out again, a new run, a
// block of other runs or of the S heap, a guard that was overwritten.
void* NewRunRecordFromList(RecordRuns& runs, uint64_t size);
void FreeRunRecordChecked(RecordRuns& runs, void* record, uint64_t size);

// A zero record of size payload bytes from the runs (never null: an
// exhausted page allocator ends the process). One set of runs carves
// records of one size. A parse carves most of its records anew from the
// current run (fresh run pages read zero) and frees them at its release,
// so that carving and the free of a sound block of these runs are in line.
// A freed record handed out again, when its link is sound, is cleared
// here too: from its header up to its word of runs in 16-byte stores (a
// record's size is known where it is made, so the stores are unrolled),
// then its header, that word and its guard are written anew.
inline void* NewRunRecord(RecordRuns& runs, uint64_t size) {
  const uint64_t bytes = RunBlockBytes(size);
  constexpr uint64_t kStore = 16;
  const uint64_t cleared = (RunBlockOwnerAt(size) + kStore - 1) & ~(kStore - 1);
  if (const uint64_t h = runs.freeList; h != 0 && cleared <= bytes) {
    const uint64_t next = *reinterpret_cast<const uint64_t*>(h + 8);
    if (*reinterpret_cast<const uint32_t*>(h) == kSMagicParked && (next == 0 || next >= 4096)) {
      runs.freeList = next;
      using Store = uint64_t __attribute__((vector_size(16)));
      const Store zero = {0, 0};
#pragma GCC unroll 32
      for (uint64_t at = 0; at < cleared; at += kStore) __builtin_memcpy(reinterpret_cast<void*>(h + at), &zero, kStore);
      *reinterpret_cast<uint64_t*>(h) = kSMagicKept | bytes << 32;
      *reinterpret_cast<uint64_t*>(h + RunBlockOwnerAt(size)) = reinterpret_cast<uint64_t>(&runs);
      *reinterpret_cast<uint64_t*>(h + RunBlockGuardAt(size)) = kGuardWord;
      return reinterpret_cast<void*>(h + 8);
    }
  }
  if (runs.freeList != 0 || runs.cursor == 0 || runs.cursor + bytes > runs.limit) {
    return NewRunRecordFromList(runs, size);
  }
  const uint64_t h = runs.cursor;
  runs.cursor += bytes;
  ++*reinterpret_cast<uint64_t*>(runs.runs + kRunLiveAt);
  *reinterpret_cast<uint64_t*>(h) = kSMagicKept | bytes << 32;
  *reinterpret_cast<uint64_t*>(h + RunBlockOwnerAt(size)) = reinterpret_cast<uint64_t>(&runs);
  *reinterpret_cast<uint64_t*>(h + RunBlockGuardAt(size)) = kGuardWord;
  return reinterpret_cast<void*>(h + 8);
}
// The same for a caller that writes every word of the record before it
// reads one: a freed record handed out again keeps its old words (the
// header, the word of runs and the guard are written anew). A record
// carved anew, or made by the slow path, reads zero as above.
inline void* NewRunRecordUncleared(RecordRuns& runs, uint64_t size) {
  const uint64_t bytes = RunBlockBytes(size);
  if (const uint64_t h = runs.freeList; h != 0) {
    const uint64_t next = *reinterpret_cast<const uint64_t*>(h + 8);
    if (*reinterpret_cast<const uint32_t*>(h) == kSMagicParked && (next == 0 || next >= 4096)) {
      runs.freeList = next;
      *reinterpret_cast<uint64_t*>(h) = kSMagicKept | bytes << 32;
      *reinterpret_cast<uint64_t*>(h + RunBlockOwnerAt(size)) = reinterpret_cast<uint64_t>(&runs);
      *reinterpret_cast<uint64_t*>(h + RunBlockGuardAt(size)) = kGuardWord;
      return reinterpret_cast<void*>(h + 8);
    }
  }
  return NewRunRecord(runs, size);
}
// Frees one record of size payload bytes: one of these runs' goes back to
// their free list, any other block to the S heap. Only the block: what the
// record owns is the caller's.
inline void FreeRunRecord(RecordRuns& runs, void* record, uint64_t size) {
  const uint64_t h = reinterpret_cast<uint64_t>(record) - 8;
  if (*reinterpret_cast<const uint32_t*>(h) != kSMagicKept ||
      *reinterpret_cast<const uint64_t*>(h + RunBlockOwnerAt(size)) != reinterpret_cast<uint64_t>(&runs) ||
      *reinterpret_cast<const uint64_t*>(h + RunBlockGuardAt(size)) != kGuardWord) {
    FreeRunRecordChecked(runs, record, size);
    return;
  }
  *reinterpret_cast<uint32_t*>(h) = kSMagicParked;
  *reinterpret_cast<uint64_t*>(h + 8) = runs.freeList;
  runs.freeList = h;
}
// Ends one record of size payload bytes for good: it goes on no free list,
// and the run that holds it goes back once none of its records is left.
// Only the block, as FreeRunRecord; a block of other runs or of the S heap
// is freed as there.
void DropRunRecord(RecordRuns& runs, void* record, uint64_t size);
// Records dropped one after another that lie side by side in a run: the
// host pages wholly inside such a span hold nothing that is read again, so
// they go back to the host at once, before the whole run can. The span
// grows while each record dropped begins where the last one ended, and is
// given back when one does not (or at EndDroppedSpan). A record that is not
// of these runs is freed as by DropRunRecord and ends the span.
struct DroppedSpan {
  uint64_t from = 0;  // header of the span's first record
  uint64_t to = 0;    // end of its last record
};
void DropRunRecordInSpan(RecordRuns& runs, DroppedSpan& span, void* record, uint64_t size);
void EndDroppedSpan(RecordRuns& runs, DroppedSpan& span);
// Gives every run back; every record in them is gone.
void ReleaseRecordRuns(RecordRuns& runs);
// Asks for the lines of the block ahead blocks after this record's in its
// run, for writing: the release walks the records of a run in about the
// order they were carved, long after the parse wrote them. A prefetch
// never faults, also past the end of a run or on a record of the S heap.
template <typename T>
inline void PrefetchRunAhead(const T* record, uint64_t ahead) {
  const char* block = reinterpret_cast<const char*>(record) - 8 + ahead * RunBlockBytes(sizeof(T));
  for (uint64_t at = 0; at < RunBlockBytes(sizeof(T)); at += 64) __builtin_prefetch(block + at, 1, 3);
}
inline ExprOperand* NewItem(TPardex* parser) {
  return static_cast<ExprOperand*>(NewRunRecord(parser->itemRuns, sizeof(ExprOperand)));
}
// An item whose every word the caller writes at once (NewRunRecordUncleared).
inline ExprOperand* NewItemUncleared(TPardex* parser) {
  return static_cast<ExprOperand*>(NewRunRecordUncleared(parser->itemRuns, sizeof(ExprOperand)));
}
inline void FreeItem(TPardex* parser, ExprOperand* item) {
  FreeRunRecord(parser->itemRuns, item, sizeof(ExprOperand));
}
// Items made one after another into made[0] .. made[count - 1], as that many
// NewItemUncleared would make them, with the free list's head kept in a
// local between them (a record's words may alias the runs' own).
inline void NewItemsUncleared(TPardex* parser, ExprOperand** made, uint64_t count) {
  RecordRuns& runs = parser->itemRuns;
  const uint64_t bytes = RunBlockBytes(sizeof(ExprOperand));
  uint64_t head = runs.freeList;
  for (uint64_t i = 0; i < count; ++i) {
    if (head != 0) {
      const uint64_t next = *reinterpret_cast<const uint64_t*>(head + 8);
      if (*reinterpret_cast<const uint32_t*>(head) == kSMagicParked && (next == 0 || next >= 4096)) {
        *reinterpret_cast<uint64_t*>(head) = kSMagicKept | bytes << 32;
        *reinterpret_cast<uint64_t*>(head + RunBlockOwnerAt(sizeof(ExprOperand))) = reinterpret_cast<uint64_t>(&runs);
        *reinterpret_cast<uint64_t*>(head + RunBlockGuardAt(sizeof(ExprOperand))) = kGuardWord;
        made[i] = reinterpret_cast<ExprOperand*>(head + 8);
        head = next;
        continue;
      }
    }
    runs.freeList = head;
    made[i] = NewItemUncleared(parser);
    head = runs.freeList;
  }
  runs.freeList = head;
}
// A list of items (linked by listNext) freed as FreeItem one after another
// would free them, in the same order, with the free list's head kept in a
// local between them; each(item) is called on an item before its free.
template <typename Each>
inline void FreeItemChain(TPardex* parser, ExprOperand* first, const Each& each) {
  RecordRuns& runs = parser->itemRuns;
  uint64_t head = runs.freeList;
  for (ExprOperand* item = first; item != nullptr;) {
    ExprOperand* const next = item->listNext;
    each(item);
    const uint64_t h = reinterpret_cast<uint64_t>(item) - 8;
    if (*reinterpret_cast<const uint32_t*>(h) == kSMagicKept &&
        *reinterpret_cast<const uint64_t*>(h + RunBlockOwnerAt(sizeof(ExprOperand))) == reinterpret_cast<uint64_t>(&runs) &&
        *reinterpret_cast<const uint64_t*>(h + RunBlockGuardAt(sizeof(ExprOperand))) == kGuardWord) {
      *reinterpret_cast<uint32_t*>(h) = kSMagicParked;
      *reinterpret_cast<uint64_t*>(h + 8) = head;
      head = h;
    } else {
      runs.freeList = head;
      FreeRunRecordChecked(runs, item, sizeof(ExprOperand));
      head = runs.freeList;
    }
    item = next;
  }
  runs.freeList = head;
}
void FreeDeclList(TPardex* parser, VarRecord* first, int64_t nested);
// One function record with its name, parameters and locals; a chain of them.
void FreeFuncRecord(TPardex* parser, FuncRecord* record);
void FreeFuncList(TPardex* parser, FuncRecord* first);
// Ends a function's tree for good once nothing reads it again: its nodes
// and items are dropped (DropRunRecord) and the record keeps a copy of the
// first node alone, without items or levels.
void DropFunctionBody(TPardex* parser, FuncRecord* record);
// Gives back a function's local variables' records (their names and what
// they own) once its code stands and its body is dropped: no later step
// reads them, since a call reads the callee's parameters and the image its
// parameters and code alone. An object or namespace variable with lists
// of its own stays in the list, the only one left there.
void ReleaseFunctionLocals(TPardex* parser, FuncRecord* record);
// Ends a chain of statements (linked through next) for good, with their
// items and levels, as DropFunctionBody ends a body's; the host pages that
// their records alone fill go back at once.
void DropStatementChain(TPardex* parser, BlockNode* first);
// A closed body's statements wait for the compilation packed in one block
// (body_packing.cpp), their items back in the runs; a statement whose
// items cannot move keeps them. UnpackFunctionBody makes the items anew,
// word for word, before anything reads the body again (0 when the block
// does not fit the body's nodes); a body never packed is left alone.
void PackFunctionBody(TPardex* parser, FuncRecord* record);
// Whether a closed body, none of whose statements went packed while it was
// read, keeps its items and nodes as they are for the compilation (its
// packing then ends): true while the records of the bodies so kept, with
// its own, stay within the parser's unpackedBodyBudget, until the first
// body that does not fit. The first bodies of a source thus skip the
// packing and the read back, for a little more memory at the parse's end,
// the peak; the bodies after them are packed.
bool KeepBodyUnpacked(TPardex* parser, FuncRecord* record);
int64_t UnpackFunctionBody(TPardex* parser, FuncRecord* record);
// The body read back for its compilation a few statements at a time:
// OpenFunctionBody makes its nodes (0 when the block does not fit them);
// ReadStatementsAt makes the items of the top-level node n, of its levels
// and of the nodes after it that its statement may read (an else, a
// catch, a do's condition, and one more); ReleaseStatementsBefore gives
// back the items of the top-level statements before n that were read back
// (true when it gave back any).
// CloseBodyReader reads what is left and frees the block; a body never
// packed is left alone by all four.
int64_t OpenFunctionBody(TPardex* parser, FuncRecord* record);
void ReadStatementsAt(TPardex* parser, BlockNode* n);
bool ReleaseStatementsBefore(TPardex* parser, BlockNode* n);
void CloseBodyReader(TPardex* parser, FuncRecord* record);
// True when the nodes of the body being read back could not be made from
// its bytes (the walk then ends where they stop).
bool BodyReadFailed(const TPardex* parser);
// What the compile reports when a body's nodes could not be made again.
inline constexpr const char* kMsgBodyNotReadBack =
    "internal: the statements of a function body could not be read back";
// True when a statement of the body being read back held an opening
// bracket (a call's or a grouping one) when it was packed.
bool PackedStatementOpensBracket(const TPardex* parser);
// The first top-level node of the body being read back, or null.
inline BlockNode* BodyBeingRead(const TPardex* parser) {
  return parser->bodyReader.function != nullptr ? parser->bodyReader.function->bodyFirst : nullptr;
}
// At a top-level node of a kept body being read, before it is linked:
// packs the top-level statements before the last two, and while every
// statement before went with its nodes, their nodes too (the body's list
// then runs from its first node to the statements left).
void PackDoneStatements(TPardex* parser);
// The nodes of f's body that went while it was read, but its first node.
inline uint64_t NodesGoneWhileRead(const TPardex* parser, const FuncRecord* f) {
  const BodyPackStream& s = parser->bodyPack;
  return s.function == f && s.nodePlaces != 0 ? s.nodePlaces - 1 : 0;
}
// The end of a parse: a body whose "}" never packed it (the parse stopped
// inside it, or it ended another way) has its packed statements read back
// into it, as the parse left them.
void EndBodyPacking(TPardex* parser);
// True for a statement whose items UnpackFunctionBody made, and for a node
// it made (a packed body's nodes, but the first, are made anew).
bool ItemsWereUnpacked(const BlockNode* node);
bool NodeWasMade(const BlockNode* node);
// Frees the buffers the packing kept.
void ReleasePackScratch(TPardex* parser);
void FreeClassList(TPardex* parser, ClassRecord* first);

// ---------------------------------------------------------------------------
// Routines of the rest of the front end that the parser core calls
// ---------------------------------------------------------------------------

// The arena prelude of a source: the same text, or a rewritten copy (its
// length stored through length).
char* DeclareArenaPrelude(TPardex* p, char* text, uint64_t* length);
// A source that an editor began with the UTF-8 byte order mark: the mark's
// three bytes become blanks, so that the first line scans as written.
void BlankByteOrderMark(char* text, uint64_t length);
// Reports the #if family still open down to the stop mark; 0 when none.
int64_t CheckUnterminatedIf(TPardex* parser, void* stopMark);
// A #include or #define whose line or text ended before its name:
// reported at the directive's line (lineCounted: the scanner has counted
// the line end already), and its contexts go. ScanPass when the context
// awaits no such name.
int64_t RefuseDirectiveWithoutName(TSyntax* record, bool lineCounted);
// Runs a chain of block nodes: 1 to its end, 2 failure, 3 break, 4 continue.
int64_t RunStatementList(TPardex* parser, BlockNode* first);
// Adds the implicit constructors of the classes queued for one; called at
// the end of every scan buffer of the compiler's parser.
void DeclareImplicitConstructor(TPardex* parser);
// A counted error line of the compile driver (no file, line or position):
// through CompilerErrorLineHook, which the driver installs; without it the
// text goes to standard output as a compiler text.
void ReportCompilerError(const char* text);
extern void (*CompilerErrorLineHook)(const char* text);


// Handlers
// ---------------------------------------------------------------------------
//
// Every handler the constructor registers. The directive, define, option,
// comment, literal, statement-keyword, type-word and number handlers are
// built; those of the bracket, punctuation, inclusion, loop and class
// families answer ScanPass until their families are built, so the scanner
// goes on as if they were not there.

// Hooks.
int64_t OnNumber(TSyntax* record, IrpNode* hook, int64_t kind, uint64_t value);
int64_t detect_request_type(TSyntax* record, IrpNode* hook, const char* word, uint64_t length);
// Fills the parser's wordSteps index from its context numbers.
void BuildWordStepIndex(TPardex* parser);
int64_t OnOperatorSymbol(TSyntax* record, IrpNode* hook, const char* text, uint64_t length);
int64_t CommentHook(TSyntax* record, IrpNode* hook, const char* text, uint64_t length);

#define ZAV_PARDEX_HANDLERS(X)                                                               \
  X(OnLeftSBracket) X(OnRightSBracket) X(OnBlockCommentStart) X(OnLineCommentStart)          \
  X(OnSemicolon) X(OnEqualSign) X(OnLeftBrace) X(OnRightBrace) X(OnDoubleQuote) X(OnDollar)  \
  X(OnAt) X(OnDot) X(OnColon) X(OnQuestion) X(OnQuote) X(OnSharp) X(OnLineFeed) X(OnDefine)  \
  X(OnIfdef) X(OnIfndef) X(OnEndif) X(OnElif) X(OnUndef) X(OnPragma) X(OnDefineF)            \
  X(OnSetInclusion) X(OnIncludeConst) X(OnIncludeFile) X(OnMdlReinclude) X(OnIncludeBin)    \
  X(OnIncludeOnce) X(OnSetLib) X(OnShowIncluded) X(OnCppMode) X(OnUnsigned) X(OnDollarInside) \
  X(OnInclude) X(OnReinclude) X(OnUseDll) X(OnForeach) X(OnFor) X(OnBreak) X(OnContinue)     \
  X(OnReturn) X(OnIf) X(OnElse) X(OnSwitch) X(OnCase) X(OnDefault) X(OnDo) X(OnWhile)        \
  X(OnGoto) X(OnLight) X(OnSurface) X(OnDisplacement) X(OnVolume) X(OnImager) X(OnProperty)  \
  X(OnClass) X(OnNative) X(OnNClass) X(OnStruct) X(OnUnion) X(OnArStruct) X(OnNamespace)     \
  X(OnThisOnlyFlag) X(OnThis) X(OnThisObj) X(OnAttrib) X(OnInterface) X(OnByteType)          \
  X(OnWordType) X(OnDwordType) X(OnQwordType) X(OnCharType) X(OnSwordType) X(OnSdwordType)   \
  X(OnSqwordType) X(OnMFloatType) X(OnMDoubleType) X(OnDoubleType) X(OnPtr) X(OnConst)       \
  X(OnVoidType) X(OnIntType) X(OnBoolType) X(OnInt64Type) X(OnCvnIntType) X(OnCvnUintType)    \
  X(OnPointType)                                                                              \
  X(OnVectorType) X(OnColorType) X(OnFloatType) X(OnObjectType) X(OnStringType)              \
  X(OnVariantType) X(OnUniform) X(OnFunctionWord) X(OnOperatorKeyword) X(OnTypedef)          \
  X(OnHeader) X(OnHdrRnt) X(OnBody) X(OnShared) X(OnExport) X(OnExtern) X(OnAttribute)       \
  X(OnThread) X(OnDynamic) X(OnTls) X(OnArPtr) X(OnArNew) X(OnGlobal) X(OnImport)            \
  X(OnInfile) X(OnOutfile) X(OnNew) X(OnDllLoadFunctions) X(OnClone) X(OnPrint)             \
  X(OnCorvaneBlock) X(OnCorvanegBlock) X(OnTry) X(OnCatch) X(OnPublic) X(OnProtected)        \
  X(OnPrivate) X(OnSealed) X(OnVirtual) X(OnProcessContent) X(OnContainer) X(OnMStack)       \
  X(OnStdcall) X(OnCdecl) X(OnSafe) X(OnNaked) X(OnSlot) X(OnFunctionPointer)                \
  X(OnMathAbs) X(OnMathAbsI) X(OnMathAbsI64) X(OnMathAbsVec) X(OnMathAbsI64_3) X(OnMathAcos) \
  X(OnMathAsin) X(OnMathAtan) X(OnMathJ0) X(OnMathJ1) X(OnMathJn) X(OnMathY0) X(OnMathY1)   \
  X(OnMathYn) X(OnMathCeil) X(OnMathCos) X(OnMathCosh) X(OnMathDegrees) X(OnMathExp)         \
  X(OnMathFloor) X(OnMathFrac) X(OnMathHypot) X(OnMathLdexp) X(OnMathLog) X(OnMathLog10)     \
  X(OnMathMax) X(OnMathMin) X(OnMathMaxI) X(OnMathMinI) X(OnMathMaxI64) X(OnMathMinI64)      \
  X(OnMathRadians) X(OnMathScalb) X(OnMathSin) X(OnMathSinh) X(OnMathSqrt) X(OnMathTan)      \
  X(OnMathTanh) X(OnMathMod) X(OnMathSmoothstep) X(OnBreakpoint) X(OnFalse) X(OnTrue)        \
  X(OnBraceInText) X(OnCloseBraceInText) X(OnLessInText) X(OnHostVarMark) X(OnDollarInText) \
  X(OnLineEnd) X(OnCommentEnd) X(OnBlockCommentInText) X(OnLineCommentInText)                \
  X(OnSemicolonInText)

#define ZAV_DECLARE_PARDEX_HANDLER(name) int64_t name(TSyntax* record, IrpNode* node);
ZAV_PARDEX_HANDLERS(ZAV_DECLARE_PARDEX_HANDLER)
#undef ZAV_DECLARE_PARDEX_HANDLER

}  // namespace zav
