// The code generator: the compiler class TYantCompiler, which derives from
// the language parser TPardex, and the generators that turn its parse into
// a module image.
//
// One compilation: construct the compiler object zero-filled, run the parse
// phase (ParseBuffer), then the compile phase, which lays out classes and
// globals, emits the start code and every function, resolves calls, labels
// and frame sizes and writes the module image the executive loads; then
// release it. Every instruction goes through the assembler object the
// compiler owns (asm/asm.h): an x86-style request to AsmEmit, or the direct
// encoder for the fixed operations; the bytes land in the code buffer at
// CodePos. Generated code of the default form reaches the executive through
// its ExecFuncTable (exec/exec.h); native code follows the target's C
// conventions.
//
// The folder, by role (target-specific emission mirrored in x64/ and
// arm64/):
//   wiring/           the compiler's making: construction.cpp
//                     (construction, tables, release), contexts.cpp (the
//                     compile contexts with every room's part),
//                     compiler_parse.cpp (parse phase, template text and
//                     the compiler's keywords)
//   compiler/         the compiler object every room sees (compiler.h);
//                     compiler_report.cpp (error report, implicit calls)
//   module_image.cpp  the module image: header, function records, name
//                     entries, global-variable entries, code and data;
//                     module_image_classes.cpp (the class post-pass: method
//                     records, name entries, method tables, class
//                     descriptors), module_image_file.cpp (the image file)
//   class_layout.cpp  class and struct layout in both forms;
//                     class_layout_inherit.cpp (the inheritance step)
//   module_compile.cpp  the module compilation and the completion of call
//                     records; global_placement.cpp (globals, library slots),
//                     start_code.cpp (entry, loader blocks, exit),
//                     extern_vars.cpp (external variables)
//   code_buffer.cpp   the code buffer and emit map; data_refs.cpp (data
//                     references and the relocation step of an emission),
//                     relocations.cpp (the relocation table), call_fixups.cpp
//                     (call fixups, function addresses, return sites),
//                     labels.cpp (labels and goto resolution)
//   statements.cpp    the statement compiler: the walk; statements_if.cpp,
//                     statements_loops.cpp, statements_switch.cpp,
//                     statements_foreach.cpp, statements_try.cpp (the
//                     branches), labels.cpp (labels and gotos);
//                     operators_jumps.cpp (jump records)
//   function_compile.cpp  function compilation (module/); functions_frame.cpp (frame
//                     slots, frame size), functions_return.cpp (return
//                     sequence, clean-up of strings, variants and objects),
//                     functions_byval.cpp (object parameters by value),
//                     functions_debug.cpp (side-file records),
//                     operands_release.cpp (release of temporaries)
//   operators.cpp     binary, assignment and unary operators, the
//                     conditional operator and short-circuit logic
//   operands.cpp      operand loading and storing, conversions
//   expressions.cpp   binary and unary expressions, initialisers, casts;
//                     expressions_unary.cpp (the unary operation: entry,
//                     dispatch, generic operators), expressions_address.cpp
//                     (& and *), expressions_cast.cpp (casts),
//                     expressions_unary_support.cpp (its shared services)
//   calls.cpp         calls of every kind, member access, argument binding;
//                     calls_binding.cpp (the overload walk, atomic width
//                     forms, default arguments), calls_binding_rules.cpp
//                     (argument descriptors, adoption, verdicts, scores),
//                     calls_binding_report.cpp (its diagnostics),
//                     calls_binding_convert.cpp (arguments converted into
//                     temporaries), calls_args_size.cpp (argument blocks)
//   inline_asm/       asm and asma blocks
//   target.cpp        the choice of the target interface's table
//                     (CodeTarget, CompileTarget; codegen/target.h)
//   x64/, arm64/      per target: target.cpp (the table of operations),
//                     emit.cpp (emission primitives), jumps.cpp (jumps and
//                     their patches), frames.cpp (prologue, epilogue,
//                     calling convention), operators.cpp, operands.cpp,
//                     calls.cpp (C ABI lowering), statements.cpp, start.cpp
//
// Topic headers, each of which a caller may include alone:
//   codegen/compiler/compiler.h     the compiler object, the process's target words,
//                          the error report and implicit calls, the parse phase
//   codegen/compile_context.h  the records of one compilation (CompileContext,
//                          Cx()), held by the compiler object: a pointer
//                          to each room's part, defined in the room
//   codegen/code_buffer/code_buffer.h  the code buffer (EmitCode), the data buffer, the
//                          emit map and the code watch
//   codegen/classes/classify.h     type, storage and C ABI classification of
//                          variables and operands (type_classes.cpp,
//                          abi_classes.cpp)
//   codegen/code_buffer/emitters.h     the shared instruction emitters: ARM64 primitives
//                          (arm64/emit.cpp), integer widening and narrow
//                          compares (x64/, arm64/ emit.cpp), call argument
//                          and result register transfer (calls.cpp, x64/ and
//                          arm64/ calls.cpp)
//   codegen/functions/functions.h    function compilation: frames, exits, clean-up,
//                          by-value stubs, debug records
//   codegen/calls/macro_functions.h  compile-time sizeof (macro_functions.cpp)
//   codegen/operands/operands.h     the operand record's builders and queries, the
//                          result and pointer register primitives, short
//                          jumps, operand preparation, variant payloads
//                          and call results (operands*.cpp)
//   codegen/operators/operator_groups.h  the zero test and long jumps of the operator
//                          groups, the conditional level stack
//                          (operators_conditions.cpp)
//   codegen/operators/operators_float.h  the value-type predicates, the floating-point
//                          groups, 64-bit in-place ~ and negation, vector
//                          and colour assignment (operators_classify.cpp,
//                          operators_float*.cpp, operators_inplace.cpp,
//                          operators_vector.cpp)
//   codegen/calls/call_binding.h the binding of a call to one overload, the
//                          conversion of its arguments, its argument block
//   codegen/records.h      the compiler's words of the front end's records,
//                          call records, labels and jumps, library blocks
//   codegen/module/module.h       the module compilation: placement, start code,
//                          call completion, labels
//   codegen/image/relocations.h  data references, the relocation table, call
//                          fixups
//   codegen/classes/class_layout.h class layout and the inheritance step
//   codegen/classes/symbol_names.h the native symbol names of functions
//   codegen/image/module_image.h the compile phase, the module image and its file
//   codegen/statements/statements.h   the statement compiler, jump records and labels,
//                          release of temporaries
//   codegen/expressions/unary.h        the unary compiler's shared services: integer type
//                          codes, untyped address-of temporaries, the static
//                          temporary store
#pragma once

#include "asm/asm.h"
#include "codegen/calls/call_binding.h"
#include "codegen/classes/class_layout.h"
#include "codegen/classes/classify.h"
#include "codegen/classes/symbol_names.h"
#include "codegen/code_buffer/code_buffer.h"
#include "codegen/compiler/compiler.h"
#include "codegen/code_buffer/emitters.h"
#include "codegen/functions/functions.h"
#include "codegen/calls/macro_functions.h"
#include "codegen/operands/operands.h"
#include "codegen/operators/operations.h"
#include "codegen/operators/operator_groups.h"
#include "codegen/operators/operators_float.h"
#include "codegen/module/module.h"
#include "codegen/image/module_image.h"
#include "codegen/records.h"
#include "codegen/image/relocations.h"
#include "codegen/inline_asm/inline_asm.h"
#include "codegen/statements/statements.h"
#include "codegen/expressions/unary.h"
#include "exec/exec.h"
#include "frontend/frontend.h"
