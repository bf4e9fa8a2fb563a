// The compile phase and the module image the executive loads.
//
// Compile runs the module compilation and builds one block: the 208-byte
// header, the external-variable table, the library names, the function
// records with the function directory (name entries), the published
// global variables, the code, the method tables, the class descriptors,
// the data and the string fix-ups. The layout is the executive's reader's
// (exec/modules/module_image.h); both sides use its constants.
//
// The block is built in two passes over the same data: a sizing pass that
// adds up every region and fills the header's counts and offsets, and a
// writing pass that lays the regions down in the same order into a block
// that starts zero-filled (a byte the writers skip reads 0). Every region
// before the class-descriptor table is sized exactly as it is written; the
// descriptor table, the last class region, may be sized generously, and the
// image size handed back is the bytes written when they are more.
//
// The class post-pass is the class part of both passes: S1 to S7 size,
// W1 to W5 write (module_image_classes.cpp). A method is published when it
// is exported or the compiler publishes everything (PublishAll); a member
// when its linkage word is set or PublishAll.
#pragma once

#include <cstdint>

#include "codegen/compiler/compiler.h"
#include "codegen/records.h"

namespace zav {

// The header under construction: 26 words, indexed by byte offset / 8.
constexpr uint64_t kImageHeaderWords = 26;
struct ImageHeaderWords {
  uint64_t w[kImageHeaderWords];
  uint64_t& at(uint64_t byteOffset) { return w[byteOffset / 8]; }
};
static_assert(sizeof(ImageHeaderWords) == 208);

// ---------------------------------------------------------------------------
// The compile phase
// ---------------------------------------------------------------------------

// What the module room's compile entries (module/module_build.cpp) build
// once CompileLL has compiled the module: TYantCompiler::Compile opens the
// listing and the side file first (OpenImageSideFiles), closes the side
// file when the compilation failed (CloseSideFile), and hands out
// TYantCompiler::WriteImage (compiler.h) when it did not.
void OpenImageSideFiles(TYantCompiler* compiler, const char* sideFilePath);
void CloseSideFile(TYantCompiler* compiler);
// The flat block of the compiled module: a pointer to the tag "LVAZ", one
// 32-byte entry {32, 1, declaration list, code offset} per function of
// origin 1 or 4, a zero pair, then the code.
[[nodiscard]] uint8_t* FlatImageOf(TYantCompiler* compiler, uint64_t* size);

// ---------------------------------------------------------------------------
// The image file
// ---------------------------------------------------------------------------

// Writes the image file of the compiled module: the 208-byte header, the
// external-variable table, the exported functions' table and names, the
// code, the string variables' offsets and the data. 1 when the whole file
// was written; 0 when an open, write or seek of the file failed
// (reported).
[[nodiscard]] int64_t WriteCompiledImageFile(TYantCompiler* compiler, const char* path);

// The header words of the image file.
namespace ImageFile {
enum : uint64_t {
  BssEnd = 8,
  ExternCount = 16,
  StringVarCount = 32,
  StringVarTable = 40,
  ExportedCount = 48,
  FunctionTable = 80,
  FunctionBytes = 112,  // the function table and the names together
  DataOffset = 120,
  DataSize = 128,
};
}  // namespace ImageFile

// ---------------------------------------------------------------------------
// The class post-pass
// ---------------------------------------------------------------------------

// A method or member that goes into the image.
bool IsPublishedMethod(const TYantCompiler* compiler, const FuncRecord* method);
bool IsPublishedMember(const TYantCompiler* compiler, const VarRecord* member);

// Sizing pass, in the order Compile calls them.
void CountPublishedMethods(TYantCompiler* compiler, ClassRecord* list, ImageHeaderWords* header);
void SizeMethodRecords(TYantCompiler* compiler, ClassRecord* list, ImageHeaderWords* header, uint64_t* size);
void SizeMethodNames(TYantCompiler* compiler, ClassRecord* list, ImageHeaderWords* header, uint64_t* size,
                     uint64_t* methodEntryTotal);
void NumberStructs(ClassRecord* list, int64_t* classCount);
void SizeClassDescriptors(TYantCompiler* compiler, ClassRecord* list, ImageHeaderWords* header, uint64_t* size);
void SizeMemberRecords(TYantCompiler* compiler, ClassRecord* list, ImageHeaderWords* header, uint64_t* size);
void SizeMethodTables(TYantCompiler* compiler, ClassRecord* list, ImageHeaderWords* header, uint64_t* size);

// Writing pass, in order.
void WriteMethodRecords(TYantCompiler* compiler, ClassRecord* list, uint8_t* image, uint64_t* offset);
void WriteMethodNames(TYantCompiler* compiler, ClassRecord* list, uint8_t* image, uint64_t* offset);
void WriteMethodTables(TYantCompiler* compiler, ClassRecord* list, uint8_t* image, uint64_t* offset);
void WriteSecondaryTables(TYantCompiler* compiler, ClassRecord* list, uint8_t* image, uint64_t* offset);
void WriteClassSecondaryTables(TYantCompiler* compiler, ClassRecord* cls, uint8_t* image, uint64_t* offset);
void WriteClassDescriptors(TYantCompiler* compiler, ClassRecord* list, uint8_t* image, uint64_t* offset);
// A class-link table of count nodes from head (BaseEntry or AncestorRecord
// nodes); a node without a class is reported and left zero.
void WriteClassLinks(TYantCompiler* compiler, const BaseEntry* head, uint64_t count, uint8_t* image,
                     uint64_t* offset);
void WriteClassLinks(TYantCompiler* compiler, const AncestorRecord* head, uint64_t count, uint8_t* image,
                     uint64_t* offset);
// An attribute table; the new offset (also through *offset).
uint64_t WriteAttributeTable(TYantCompiler* compiler, const AttributePair* list, uint8_t* image,
                             uint64_t* offset);

// Calls the compiler's class-begin, member and class-end hooks over the
// class tree (Compile does not run it).
void WalkClassHooks(TYantCompiler* compiler, ClassRecord* list, uint64_t word1, uint64_t word2);

// The function record of a function or method at image + offset (a
// FuncDescriptor and its parameter pairs, exec/modules/module_image.h); the offset
// after it.
uint64_t WriteFunctionRecord(uint8_t* image, uint64_t offset, FuncRecord* f);
// Bytes of a function's record.
uint64_t FunctionRecordBytes(const FuncRecord* f);

// The post-pass's messages.
inline constexpr const char* kMsgClassMissing = "Class does not exist? %s";
inline constexpr const char* kMsgHeaderInherited =
    "Warning: the class %s is inherited from %s, header directive is set authomatically!\n";
inline constexpr const char* kMsgInheritedNoBody = "Error: The inherited object %s::%s doesn't have a body";
inline constexpr const char* kMsgBodyWithoutHeader =
    "Warning: body directive on class %s without header/hdr_cnt ?????? ignoring\n";

}  // namespace zav
