// The in-process fuzz targets (zav_fuzz_readers): readers of outside input
// called straight, each input one call. ZAV_FUZZ_TARGET picks the reader:
//   image  the decoders chosen by signature (PNG, JPEG, GIF);
//   sbin   the image writers that read an SBIN object (x86-64 ELF and PE
//          when its architecture word is 1, else the AArch64 executable,
//          shared object and Mach-O image);
//   link   the module linker on the object alone, then with the good object
//          ZAV_FUZZ_BASE names after it (when set);
//   text   the INI reader on the input as a whole text (each key's value
//          read as numbers, section 1 put back into the text and cut out
//          of it again), and the Base64 decoder on it;
//   query  the store's query parser and statements with no store open, on a
//          block's four host variables (&1 to &4, each a word of its own;
//          the compiler never passes another reference, so inputs with one
//          are skipped);
//   pack   the variant packer's reader, no classes loaded;
//   arena  the open of a damaged persistent arena: byte 0 picks the plain or
//          the journaled base arena (made at the start), then records of
//          [offset: 3 bytes][length][bytes] overwrite bytes of it; an arena
//          that opens takes a few allocations and is closed;
//   zavv   the vector drawing's buffer loader on the input, then the
//          drawing rendered into a small pixel block (a failure of the
//          drawing code aborts by design: the abort comes back here and
//          the drawing is cleared);
//   font   the ZTF font loader on the input as a file, then a few glyphs
//          rendered and a text measured with the face it loaded;
//   calc   the expression evaluator of V_Calc on the input as a text;
//   bin    the check of a compiled image file (.bin) on the input as read,
//          then again with the digest of its body written afresh, so that
//          a damaged header, image or dependency block reaches the checks
//          behind the digest; an image that passes them all is linked
//          into a new executive as a -b run links it, and not run.
// Files go to a new folder under ZAV_FUZZ_DIR.
#include <dirent.h>
#include <fcntl.h>
#include <setjmp.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "builtins/builtins.h"
#include "builtins/text/text_builtins.h"
#include "driver/driver.h"
#include "exec/executive.h"
#include "exec/threads.h"
#include "exec/values.h"
#include "image/image.h"
#include "link/elfpe/elfpe.h"
#include "link/linker/module_linker.h"
#include "link/macho/macho_state.h"
#include "memory/memory.h"
#include "persist/detail/arena_internal.h"
#include "parse/script_classes/script_classes.h"
#include "persist/persist.h"
#include "store/query/query_parser.h"
#include "text/text.h"
#include "ui/ui.h"

namespace {

using namespace zav;

std::string g_target, g_dir, g_base;
TQueryParser* g_parser = nullptr;
std::vector<uint8_t> g_arenas[2];

void WriteFile(const std::string& path, const uint8_t* bytes, size_t size) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0 || write(fd, bytes, size) != static_cast<ssize_t>(size)) abort();
  close(fd);
}

std::vector<uint8_t> ReadFile(const std::string& path) {
  std::vector<uint8_t> b;
  const int fd = open(path.c_str(), O_RDONLY);
  uint8_t buf[65536];
  for (ssize_t n; fd >= 0 && (n = read(fd, buf, sizeof buf)) > 0;) b.insert(b.end(), buf, buf + n);
  if (fd >= 0) close(fd);
  return b;
}

int64_t QuietErrors(TExprParser*, const char*) { return 3; }

void Image(const uint8_t* data, size_t size) {
  int64_t width = 0, height = 0;
  uint32_t* pixels = SniffAndDecode(data, size, &width, &height);
  if (pixels == nullptr) return;
  volatile uint32_t corners = pixels[0] ^ pixels[width * height - 1];
  (void)corners;
  (void)PgMemoryFree(pixels);
}

void Sbin(const uint8_t* data, size_t size) {
  const std::string in = g_dir + "/in.sbin", out = g_dir + "/out";
  WriteFile(in, data, size);
  uint32_t arch = 0;
  if (size >= 12) std::memcpy(&arch, data + 8, 4);
  if (arch == 1) {
    (void)elfpe::SbinToElf(in.c_str(), out.c_str(), "main", 1);
    (void)elfpe::SbinToPe(in.c_str(), out.c_str(), "main", 0);
  } else {
    (void)elfpe::SbinToElfArm64(in.c_str(), out.c_str(), "main");
    (void)elfpe::SbinToSoArm64(in.c_str(), out.c_str(), "main", nullptr);
    (void)macho::SbinToMachO(in.c_str(), out.c_str(), "main");
  }
}

void Link(const uint8_t* data, size_t size) {
  const std::string in = g_dir + "/in.sbin", out = g_dir + "/linked.sbin";
  WriteFile(in, data, size);
  const char* inputs[2] = {in.c_str(), g_base.c_str()};
  (void)link::LinkSbinModules(inputs, 1, out.c_str());
  if (!g_base.empty()) (void)link::LinkSbinModules(inputs, 2, out.c_str());
}

void Text(const uint8_t* data, size_t size) {
  std::vector<char> text(data, data + size);
  text.push_back(0);
  auto* ini = new (AllocS(sizeof(TIniText))) TIniText();
  ini->ParseText(text.data(), text.size());
  for (uint64_t n = 1; n <= ini->SectionCount(); ++n) {
    TIniSection* section = ini->GetSection(n);
    for (uint64_t k = 1; k <= section->KeyCount(); ++k) {
      (void)section->IniGetValueInt(k);
      (void)section->IniGetValueFloat(k);
    }
  }
  if (TIniSection* first = ini->GetSection(1)) {
    auto* copy = static_cast<char*>(AllocS(text.size()));
    std::memcpy(copy, text.data(), text.size());
    char* replaced = first->ReplaceInText(copy, size);
    if (replaced != nullptr) {
      char* removed = first->RemoveFromText(replaced, std::strlen(replaced));
      FreeS(removed != nullptr ? removed : replaced);
    }
  }
  ini->Destroy();
  std::vector<uint8_t> out(size + 1);
  (void)Base64Decode(text.data(), size, out.data());
}

int Query(const uint8_t* data, size_t size) {
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == '&' && (i + 1 >= size || data[i + 1] < '1' || data[i + 1] > '4' ||
                           (i + 2 < size && (std::isalnum(data[i + 2]) != 0 || data[i + 2] == '_' || data[i + 2] >= 0x80))))
      return -1;
  }
  static Variant cells[4] = {};
  static uint64_t table[4] = {};
  for (int i = 0; i < 4; ++i) table[i] = reinterpret_cast<uint64_t>(&cells[i]);
  std::vector<char> text(data, data + size);
  text.push_back(0);
  g_parser->variables = table;
  g_parser->variableCount = 4;
  g_parser->Parse(text.data(), size);
  g_parser->ResetRunMemory();
  for (Variant& c : cells) (void)ClearVariant(&c);
  HaltErrorCount = 0;
  return 0;
}

void Pack(const uint8_t* data, size_t size) {
  std::vector<uint8_t> copy(data, data + size);
  PackCursor cursor{copy.data(), copy.data() + copy.size()};
  Variant v{0, 0, 0};
  (void)UnpackVariant(&cursor, &v, kPackLayoutPlain);
  if (cursor.at < copy.data() || cursor.at > copy.data() + copy.size()) abort();
  (void)ClearVariant(&v);
}

void MakeArenas() {
  const uint64_t flags[2] = {0, kArenaFlagJournal};
  for (int k = 0; k < 2; ++k) {
    const std::string path = g_dir + "/base" + std::to_string(k);
    ArenaRecord* r = ArenaCreateFile(path.c_str(), 0, 40 + k, flags[k]);
    if (r == nullptr) abort();
    for (uint64_t s : {16, 200, 5000, 70000}) (void)ArenaAllocCore(r, s, 1, 1);
    ArenaCloseFile(r);
    g_arenas[k] = ReadFile(path);
  }
}

int Arena(const uint8_t* data, size_t size) {
  if (size == 0) return -1;
  std::vector<uint8_t> image = g_arenas[data[0] & 1];
  const size_t cut = (data[0] & 0x80) != 0 ? (data[0] & 0x7E) * size_t{4096} : image.size();
  for (size_t i = 1; i + 4 <= size;) {
    const size_t at = (data[i] | (data[i + 1] << 8) | (data[i + 2] << 16)) % image.size();
    const size_t length = data[i + 3] % 16 + 1;
    i += 4;
    for (size_t k = 0; k < length && i < size && at + k < image.size(); ++k, ++i) image[at + k] = data[i];
  }
  if (cut < image.size()) image.resize(cut);
  if (DIR* d = opendir(g_dir.c_str())) {  // the journals of earlier runs
    while (dirent* e = readdir(d)) {
      if (std::strncmp(e->d_name, "a.arena.", 8) == 0) unlink((g_dir + "/" + e->d_name).c_str());
    }
    closedir(d);
  }
  const std::string path = g_dir + "/a.arena";
  WriteFile(path, image.data(), image.size());
  if (ArenaRecord* r = ArenaOpenFile(path.c_str(), 0, 0)) {
    for (uint64_t s : {24, 300, 9000}) (void)ArenaAllocCore(r, s, 1, 1);
    ArenaCloseFile(r);
  }
  return 0;
}

// The drawing code ends every failure in an abort; the zavv target takes
// the signal back to the input's start.
sigjmp_buf g_zavvFailed;
volatile sig_atomic_t g_inZavv = 0;

void ZavvAbort(int) {
  if (g_inZavv != 0) siglongjmp(g_zavvFailed, 1);
  signal(SIGABRT, SIG_DFL);
  raise(SIGABRT);
}

void Zavv(const uint8_t* data, size_t size) {
  static zavv::drawing_state_t state;
  static uint8_t pixels[24 * 32 * 4];
  zavv::Init_drawing_state(&state);
  if (sigsetjmp(g_zavvFailed, 1) == 0) {
    g_inZavv = 1;
    std::vector<uint8_t> copy(data, data + size);
    zavv::LoadBinary(&state, copy.data(), copy.size());
    zavv::Render_with_quality(pixels, 24, 32, &state, 2, 0);
  }
  g_inZavv = 0;
  zavv::Clear_all(&state);
}

void Font(const uint8_t* data, size_t size) {
  // Each input is a file of its own: the loader shares faces by path.
  static uint64_t serial = 0;
  const std::string path = g_dir + "/f" + std::to_string(++serial) + ".ztf";
  WriteFile(path, data, size);
  ui_font_face* face = ui_font_load(path.c_str(), 17, 0, 400, 0, 0);
  unlink(path.c_str());
  if (face == nullptr) return;
  for (uint32_t code_point : {0x41u, 0x67u, 0x20u, 0xE9u, 0x4E00u, 0xFFFDu}) {
    ui_outline* outline = ui_font_outline(face, code_point);
    if (outline == nullptr) continue;
    int64_t width = 0, shift = 0;
    double* bitmap = ui_font_rasterize(16, outline, ui_font_get_zones(face), 0.0, 16.0, &width, &shift);
    platform_free(bitmap);
    ui_outline_free(outline);
  }
  (void)ui_font_text_width(face, "Ag \xC3\xA9", 5);
  ui_font_close(face);
}

V_Calc* g_calc = nullptr;
TScriptExec* g_exec = nullptr;

void Calc(const uint8_t* data, size_t size) {
  std::vector<char> text(data, data + size);
  text.push_back(0);
  (void)g_calc->Calc(text.data(), size);
}

// The file as the reader hands it on: its bytes and a NUL behind them.
bool BinPasses(const std::vector<char>& file) {
  char why[256];
  return CheckBinImage(file.data(), file.size(), why, sizeof why) == 1;
}

void Bin(const uint8_t* data, size_t size) {
  std::vector<char> file(data, data + size);
  file.push_back(0);
  bool passes = BinPasses(file);
  // The body record's digest covers every byte before it and the trailer.
  constexpr size_t kTail = sizeof(BinBodyRecord) + sizeof(BinTrailer);
  if (!passes && size >= sizeof(BinFileHeader) + kTail &&
      std::memcmp(data + size - kTail + 8, "ZAVBODY1", 8) == 0) {
    const size_t bodyEnd = size - kTail;
    const uint64_t digest = Fnv1a64(Fnv1a64(kFnvOffsetBasis, data, bodyEnd), data + size - sizeof(BinTrailer),
                                    sizeof(BinTrailer));
    std::memcpy(file.data() + bodyEnd, &digest, 8);
    passes = BinPasses(file);
  }
  if (!passes) return;
  // What the link asks of the memory manager it cannot give ends the
  // process without a report: the input it ended on stays in this file.
  WriteFile(g_dir + "/linked.bin", data, size);
  // In page memory, as the engine reads an image: its code copy must lie
  // within reach of its data.
  auto* image = static_cast<char*>(PgAllocSized(static_cast<int64_t>(file.size())));
  std::memcpy(image, file.data(), file.size());
  (void)MakeExecutive(image, "fuzz.zav", "fuzz.zav");
  if (g_ProcessExec != nullptr) {
    (void)g_ProcessExec->FindFuncByName("MAIN", nullptr);
    g_ProcessExec->Destroy();
    g_ProcessExec = nullptr;
  }
  SetCurExec(g_exec);
  PgFreeSized(image);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const char* target = getenv("ZAV_FUZZ_TARGET");
  const char* dir = getenv("ZAV_FUZZ_DIR");
  g_target = target != nullptr ? target : "image";
  const char* base = getenv("ZAV_FUZZ_BASE");
  g_base = base != nullptr ? base : "";
  g_dir = std::string(dir != nullptr ? dir : "/tmp") + "/zav-fuzz-" + std::to_string(getpid());
  mkdir(g_dir.c_str(), 0700);
  // The readers run as on a script thread: an executive of their own.
  auto* exec = static_cast<TScriptExec*>(AllocSFill(sizeof(TScriptExec), 0));
  EngineQuietFlag = 1;
  exec->Init();
  SetCurExec(exec);
  g_exec = exec;
  if (g_target == "query") {
    g_parser = NewQueryParser();
    g_parser->errorHook = &QuietErrors;
    ExecThreadGlobalsHere()->DontSetSem = 1;  // the block's thread holds the executive
  }
  if (g_target == "arena") MakeArenas();
  if (g_target == "zavv") signal(SIGABRT, &ZavvAbort);
  if (g_target == "calc") g_calc = new (AllocSFill(sizeof(V_Calc), 0)) V_Calc();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (g_target == "sbin") Sbin(data, size);
  else if (g_target == "link") Link(data, size);
  else if (g_target == "text") Text(data, size);
  else if (g_target == "query") return Query(data, size);
  else if (g_target == "pack") Pack(data, size);
  else if (g_target == "arena") return Arena(data, size);
  else if (g_target == "zavv") Zavv(data, size);
  else if (g_target == "font") Font(data, size);
  else if (g_target == "calc") Calc(data, size);
  else if (g_target == "bin") Bin(data, size);
  else Image(data, size);
  return 0;
}
