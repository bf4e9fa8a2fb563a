// The compile driver: the one road from a script's text to a compiled
// image in memory (or an SBIN object). Each call builds its own compiler
// object, prepares it (plug-ins, built-in classes, built-in function
// tables), runs the syntax phase and the compilation phase with a time
// summary after each, hands the image over and releases the compiler. It
// writes no .bin file itself: it leaves imageCacheable, sourceDigest and
// the dependency block for the script runner, which writes the image.
//
// Compilations are serialised by one lock: the front end's and the code
// generator's process-wide words belong to one compilation at a time.
#include "driver/compile/compile_driver.h"
#include "driver/compile/source_balance.h"

#include <cstring>

#include "codegen/codegen.h"
#include "driver/driver.h"
#include "link/objects/object_writer.h"
#include "memory/memory.h"
#include "platform/host.h"
#include "text/text.h"

using namespace zav;

namespace {

PlatformMutex g_CompileLock{};  // zero-filled: an unlocked plain mutex
constexpr uint64_t kSbinNameBytes = 512;
// A driver message with a path in it.
constexpr uint64_t kDriverTextBytes = 4096;

// A block the parse left open: a function, a class or a brace level.
bool BlockLeftOpen(const TYantCompiler* c) {
  return c->currentFunction != nullptr || c->currentClass != nullptr || c->parentNode != nullptr;
}

// A counted error line of the driver's own. The printer sends a quiet
// run's text to the error stream with a line end and any other run's text
// to standard output as it stands; the line end is added here for the
// latter, so that the driver's messages never run into the next line.
void DriverError(const char* text) {
  if (EngineQuietFlag != 0) {
    CompilerReportError(text);
    return;
  }
  char line[kDriverTextBytes + 2];
  (void)platform_snprintf(line, sizeof line, "%s\n", text);  // the driver's own texts, a path at most
  CompilerReportError(line);
}

// A text that ends inside a literal or a block comment, or with a block
// left open, fails the syntax phase. The literal is reported at the line where it most likely
// began, as syntax errors are printed; the block's message names the file
// and the line of the '{' that no '}' closed. A template's text is not
// scanned (its markup is no code): the literal is placed by the parse's
// own mark and the block is not placed.
void ReportUnbalancedSource(TYantCompiler* c, const char* path, bool templateSource, const BalanceFront* front) {
  TSyntax* s = c->scanner;
  const bool literalOpen = s->context == c->ctxStringText;
  const bool commentOpen = s->context == c->ctxBlockComment;
  const bool blockOpen = BlockLeftOpen(c);
  if (!literalOpen && !commentOpen && !blockOpen) return;
  const SourceBalance b =
      templateSource ? SourceBalance{} : ScanSourceBalance(s->buffer, s->bufferLength, front);
  const char* file = s->fileName != nullptr ? s->fileName : path;
  // An open comment or literal is placed by the balance scan, else by the
  // parse's own mark.
  auto reportOpen = [&](int64_t line, const char* what) {
    if (line == 0 && s->markOffset >= 0)
      line = LineOfOffset(s->buffer, s->bufferLength, static_cast<uint64_t>(s->markOffset), front);
    PrintfStdout("%s: %s is not closed, string: %d\n", file != nullptr ? file : "", what, line);
    __atomic_add_fetch(&HaltErrorCount, 1, __ATOMIC_RELAXED);
    s->scanOk = 0;
  };
  // Everything after the "/*" was skipped: without this the text before it
  // would compile and run as though it were the whole script.
  if (commentOpen) reportOpen(b.openCommentLine, "Comment");
  if (literalOpen) reportOpen(b.openLiteralLine, "String");
  if (blockOpen) {
    constexpr const char* kBlockOpen = "Some blok is not closed, '}' forgotten?";
    char text[kDriverTextBytes];
    const BlockNode* open = c->parentNode;
    const char* braceFile = file;
    int64_t braceLine = b.openBraceLine;
    // A function's body that another function's header was found inside:
    // its own "{", which the balance of the braces cannot tell from the
    // others (a method's "}" forgotten leaves its class's "{" unmatched).
    const uint64_t unclosedBody = UnclosedFunctionBodyLine(c);
    if (unclosedBody != 0 && !templateSource) {
      braceLine = static_cast<int64_t>(unclosedBody);
    } else if (braceLine == 0 && open != nullptr && open->line != 0) {
      // Not in this text's own braces (an included file's, or a template's):
      // the statement whose level the parse left open.
      braceFile = open->sourceFile != nullptr ? open->sourceFile : file;
      braceLine = static_cast<int64_t>(open->line);
    } else if (braceLine == 0 && !templateSource && s->buffer != nullptr && s->bufferLength > 0) {
      // No level either (a class header the text ends after, its body
      // never begun): the text's last line that holds more than blanks,
      // where the body was missed.
      uint64_t end = s->bufferLength;
      while (end > 0 && (s->buffer[end - 1] == 0 || s->buffer[end - 1] == '\n' || s->buffer[end - 1] == '\r' ||
                         s->buffer[end - 1] == ' ' || s->buffer[end - 1] == '\t')) {
        --end;
      }
      braceLine = LineOfOffset(s->buffer, s->bufferLength, end > 0 ? end - 1 : 0, front);
    }
    if (braceLine != 0 && braceFile != nullptr) {
      (void)platform_snprintf(text, sizeof text, "%s %s:%lld", kBlockOpen, braceFile,
                              static_cast<long long>(braceLine));
    } else {
      (void)platform_snprintf(text, sizeof text, "%s", kBlockOpen);
    }
    DriverError(text);
    s->scanOk = 0;
  }
}

void EndCompiler(TYantCompiler* c) { ReleaseCompiler(c); }

// The text length from which a compile's release is followed by a trim of
// the free pages (a smaller compile leaves too little free to matter).
constexpr uint64_t kTrimAfterTextBytes = uint64_t{1} << 20;

// The host pages wholly inside [from, to) go back to the host. Answers
// the end of the last page that went (from when none did).
const char* GiveBackPages(const char* from, const char* to) {
  const int64_t host = platform_sysconf(29);  // the page size
  if (host <= 0 || (host & (host - 1)) != 0) return from;
  const auto page = static_cast<uint64_t>(host);
  const uint64_t first = (reinterpret_cast<uint64_t>(from) + page - 1) & ~(page - 1);
  const uint64_t end = reinterpret_cast<uint64_t>(to) & ~(page - 1);
  if (end <= first) return from;
  (void)platform_madvise(reinterpret_cast<void*>(first), end - first, 4);  // a hint
  return from + (end - reinterpret_cast<uint64_t>(from));
}

// Once the syntax phase is over, the compilation phase reads nothing of the
// text but what a listing copies of each statement: the pages wholly inside
// a text that the caller drops after the compile go back to the host (they
// read zero from then on), so that the source no longer sits beside the
// code being made. The unit is the host's own page: the host rounds a
// length up to it, which must not reach past the text.
void GiveBackText(const TYantCompiler* c, char* text, uint64_t textLength, bool ownText) {
  if (!ownText || c->ListingPath != nullptr) return;
  (void)GiveBackPages(text, text + textLength);
}

}  // namespace

namespace zav {

// The least text the front is moved on by, in bytes.
constexpr uint64_t kTextBehindStep = uint64_t{1} << 16;

// The same for the text the parse has left behind, while the parse goes
// on: the front of its balance scan is moved on to where the function
// before the one just closed ended, and the pages before the line the
// front stands on go back. What reads the text after the parse (the
// balance scan and the lines of a syntax phase that failed) goes on from
// the front; a listing, a template, an SBIN object or a text the caller
// keeps keep it whole.
void TakeBackTextBehind(TPardex* parser, uint64_t upTo) {
  auto* t = static_cast<TextBehindScan*>(parser->textBehindOwner);
  if (t == nullptr || parser->sourceStart != t->text || parser->scanner->buffer != t->text) return;
  // In steps of some pages (the scan's setting out is paid once a step),
  // and while a step of text is still to be parsed: text given back as the
  // parse ends would not lower what it holds at its end.
  if (upTo < t->front.at + kTextBehindStep) return;
  const uint64_t scanned = parser->scanner->offset;
  if (scanned >= t->length || t->length - scanned < kTextBehindStep) return;
  (void)AdvanceBalanceFront(t->front, t->text, t->length, upTo);
  const uint64_t keep = t->front.lineStart;
  if (keep <= t->given) return;
  // Up to the end of the last whole page that went: the page that holds
  // the front goes with a later front.
  t->given = static_cast<uint64_t>(GiveBackPages(t->text + t->given, t->text + keep) - t->text);
}

void ArmTextBehind(TYantCompiler* c, TextBehindScan* t, char* text, uint64_t length) {
  t->text = text;
  t->length = length;
  c->textBehindHook = &TakeBackTextBehind;
  c->textBehindOwner = t;
  c->textBehindHeld = 0;
}

void DisarmTextBehind(TYantCompiler* c) {
  c->textBehindHook = nullptr;
  c->textBehindOwner = nullptr;
  c->textBehindHeld = 0;
}

}  // namespace zav

namespace {

// The errors counted so far: the compile's own, and those of script
// threads still running, which count theirs with atomic adds meanwhile.
uint64_t ErrorsSoFar() {
  return static_cast<uint64_t>(__atomic_load_n(&HaltErrorCount, __ATOMIC_ACQUIRE)) +
         g_ScannerCounters.syntaxErrorCount;
}

void CompileLocked(const char* path, char* text, uint64_t textLength, uint8_t** imageOut,
                   uint64_t* sizeOut, uint64_t ownText, const char* debugPath, const uint64_t* textDigest) {
  const EngineSettings& s = g_EngineSettings;
  const bool templateSource = IsTemplatePath(path) == 1;

  // The printer's memory of the last error line belongs to one compile: a
  // file compiled again reports its errors again.
  lastErrorLine = 0;
  lastErrorFile = nullptr;
  HandTargetToCompiler();  // the compiler object takes its code target when it is made
  TYantCompiler* c = TYantCompiler::Create();
  CompilePrepare(c, path);
  // The command-line defines are the process list of symbols (-D, -DS),
  // which every parser made from now on reads.
  if (templateSource) c->TemplateMode = 1;
  c->errorHook = &SyntaxErrorPrinter;
  c->driverCompile = 1;
  c->ImageTakesCode = 1;  // the image is all this compile reads of the code
  c->ListingPath = s.listingPath;

  TimeParts now{};
  LocalTimeParts(&now);
  const auto start = static_cast<uint64_t>(MonotonicMs());
  PrintfStdout("Compilation started, %d'<2':%d'<2':%d'<2'\n", static_cast<int64_t>(now.hour),
               static_cast<int64_t>(now.minute), static_cast<int64_t>(now.second));
  DeclareBuiltinTables(c);
  const uint64_t before = ErrorsSoFar();
  imageCacheable = 0;
  sourceDigest =
      SourceModeDigest(textDigest != nullptr ? *textDigest : Fnv1a64(kFnvOffsetBasis, text, textLength), path);

  TextBehindScan behind;
  if (ownText == 1 && c->ListingPath == nullptr && !templateSource && s.offSbin == 0)
    ArmTextBehind(c, &behind, text, textLength);
  (void)c->ParseBuffer(text, textLength);  // judged by the scanner's success flag below
  DisarmTextBehind(c);
  BuildDepsBlock(c->scanner->sourceList);
  ReportUnbalancedSource(c, path, templateSource,
                         behind.text != nullptr && c->scanner->buffer == behind.text ? &behind.front : nullptr);
  if (c->scanner->scanOk == 0) {
    EndCompiler(c);
    DriverError("Compilation unsuccesful");
    PhaseTimeSummary("Syntax phase:", start);
    return;
  }
  PhaseTimeSummary("Syntax phase:", start);

  if (s.offSbin != 0) {
    if (c->errorSeen == 1 || g_ScannerCounters.syntaxErrorCount != 0) {
      DriverError("Compilation unsuccesful");
      EndCompiler(c);
      return;
    }
    char name[kSbinNameBytes] = "output.sbin";
    if (s.outputName != nullptr) {
      const int n = platform_snprintf(name, sizeof name, "%s.sbin", s.outputName);
      if (n < 0 || static_cast<uint64_t>(n) >= sizeof name) {
        DriverError("Compilation unsuccesful: the -onm name is too long");
        EndCompiler(c);
        return;
      }
    }
    zav::link::SetSbinErrorReport(&DriverError);
    (void)zav::link::CompileToSbin(c, name);  // reports its own failures
    EndCompiler(c);
    return;
  }

  const auto phaseStart = static_cast<uint64_t>(MonotonicMs());
  GiveBackText(c, text, textLength, ownText == 1);
  uint64_t size = 0;
  c->RelocTableUnread = 1;  // the image is written, no object: nothing reads the relocation table
  uint8_t* image = c->Compile(&size, debugPath);
  // The listing is opened by the compile; one that could not be opened was
  // skipped without a word, and the run went on as though it were written.
  if (c->ListingPath != nullptr && c->ListingFile == 0)
    platform_fprintf(platform_stderr, "zav: -listing %s: the file cannot be written, no listing made\n",
                     c->ListingPath);
  // The compile phase leaves the parser's item chain on the last
  // statement it compiled: a view of items that the statement's node owns.
  // The release would free them a second time through the chain.
  c->firstNode = c->lastNode = nullptr;
  PhaseTimeSummary("Compilation phase:", phaseStart);
  PhaseTimeSummary("Time summary:", start);
  const bool failed = c->errorSeen == 1 || image == nullptr;
  // A statement that failed without saying why still names its file and
  // line: the user sees where the compile stopped.
  if (failed && ErrorsSoFar() == before) {
    c->ReportError("Syntax Error");
  }
  EndCompiler(c);
  // A large text's records went back as free runs of pages: their memory
  // goes back to the host before the image is linked and run.
  if (textLength >= kTrimAfterTextBytes) (void)PgTrimFreePages();
  if (failed) {
    if (image != nullptr) (void)PgMemoryFree(image);  // never handed out
    DriverError("Compilation unsuccesful");
    return;
  }
  if (*imageOut != nullptr) (void)PgMemoryFree(*imageOut);  // a release: nothing to act on if it fails
  *imageOut = image;
  *sizeOut = size;
  if (ErrorsSoFar() == before) imageCacheable = 1;
}

}  // namespace

extern "C" {

void CompileScript(const char* path, char* text, uint64_t textLength, uint8_t** imageOut, uint64_t* sizeOut,
                   uint64_t ownText, const char* debugPath, const uint64_t* textDigest) {
  if (g_EngineSettings.binMode == kBinModeProduction) {
    *imageOut = nullptr;
    *sizeOut = 0;
    imageCacheable = 0;
    (void)ProductionRefuse(path, "compiling is not allowed in PRODUCTION mode", 0);
    return;
  }
  (void)platform_pthread_mutex_lock(&g_CompileLock);  // a plain mutex: cannot fail here
  CompileLocked(path, text, textLength, imageOut, sizeOut, ownText, debugPath, textDigest);
  (void)platform_pthread_mutex_unlock(&g_CompileLock);
}

int64_t IsTemplatePath(const char* path) {
  const char* dot = nullptr;
  for (const char* p = path; *p != 0; ++p) {
    if (*p == '.') dot = p;
  }
  return dot != nullptr && dot[1] == 'p' && dot[2] == 'h' && dot[3] == 'p' ? 1 : 0;
}

uint64_t ProcessDefinesDigest(uint64_t hash) {
  static constexpr char kDefinesMark[] = "\0defines";
  const SymbolRecord* first = g_Symbols.globalSymbols;
  if (first == nullptr) return hash;
  hash = Fnv1a64(hash, kDefinesMark, sizeof kDefinesMark - 1);
  for (const SymbolRecord* r = first; r != nullptr; r = r->next) {
    const char* name = r->name != nullptr ? r->name : "";
    const char* value = r->value != nullptr ? r->value : "";
    hash = Fnv1a64(hash, name, std::strlen(name) + 1);
    hash = Fnv1a64(hash, value, std::strlen(value) + 1);
  }
  return hash;
}

void CompilePrepare(TYantCompiler* compiler, const char* path) {
  g_BuiltinPlugins = BuiltinPluginTable();
  DeclareBuiltinClasses(compiler, BuiltinClassList());
  compiler->scanner->fileName = path;
  // A call of a name no declaration binds is looked up by name when it
  // runs; every function, method and member is published in the image, so
  // that such lookups (and those through variants) find them.
  compiler->LateBinding = 1;
  compiler->PublishAll = 1;
  (void)BuildBuiltinTable();
  ListBuiltinTables(compiler);
}

}  // extern "C"
