// The object-file and module-linking library: the SBIN format (its header,
// records and byte codecs), field access, the string table and the
// progress byte that the object writer and the linker share, and the DBGE
// debug section with its merge into a linked SBIN.
#pragma once

#include "link/debug/dbge.h"
#include "link/debug/dbge_merge.h"
#include "link/sbin_bytes.h"
#include "link/sbin_format.h"
