// Private to driver/: the built-ins through which a running script
// compiles, loads and includes code (runtime_compile.cpp) and the include
// hooks and library binding (include_hooks.cpp), each the entry of the
// built-in of its name (the built-in call frame, exec/builtin_frame.h).
#pragma once

#include "exec/library_builtins.h"

extern "C" {

ZAV_BUILTIN_ENTRY(Bi_SetBinMode);
ZAV_BUILTIN_ENTRY(Bi_include_b);
ZAV_BUILTIN_ENTRY(Bi_LoadBinFromBuf);
ZAV_BUILTIN_ENTRY(Bi_CompileZAVToBuf);
ZAV_BUILTIN_ENTRY(Bi_CompileZAV);
ZAV_BUILTIN_ENTRY(Bi_AddGlobalDef);
ZAV_BUILTIN_ENTRY(Bi_GetCmdArgs);
ZAV_BUILTIN_ENTRY(Bi_DisableBP);
ZAV_BUILTIN_ENTRY(Bi_SetTlsLoader);
ZAV_BUILTIN_ENTRY(Bi_SetCustomReadProvider);

}  // extern "C"

namespace zav {

// The admission of a record class's module image that LOAD CLASS read
// (the whole file as ReadFileToBuf gives it): 1 when it is an image of
// this engine that the production gate admits, else 0.
int64_t AdmitClassImage(const char* name, const char* imagePath, const char* image, int64_t length);

// The executive's services 32 and 184: the value at value, of type code
// type, names a script file (a string, a variant holding one, or any value
// made into text); a temporary string (release 1) is freed once read.
// IncludeScript runs the file as a nested run of the running executive;
// ReIncludeScript does so for a file no module of that name holds, and
// otherwise compiles it (in production mode: loads its checked image)
// into that module without running it. 0.
uint64_t IncludeScript(void* value, uint64_t type, uint64_t release);
uint64_t ReIncludeScript(void* value, uint64_t type, uint64_t release);
// Service 152: opens the library (lazy binding) and resolves the count
// names (consecutive NUL-terminated texts) into a new table of count + 1
// addresses (null for a missing name, the last word 0) whose address goes
// to *tableOut; the handle goes to the result record's integer word, 0 when
// the library cannot be opened (no table then). 0.
uint64_t BindLibraryFunctions(const StringSlot* path, uint64_t count, const char* names, uint64_t* tableOut,
                              uint64_t* result);
// The texts the script's read provider and .tls loader give the front end
// (its CustomReadProviderHook and TlsLoaderHook); null without a hook.
char* CallReadProvider(const char* name, int64_t* size);
char* CallTlsLoaderHook(const char* name, int64_t* size);

}  // namespace zav
