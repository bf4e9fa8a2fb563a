// The built-in class method table: the method lines of nineteen binary
// classes, declared on one compiler object without entry points. Each
// class is written into the table's own block as its method entries (line,
// entry 0), a terminating pair and a class descriptor whose method list is
// the class's first entry, and the descriptor goes to the declaration at
// once, so the compiler receives the classes in table order.
//
// Thirteen of the classes have descriptors of their own: their lines here
// are the lines of those descriptors, the same texts in the same
// positions, up to the count the table gives (V_ImgOp and V_Form have
// further methods there). V_Desktop opens with the 17 node lines of
// V_Form. The other lines are this table's own; their classes have no
// entries anywhere.
#include "driver/cells/builtin_cells.h"

#include "builtins/builtins.h"
#include "crypto/crypto.h"
#include "frontend/frontend.h"
#include "image/image.h"
#include "memory/memory.h"
#include "parse/parse.h"
#include "persist/persist.h"
#include "ui/ui.h"

using namespace zav;

namespace {

const char* const kDesktopLines[] = {
    "int Switch int ptr",
    "int SetInputDesktop",
    "variant H_GetObject int ptr",
    "variant H_CreateObject int ptr string ptr",
    "int GetWidgetNode object ptr",
    "int IsNodeInFocus int ptr",
    "int EnableFocus int ptr int ptr",
    "int G_GetFormFirst int ptr",
    "int G_GetFormNext int ptr",
    "int G_GetWidgetFirst int ptr",
    "int G_GetWidgetNext int ptr",
};

const char* const kWidgetLines[] = {
    "int GetRect int ptr int ptr int ptr int ptr",
    "int SetRect int ptr int ptr int ptr int ptr",
    "DWORD* GetBuf",
    "int PaintRect int ptr int ptr int ptr int ptr int ptr",
    "int FillRect int ptr int ptr int ptr int ptr int ptr",
    "int DrawText int ptr int ptr int ptr int ptr int ptr string ptr",
    "int DrawTextExt int ptr int ptr int ptr int ptr int ptr string ptr int ptr int ptr",
    "int DrawTextR QWORD* string ptr int ptr int ptr",
    "int DrawTextRB QWORD* string ptr int ptr int ptr",
    "int DrawBitmap DWORD* QWORD* QWORD*",
    "int DrawBitmapTr DWORD* QWORD* QWORD*",
    "int PaintArrow int ptr int ptr int ptr int ptr int ptr int ptr",
    "int GetNode",
    "int GetWinSize int ptr int ptr",
    "int GetTextWidth string ptr",
    "int GetTextWidthExt string ptr int ptr int ptr",
    "int GetCharWidth string ptr int ptr",
    "int SetWindowFps int ptr",
    "int Repaint",
    "int ImmRepaint",
    "int ForceRepaint",
    "int SigRepaint",
    "int SendToBack",
    "int GetWindow object ptr",
    "int DelegateWin object ptr",
    "int SetCaret int ptr int ptr",
    "int SetCaretSize int ptr int ptr",
    "int SetCaretColor int ptr",
    "int GetCtrl",
    "int GetShift",
    "int SetFocus",
    "int ResetCurObject int ptr",
    "int SetDefaultFontSize int ptr",
    "int SetDefaultFontPath string ptr",
    "int GetNewFontHandle string ptr int ptr",
    "int GetNewFontHandle2 string ptr int ptr",
    "int CloseFontHandle int ptr",
    "int SetCurFont int ptr",
    "int SetFont variant ptr",
    "int SetFixedWidth int ptr int ptr",
    "int GetDefaultFontHandle",
    "int ClearSpSymbols int ptr",
    "int GetCurFontHeight",
    "int HideCaret",
    "int UpdateRect",
    "int InvisibleForMouse int ptr",
    "int CopyFontToForm object ptr",
    "int Visible int ptr",
    "int SetEmbeddedCursor int ptr",
};

const char* const kAsmLines[] = {
    "int Init int ptr",
    "int Emit int ptr int ptr int ptr int ptr int ptr int ptr int ptr int ptr",
    "int EmitRaw int ptr",
    "int EmitDword int ptr",
    "int EmitQword int ptr",
    "int NewLabel",
    "int BindLabel int ptr",
    "int EmitJmpLabel int ptr",
    "int EmitJccLabel int ptr int ptr",
    "int EmitCallLabel int ptr",
    "int ResolveFixups",
    "int GetCodeBuf",
    "int GetCodeSize",
    "int GetLabelOff int ptr",
};

const char* const kCompilerLines[] = {
    "int PrepareSyntax",
    "int Syntax string ptr string ptr",
    "int Compile string ptr",
    "int TypedefClass int ptr string ptr int ptr",
    "int Translate string ptr int ptr",
    "int BeginTranslation int ptr",
    "int EndTranslation",
    "int TranslateBuf BYTE* int ptr",
    "int GetTranslationRes",
    "int Execute string ptr string ptr string ptr",
    "int SetErrorHandler object ptr string ptr",
    "int Disassemble BYTE* string ptr",
    "int GetClassNameByHandle int ptr string ptr",
    "int GetClassNameFromParent int ptr string ptr",
    "int GetClassHandleFromParent int ptr",
    "int GetFirstParent int ptr",
    "int GetNextParent int ptr",
    "int GetFirstClassMm int ptr",
    "int GetNextClassMm int ptr",
    "int GetMmName int ptr string ptr",
    "int GetMmType int ptr",
    "int GetFirstClassAttrib int ptr",
    "int GetFirstMmAttrib int ptr",
    "int GetNextAttrib int ptr",
    "int GetAttribBody int ptr string ptr string ptr",
    "int SetPartDescr string ptr int ptr int ptr",
    "int SetParentClass int ptr",
    "int Add variant ptr",
    "int Clear int ptr",
    "int AddExpr int ptr",
    "int JoinExprToFunc int ptr int ptr",
    "int JoinExprToExpr int ptr int ptr",
    "int SetItemVar int ptr int ptr",
    "int SetItemFunc int ptr int ptr",
    "int SetItemConst int ptr int ptr",
    "int SetItemClass int ptr int ptr",
    "int CompileP",
    "int SetContext int ptr",
    "int SetType variant ptr",
    "int SetMType variant ptr",
    "int SetArr variant ptr",
    "int SetParents int ptr variant ptr",
    "int GetFirst int ptr int ptr int ptr",
    "int GetNext int ptr int ptr",
    "int GetType int ptr int ptr",
    "int GetName int ptr int ptr string ptr",
    "string GetCurPath int ptr",
    "int GetConst int ptr variant ptr",
    "int GetFunc int ptr",
    "int GetClass int ptr",
    "int GetFuncCidOid int ptr",
    "int SetFuncCidOid int ptr int ptr int ptr",
    "int GetFuncLink variant ptr",
    "int SetFuncLink int ptr variant ptr",
    "int GetBlockLines string ptr int ptr int ptr",
};

const char* const kDebugLines[] = {
    "int DebugNewProcess string ptr string ptr string ptr",
    "int Stop",
    "int WaitForDebugEvents int ptr",
    "int Continue",
    "int Step",
    "int StepInto",
    "int ReadMemory BYTE* int ptr int ptr",
    "int Disasm BYTE* int ptr string ptr",
    "int GetRegisters int ptr DWORD*",
    "int SetCompiler object ptr",
};

const char* const kGLRectLines[] = {
    "int GetRect int ptr int ptr int ptr int ptr",
    "int PaintRect int ptr int ptr int ptr int ptr int ptr",
    "int FillRect int ptr int ptr int ptr int ptr int ptr",
    "int GetNode",
    "int GetWinSize int ptr int ptr",
    "int GetWindow object ptr",
    "int GetCtrl",
    "int GetShift",
    "int SetFocus",
    "int Swap",
    "int GetSym int ptr int ptr",
    "int InitFont string ptr int ptr",
    "int Tr_Begin",
    "int Tr_SetVertex int ptr point ptr",
    "int Tr_End",
    "int SetBitmapMode int ptr",
    "int SetBitmap int ptr int ptr int ptr",
    "int ClearBitmap",
    "int FullScreen",
    "int Restore",
};

// One class of the table: lines taken from a descriptor (its first
// sharedCount lines), then the table's own lines.
struct MethodTableClass {
  const char* name;
  const BinaryClassDesc* (*shared)();
  int64_t sharedCount;
  const char* const* own;
  int64_t ownCount;
};

template <int64_t N>
constexpr int64_t CountOf(const char* const (&)[N]) {
  return N;
}

const MethodTableClass kMethodTable[kMethodTableClasses] = {
    {"V_System", &SystemClassDescriptor, 20, nullptr, 0},
    {"V_ImgOp", &ImgOpClassDescriptor, 67, nullptr, 0},
    {"V_File", &FileClassDescriptor, 15, nullptr, 0},
    {"V_Semaphore", &SemaphoreClassDescriptor, 4, nullptr, 0},
    {"V_Event", &EventClassDescriptor, 3, nullptr, 0},
    {"V_Desktop", &FormClassDescriptor, 17, kDesktopLines, CountOf(kDesktopLines)},
    {"B_Hier", &HierClassDescriptor, 17, nullptr, 0},
    {"V_Ini", &IniClassDescriptor, 4, nullptr, 0},
    {"V_Syntax", &SyntaxClassDescriptor, 21, nullptr, 0},
    {"V_Widget", nullptr, 0, kWidgetLines, CountOf(kWidgetLines)},
    {"V_Form", &FormClassDescriptor, 89, nullptr, 0},
    {"V_Asm", nullptr, 0, kAsmLines, CountOf(kAsmLines)},
    {"V_Compiler", nullptr, 0, kCompilerLines, CountOf(kCompilerLines)},
    {"V_Crypto", &CryptoClassDescriptor, 14, nullptr, 0},
    {"V_Debug", nullptr, 0, kDebugLines, CountOf(kDebugLines)},
    {"V_GLRect", nullptr, 0, kGLRectLines, CountOf(kGLRectLines)},
    {"V_Calc", &CalcClassDescriptor, 1, nullptr, 0},
    {"V_PackVariant", &PackVariantClassDescriptor, 4, nullptr, 0},
    {"V_GM", &VgmClassDescriptor, 40, nullptr, 0},
};

constexpr uint64_t kEntryBytes = sizeof(uint64_t) * 2;  // a MethodEntry: line, entry
static_assert(sizeof(BinaryClassDesc) == 72);

}  // namespace

extern "C" {

MethodTableList g_MethodTableList{};

// Nothing is written past the block: a line is added only while its
// entry, the terminating pair and the descriptor still fit after it.
void AddMethodLine(const char* line) {
  MethodTableList& l = g_MethodTableList;
  if (l.block == nullptr || l.writeOffset + 2 * kEntryBytes + sizeof(BinaryClassDesc) > kMethodTableBytes) return;
  auto* entry = reinterpret_cast<uint64_t*>(l.block + l.writeOffset);
  entry[0] = reinterpret_cast<uint64_t>(line);
  entry[1] = 0;
  l.writeOffset += kEntryBytes;
}

void CloseClassEntry(TYantCompiler* compiler, const char* name) {
  MethodTableList& l = g_MethodTableList;
  // A class whose pair and descriptor no longer fit is not declared.
  if (l.block == nullptr || l.writeOffset + kEntryBytes + sizeof(BinaryClassDesc) > kMethodTableBytes) return;
  auto* end = reinterpret_cast<uint64_t*>(l.block + l.writeOffset);
  end[0] = 0;
  end[1] = 0;
  l.writeOffset += kEntryBytes;
  auto* desc = reinterpret_cast<BinaryClassDesc*>(l.block + l.writeOffset);
  *desc = BinaryClassDesc{};
  desc->Name = name;
  desc->Methods = reinterpret_cast<const uint64_t*>(l.block + l.classStart);
  (void)DeclareClassHeader(compiler, desc);  // a malformed line ends only its class
  l.writeOffset += sizeof(BinaryClassDesc);
  l.classStart = l.writeOffset;
}

const char* MethodTableClassName(int64_t index) {
  return index >= 0 && index < kMethodTableClasses ? kMethodTable[index].name : nullptr;
}

int64_t DeclareClassMethodTable(TYantCompiler* compiler) {
  MethodTableList& l = g_MethodTableList;
  l.block = static_cast<uint8_t*>(AllocSFill(static_cast<int64_t>(kMethodTableBytes), 0));
  l.writeOffset = 0;
  l.classStart = 0;
  if (l.block == nullptr) return 0;
  for (const MethodTableClass& c : kMethodTable) {
    const uint64_t* shared = c.shared != nullptr ? c.shared()->Methods : nullptr;
    for (int64_t k = 0; shared != nullptr && k < c.sharedCount && shared[2 * k] != 0; ++k)
      AddMethodLine(reinterpret_cast<const char*>(shared[2 * k]));
    for (int64_t k = 0; k < c.ownCount; ++k) AddMethodLine(c.own[k]);
    CloseClassEntry(compiler, c.name);
  }
  return 0;
}

}  // extern "C"
