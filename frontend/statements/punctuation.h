// Punctuation and the keywords that shape the block tree: the round
// brackets, the comma, the braces, the colon and "?", the function header
// and its finish, return, break, continue, BP, for, foreach and the prefix
// keywords new, clone, print and DLL_LoadFunctions.
//
// The contract: none of these has a grammar of its own. Each handler tests
// the current context, its data word and the parser's pending state in a
// fixed order; the first test that holds decides what the symbol means
// here, pops the contexts it consumed and pushes what may follow. A symbol
// that is only the expression's (a grouping or call bracket, an argument
// comma) is handed back to the expression-parser base with ScanPass.
//
// Block levels open and close here: "{" opens a level (or, for a function
// body, lets FinishFunctionDecl save the enclosing one in the function
// record), "}" closes it through CloseBlockLevel and then closes the
// brace-less bodies that ended with it; ":" opens case and default levels
// and files labels; return opens a level for its value; "(" opens the
// level of a for or foreach header, ")" sorts its parts.
//
// A function is declared at the "(" after its declarator
// (DeclareFunctionHeader: the FuncRecord, the declarator's variable record
// dropped) and finished at the ";" of a prototype or the "{" of its body
// (FinishFunctionDecl, decl_words.h: entered into its list, merged into an
// earlier declaration of the same signature, or refused as a second
// definition).
#pragma once

#include <cstddef>
#include <cstdint>

#include "frontend/records/decl_records.h"
#include "frontend/pardex.h"

namespace zav {

// ---------------------------------------------------------------------------
// Words of the punctuation (the parse's context)
// ---------------------------------------------------------------------------

// Set and read across handlers of one compilation; every word starts at 0
// when a parser is made (ResetPunctuationWords).
struct PunctuationWords {
  int64_t initDepth;                  // brace depth of the brace initializer being read
  uint64_t starDeclaratorPending;     // native: "(*" of a header parameter waits for its ")"
  ClassRecord* pendingTypedefStruct;  // a typedef'd struct whose name was just read
  uint64_t pendingTypedefPos;         // ... and the scan offset just after that name
  uint64_t typedefStructOpen;         // the body of such a struct opened
  ClassRecord* typedefStructRecord;   // ... and its record
  // The first statement of a function ended while a round bracket was open
  // (return (a;): its line, for the report at the function's "}".
  uint64_t openBracketLine;
  const FuncRecord* openBracketFunction;
  // The line of the "{" of the function body read last, and, once another
  // function's body begins inside it (its "}" was forgotten), that line
  // for the end of the text's "Some blok is not closed" report; 0 none.
  uint64_t functionBodyLine;
  uint64_t unclosedBodyLine;
};
void ResetPunctuationWords(FrontEndContext& fx);
// The line of the "{" of a function body that another function's body was
// found inside (its "}" forgotten), for the end of the text's report; 0
// when there was none.
uint64_t UnclosedFunctionBodyLine(const TPardex* parser);

// The record of a cast item (an item of operand kind 29), one block that
// the item owns: the class a class-name cast names (the text follows the
// record in the block; none for a native pointer cast), the pointee type
// and the pointer level.
struct CastTarget {
  const char* className;
  int64_t pointee;
  int64_t level;
};
static_assert(sizeof(CastTarget) == 24);

// ---------------------------------------------------------------------------
// Function headers
// ---------------------------------------------------------------------------

// Turns the declarator that the last item names into the function being
// declared (declFunction) and opens its parameter list: ScanDone, or
// ScanError after "Unexpected call" (nothing made).
int64_t DeclareFunctionHeader(TPardex* parser);
// Frees the function being declared: its parameters, name and record, and
// clears declFunction. 1.
int64_t DiscardDeclaredFunction(TPardex* parser);
// At the "}" of a body: frees the function when it is a dropped
// definition. 1 freed, 0 when it is a kept one.
int64_t FreeDroppedBody(TPardex* parser, FuncRecord* function);

// ---------------------------------------------------------------------------
// Shared steps of the statement keywords
// ---------------------------------------------------------------------------

// A pending else whose body starts with a keyword that does not end like
// an ordinary statement: its else node (kind 2) opens as a brace-less body.
void OpenPendingElseBody(TPardex* parser);
// A class header whose body never opened, refused at the "}" or ";" that
// ends it (reported by the caller): the class is current no longer, and a
// type local to a function gives the function's state back, so that the
// levels the header saved are left as they are. The contexts are cleared.
void AbandonClassHeader(TSyntax* record, TPardex* parser);
// Clears the declaration modifiers of the statement: export, thread,
// extern or import, infile, outfile or GLOBAL.
void ClearDeclModifiers(TPardex* parser);
// The state a finished statement leaves behind. keepMarker: an empty
// statement keeps the declaration marker, the base type and the qualifier,
// and then the m_stack rule applies only while that marker is clear.
void ClearStatementWords(TPardex* parser, bool keepMarker);
// A statement keyword that finds the statement before it unfinished (its
// ";" missing, as in int a = 3 followed by an if, a loop, a switch or a
// return): the unfinished statement is dropped, as the "}" that finds one
// drops it, and the keyword starts afresh. Left in place, its words and
// contexts were read with what followed, and the lines after it reported
// errors that were not theirs. Only at the statement level of a block or
// the file, with no statement kind pending; false where it does not apply
// and nothing was dropped.
bool DropUnfinishedStatement(TSyntax* record, TPardex* parser);
// A word that begins a line where the statement before it is complete but
// for its ";" (n-- then a[0] = 1;, or k = 2 then k = k + 1;), in the default
// form's own text with no error reported before it (a refused asm line
// leaves its words behind) and more than one item in the statement (a lone
// name is left to the name's own report): reported once at its line with the message,
// and the unfinished statement dropped as above, so that the word begins a
// statement of its own; read as one, the two were refused again at the
// first one's line with a report that was not theirs. False where it does
// not apply (nothing reported).
bool DropStatementBefore(TSyntax* record, TPardex* parser, const char* word, const char* message);
// Overwrites the data word of the current context in place.
inline void SetContextData(TSyntax* record, uint64_t data) {
  record->contextData = data;
  StoreContextData(record);
}

// ---------------------------------------------------------------------------
// Routines of other families that the punctuation calls
// ---------------------------------------------------------------------------

// Native: an "= constant" default of the parameter just read; nonzero when
// one was taken.
int64_t TakeDefaultArgument(TPardex* parser);
// What follows a constructor header's ")": ScanDone, or ScanError after a
// report.
int64_t ParseCtorInitializer(TPardex* parser, TSyntax* record);
// Native: the parameter most recently added to the header being read.
VarRecord* LastHeaderParameter(TPardex* parser);
// The local variable that a sizeof operand item names, kept for the
// compiler's sizeof (RemovePairByKey takes it out).
void RegisterSizeofLocal(TPardex* p, const ExprOperand* item, VarRecord* var);
// Native: the next declarator of a declaration list of structure, class,
// object or pointer type starts from the bare type. The word handler's
// result, or 0 when nothing was done.
int64_t ContinueNativeDeclList(TPardex* parser);
// Initializer values one element of the variable takes, counting its
// dimensions from the index given.
uint64_t ElementSlotCount(const VarRecord* var, int64_t from);
// Native, file scope: the initializer list of a global that the node
// opened.
void CloseInitializerList(TPardex* parser, VarRecord* var, BlockNode* node);
// The members of a class that need construction, walked to the depth given.
void WalkClassMembers(TPardex* parser, ClassRecord* cls, int64_t depth);
// The declarations that follow a nested structure's closing brace.
void DeclareAfterNestedStruct(TPardex* parser, ClassRecord* closed);
// The anonymous "typedef struct {": negative after a report.
int64_t TakeAnonTypedefStruct(TPardex* parser, TSyntax* record);
// Native: the made-up name of an anonymous structure whose body opens.
int64_t NameNativeAnonStruct(TPardex* parser, TSyntax* record);
// Before the body of a function-local structure: localStruct and the
// function context it saves (its context's DeclWords), which its "}" restores.
// False, nothing saved, after the report of a nesting too deep.
bool SaveDeclState(TPardex* parser, ClassRecord* cls);
// A class header that found its level empty, noted once the header is read
// so that its body's end can tell whether that level is current again.
void NoteEmptyLevelClass(TPardex* parser, ClassRecord* cls);
// Native: the "::" before a name, at its first colon; the scan resumes
// after the second. ScanDone, or ScanError after a report.
int64_t ParseNativeGlobalQualifier(TPardex* parser, TSyntax* record);
// Native: the "." or "->" of a member path inside sizeof's brackets,
// taken with the rest of the path into the operand's text; 1 taken, else 0
// and nothing changed.
int64_t ExtendSizeofMemberPath(TPardex* parser, TSyntax* record);

}  // namespace zav
