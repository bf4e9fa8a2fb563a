// The script class V_Calc: Calc scans an expression text with the engine's
// evaluator and gives its value as a float; && and || (whose short-circuit
// step the evaluator does not take) and the conditional operator give 0. The evaluator has one operand
// cell, floats over the float operation table, into which integer literals
// go as doubles, and a conversion hook that keeps a float as it is, so the
// operators, brackets and the named math functions all compute. Words that
// are no function name pass without a message; nothing is written to any
// output.
#include <cstring>
#include <new>

#include "memory/memory.h"
#include "parse/script_classes/script_classes.h"
#include "text/text.h"

namespace zav {
namespace {

constexpr uint64_t kFloatType = 4;  // the cell's type code: float

// Every value lives in the one float cell: a conversion between it and
// itself keeps the data; any other is refused.
int64_t KeepFloat(int64_t, uint64_t* cell, void**, uint64_t fromCell, void*) {
  return *cell == fromCell ? 1 : 0;
}

// Taken without a node or a message.
int64_t CalcWordHook(TSyntax*, IrpNode*, const char*, uint64_t) { return 0; }

// The conditional operator has no operator of the base; met in a text, it
// makes the whole expression give 0, as && and || do.
int64_t CalcConditionalSymbol(TSyntax* record, IrpNode*) {
  auto* calc = static_cast<V_Calc*>(static_cast<TExprParser*>(record->receiver));
  calc->conditionalSeen = 1;
  return ScanError;
}

struct ScriptText {
  uint64_t length;
  uint64_t bytes;
};

ZAV_ENTRY int64_t Calc_Calc(uint64_t* args, uint64_t, uint64_t* result) {
  if (result != nullptr) result[3] = 0;
  const auto* object = reinterpret_cast<const uint64_t*>(args[2]);
  auto* calc = object != nullptr ? reinterpret_cast<V_Calc*>(object[2]) : nullptr;
  const auto* text = reinterpret_cast<const ScriptText*>(args[4]);
  if (calc == nullptr || text == nullptr || text->bytes == 0 || text->bytes == ~uint64_t{0}) return 0;
  const uint64_t bits = calc->Calc(reinterpret_cast<const char*>(text->bytes), text->length);
  if (result != nullptr) result[3] = bits;
  return 0;
}

const uint64_t kCalcMethods[4] = {
    reinterpret_cast<uint64_t>("float Calc string ptr"), reinterpret_cast<uint64_t>(&Calc_Calc), 0, 0,
};

uint64_t CalcConstruct() {
  void* block = AllocSFill(sizeof(V_Calc), 0);
  if (block == nullptr) return 0;
  return reinterpret_cast<uint64_t>(new (block) V_Calc());
}

uint64_t CalcRelease(uint64_t native) {
  V_Calc::Destroy(reinterpret_cast<V_Calc*>(native));
  return 0;
}

}  // namespace

V_Calc::V_Calc() : TEvaluator() {
  (void)AddEvalCell(kFloatType, &FloatOpTable);  // sets floatCell
  convertHook = &KeepFloat;
  if (scanner == nullptr) return;
  (void)AddNoIrpIrp(scanner, &CalcWordHook, ownerNumber);
  (void)AddIrp(scanner, "?", &CalcConditionalSymbol, ownerNumber2);
  (void)AddIrp(scanner, ":", &CalcConditionalSymbol, ownerNumber2);
  (void)SelectOwner(scanner, ownerNumber);
}

// The scan reads a private copy of the text and its NUL (the scan writes
// into its buffer while it runs), so the script's string is never touched
// and the last operand is ended by the NUL. Neither the scan's status nor
// the driver's result is looked at: a failed step or evaluation leaves 0.
uint64_t V_Calc::Calc(const char* text, uint64_t length) {
  auto* copy = static_cast<char*>(AllocS(static_cast<int64_t>(length + 1)));
  if (copy == nullptr || scanner == nullptr) {
    if (copy != nullptr) FreeS(copy);
    return 0;
  }
  if (length != 0) std::memcpy(copy, text, length);
  copy[length] = 0;
  conditionalSeen = 0;
  (void)SetScanBuf(scanner, copy, length + 1);
  (void)ExecuteScan(scanner);
  derivedWord = 0;  // calcResult
  if (conditionalSeen == 0) (void)EvalExpression(this, &derivedWord);
  const uint64_t bits = derivedWord;
  (void)FreeExprItems();
  (void)SetScanBuf(scanner, nullptr, 0);
  FreeS(copy);
  return bits;
}

void V_Calc::Destroy(V_Calc* object) {
  if (object == nullptr) return;
  (void)object->FreeExprItems();
  if (object->scanner != nullptr) DestroySyntax(object->scanner);
  object->scanner = nullptr;
  object->FreeEvaluator();  // the cells and the object's own block
}

const BinaryClassDesc* CalcClassDescriptor() {
  static const BinaryClassDesc desc = [] {
    BinaryClassDesc d{};
    d.Name = "V_Calc";
    d.Constructor = reinterpret_cast<uint64_t>(&CalcConstruct);
    d.Destructor = reinterpret_cast<uint64_t>(&CalcRelease);
    d.Methods = kCalcMethods;
    return d;
  }();
  return &desc;
}

}  // namespace zav
