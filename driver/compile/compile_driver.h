// Private to driver/: the compile driver's preparation of a compiler
// object and the tables it hands the compile (compile_driver.cpp).
#pragma once

#include <cstdint>

#include "codegen/codegen.h"
#include "exec/exec.h"

extern "C" {

// The preparation of a new compiler object: the plug-in table, the
// built-in classes, the scanner's file name, the executive's built-in
// table and the built-in list.
void CompilePrepare(zav::TYantCompiler* compiler, const char* path);
// 1 when the text from the path's last '.' begins ".php" (letter case as
// written): the source is a template.
int64_t IsTemplatePath(const char* path);
// The digest continued over the process-wide defines (-D, -DS and the
// scripts' AddGlobalDef), newest first, each name and value with its
// ending zero byte; with no defines the digest as it is. Part of the
// source's digest: an image is the script compiled with these defines.
uint64_t ProcessDefinesDigest(uint64_t hash);
// Lists the six declared registration tables into the process-wide
// declaration list, once per process (builtin_tables.cpp).
void ListBuiltinTables(zav::TYantCompiler* compiler);
// Declares every element of the declaration list to the compiler.
void DeclareBuiltinTables(zav::TYantCompiler* compiler);
// The combined built-in table, built once per process: 625 words, the
// entry of built-in k at word k (words 1 to 46 the executive's math).
uint64_t* BuildBuiltinTable();

// The built-in script classes, null-terminated, in the class list's
// order; and their declaration (then the plug-in classes).
const zav::BinaryClassDesc* const* BuiltinClassList();
void DeclareBuiltinClasses(zav::TYantCompiler* compiler, const zav::BinaryClassDesc* const* classes);

// The plug-ins linked into the engine, ended by a null name.
const zav::BuiltinPluginEntry* BuiltinPluginTable();

}  // extern "C"
