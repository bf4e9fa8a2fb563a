// The compile-only tree: -compile-only <list> compiles the script and every
// file the list names, writes the compiled image of each file that
// compiles, and runs none of them. Files that fail are tried again in later
// passes while a pass makes progress, so a file may use modules that come
// later in the list; what never compiles is the residue. Every message
// goes to standard output.
#include <cstdlib>

#include "driver/driver.h"
#include "memory/memory.h"
#include "text/text.h"

using namespace zav;

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// The list's lines that name a file, in order, as pointers into the text
// (which the walk cuts into terminated lines); their count.
int64_t ReadListLines(char* text, uint64_t length, const char** table) {
  int64_t count = 0;
  char* line = text;
  char* const end = text + length;
  while (line < end) {
    char* feed = line;
    while (feed < end && *feed != '\n') ++feed;
    char* next = feed < end ? feed + 1 : end;
    *feed = 0;
    char* stop = feed;
    if (stop > line && stop[-1] == '\r') *--stop = 0;
    while (line < stop && IsBlank(*line)) ++line;
    if (line < stop && *line != '#' && *line != 0) {
      while (stop > line && IsBlank(stop[-1])) *--stop = 0;
      table[count++] = line;
    }
    line = next;
  }
  return count;
}

}  // namespace

extern "C" {

// The image's folder is made beforehand (one level, mode 0755), so that the
// run-script path can write the image; a failure shows there.
int64_t CompileOneFile(const char* path, int64_t isMain) {
  EngineSettings& s = g_EngineSettings;
  char* image = g_DriverServices.BinPathOf(path);
  if (image != nullptr) {
    int64_t cut = -1;
    for (int64_t i = static_cast<int64_t>(g_StrUtil.StrLen(image)) - 1; i >= 0; --i) {
      if (image[i] == '/' || image[i] == '\\') {
        cut = i;
        break;
      }
    }
    if (cut > 0) {
      image[cut] = 0;
      // A folder that cannot be made fails the image write, which reports it.
      if (DirExists(image) != 1) (void)platform_mkdir(image, 0755);
    }
    PgFreeSized(image);
  }
  s.compileOnlyOk = 0;
  if (FileExists(path) == 1) {
    int64_t moduleIndex = 0;
    // The outcome is compileOnlyOk, which the compile sets.
    (void)g_DriverServices.RunScriptFile(path, isMain, 0, &moduleIndex);
  }
  PrintfStdout("[compile-only] %s %s\n", s.compileOnlyOk == 1 ? "OK" : "FAILED", path);
  return s.compileOnlyOk;
}

int64_t CompileTree(const char* scriptPath, const char* listWord) {
  EngineSettings& s = g_EngineSettings;
  if (s.binMode == kBinModeProduction) {
    PrintfStdout("[compile-only] not allowed in PRODUCTION mode\n");
    return 1;
  }
  s.recompile = 1;
  s.compileOnlyMode = EnvCompileOnlyIsolated() == 1 ? 1 : 2;

  // The list is read first, so that the script is linked only when a
  // listed file may use it; an unreadable list is reported after the
  // script's line all the same.
  const char** table = nullptr;
  int64_t entries = 0;
  bool listUnreadable = false;
  if (listWord != nullptr && SwitchIs(listWord, "-") == 0) {
    int64_t size = 0;
    char* text = ReadFileToBuf(listWord, &size);
    if (text == nullptr) {
      listUnreadable = true;
    } else {
      const uint64_t length = size > 0 ? static_cast<uint64_t>(size - 1) : 0;
      uint64_t feeds = 0;
      for (uint64_t i = 0; i < length; ++i) feeds += text[i] == '\n' ? 1 : 0;
      table = static_cast<const char**>(AllocSFill(static_cast<int64_t>(8 * (feeds + 1)), 0));
      entries = ReadListLines(text, length, table);
    }
  }
  s.compileOnlyListed = entries;

  int64_t total = 1;
  int64_t failed = CompileOneFile(scriptPath, 1) == 1 ? 0 : 1;
  if (listUnreadable) {
    PrintfStdout("[compile-only] cannot read the list %s\n", listWord);
    return 1;
  }

  total += entries;
  int64_t pending = entries;
  int64_t pass = 0;
  int64_t progress = 1;
  while (pending > 0 && progress > 0) {
    ++pass;
    progress = 0;
    for (int64_t i = 0; i < entries; ++i) {
      if (table[i] == nullptr || CompileOneFile(table[i], 0) != 1) continue;
      table[i] = nullptr;
      --pending;
      ++progress;
    }
    PrintfStdout("[compile-only] pass %d: %d compiled, %d pending\n", pass, progress, pending);
    if (s.compileOnlyMode == 1) break;
  }

  failed += pending;
  for (int64_t i = 0; i < entries; ++i) {
    if (table[i] != nullptr) PrintfStdout("[compile-only] RESIDUE %s\n", table[i]);
  }
  PrintfStdout("[compile-only] %d compiled, %d failed\n", total - failed, failed);
  return failed != 0 ? 1 : 0;
}

}  // extern "C"
