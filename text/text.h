// The engine's text support. This header only gathers the topics; a caller
// may include one alone:
//   text/str_util.h        TStrUtil: C strings, word matching, escape sets,
//                          the number readers, decimal-to-double
//   text/printf.h          the printf family and its format records
//   text/files.h           whole-file readers, the file API of handles,
//                          line readers, memory files
//   text/paths.h           the path rules and the folder walker
//   text/print_builtins.h  the print and file built-ins, the script print
//                          format, the setting words this layer reads
//   text/prelude.h         the common prelude functions and shims
//   text/short_copy.h      short copies in line (two overlapping words)
#pragma once

#include "text/files.h"
#include "text/paths.h"
#include "text/prelude.h"
#include "text/short_copy.h"
#include "text/print_builtins.h"
#include "text/printf.h"
#include "text/str_util.h"
