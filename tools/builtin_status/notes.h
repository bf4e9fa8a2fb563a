// The notes of the status table (builtin_status.cpp): a built-in function
// or class whose routine does less than its name says, in a few words. A
// note names a registration cell (ofClass false) or a class of the class
// list or the plug-ins (ofClass true); the tool refuses a note that names
// neither, so a renamed or removed built-in cannot keep a stale note.
#pragma once

struct StatusNote {
  bool ofClass;
  const char* name;
  const char* note;
};

// The notes, ending with a null name.
const StatusNote* StatusNotes();
