// The query entry of the executive's service table: a compiled corvane{}
// or corvaneg{} block hands it the block text, and the entry runs every
// statement of it on the calling thread's connection (or forwards the text
// to the script function of a remote connection). Also the two reporters
// of query errors and the release of a connection's parser.
#include <cstring>
#include <string>
#include <vector>

#include "exec/executive.h"
#include "exec/threads.h"
#include "exec/values.h"
#include "memory/heaps.h"
#include "platform/host.h"
#include "store/collections/collection.h"
#include "store/collections/connection_settings.h"
#include "store/collections/connections.h"
#include "store/query/query_parser.h"
#include "text/printf.h"

// Compiled code calls the entry with the text record and the number of the
// block's variables in the first two argument registers and the variables'
// cell addresses pushed on the stack, variable 1 first (so the last one
// lies nearest the return address). The thunk hands the address of the
// first stack word on as a third argument (on AArch64 the words start at
// sp itself, there being no return address on the stack).
#if defined(__x86_64__)
asm(R"(
  .text
  .globl QueryBlockEntry
  .type QueryBlockEntry, @function
QueryBlockEntry:
  lea 8(%rsp), %rdx
  jmp QueryBlockEntryWithStack
  .size QueryBlockEntry, .-QueryBlockEntry
)");
#elif defined(__aarch64__)
asm(R"(
  .text
  .globl QueryBlockEntry
  .type QueryBlockEntry, %function
QueryBlockEntry:
  mov x2, sp
  b QueryBlockEntryWithStack
  .size QueryBlockEntry, .-QueryBlockEntry
)");
#endif

namespace zav {

namespace {

constexpr uint64_t kTableWords = 14;

}  // namespace

extern "C" PLATFORM_REALIGN_STACK uint64_t QueryBlockEntryWithStack(uint64_t textRecord,
                                                                                      uint64_t count,
                                                                                      const uint64_t* stack) {
  const auto* record = reinterpret_cast<const uint64_t*>(textRecord);
  // Entry k - 1 of the table is the cell of variable k.
  uint64_t table[kTableWords] = {};
  uint64_t* variables = table;
  if (count > kTableWords) variables = static_cast<uint64_t*>(AllocSFill(static_cast<int64_t>(count * 8), 0));
  for (uint64_t k = 1; k <= count; ++k) variables[k - 1] = stack[count - k];
  const uint64_t result =
      RunQueryStatement(reinterpret_cast<const char*>(record[1]), record[0], count, variables, count);
  if (variables != table) FreeS(variables);
  return result;
}

StoreConnection* QueryConnection() {
  if (curConnection == nullptr) {
    StoreConnection* record = NewConnectionRecord(1);
    if (record == nullptr) return nullptr;
    record->kind = ConnUnbound;
    record->ownerThread = CurThreadId();
    curConnection = record;
  }
  ApplyServerMode();
  return curConnection;
}

namespace {

// The parser whose text this thread is reading: a block that runs while one
// of its statements is still under way (from the query-error function, say)
// must not read its text into that parser's half-read statement.
thread_local TQueryParser* t_ReadingParser = nullptr;

}  // namespace

TQueryParser* ConnectionQueryParser(StoreConnection* connection) {
  auto* parser = static_cast<TQueryParser*>(connection->queryParser);
  if (parser == nullptr) {
    parser = NewQueryParser();
    if (parser == nullptr) return nullptr;
    connection->queryParser = parser;
    parser->errorHook = QueryErrorHook.callback != nullptr ? QueryErrorHook.callback : &ReportQueryError;
  }
  return parser;
}

uint64_t RunQueryStatement(const char* text, uint64_t length, uint64_t callerWord, uint64_t* variables,
                           uint64_t variableCount) {
  StoreConnection* connection = QueryConnection();
  if (connection == nullptr) return 0;
  if (connection->kind == ConnRemote) {
    std::string joined;
    if (StripSplicedMarks(text, length, &joined)) {
      text = joined.c_str();
      length = joined.size();
    }
    const uint64_t textRecord[2] = {length, reinterpret_cast<uint64_t>(text)};
    uint64_t caller = callerWord;
    const uint64_t args[3] = {reinterpret_cast<uint64_t>(textRecord), reinterpret_cast<uint64_t>(&caller),
                              reinterpret_cast<uint64_t>(variables)};
    g_QueryErrorCall(connection->remoteFunc, connection->remoteModule, args, 3);
    return 0;
  }
  TQueryParser* parser = ConnectionQueryParser(connection);
  if (parser == nullptr) return 0;
  // Run again from inside a statement of the same parser: the block gets a
  // parser of its own for its run, with the connection's reporter.
  TQueryParser* nested = nullptr;
  if (parser == t_ReadingParser) {
    nested = NewQueryParser();
    if (nested == nullptr) return 0;
    nested->errorHook = QueryErrorHook.callback != nullptr ? QueryErrorHook.callback : &ReportQueryError;
    parser = nested;
  }
  struct Reading {
    TQueryParser* outer;
    TQueryParser* own;
    explicit Reading(TQueryParser* p, TQueryParser* o) : outer(t_ReadingParser), own(o) { t_ReadingParser = p; }
    ~Reading() {
      t_ReadingParser = outer;
      if (own != nullptr) TQueryParser::Destroy(own);
    }
  } reading(parser, nested);
  parser->callerWord = callerWord;
  parser->inProc = 0;
  // Values an <expr> joined into the text become variables of their own
  // after the block's, read as values and never as statement words.
  std::string bound;
  std::vector<std::string> texts;
  uint64_t line = 0;
  const int64_t spliced = BindSplicedValues(text, length, variableCount, &bound, &texts, &line);
  if (spliced == 0) {
    // Refused before it is read: the report names the line of the value,
    // counted as the scanner counts its lines (from 1).
    if (parser->scanner != nullptr) parser->scanner->line = line + 1;
    parser->variables = variables;
    parser->variableCount = variableCount;
    (void)parser->Fail("Incorrect corvane syntax");
    parser->variables = nullptr;
    parser->variableCount = 0;
    return 0;
  }
  std::vector<Variant> cells(texts.size());
  for (size_t i = 0; i < texts.size(); ++i) {
    char* chunk = AllocCh(&cells[i].value2, static_cast<int64_t>(texts[i].size() + 1));
    if (chunk == nullptr) {
      for (size_t j = 0; j < i; ++j) (void)FreeCh(&cells[j].value2);
      return 0;
    }
    std::memcpy(chunk, texts[i].data(), texts[i].size());
    chunk[texts[i].size()] = 0;
    cells[i].type = kTypeString;
    cells[i].value = texts[i].size();
  }
  // With joined values the table is the block's variables and then their
  // cells (the chunks stay where they are: the table holds the cells'
  // addresses); a text without any runs on the block's own table.
  std::vector<uint64_t> table;
  if (spliced == 1) {
    table.reserve(variableCount + cells.size());
    table.assign(variables, variables + variableCount);
    for (Variant& cell : cells) table.push_back(reinterpret_cast<uint64_t>(&cell));
    text = bound.data();
    length = bound.size();
    variables = table.data();
    variableCount = table.size();
  }
  parser->variables = variables;
  parser->variableCount = variableCount;
  // A text without joined values that was read before runs its reading
  // again; one read now may be kept.
  KeptCapture capture = {};
  if (spliced == 1 || !RunKeptStatement(parser, text, length, &capture)) {
    auto* copy = static_cast<char*>(AllocSFill(static_cast<int64_t>(length + 1), 0));
    if (copy != nullptr) {
      if (length != 0) std::memcpy(copy, text, length);
      parser->Parse(copy, length);
      FreeS(copy);
    }
    KeepCaptured(parser, &capture, text, length);
  }
  parser->ResetRunMemory();
  parser->variables = nullptr;
  parser->variableCount = 0;
  for (Variant& cell : cells) (void)FreeCh(&cell.value2);
  return 0;
}

namespace {

// "%s %s, string: %d" in the block's own lines, then the script's file
// and line. The first counts in the block's own text (its first line, the
// rest of the line of `corvane {`, is 1): the script's file and line say
// where the statement stands, from the line the block opens on.
void PrintQueryReport(TQueryParser* p, const char* what, const char* message) {
  PrintfStdout("Corvane query %s %s, string: %d\n", what, message, static_cast<int>(GetScanLine(p->scanner) + 1));
  const uint64_t line = exec::ScriptCallerLine();
  if (line != 0) {
    const uint64_t inBlock = GetScanLine(p->scanner);
    const uint64_t at = line + (inBlock > 0 ? inBlock - 1 : 0);
    PrintfStdout("   at %s, string %lu\n", exec::ScriptSiteName(), static_cast<unsigned long>(at));
  }
}

}  // namespace

void ReportQueryWarning(TQueryParser* parser, const char* message) {
  if (parser != nullptr && parser->scanner != nullptr) PrintQueryReport(parser, "warning", message);
}

int64_t ReportQueryError(TExprParser* parser, const char* message) {
  auto* p = static_cast<TQueryParser*>(parser);
  if (p->StoreErrorText(message) == 1) return 3;
  PrintQueryReport(p, "error", message);
  if (message == kMsgOrderDirectionWord) {
    PrintfStdout(
        "   ORDER BY orders its keys ascending only and takes no DESC or ASC word: for the descending order walk "
        "the result from its last row\n");
  } else if (message == kMsgAbsentClauseWord) {
    PrintfStdout(
        "   the query language has no GROUP BY, HAVING, LIMIT or OFFSET: count, group or cut the TO array in the "
        "script\n");
  } else if (message == kMsgWordAfterOperator) {
    // The engine's printf reads quotes in its format: the line is made first.
    const std::string& w = RefusedWord();
    const std::string line = "   '" + w + "' after an operator is no value: a script variable enters as &" + w +
                             ", a text as '" + w + "'\n";
    PrintfStdout("%s", line.c_str());
  } else if (message == kMsgWordBeforeStatement) {
    const std::string& w = RefusedWord();
    const char* capitals = StatementWordInCapitals(w.data(), w.size());
    const std::string why = capitals != nullptr
                                ? std::string("the query language's words are written in capitals, as ") + capitals
                                : std::string(
                                      "a statement begins with its word: SELECT, INSERT, UPDATE, DELETE, CREATE, "
                                      "SHOW, SET, START TRANSACTION, ...");
    const std::string line =
        "   '" + w + "' begins no statement (" + why + "): the refusals after it up to the next statement come of it\n";
    PrintfStdout("%s", line.c_str());
  } else if (message == kMsgPreparingCollection || message == kMsgPrepareCollection) {
    const std::string name = TakeCollectionNotFound();
    if (!name.empty()) {
      const char* org = curConnection != nullptr && curConnection->org != nullptr ? curConnection->org : "";
      const std::string line = "   no collection '" + name + "' in this store" +
                               (org[0] != 0 ? std::string(" under the organisation '") + org + "'" : std::string()) +
                               " (CREATE COLLECTION makes one)\n";
      PrintfStdout("%s", line.c_str());
    }
  } else if (message == kMsgSelectWithoutName) {
    PrintfStdout(
        "   SELECT takes a name for its rows before FROM, as in SELECT a FROM people TO &rows (there is no "
        "SELECT *: each row comes whole)\n");
  }
  // A refused statement is an error of the run, as a halted one is.
  __atomic_add_fetch(&HaltErrorCount, 1, __ATOMIC_RELAXED);
  return 3;
}

int64_t IgnoreQueryError(TExprParser*, const char*) { return 0; }

}  // namespace zav
