// The compiler object TYantCompiler: the language parser extended with all
// that the code generators share.
//
// One object serves one compilation, from construction to release, on one
// thread:
//   TYantCompiler::Create   a zero-filled S-heap block, constructed in place:
//                           the parser, the banner, the template, inline
//                           assembler and directive keywords, the assembler
//                           object, the instruction buffer, the operator
//                           tables;
//   ParseBuffer             the parse phase (a template source starts in
//                           text, any other source in code);
//   the compile phase       (the module compilation builds on the fields
//                           below);
//   ReleaseCompiler         everything the object holds, the object too.
//
// Every generator takes the object as its first argument and reaches all
// shared state through it. Errors of the generators go through one routine,
// ReportError: it prints at most one error per source line and always marks
// the compilation failed (HasErrors, the parser's errorSeen).
//
// Names of the parser's fields in the compiler's terms (the parser keeps
// its own names): HasErrors = errorSeen, ErrorCallback = errorHook,
// Scanner = scanner, ParserOwner = ownerNumber2, BracketDepth = depth,
// NativeOnlyFlag = nativeMode, CompilingFlag = driverCompile, CurFunc =
// currentFunction, GlobalVarList = globalVars, ClassList = classList,
// GlobalFuncList = funcList; the context after "?" is ctxAfterQuestion, the
// value context of native_only_flag ctxNativeOnlyValue; the scanner's
// assembler-block byte is its caseInsensitive byte (the assembler's words
// match without regard to letter case).
#pragma once

#include <cstddef>
#include <cstdint>

#include "asm/asm.h"
#include "frontend/frontend.h"

namespace zav {

struct JumpRecord;  // the statement and expression compilers' jump records (codegen/statements/statements.h)
struct SbinReloc;   // an entry of the relocation table
struct CallRecord;  // a call completed at the end of the module (codegen/records.h)
struct LabelEntry;  // a label and a jump to one (codegen/records.h)
struct GotoEntry;
struct AsmLabelEntry;  // a code label of an asm block (codegen/inline_asm/inline_asm.h)
struct TempVarRecord;  // a temporary variable (codegen/classes/classify.h)
struct CompileContext;  // the records of one compilation (codegen/compile_context.h)

// ---------------------------------------------------------------------------
// The compiler object
// ---------------------------------------------------------------------------

// Bits of TYantCompiler::HeldResultCalls: the statement compiled a call
// whose value the thread context holds counted, an object or a variant.
constexpr uint64_t kHeldObjectResult = 1;
constexpr uint64_t kHeldVariantResult = 2;
// A vector, colour or int64_3 result: 24 bytes from the scalar slot, its
// last word over the object slot, which the next call of the statement or
// its end empties (the bit is dropped at that call).
constexpr uint64_t kHeldSizedResult = 4;

class TYantCompiler : public TPardex {
 public:
  // Construction in the zero-filled block (see Create); the steps and their
  // order are in wiring/construction.cpp.
  TYantCompiler();

  // A compiler in a new zero-filled S-heap block; ReleaseCompiler ends it.
  static TYantCompiler* Create();

  // ---- The parser's slots this object replaces. OnRShift: the close mark
  // "?>" of a template code section (the scan goes back to text), else the
  // parser's. ResetExprItems: CurrentCallOperand = 0, then the parser's
  // reset of the items (0). CallNode, ShortCircuit, BinaryOp, UnaryOp,
  // TestOperand and ReduceCondBracket are the expression compilers and the
  // two operator entries of the native generators: 0 after a reported
  // error, else nonzero. ----
  int64_t OnRShift() override;                                              // 7
  int64_t ResetExprItems() override;                                        // 16
  int64_t CallNode(ExprNode* call) override;                                // 21
  int64_t ShortCircuit(ExprNode* op, ExprNode* left, ExprNode* right) override;  // 22
  int64_t BinaryOp(int64_t code, ExprNode* left, ExprNode* right) override; // 23
  int64_t UnaryOp(int64_t code, ExprNode* node) override;                   // 24
  int64_t TestOperand(ExprNode* node) override;                             // 25
  int64_t ReduceCondBracket(ExprNode* value) override;                      // 27
  // The parse phase: selects the template owner for a template source, the
  // parser's owner otherwise, then scans the buffer as the parser does. 1.
  int64_t ParseBuffer(char* text, uint64_t length) override;                // 33

  // The slots on items (TPardex's forms, which dispatch through the method
  // table to the replacements above).
  using TPardex::CallNode;
  using TPardex::ShortCircuit;
  using TPardex::BinaryOp;
  using TPardex::UnaryOp;
  using TPardex::TestOperand;
  using TPardex::ReduceCondBracket;

  // ---- The compiler's own operations. The generators call the hooks at
  // fixed points; here they do nothing and answer 0, so that a derived
  // compiler can watch those points. ----
  // The class-end hook of the parser's part (the parser's base defaults
  // take no arguments, so it opens the compiler's part).
  virtual int64_t OnClassEnd(ClassRecord* cls, const char* name);
  // CurrentCallOperand = 0; called by the statement compiler. 0.
  virtual int64_t ResetCallState();
  // The error report (compiler_report.cpp).
  virtual void ReportError(const char* message);
  // The current statement's error was reported already (by the parse):
  // the compilation fails, and reports of the statement print nothing.
  void MarkStatementReported();
  virtual int64_t OnClassBegin(ClassRecord* cls, uint64_t unused1, uint64_t unused2,
                               const char* name);
  // The function compiler's hooks: at the end of a function, after its
  // locals are laid out, and the four with arguments at the end of a
  // function.
  virtual int64_t OnFunctionEnd();
  virtual int64_t OnLocalsLaidOut();
  // At the start of the function phase of the module compilation.
  virtual int64_t OnFunctionPhase();
  // For every global variable of the module image.
  virtual int64_t OnGlobalVariable(VarRecord* var, uint64_t unused);
  virtual int64_t OnMember(VarRecord* member);
  // At the end of a function, in this order: its record; the code
  // position after it; its code offset, that position and its frame size;
  // its record with the three.
  virtual int64_t OnFunctionRecordEnd(uint64_t record);
  virtual int64_t OnFunctionCodeEnd(uint64_t position);
  virtual int64_t OnFunctionCodeRange(uint64_t start, uint64_t end, uint64_t frame);
  virtual int64_t OnFunctionRangeOf(uint64_t record, uint64_t start, uint64_t end, uint64_t frame);
  // Whenever a generator emits a reference to a run-time routine of the
  // executive by name ("SetExtVar", "FreeStack", "proc_func" ...).
  virtual int64_t OnRuntimeRoutine(const char* routine, uint64_t word1, uint64_t word2);

  // An operation with an empty body (see CompilerIdle).
  void Idle() {}
  // The call compiler's hook on a path its flag keeps closed; no effect.
  void EmptyCallHook() {}

  // The compile phase (codegen/image/module_image.h): compiles the module and
  // builds its image. The block comes from the page allocator (PgMemoryFree
  // releases it) and belongs to the caller; *imageSize receives its size in
  // bytes. 0, with size 0, when the module compilation failed or the
  // compilation reported an error (the error report marks every error; such
  // a module is never handed out). The listing file (ListingPath) is opened
  // first and stays open; the side file (sideFilePath, may be null) is open
  // during the compilation and closed at the end.
  [[nodiscard]] uint8_t* Compile(uint64_t* imageSize, const char* sideFilePath);
  // The image of the module CompileLL compiled, as Compile hands it out
  // (image/module_image.cpp); the side file is closed. Compile itself is
  // the module room's (module/module_build.cpp).
  [[nodiscard]] uint8_t* WriteImage(uint64_t* imageSize);

  // ---- Fields, in their order (after the parser's). A word is 64 bits;
  // every field starts at 0 unless the constructor says otherwise. ----
  uint64_t PublishAll{};              // 1: every function, method and member is published
  uint64_t TemplateMode{};            // 1: the source is a template (".php"): text with code sections
  ExprOperand* CurrentCallOperand{};  // the call request the call compiler works on
  uint8_t* InstrBuf{};                // three pages: the generators build instructions here
  uint64_t CodePos{};                 // running code position of the generators
  uint64_t CodeSize{};                // bytes emitted; where the next emission lands
  uint8_t* CodeBuf{};                 // the module code (null until the first emission)
  uint8_t* DataBuf{};                 // the initialised data (null until the first reservation)
  uint64_t DataSize{};                // bytes of data placed (the callers advance it)
  uint64_t BssEnd{};                  // end of the variable area
  int64_t DgFile{};                   // debug side file (0 none)
  int64_t ListingFile{};              // listing file (0 none)
  uint64_t ExternVarCount{};          // entries of the external-variable table
  uint64_t InCodeSection{};           // template: 1 while the scan is inside a code section
  uint64_t TemplateTextPending{};     // template: text seen that is not emitted yet
  uint64_t TemplateTextStart{};       // template: scan offsets bounding the pending text
  uint64_t TemplateTextEnd{};
  uint64_t TemplateOwner{};           // the compiler's own owner number on the scanner
  TAsmBinZAV* AsmBin{};               // the assembler object (one page)
  uint64_t AsmBraceCtx{};             // after an assembler-block keyword: "{" must follow
  uint64_t AsmGetCtx{};               // after "get" in an assembler block
  AsmLabelEntry* AsmLabelList{};      // the code labels of asm blocks, newest first
  VarRecord* AsmOperand1Var{};        // the locals and the global that the x86 line being
  VarRecord* AsmOperand2Var{};        //   read names (moved into its statement at its end)
  VarRecord* AsmGlobalVar{};
  uint64_t TemplateOpenCtx{};         // template: after "<"
  uint64_t TemplateCodeCtx{};         // template: after the open mark "<?"
  uint64_t MachineCodeOn{};           // 1: the generators produce machine code (always)
  uint64_t ExtLocDataSize{};          // external local data of the module (the call generators)
  JumpRecord* JumpList{};             // pending jump records, through their next link
  uint64_t CodeCap{};                 // capacity of CodeBuf, whole 4096-byte pages
  uint64_t ImageTakesCode{};          // 1: Compile gives the code buffer back as the image takes its code
  uint64_t RelocTableUnread{};        // 1: no object file is written from this compilation: no relocation table is kept,
                                      // and the call records go before the image is written
  uint64_t DataCap{};                 // capacity of DataBuf, whole 4096-byte pages (the image's data size)
  uint64_t DataRoom{};                // bytes allocated at DataBuf, at least DataCap (0: DataCap)
  BlockNode* CurrentNode{};           // the statement node being compiled
  uint64_t TraceOn{};                 // 1 under -trace or -profile
  uint64_t TraceMapHandle{};          // trace-map state
  uint64_t ProfileOn{};               // 1 under -profile
  uint64_t Spare1{};                  // two words no generator reads yet
  uint64_t Spare2{};
  uint64_t* StringFixups{};           // data offsets of string headers whose text pointer the loader sets
  uint64_t StringFixupCount{};
  uint64_t StringFixupCap{};
  SbinReloc* RelocTable{};            // the relocation table
  uint64_t RelocCount{};
  uint64_t RelocCap{};
  uint64_t* RipRelocQueue{};          // positions of x86-64 data displacements in the next emission
  uint64_t RipRelocCount{};
  uint64_t RipRelocCap{};
  uint64_t* ArmRelocQueue{};          // positions of PC-relative data references in the next emission
  uint64_t ArmRelocCount{};
  uint64_t ArmRelocCap{};
  uint64_t RelocSitesQueued{};        // 0: every queue of sites for the next emission is empty (1: maybe not)
  uint64_t* ReturnFixupSites{};       // frame-size placeholders of returns inside try blocks
  uint64_t ReturnFixupCap{};
  uint64_t FunctionTemp1{};           // two temporary-value words of the function compiler
  uint64_t FunctionTemp2{};
  uint64_t ReturnFixupCount{};
  const char* ListingPath{};          // listing file to write (the driver sets it; null: none)
  uint64_t ListedBytes{};             // bytes listed so far (the listing's offset column adds them)
  uint64_t NextTraceNumber{};         // next trace number (TraceCounter at construction)
  int64_t MeasurePass{};              // 1 while a body is compiled only to measure it
  // 1: a call of a name that no declaration binds is bound at run time (the
  // driver sets it for such compilations); 0: it is an error.
  uint64_t LateBinding{};
  // Template: where the text of the last run may end, short of a
  // terminating zero byte that the caller counted in the buffer's length.
  uint64_t TemplateTextLimit{};

  // ---- Operand access (codegen/operands/operands.h) ----
  uint64_t bMove{};                   // operand values, not addresses, are wanted in the result register
  uint64_t bPtrOperand{};             // the operand in work is a pointer, an array or a struct
  uint64_t b64Operand{};              // the operation in work is on 64-bit operands
  uint64_t bArgLoad{};                // one-shot: the variant itself is wanted, not its payload
  int64_t LastCallType{};             // result type code of the last compiled call
  const FuncRecord* LastCallee{};     // the declaration that call bound to (its declared return)
  uint64_t HeldResultCalls{};         // the statement's calls whose value the context holds counted: 1 object, 2 variant; 4 a sized result
  // The temporaries of the statement's new (an object) and clone (a variant)
  // in the default form: each holds a counted reference of its object, given
  // back at the statement's end; until then the temporary is pinned, so that
  // no other value of the statement is put into it (codegen/statements/statements.cpp).
  static constexpr uint64_t kHeldNewTempMax = 64;
  TempVarRecord* HeldNewTemps[kHeldNewTempMax]{};
  uint8_t HeldNewTempIsVariant[kHeldNewTempMax]{};
  uint64_t HeldNewTempCount{};
  void HoldStatementTemp(TempVarRecord* t, bool variant);
  ExprOperand* CallResultOperand{};   // the operand that stands for that call's result
  ClassRecord* LeftClass{};           // class of the pointer operand in work (none: 0)
  int64_t PointeeType{};              // type its pointer reaches

  // ---- The module compilation (codegen/module/module.h) ----
  CallRecord* ImportRefList{};        // calls completed after every function, newest first
  GotoEntry* GotoList{};              // jumps of the file-scope statements, newest first
  LabelEntry* LabelList{};            // labels of the file-scope statements, newest first
  ClassRecord* CurClass{};            // the class whose methods are being compiled
  uint64_t FunctionPass{};            // 0 while the start code is compiled, 1 from the functions on
  int64_t LoopStartPos{};             // code position of the enclosing loop; -1 none

  // ---- The module image (codegen/image/module_image.h) ----
  uint64_t BinaryObjectCount{};       // imported variables: one linked-flags byte each in the image

  // ---- The statement compiler (codegen/statements/statements.h) ----
  int64_t BreakLabel{};               // label of break; -1 outside every loop and switch
  int64_t ContinueLabel{};            // label, or code position, of continue
  int64_t ContinueIsAddr{};           // 1: ContinueLabel is a code position
  int64_t BreakTryDepth{};            // TryDepth where BreakLabel is placed
  int64_t ContinueTryDepth{};         // TryDepth where the continue target lies
  // The condition protocol (CondModeWord; 2 while the evaluator's condition
  // shortcut compiles the whole condition): the parser's evaluation mode
  // word itself, which the evaluator reads and sets between the slots.
  int64_t& CondMode{reinterpret_cast<int64_t&>(evalMode)};
  int64_t CondFalseLabel{};           // label of a condition's false exit
  int64_t TryDepth{};                 // try bodies around the statements being compiled
  uint64_t TryBody{};                 // number of the innermost of them (0 none; labels.cpp)
  uint64_t TryBodyCount{};            // try bodies numbered so far
  uint64_t TryBodyRoom{};             // words of TryBodyParents
  uint64_t* TryBodyParents{};         // by number: the body each one lies in (0 none)
  uint64_t LoadAddrOnce{};            // one-shot: the next operand load leaves the variable's address
  uint64_t ShortCircuitState{};       // the short-circuit generator's per-expression word
  uint64_t LabelSeq{};                // next number of the labels that no code position gives
  TempVarRecord* StaticTempCache[4][34]{};  // free static temporaries by type code
  TempVarRecord* LocalTempCache[4][34]{};   // free frame temporaries by type code
  uint64_t LocalTempCacheUsed[3]{};         // bit 34 * row + index: an entry handed out since the last clear
  TempVarRecord* ReleasedTemps{};     // native: frame temporaries released in this statement
  TempVarRecord** StmtTemps{};        // native: frame temporaries handed out in this statement
  uint64_t StmtTempCount{};

  // ---- Operand resolution and array access (codegen/operands/operands.h) ----
  uint64_t bIndexLoad{};              // a subscript value is being loaded for index arithmetic
  uint64_t bMaterialize{};            // the destination of a store is being compiled
  uint64_t bReadOperand{};            // an operand's value is read as a source
  uint64_t bArrayAsNoText{};          // one-shot: a variant's array converts into a string as nothing
  int64_t TempMode{};                 // mode code (13 to 16) of the temporary being filled
  int64_t CallFrameState{};           // 0; 1 or 2 while the call compiler builds an outgoing frame
  // Calls of the default form whose argument block holds r14 / x22 at
  // this point of the code: one more where a call's block head saves the
  // frame register, back to what it was once that call's sequence is
  // emitted. 0: r14 / x22 holds the current frame.
  int64_t ArgBlockDepth{};
  // The runs of constant requests the generators write as written once
  // (KeptRunAt): a call's frame link in a function and outside one, a
  // script function's return and entry, the copy of a word argument into
  // the call's block, the frame one level out in rcx or rbx (the near and
  // the far link), the registers a script call sets before its call, and
  // the pushes of a call's block head and the pops after the call (with
  // the frame's store or without it).
  enum KeptRunSlot : uint64_t {
    kKeptFrameLink,
    kKeptFrameLinkAtTop,
    kKeptScriptReturn,
    kKeptStartEntry,
    kKeptWordArgument,
    kKeptOuterFrameRcxNear,
    kKeptOuterFrameRcxFar,
    kKeptOuterFrameRbxNear,
    kKeptOuterFrameRbxFar,
    kKeptRegistersBeforeCall,
    kKeptBlockPushes,
    kKeptBlockPops,
    kKeptBlockPopsAndFrame,
    kKeptRuns
  };
  AsmKeptRun KeptCallRuns[kKeptRuns]{};
  // The load of a variable's slot into the result register that
  // LoadBasedVarOperand wrote last, while it completes that operand's
  // subscripts: the counter it was written through, where it begins and
  // ends, its base register and displacement. Cleared once the operand is
  // complete and whenever an element access takes it; end 0: none.
  struct SlotLoad {
    const uint64_t* counter;
    uint64_t at;
    uint64_t end;
    int64_t base;
    int64_t disp;
  } LastSlotLoad{};
  uint64_t LastSubCount{};            // subscripts of the latest array access

  // ---- The function compiler (codegen/functions/functions.h) ----
  VarRecord ReturnVar{};              // the function's value in the thread context (return)
  ExprOperand ReturnOperand{};        // the operand that names ReturnVar
  uint64_t FrameSizeSites[64]{};      // native: the frame-size loads of __builtin_native_frame_size
  uint64_t FrameSizeSiteCount{};

  // ---- Call arguments (codegen/calls/call_binding.h) ----
  uint64_t RefArgFlag{};              // a request to the array access, which reads and clears it
  uint64_t SkipNextIndexCheck{};      // one-shot: the next run-time index check is left out
  uint64_t MakeMissingCell{};         // the array read of the argument in work makes the cell it
                                      // names when that is missing (the callee stores into it)
  uint64_t BindsCell{};               // the array access of the argument in work hands its cell to
                                      // a script function's & parameter, which holds it for the call
  uint64_t LeftIsRecordRef{};         // the left operand in work refers to a struct or class record

  // ---- Default-form operations, conversion and the integer operator
  // groups (codegen/operators/operations.h) ----
  int64_t LeftType{};                 // type code of the left operand in work (of an operation, or
                                      // the argument being passed, which the loaders read)
  int64_t RightType{};                // ... of the right operand
  int64_t CurOperator{};              // operator code (ExprOp) of the operation in work
  int64_t PointerLevel{};             // remaining indirection level of the pointer operand in work
  int64_t RightIsPointer{};           // 1: the right operand is a pointer, 2: an array used as one
  uint64_t RightReady{};              // one-shot: the right operand is in the result register
  uint64_t ValueUnused{};             // 1 while a statement whose one operation's value nothing
                                      // reads compiles (OneIntOperation): the operation need not
                                      // leave its destination's address in the result register
  uint64_t RootValueUnused{};         // 1 while an expression statement whose value nothing reads
                                      // compiles: its root operation's value (left operand the
                                      // expression's first, right operand its last) is read by nothing
  uint64_t TempStoreAddressUnused{};  // 1 while an int value is stored into the temporary it is
                                      // materialized in (default form): every later use names the
                                      // temporary, so its address need not stay in the result register
  uint64_t LeftReady{};               // one-shot: the left operand (its address, or its value
                                      // for an operator) is in the pointer register
  uint64_t bDeferEmit{};              // one-shot: the next conversion leaves its bytes in InstrBuf
  uint64_t DeferLen{};                // bytes pending in InstrBuf under bDeferEmit

  // ---- The binary operators (codegen/operators/operators_binary.h); the
  // binary-expression compiler sets the operand words above before it calls
  // a generator ----
  uint64_t LeftIsPointer{};           // 1: the left operand is used as a pointer
  uint64_t SkipArrayLoad{};           // loader flag around the operand loads of an operator
  uint64_t PtrStringMode{};           // loader flag: a string constant given to a pointer
  uint64_t NativeLoadMode{};          // loader flag: 1 while a native left operand is loaded
  uint64_t PendingOrJump{};           // code position of the last queued logical-or jump

  // ---- The keyword operators (codegen/expressions/keyword_operators.h) ----
  uint64_t QueryHostCount{};          // host operands of the corvane block being compiled

  // ---- Operand services: conversion, materialisation and the variant
  // preparation (codegen/operands/operand_services.h) ----
  int64_t ConvSource{};               // conversion's source types: 0 known; -1 in rcx; else the
                                      // offset of the {target, source} type words
  uint64_t RunTimeTarget{};           // one-shot: the conversion's target type is the word at [rcx]
  uint64_t CondCompare{};             // 1: a condition compares; an int variable stays in place
  uint64_t OrderedCompare{};          // 1: an ordered comparison (a variant is converted, not copied)
  uint64_t AssignFlag{};              // 1 while an assignment stores

  // The records of this compilation (codegen/compile_context.h).
  CompileContext* Context{};
};

// The compiler whose handlers the scanner record calls (the parser's or the
// compiler's owner is current).
inline TYantCompiler* CompilerOf(TSyntax* record) {
  return static_cast<TYantCompiler*>(static_cast<TExprParser*>(record->receiver));
}

// Releases, in this order: the jump records, the instruction buffer, the
// assembler object, the code and data buffers, then the parser (its lists,
// the scanner record and the object block). A caller that keeps a buffer
// takes it off the object first (sets the field to null). Nothing of the
// object may be used afterwards.
void ReleaseCompiler(TYantCompiler* compiler);

// Invokes the object's empty operation.
void CompilerIdle(TYantCompiler* compiler);
// The kind word and the subscript word of an operand.
inline uint64_t OperandKindWord(const ExprOperand* operand) {
  return static_cast<uint64_t>(operand->valueKind);
}
inline uint64_t OperandSubscriptWord(const ExprOperand* operand) {
  return reinterpret_cast<uint64_t>(operand->subscripts);
}
// The scanner's current owner object (for the compiler's keywords: the
// compiler object itself).
inline void* ScannerOwnerObject(const TSyntax* record) { return record->receiver; }
// A routine of the compiler's module that answers 0.
inline int64_t CompilerZero() { return 0; }

// ---------------------------------------------------------------------------
// Operator tables and the process's compiler words
// ---------------------------------------------------------------------------

// The operator tables the construction fills into its context (the same
// values in every one). Indexed by the parser's operator codes (ExprOp)
// and by the cells of the executive's typed-operation table: a cell number
// is 8 x row + column, the row counted from 0 and the column from 1.
constexpr int kOperatorCodes = 64;
constexpr int kTypedOpCells = 225;  // cells 1 to 224; entry 0 is never set
struct OperatorClassEntry {
  uint64_t opClass;  // 1 compound assignments and the like, 2 "=", 3 comparisons and logic
  uint64_t word1;    // not set by the constructor
  uint64_t word2;    // 1 where the operator's typed operations lie in the ExecServiceTable (38)
};
static_assert(sizeof(OperatorClassEntry) == 24);
struct OperatorTables {
  // The cell at which an operator's row of typed operations starts; the
  // slot of an operation is OpSlotBase[op] + column - 1. 0: none.
  uint8_t OpSlotBase[kOperatorCodes];
  OperatorClassEntry OpClassTable[kOperatorCodes];
  // 1 where the cell's operation has native code.
  uint64_t NativeOpTable[kTypedOpCells];
};
// FillOperatorTables (wiring/wiring.h) fills them.

// The process's words of the compilers: set by the driver before
// compilations start, read by them (a compilation's own words are its
// CompileContext's).
struct CompilerProcessState {
  // The target, set by the driver before a compilation: TargetArm64 1 for
  // ARM64 code; TargetArch 1 Windows x86-64, 2 Linux x86-64, 3 ARM64, 0 not
  // chosen (the module compilation then takes Linux x86-64). A process
  // starts with the host's target: not chosen on x86-64, ARM64 on AArch64.
  int64_t TargetArm64;
  int64_t TargetArch;
  // The next free trace number of the process (1 at start): a compiler
  // takes it when it is made and, where it wrote a trace map, hands its
  // own next number back when it is released (HandBackTraceNumber), so a
  // later compilation numbers on. No compilation writes it while it runs.
  int64_t TraceCounter;
};
extern CompilerProcessState g_CompilerState;

// The process's next trace number raised to `next` (never lowered, safe
// from any thread): the hand-back of a released compiler's numbering.
void HandBackTraceNumber(uint64_t next);

// Sets the error flag (HasErrors) of a parser, which is the compiler
// object's when the compiler reports; the driver's syntax-error printer
// calls it for every message. Does nothing for an object that is no parser
// of the language.
void SetCompilerErrorFlag(TExprParser* parser);

// All ones while the compiler `parser` is (ReportError hands its callback a
// finished text, which the callback prints unchanged), 0 otherwise and for
// an object that is no compiler. The driver's syntax-error printer asks it
// of the parser it is handed: each compiler keeps the word of its own.
int64_t CompilerErrorTextReady(TExprParser* parser);
// The line of the statement the compiler `parser` is compiling, with its
// file in *file; 0 when it compiles none (the parse phase) or for an object
// that is no compiler. A parse message of the code generators (a name that
// resolves to nothing) names that place: the scanner has reached the end
// of the text by then. -1 when the compiler has reported an error of that
// statement already: the message only echoes it.
int64_t CompilerStatementPlace(TExprParser* parser, const char** file);
// Whether `name`, a name the compiler finds no variable for, is the
// variable of a declaration the parse refused for its type word (in the
// function being compiled, or of file scope), or that type word on the
// declaration's line: reported there already.
bool ReportedAtRefusedDeclaration(const TYantCompiler* c, const char* name);

// A line the driver's syntax-error printer adds after a message `text` of
// the parser, or null: at the first refusal inside an expression embedded
// in query text, what "<" opened and the words a query compares with; at
// the refusal of a word of the language that scripts take for a name
// (body, point), that the word names nothing of theirs; at the refusal of
// a declaration whose type is an unknown word (Circle c), that word; at
// a second definition of a function, where the one that stays is; at an
// untagged asm whose "{" stands on the next line (its report is the text
// below, told apart by its address), where the brace goes.
const char* CompilerErrorNote(TExprParser* parser, const char* text);
// The word of the language (header, body, point) that the scanner's line
// gives a value with "=" up to the scanner's place, or that a statement's
// text does; null when none does.
const char* LanguageWordAssignedOnLine(const TSyntax* s);
const char* LanguageWordAssignedIn(const BlockNode* statement);
// The hint for a name that names no variable where it follows a dot in
// the statement's text (half(x).v with half declared further down, s.len
// of a string): the dot joined texts. Null where no dot stands before it.
const char* UnknownNameAfterDotNote(const BlockNode* statement, const char* name);
inline constexpr char kMsgAsmBraceOnNextLine[] = "End of line unexpected";

// ---------------------------------------------------------------------------
// Error report and implicit calls (compiler_report.cpp)
// ---------------------------------------------------------------------------

// The bound of one report's formatted lines.
constexpr int64_t kReportBufferBytes = 4000;

// Compiles a call that the source does not spell out (the constructor of
// cls on the object operand, or on the current object when there is none)
// through the compiler's call operation. The request lives only during the
// call.
void EmitImplicitCall(TYantCompiler* compiler, ClassRecord* cls, ExprOperand* object,
                      ExprOperand* arguments);
// The same for a given method (a base class's destructor on the current
// object when there is no object operand).
void EmitImplicitMethodCall(TYantCompiler* compiler, FuncRecord* method, ExprOperand* object,
                            ExprOperand* arguments);

// The words of a call request as the call compiler reads them: the called
// function in the first value word, the argument list behind the next-node
// link, the object operand in the record word of the working copy, or,
// for a method the member-access compiler resolved, in its member word.
inline FuncRecord* CallRequestCallee(const ExprOperand* request) {
  return reinterpret_cast<FuncRecord*>(request->valueWords[0]);
}
inline ExprOperand* CallRequestArguments(const ExprOperand* request) {
  return AsOperand(request->base.next);
}
inline ExprOperand* CallRequestObject(const ExprOperand* request) {
  auto* object = reinterpret_cast<ExprOperand*>(request->workRecord);
  const uint64_t member = request->MmbrVar;
  const bool held = object != nullptr && object != reinterpret_cast<ExprOperand*>(~uintptr_t{0});
  if (!held && member != ~uint64_t{0} && member >= 4096) return reinterpret_cast<ExprOperand*>(member);
  return object;
}
// The operand kind of "the current object".
constexpr int64_t kCurrentObjectKind = 31;

// The constructor of a class record: its constructor word when that holds
// a function record, else null.
FuncRecord* ClassConstructor(const ClassRecord* cls);

// The statement node's word in which the error report marks a node whose
// error was reported (one of the node's compiler words).
inline uint64_t& NodeReportedMark(BlockNode* node) { return node->compilerWords[0]; }

}  // namespace zav
