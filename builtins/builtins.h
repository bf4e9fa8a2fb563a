// The built-in library of the engine, below its script classes. The
// numeric built-ins are gathered from math/math_builtins.h, child processes
// and native libraries from system/processes.h.
//
// The script string library (strings/strings.h): the s_ built-ins and their C-named
// relatives, entered in the driver's registration tables.
//
// The general library's text, digest and date built-ins and the calendar
// (text/text_builtins.h): Base64, XML references, raw text and Windows-1251,
// MD5 and the SHA digests, dates and time stamps. Its built-ins around the
// process and its files (system/system_builtins.h): file handles, the file system,
// locks and times, process basics, path items, the print switches and the
// TCP probe.
//
// INI text (files/ini_*.cpp): TIniText holds text of the INI form in memory as a
// list of named sections (TIniSection), each an ordered list of keys with
// text values. It reads a file or a text already in memory, looks sections
// and keys up, edits them and writes them back, whole or one section or one
// key at a time. The INI text form is fixed here:
//
//  - Every '[' with a ']' anywhere after it opens a section named by the
//    bytes between them, untrimmed; its body runs to the next '[' of the
//    text. Text before the first section, and every line without '=', is
//    ignored; there is no comment syntax.
//  - A key line is "name = value": spaces (byte 32 only) before the line,
//    before the '=' and around the value are dropped; tabs are ordinary
//    bytes. An empty value before a line end reads as "0", at the very end
//    of the text as the empty text.
//  - Key names compare without regard to the case of A to Z; section names
//    compare byte for byte. Duplicates stay; lookups take the first.
//  - Numbers: "0x1F", leading-zero octal "017", decimal "-12" and the
//    suffix forms "FFh", "101b", "17o"; the hexadecimal setters write
//    "FFh" padded with spaces to 9 characters.
//
// Sections and keys are numbered from 1 (0 is none). Names and values are
// chunk texts owned by the table slot that holds them. There is no lock:
// one thread uses an object at a time. Nothing here prints.
//
// The tree engine and B_Hier are in classes/hier.h; V_System, V_Semaphore
// and V_Event in classes/system_classes.h.
//
// The path rules (CombinePath, CreateDirChain, MakeDirectory) and the
// folder walker TDirSearch live in text/, since the file API and the
// plug-in loader below this folder use them. The file and directory
// built-ins and the classes V_Ini and V_File are in file_builtins.h.
#pragma once

#include <cstddef>
#include <cstdint>

#include "builtins/engine/engine_services.h"
#include "builtins/files/file_builtins.h"
#include "builtins/classes/hier.h"
#include "builtins/system/processes.h"
#include "builtins/math/math_builtins.h"
#include "builtins/strings/strings.h"
#include "builtins/system/system_builtins.h"
#include "builtins/classes/system_classes.h"
#include "builtins/text/text_builtins.h"
#include "text/text.h"

namespace zav {

// One section: its name and its keys in order. Key k keeps its name in
// pair slot 2(k-1) and its value in slot 2(k-1)+1; data slot k-1 holds a
// pointer a caller attached to the key (never followed or released here).
struct TIniSection {
  uint64_t keyCount;
  uint64_t* pairs;      // text words: name, value per key; null until the first key
  void** data;          // one attached pointer per key
  TStrUtil text;        // the section's own text support (number modes)
  uint64_t name;        // text word of the name; 0: the section has none
  uint64_t tableBytes;  // capacity of the pair table in bytes (16 per key)

  TIniSection();

  // ---- Reading and lookups ------------------------------------------------

  // Appends a key with copies of both texts (null copies as empty); no
  // lookup of an existing name. The new count, which is its number.
  uint64_t AddKey(const char* keyName, const char* value);
  // Reads the key lines of the body between start and end (a '[' at start
  // first skips the header through its ']') and appends them.
  void ParseBody(const char* start, const char* end);
  // The first section of that name in the text: 1 with *start on its '['
  // and *end after its body's last byte that is not CR or LF; else 0.
  int64_t FindSectionSpan(const char* source, const char* sectionName, const char** start,
                          const char** end) const;
  // The first key whose name matches, letter case ignored, whole name; with
  // create == 1 and none matching, a new key of that name with value "0".
  // 0 for none.
  uint64_t IniFindKey(const char* keyName, int64_t create);
  // The stored texts of key n (valid until the key changes); null outside
  // 1..count.
  const char* IniGetValue(uint64_t n) const;
  const char* GetKeyName(uint64_t n) const;
  // The value of key n read as a number; 0 (0.0) outside 1..count or for a
  // value that is not a number.
  int64_t IniGetValueInt(uint64_t n);
  double IniGetValueFloat(uint64_t n);
  uint64_t KeyCount() const { return keyCount; }
  // 1 when the section has a name and it equals name byte for byte.
  int64_t NameIs(const char* sectionName) const;
  // The whole file and a NUL in a new S-heap block (FreeS), *length the
  // bytes read + 1; null when it cannot be opened or read. The path is
  // opened as given.
  static char* ReadWholeFile(const char* path, int64_t* length);
  // Releases every key's texts, both tables and the name. 0.
  int64_t ClearKeys();
  // Releases the name and the section's own block (not its keys).
  void Destroy();

  // ---- Editing ------------------------------------------------------------

  const char* SetName(const char* sectionName);
  uint64_t AddKeyHex(const char* keyName, uint64_t value);
  // Removes key n; the later keys move down with their attached data.
  void DeleteKey(uint64_t n);
  // The new text, or null outside 1..count.
  const char* SetKeyName(uint64_t n, const char* keyName);
  const char* SetValue(uint64_t n, const char* value);
  const char* SetValueHex(uint64_t n, uint64_t value);
  void* SetKeyData(uint64_t n, void* pointer);
  void* GetKeyData(uint64_t n) const;
  // Empties and names the section, then reads the first section of that
  // name in the text (none: it stays empty). 0.
  int64_t LoadFromText(const char* source, const char* sectionName);
  // The same from a file; a section without a name keeps its keys and adds
  // the file's after them. 1 when the section was found and read, else 0.
  int64_t LoadFromFile(const char* path, const char* sectionName);

  // ---- This section in a file or a text -------------------------------------

  // Makes data the file's whole content (created when absent). 1 when every
  // byte was written and the file closed again, else 0.
  static int64_t WriteWholeFile(const char* path, const void* bytes, uint64_t length);
  // Puts this section in place of the file's first section of its name (1)
  // or appends it (0, also when the file cannot be opened).
  int64_t SaveToFile(const char* path);
  // Cuts the span of this section's name out of the file: 1, or 0 when the
  // file cannot be read, holds no such section or cannot be rewritten.
  int64_t RemoveFromFile(const char* path);
  // New S-heap texts (FreeS) with this section composed in place of the
  // first section of its name, or after the text; the given text (an S-heap
  // block or null) is released. RemoveFromText answers null and keeps the
  // text when it holds no such section.
  char* ReplaceInText(char* source, uint64_t length);
  char* RemoveFromText(char* source, uint64_t length);
  // The key line of that name inside a span (as FindSectionSpan gives it):
  // 1 with the line's start and its value's first and past-last bytes.
  int64_t FindKeyInSpan(const char* spanStart, const char* spanEnd, const char* keyName,
                        const char** lineStart, const char** valueStart,
                        const char** valueEnd) const;
  // The key's value in this section's text in the file, as a new S-heap
  // text (FreeS); null when the file, the section or the key is missing.
  char* ReadKeyFromFile(const char* path, const char* keyName);
  // That value as an integer: fallback when it cannot be read, 0 when it is
  // not a number.
  int64_t ReadKeyIntFromFile(const char* path, const char* keyName, int64_t fallback);
  // Rewrites the key's line of this section in the file as "name = value \r\n"
  // at the end of the section, under the new name and with the new value
  // where given (null keeps the old ones). 1 when the file was rewritten; 0
  // when it cannot be read, lacks the section or cannot be written.
  int64_t UpdateKeyInFile(const char* path, const char* keyName, const char* newName,
                          const char* newValue);
  int64_t WriteKeyToFile(const char* path, const char* keyName, const char* value);
  int64_t WriteKeyHexToFile(const char* path, const char* keyName, uint64_t value);
  int64_t RenameKeyInFile(const char* path, const char* keyName, const char* newName);
};
static_assert(sizeof(TIniSection) == 48);
static_assert(offsetof(TIniSection, pairs) == 8 && offsetof(TIniSection, data) == 16 &&
              offsetof(TIniSection, text) == 24 && offsetof(TIniSection, name) == 32 &&
              offsetof(TIniSection, tableBytes) == 40);

// A whole INI text: its sections in the order they were made or read.
struct TIniText {
  uint64_t sectionCount;
  TStrUtil text;
  uint64_t tableBytes;     // capacity of the section table in bytes (8 per section)
  TIniSection** sections;  // null until the first section
  uint64_t loadName;       // text word; while set, the next Load clears first
  void* owner;             // the script object's record that owns this text

  TIniText();

  // ---- Reading and lifecycle ------------------------------------------------

  // Appends every section of the text (a NUL must end it within length or
  // right after it). A null text reads nothing.
  void ParseText(const char* source, uint64_t length);
  // Reads a whole file: all its sections, or only those named sectionName
  // (see LoadSections). A failed read records the section name (or the
  // empty text) as the load name. 0 in every case.
  int64_t Load(const char* path, const char* sectionName);
  // Records the name as the load name and appends one nameless section per
  // section of exactly that name in the text, in order. 0.
  int64_t LoadSections(const char* source, uint64_t length, const char* sectionName);
  TIniSection* AddSection();
  uint64_t SectionCount() const { return sectionCount; }
  // Section n for 1 <= n <= count, else null.
  TIniSection* GetSection(uint64_t n) const;
  // The first section of that name; with create == 1 and none, a new one.
  TIniSection* FindSection(const char* sectionName, int64_t create);
  uint64_t CountSectionsNamed(const char* sectionName) const;
  // Destroys every section and the table and releases the load name. 0.
  int64_t Clear();
  // Clear, then the object's own S-heap block.
  void Destroy();

  // ---- Editing and saving -----------------------------------------------------

  TIniSection* AddNamedSection(const char* sectionName);
  void DeleteSection(uint64_t n);
  void DeleteSectionsNamed(const char* sectionName);
  const char* SetLoadName(const char* name);
  // Writes the whole object as the file (each section under its own name,
  // or with ownNames 0 under the load name). The text goes to a new file
  // beside the old one that replaces it only once every byte is written, so
  // a failure leaves the old file as it was. An object without a section
  // table writes nothing. 1 when the file was written, else 0.
  int64_t Save(const char* path, int64_t ownNames);
  int64_t SaveFile(const char* path) { return Save(path, 1); }
  int64_t SaveLoaded(const char* path) { return Save(path, 0); }
};
static_assert(sizeof(TIniText) == 48);
static_assert(offsetof(TIniText, text) == 8 && offsetof(TIniText, tableBytes) == 16 &&
              offsetof(TIniText, sections) == 24 && offsetof(TIniText, loadName) == 32 &&
              offsetof(TIniText, owner) == 40);

}  // namespace zav

// b_ed25519_verify (key address, message address, length, signature
// address, verdict variable), entered through the built-in call frame: 1
// in the verdict and the integer result for a valid signature, else 0.
extern "C" int64_t Bi_b_ed25519_verify(uint64_t* const* args, int64_t count, uint64_t* result);
