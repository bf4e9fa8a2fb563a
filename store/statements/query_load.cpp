// The class loader behind LOAD CLASS: the compiled module of a record
// class, read from the Bin folder of the connection's class folder, joins
// the calling thread's executive under the name of its source.
#include <cstring>

#include "exec/executive.h"
#include "memory/heaps.h"
#include "store/collections/connections.h"
#include "store/query/query_parser.h"
#include "text/files.h"
#include "text/printf.h"

namespace zav {

QueryClassServices g_QueryClassServices = {nullptr, nullptr};

namespace {

// The path buffer: the source path from byte 0, the image path from here.
constexpr uint64_t kImagePathAt = 1025;
constexpr uint64_t kPathBufferBytes = 2058;
// The bytes in front of a module image in its file.
constexpr uint64_t kClassFileHeaderBytes = 32;

// The class name the statement gives: the first node of its current
// clause; null when LOAD came without CLASS or CLASS without a name.
const char* ClassNameOf(TQueryParser* p) {
  StatementRecord* r = p->current;
  if (r == nullptr || r->clause == nullptr || r->clause->active == 0) return nullptr;
  QueryNode* n = r->clause->first;
  if (n == nullptr || n->kind != QnName || n->value == 0) return nullptr;
  return NameText(n);
}

}  // namespace

int64_t LoadQueryClass(TQueryParser* p) {
  if (curConnection == nullptr) return 0;
  const char* folder = curConnection->classDir;
  if (folder == nullptr) {
    PrintfStdout("Class path is not set");
    return 0;
  }
  const char* name = ClassNameOf(p);
  if (name == nullptr) {
    (void)p->Fail("Incorrect corvane syntax");
    return 0;
  }
  // Both paths must fit their room; a longer one loads nothing.
  const uint64_t folderLength = std::strlen(folder);
  const uint64_t nameLength = std::strlen(name);
  if (folderLength + nameLength + 6 > kImagePathAt ||
      folderLength + nameLength + 10 > kPathBufferBytes - kImagePathAt) {
    PrintfStdout("Coudln' load %s", name);
    return 0;
  }
  TScriptExec* exec = GetCurExec();
  if (exec == nullptr) {
    exec = static_cast<TScriptExec*>(AllocSFill(sizeof(TScriptExec), 0));
    if (exec == nullptr) return 0;
    SetCurExec(exec);
    exec->Init();
    if (g_QueryClassServices.BuiltinTable != nullptr) (void)exec->InitMathTable(g_QueryClassServices.BuiltinTable());
  }
  auto* paths = static_cast<char*>(PgAllocSized(static_cast<int64_t>(kPathBufferBytes)));
  if (paths == nullptr) return 0;
  (void)PrintfToString(paths, "%s\\%s.zav", folder, name);
  char* imagePath = paths + kImagePathAt;
  (void)PrintfToString(imagePath, "%s\\Bin\\%s.bin", folder, name);
  int64_t length = 0;
  char* image = ReadFileToBuf(imagePath, &length);
  // The image must be one this engine made and may load; without the
  // check nothing is loaded.
  if (image != nullptr && (g_QueryClassServices.AdmitImage == nullptr ||
                           g_QueryClassServices.AdmitImage(imagePath, imagePath, image, length) == 0)) {
    (void)PgMemoryFree(image);
    image = nullptr;
  }
  if (image == nullptr) {
    PrintfStdout("Coudln' load %s", name);
  } else if (exec->FindModule(paths) >= 0) {
    // Registered before: the bytes read again are not needed.
    (void)PgMemoryFree(image);
  } else {
    // The image stays with the module for good.
    (void)exec->LoadModule(paths, reinterpret_cast<uint64_t>(image) + kClassFileHeaderBytes, 1);
  }
  (void)PgFreeSized(paths);
  return 0;
}

}  // namespace zav
