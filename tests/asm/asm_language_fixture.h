// An assembler object started on a scanner record as the compiler starts
// it, with a compiler side that records what the lines hand over: each
// instruction's operand state, each data statement's bytes, the code labels
// and the messages.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "asm/detail/handlers.h"
#include "asm_test_util.h"

namespace zav_test {

// One statement handed to the compiler side.
struct AsmStatement {
  bool data = false;
  std::vector<uint8_t> bytes;  // data statements
  std::string mnemonic;        // instructions
  int64_t numOper = 0, opA = 0, opB = 0, regA = -1, regB = -1, regSzA = 0, regSzB = 0;
  int64_t base = -1, index = -1, scale = -1, valA = 0, valB = 0, bValA = 0, bImm = 0;
  int64_t bWP = 0, ptrSz = 0, curSize = 0, prevSize = 0, prefix = 0, bFar = 0, bRel = 0;
  int64_t armKind[6] = {}, armValue[6] = {};
  std::string jumpTarget;
  int64_t jumpKind = 0;
};

struct AsmRecorder {
  std::vector<AsmStatement> statements;
  std::vector<std::string> labels;
  static AsmRecorder*& Current() {
    static AsmRecorder* current = nullptr;
    return current;
  }
};

inline int64_t RecordInstruction(zav::TAsmBinZAV* a, zav::AsmMnemonic* forms) {
  if (forms == nullptr) {
    zav::SyntaxError(a->syntax, "Incomplete assembler instruction");
    return zav::ScanError;
  }
  AsmStatement st;
  if (*reinterpret_cast<const int64_t*>(forms) != -1 && forms->Name != nullptr) st.mnemonic = forms->Name;
  st.numOper = a->numOper;
  st.opA = a->opA;
  st.opB = a->opB;
  st.regA = a->regA;
  st.regB = a->regB;
  st.regSzA = a->regSzA;
  st.regSzB = a->regSzB;
  st.base = a->baseCode;
  st.index = a->indexCode;
  st.scale = a->scale;
  st.valA = a->valA;
  st.valB = a->valB;
  st.bValA = a->bValA;
  st.bImm = a->bImm;
  st.bWP = a->bWP;
  st.ptrSz = a->PtrSz;
  st.curSize = a->curSize;
  st.prevSize = a->prevSize;
  st.prefix = a->repLock;
  st.bFar = a->bFar;
  st.bRel = a->bRel;
  for (int i = 0; i < 6; ++i) {
    st.armKind[i] = a->armKind[i];
    st.armValue[i] = a->armValue[i];
  }
  if (a->jumpTarget != nullptr) {
    st.jumpTarget = a->jumpTarget->name != nullptr ? a->jumpTarget->name : "";
    st.jumpKind = a->jumpTarget->kind;
    zav::FreeAsmFixup(a->jumpTarget);
    a->jumpTarget = nullptr;
  }
  AsmRecorder::Current()->statements.push_back(st);
  zav::ClearContexts(a->syntax);
  (void)zav::AsmResetOperands(a);
  return zav::ScanPass;
}

inline int64_t RecordData(zav::TAsmBinZAV* a, const uint8_t* bytes, int64_t count) {
  AsmStatement st;
  st.data = true;
  st.bytes.assign(bytes, bytes + count);
  AsmRecorder::Current()->statements.push_back(st);
  a->locCounter += count;
  return a->locCounter;
}

inline int64_t RecordSeen(zav::TAsmBinZAV*, zav::TSyntax*, zav::IrpNode*) { return zav::ScanDone; }

inline int64_t RecordLabel(zav::TAsmBinZAV* a) {
  AsmRecorder::Current()->labels.emplace_back(a->leadingWord, static_cast<size_t>(a->leadingWordLength));
  zav::PopContext(a->syntax, 1);
  return zav::ScanDone;
}

inline int64_t RecordWord(zav::TAsmBinZAV* a, zav::TSyntax* s, const char* word, uint64_t length) {
  return zav::AsmUnboundName(a, s, word, length);
}

inline const zav::AsmCompilerServices kRecordingServices = {&RecordInstruction, &RecordData, &RecordSeen,
                                                             &RecordLabel, &RecordWord};

// The assembler object of one target over the shipped tables, its scanner
// printing its messages into the captured standard output.
struct AsmLanguage {
  zav::TSyntax* s = nullptr;
  zav::TAsmBinZAV* a = nullptr;
  AsmRecorder recorder;
  std::string messages;

  explicit AsmLanguage(int64_t target, bool recording = true) {
    const int64_t pages = (sizeof(zav::TSyntax) + 16383) / 16384;
    s = static_cast<zav::TSyntax*>(PgMemoryAlloc(pages));
    std::memset(static_cast<void*>(s), 0, sizeof(zav::TSyntax));
    zav::InitSyntax(s);
    a = static_cast<zav::TAsmBinZAV*>(PgMemoryAlloc(1));
    a->syntax = s;
    a->target = target;
    SetExeDir(ZAV_DATA_DIR "/");
    a->Init();
    if (recording) a->services = &kRecordingServices;
    (void)zav::AsmResetOperands(a);  // as the compiler does when a block begins
    s->printMessages = 1;
    s->fileName = "t.zav";
    AsmRecorder::Current() = &recorder;
  }
  ~AsmLanguage() { AsmRecorder::Current() = nullptr; }

  // Scans the text (a line end is added); the messages it printed.
  std::string Scan(const std::string& text) {
    std::string buffer = text + "\n";
    buffer.push_back(0);
    zav::SetScanBuf(s, buffer.data(), buffer.size());
    CaptureStdout capture;
    zav::ExecuteScan(s);
    messages = capture.Text();
    return messages;
  }
  // The only instruction of the text; a failed expectation when there is
  // not exactly one.
  AsmStatement One(const std::string& text) {
    recorder.statements.clear();
    Scan(text);
    EXPECT_EQ(messages, "") << text;
    std::vector<AsmStatement> instructions;
    for (const AsmStatement& st : recorder.statements) {
      if (!st.data) instructions.push_back(st);
    }
    EXPECT_EQ(instructions.size(), 1u) << text;
    return instructions.empty() ? AsmStatement{} : instructions[0];
  }
  // The bytes of every data statement, joined.
  std::vector<uint8_t> DataBytes() const {
    std::vector<uint8_t> all;
    for (const AsmStatement& st : recorder.statements) {
      if (st.data) all.insert(all.end(), st.bytes.begin(), st.bytes.end());
    }
    return all;
  }
};

// The message text of the first error the scan printed ("" for none).
inline std::string FirstError(const std::string& out) {
  const size_t at = out.find("Error: ");
  if (at == std::string::npos) return "";
  const size_t end = out.find(", String: ", at);
  return out.substr(at + 7, end == std::string::npos ? std::string::npos : end - at - 7);
}

inline std::string FirstWarning(const std::string& out) {
  const size_t at = out.find("Warning: ");
  if (at == std::string::npos) return "";
  const size_t end = out.find(", File: ", at);
  return out.substr(at + 9, end == std::string::npos ? std::string::npos : end - at - 9);
}

// A line of one target and the first error it reports.
struct BadText {
  int64_t target;
  const char* text;
  const char* message;
};

class AsmBadText : public ::testing::TestWithParam<BadText> {};

}  // namespace zav_test
