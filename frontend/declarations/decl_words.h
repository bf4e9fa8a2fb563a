// The word handler and the declaration words: what every word that is no
// keyword declares or uses, the variable records it makes, the storage,
// linkage and attribute words, the end of a statement and the statements
// the front end generates as source text.
//
// The contract: detect_request_type (pardex.h) runs one fixed sequence of
// steps over each word; a declared name becomes a VarRecord through
// CheckBinaryClassDecl and only there; OnSemicolon ends every statement
// through EndStatement and then rescans the follow-up text it wrote.
// The words that the declarations keep for one compilation live in
// DeclWords, ForceAlignList and WeakNameList of the parser's frontContext,
// which its construction starts empty.
#pragma once

#include <cstddef>
#include <cstdint>

#include "frontend/pardex.h"
#include "frontend/records/decl_records.h"
#include "platform/cpu.h"

namespace zav {

struct SymbolRecord;  // a define of the preprocessor (preprocessor/preprocessor.h)

// ---------------------------------------------------------------------------
// Declaration words (the parse's context)
// ---------------------------------------------------------------------------

// Flags hold 0 or 1. Several words are set by families that read the same
// state (the class keywords, the arena words, the number intake, the
// array and typedef code, the closing brace of a structure body); they are
// kept here so that one record is reset at the start of a compilation.
struct DeclWords {
  uint64_t elaboratedTag;        // the next word follows a dropped struct keyword (one word)
  // Set by the class keywords for the next class record made, whichever
  // parser makes it; that record takes and clears them.
  uint64_t unionPending;         // union
  uint64_t arStructPending;      // ar_struct
  uint64_t nativeClassPending;   // native
  uint64_t threadLocal;          // tls: globals of the statement are thread-local
  uint64_t dynamic;              // dynamic: copied into the next function record
  uint64_t arenaPointer;         // ar_ptr: pointers of the statement are arena pointers
  uint64_t attributeBits;        // kAttrForceAlign | kAttrWeak, for the next function
  uint64_t globalScopeMark;      // a leading "::" waits for its name
  const char* commaWord;         // the word the "," handling keeps for re-reading
  VarRecord* boundsVar;          // the number intake's current declared variable
  int64_t pendingArrayTypedef;   // array typedef for the next declarator; -1 none
  int64_t appliedArrayTypedef;   // the one last applied to a declared variable; -1 none
  VarRecord* pendingArrayVar;    // the record last declared with an array typedef
  int64_t pendingArrayLevel;     // ... the typedef's level count (plus one for a parameter)
  VarRecord* lastBracketPointer; // the array code's parameter marker
  VarRecord* pendingExternArray; // the unsized array the next ";" completes
  ClassRecord* savedDeclClass;   // class of the declaration being read (native, and a
                                 // default-form object list)
  char* pendingStructText;       // constructor calls a structure body left (page buffer)
  ClassRecord* newestLocalType;  // the newest function-local type
  ClassRecord* localStruct;      // the function-local structure whose body is open
  ClassRecord* pendingLocalStruct;  // the function-local structure whose body opens next
  // The function context SaveDeclState keeps while localStruct's body is
  // read; its "}" puts it back.
  FuncRecord* savedFunction;
  BlockNode* savedLevelFirst;
  BlockNode* savedLevelLast;
  BlockNode* savedParentFirst;
  BlockNode* savedParentNode;
  int64_t savedHeaderState;
  // The contexts of the local structures whose bodies a nested one's body
  // interrupts (a method of a local class declaring a class of its own),
  // innermost last: the nested body's "}" puts the next one back.
  struct OuterLocalType {
    ClassRecord* localStruct;
    FuncRecord* function;
    BlockNode* levelFirst;
    BlockNode* levelLast;
    BlockNode* parentFirst;
    BlockNode* parentNode;
    int64_t headerState;
  };
  static constexpr uint64_t kMaxOuterLocalTypes = 32;
  uint64_t outerLocalCount;
  OuterLocalType outerLocals[kMaxOuterLocalTypes];
  // The classes whose header found its level empty, innermost last, each
  // with the level's opener and function once the header was read: the end
  // of such a body releases the statements of the level current then only
  // where it is still that level (a brace-less body the header stood in
  // may have closed since). A class not noted here releases none.
  struct EmptyLevelClass {
    ClassRecord* cls;
    BlockNode* opener;
    FuncRecord* function;
  };
  static constexpr uint64_t kMaxEmptyLevelClasses = 64;
  uint64_t emptyLevelCount;
  EmptyLevelClass emptyLevels[kMaxEmptyLevelClasses];
  // The classes whose body is open, innermost last, each with the opener of
  // the level its "{" found: a "}" in the body while a level opened since
  // is current (the body of a method whose header was refused) closes that
  // level, and the class body stays open.
  struct OpenClassBody {
    ClassRecord* cls;
    BlockNode* opener;
  };
  static constexpr uint64_t kMaxOpenClassBodies = 64;
  uint64_t openClassBodyCount;
  OpenClassBody openClassBodies[kMaxOpenClassBodies];
};

constexpr uint64_t kAttrForceAlign = 1;  // force_align_arg_pointer pending
constexpr uint64_t kAttrWeak = 2;        // weak pending

// The functions whose x86-64 prologue realigns the stack, and the names of
// weak functions (the record's name field, not a copy). Both only grow
// during a compilation; a full list takes no more entries.
constexpr uint64_t kAttributeListCapacity = 512;
struct ForceAlignTable {
  uint64_t count;
  FuncRecord* records[kAttributeListCapacity];
};
struct WeakNameTable {
  uint64_t count;
  const char* names[kAttributeListCapacity];
};

// The typedef registry and the array typedef table of native typedefs,
// filled by the typedef reader; an entry belongs to the parser that read
// it. Entries are appended and never removed within a compilation.
constexpr uint64_t kTypedefCapacity = 512;
constexpr uint64_t kArrayTypedefCapacity = 128;
constexpr uint64_t kArrayTypedefBounds = 4;
struct TypedefEntry {
  TPardex* owner;
  SymbolRecord* record;
};
struct TypedefRegistryTable {
  uint64_t count;
  TypedefEntry entries[kTypedefCapacity];
};
struct ArrayTypedefEntry {
  SymbolRecord* record;
  TPardex* owner;
  int64_t elementLevel;  // pointer level of the element type
  int64_t boundCount;    // 1 to 4
  int64_t bounds[kArrayTypedefBounds];
};
struct ArrayTypedefTableRecord {
  uint64_t count;
  ArrayTypedefEntry entries[kArrayTypedefCapacity];
};
// The registry holds the record for the parser.
bool IsRegisteredTypedef(const TPardex* parser, const SymbolRecord* record);
// The index of the array typedef of the record for the parser, or -1.
int64_t ArrayTypedefIndexOf(const TPardex* parser, const SymbolRecord* record);
// The typedef reader and lookups (typedefs.cpp). ReadNativeTypedef: 1
// taken (the offset one past the ";"), 0 left to the declarations code,
// -1 after a report. The lookups match by exact name, newest first.
int64_t ReadNativeTypedef(TPardex* parser, TSyntax* record);
int64_t FindArrayTypedefIndex(const TPardex* parser, const char* name);
SymbolRecord* FindTypedefRecord(const TPardex* parser, const char* name);
// The stars gathered along the alias chain of the type name.
int64_t TypedefPointerDepth(const TPardex* parser, const char* name);
int64_t IsIdentChar(int c);
// 1 (and pendingArrayVar cleared) when the variable is the one last
// declared with an array typedef and a "*" gave it more levels since.
int64_t IsPendingArrayTypedef(TPardex* p, VarRecord* var);

// Every word above back to its start value (-1 for the array-typedef
// indexes), both attribute lists and both typedef tables empty. The parser's constructor calls it:
// each compilation makes a new parser, and nothing of an earlier one may
// point into its records.
void ResetDeclWords(FrontEndContext& fx);

// ---------------------------------------------------------------------------
// Records the declaration words keep
// ---------------------------------------------------------------------------

// One successful one-name "import class", newest first in importedClasses.
struct ImportedClassNode {
  char* name;                // S-heap copy
  ClassRecord* classRecord;
  ImportedClassNode* next;
};
// One set_inclusion name, newest first in inclusionNames.
struct InclusionNameNode {
  char* name;                // S-heap copy
  char* value;               // S-heap copy of the quoted value, once read
  InclusionNameNode* next;
};

// ---------------------------------------------------------------------------
// Variable records, attribute services, statement end, function names
// ---------------------------------------------------------------------------

// The one place where a declared name becomes a VarRecord: a parameter,
// shader parameter, data member, local or global, by the parser's state,
// with the statement's modifiers applied. kind receives 17, 13, 16, 13 or
// 33 (nothing for a shader parameter). The record is made and linked even
// when the declaration is refused with a message.
VarRecord* CheckBinaryClassDecl(TPardex* parser, const char* name, int64_t type, int64_t level,
                                int64_t pointee, int64_t* kind);

// The pending attribute bits on a function record just made; the bits are
// cleared in every case.
void ApplyPendingAttributes(TPardex* p, FuncRecord* record);
void AddWeakName(TPardex* p, FuncRecord* record);
// 1 when the name (byte for byte) is listed as weak; 0 for a null name.
int64_t IsWeakName(TPardex* p, const char* name);
int64_t IsForceAlignFunction(TPardex* p, const FuncRecord* record);

// The body of the ";" handler: finishes the statement, makes its block
// node and clears the per-statement state. ScanDone or ScanError.
int64_t EndStatement(TSyntax* record, IrpNode* node);

// The end of the declaration of declFunction: prototype 1 at a
// prototype's ";", 0 at the "{" of its body. The record is entered into
// its scope (a class's methods or funcList) and becomes the current
// function, or it repeats a function of that scope (same name, parameters
// of the same type, storage, pointee and level) and is merged into it or
// dropped; a second definition reports "Error: Functions with same name
// was defined". 1 finished, 0 after a report.
int64_t FinishFunctionDecl(TPardex* parser, int64_t prototype);
// While that report is being printed (inside the parser's error callback),
// the definition that stays, whose file and line a note may name; null
// otherwise.
const FuncRecord* KeptDefinitionOfReport();

// A word naming a built-in function: 2 when it starts the built-in's call
// (reuse 1: the last element becomes the call element), 1 otherwise.
int64_t CheckSystemFunctionName(TPardex* parser, const char* name, int64_t reuse);
// The default form: a global function declared under a built-in's name,
// whose calls the built-in takes; warned about where it is declared (the
// line of its name, or the scanner's where line is 0), with what to do
// instead. Nothing when no built-in has the name.
void WarnBuiltinNamedFunction(TPardex* parser, const char* name, int64_t line);
// The same for a method declared under a built-in's name: a plain call of
// that name in the class's methods reaches the built-in.
void WarnBuiltinNamedMethod(TPardex* parser, const char* name);
// A word naming a declared function: the last element becomes the
// function operand. 2, or 1 when the word names none.
int64_t FunctionNameWord(TPardex* parser, const char* name, uint64_t length);
// The same for the word after this->: only a method of the current method's
// class (or of its bases) is taken; a global function or a built-in never is.
int64_t MethodNameWord(TPardex* parser, const char* name);
// The script function of the name (not a built-in, a method or a function
// pointer's signature), or null.
const FuncRecord* ScriptFunctionNamed(TPardex* parser, const char* name);
// The word after Qualifier::. 2, 1, or a failed operand request's result.
int64_t ScopedNameWord(TPardex* parser, const char* name, uint64_t length, int64_t flag);
// Scans a NUL-terminated, writable text at the current point of the scan, under the
// current source name and line; the outer scan resumes exactly where it
// stopped, and a failure of either scan stays recorded.
void RescanText(TSyntax* record, char* text);

// ---------------------------------------------------------------------------
// Class keywords
// ---------------------------------------------------------------------------

// The worker of the class keywords: a class declaration of the kind
// becomes pending where one may start (the statement level, directly
// after typedef, after a linkage word). ScanDone, or ScanError after
// "Unexpected 'class'".
int64_t BeginClassDecl(TSyntax* record, IrpNode* node, int64_t kind);
// Native code: 1 when a struct, union or ar_struct keyword stands where no
// declaration can start; it is then dropped and the next word is a struct
// tag (the elaborated-tag flag). 0 otherwise.
int64_t SkipStructTagKeyword(TSyntax* record);

// ---------------------------------------------------------------------------
// Routines of later families that the declaration words call
// ---------------------------------------------------------------------------
//
// (word_least_forms.cpp until their families are built.)

// 0 when the text before the word shows a typedef name is not a type here
// (typedefs.cpp).
int64_t IsDeclarationStart(TSyntax* record, const char* word);
// The array typedef of the index on a record with more levels than it: a
// pointer to the array (typedefs.cpp).
void ApplyArrayTypedef(TPardex* p, VarRecord* var, int64_t index);
// The pending unsized array at a statement end.
void FinishPendingExternArray(TPardex* p);
// An array parameter: one level off, one unsized dimension (and a second
// of the given size).
void PointerToOpenArray(VarRecord* var, int64_t second);
// The declared variable before the last element is initialised.
void MarkBraceInitialized(ExprOperand* last);
// A native by-reference number parameter becomes a pointer to it.
void ByRefScalarToPointer(VarRecord* var);
// The text of a type code for messages (a class's name for an object).
const char* TypeNameText(int64_t type, const ClassRecord* cls);
// The class's constructor mark; 1 when it needs construction (walked).
int64_t ClassHasConstructor(TPardex* parser, const ClassRecord* cls);
int64_t EnsureClassConstructor(TPardex* parser, ClassRecord* cls);
// The constructor calls the members of a struct variable need, appended
// to the NUL-terminated text in the buffer, never past its size.
void AppendMemberCtorCalls(TPardex* parser, ClassRecord* cls, const char* prefix, char* text,
                           uint64_t size, int64_t depth);
// The rule of a leading "::" on an unresolved name: the name must be the
// one ::Name( marked (scope_qualifier.cpp). 2 goes on, 3 after a report.
int64_t OnGlobalScopeQualifier(TPardex* parser, QualifiedRef* ref, const char* word,
                               uint64_t length);
// Where the last ::Name( stands (its mark is globalScopeMark above).
struct GlobalScopeState {
  const char* text;  // the scan buffer that held the qualifier
  uint64_t start;    // the name's first character in it
  uint64_t length;
};
// Native: the generated name of a function-local type for *name, or null;
// the name is an S-heap copy that *name then points to, and the caller
// frees it.
char* MapLocalStructName(TPardex* parser, char** name);
// Native: a class declared inside a function becomes a function-local type
// under a generated name. ScanDone, or ScanError after a report.
int64_t EnterFunctionLocalType(TPardex* parser, ClassRecord* cls, const char* tag, uint64_t length);
// The three native tests that keep a word naming a class from being read
// as the class: a local of the current function, a declared name after its
// type, a global function. 1 when the test holds.
int64_t IsLocalVariableName(TPardex* parser, const char* word, uint64_t length);
int64_t IsDeclaredNameAfterType(TPardex* parser, TSyntax* record);
int64_t IsGlobalFunctionName(TPardex* parser, const char* word, uint64_t length);
// Native, file scope: the class- or structure-typed declarator just named
// takes the place of an earlier extern declaration of it.
void MergeExternRedeclaration(TPardex* parser, const char* word, uint64_t length);

}  // namespace zav
