// The file and directory built-ins and the script classes V_Ini and V_File.
//
// The built-ins follow the built-in call frame (exec/builtin_frame.h): the
// array of the arguments' addresses, their count and the result record,
// whose word 3 takes the result code. Codes: 0 done (and the answer of an
// empty argument), 1 walk finished or function called, 4 the calling
// thread's cancel request was set, 5 failed, 6 the second success outcome
// of CreateDir. ProcessDir, DeleteFile, CreateDir, GetScFHandle, ExecFunc
// and CancelOperation act; DeleteDir, MoveDir, CopyDir, RemoveDir,
// MoveFile, CopyFile and ClearAttribute change nothing and answer 5 (see
// dir_builtins.cpp).
//
// Script functions reach the engine as handles: GetScFHandle turns the name
// of a global function into the address of a ScriptFuncHandle, and ExecFunc
// and the folder walk of ProcessDir call the function behind it on the
// calling thread. Handles live until the process ends; only handles that
// GetScFHandle made are followed, any other word is taken as none.
//
// V_Ini reads INI files (TIniText, builtins.h) and gives the keys of a
// chosen section; V_File renames, copies and deletes files, expands the
// path word "$CUR_SCR_DIR", and walks folder trees calling the methods
// OnFolderEnter, OnFolderExit and OnFile of a bound script object.
#pragma once

#include <cstddef>
#include <cstdint>

#include "exec/exec.h"
#include "text/paths.h"

namespace zav {

// A script function as a handle: its executive, its FuncDescriptor, the
// module that holds it and the handle made before it for that executive.
struct ScriptFuncHandle {
  TScriptExec* exec;
  const FuncDescriptor* func;
  uint64_t module;
  ScriptFuncHandle* previous;
};
static_assert(sizeof(ScriptFuncHandle) == 32);

// The handle behind a script's word: the word itself when it is a handle
// that GetScFHandle made for the executive (exec, or the thread's current
// one when exec is null), else null.
ScriptFuncHandle* FindScriptFuncHandle(TScriptExec* exec, uint64_t word);

// Runs the function of a handle on the calling thread with the argument
// words (each the address of a value); a function that declares more
// parameters than it is given gets the address of a zeroed cell for each
// missing one. The function's integer result, 0 when it gives none.
int64_t RunScriptFuncHandle(const ScriptFuncHandle* handle, const uint64_t* args, uint64_t count);

// The calling thread's cancel request: 0 until CancelOperation sets it,
// and then set for the rest of the thread's life.
uint64_t CancelRequested();

// The folder of the main script, with its trailing separator, as the
// script runner records it: the address of the runner's text word (its
// text may change from run to run). Null, or a null text, when none is
// recorded. V_Ini joins relative paths to it.
extern char* const* g_MainScriptFolder;

// The descriptors of the two classes (name, constructor, no destructor and
// the method table).
const BinaryClassDesc* IniClassDescriptor();
const BinaryClassDesc* FileClassDescriptor();

}  // namespace zav

extern "C" {

// The fourteen built-ins, in the order of their registration cells.
int64_t Bi_CreateDir(uint64_t* const* args, int64_t count, uint64_t* result);
int64_t Bi_CopyFile(uint64_t* const* args, int64_t count, uint64_t* result);
int64_t Bi_MoveFile(uint64_t* const* args, int64_t count, uint64_t* result);
int64_t Bi_DeleteFile(uint64_t* const* args, int64_t count, uint64_t* result);
int64_t Bi_CopyDir(uint64_t* const* args, int64_t count, uint64_t* result);
int64_t Bi_MoveDir(uint64_t* const* args, int64_t count, uint64_t* result);
int64_t Bi_DeleteDir(uint64_t* const* args, int64_t count, uint64_t* result);
int64_t Bi_RemoveDir(uint64_t* const* args, int64_t count, uint64_t* result);
int64_t Bi_ProcessDir(uint64_t* const* args, int64_t count, uint64_t* result);
int64_t Bi_GetScFHandle(uint64_t* const* args, int64_t count, uint64_t* result);
int64_t Bi_ExecFunc(uint64_t* const* args, int64_t count, uint64_t* result);
int64_t Bi_ClearAttribute(uint64_t* const* args, int64_t count, uint64_t* result);
int64_t Bi_CancelOperation(uint64_t* const* args, int64_t count, uint64_t* result);
int64_t Bi_GetWinStrError(uint64_t* const* args, int64_t count, uint64_t* result);

}  // extern "C"
