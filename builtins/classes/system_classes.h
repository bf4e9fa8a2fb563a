// The script classes V_System, V_Semaphore and V_Event.
//
// V_Semaphore hands out the engine's semaphores (memory/semaphores.h) as
// integer handles: a lock that WaitFor takes and Set gives back with the
// code WaitFor returned. The engine semaphore checks every handle itself.
//
// V_Event hands out counting semaphores of the platform layer as events:
// Send adds one to the count, WaitFor waits until it is above zero and
// takes one; a new event's count is 1. Each V_Event object keeps the events
// it made in a list of its own under one engine semaphore. Events live as
// long as the process, and every event is recorded process-wide, so any
// V_Event object may send and wait on any event, and a value that no
// Create returned is refused (-1, the thread's error number EINVAL)
// without being followed.
//
// V_System holds the desktop services. Here only the clipboard works, and
// only once the forms layer has filled the two clipboard hooks (when it
// shows its first native window); the monitor, desktop and process-name
// queries answer 0 and leave their outputs alone, GetCursor answers 0, and
// the cursor and Windows-only methods do nothing.
#pragma once

#include <cstddef>
#include <cstdint>

#include "exec/exec.h"
#include "platform/platform.h"

namespace zav {

// One event: the platform counting semaphore, then the event its object
// made before it.
struct EventRecord {
  PlatformSem sem;
  uint32_t pad;
  EventRecord* older;
};
static_assert(sizeof(EventRecord) == 24 && offsetof(EventRecord, older) == 16);

// The private record of a V_Event object.
struct TEventObj {
  uint64_t ListLock;         // engine semaphore guarding the list
  EventRecord* NewestEvent;  // head of the object's events; null: none yet
};
static_assert(sizeof(TEventObj) == 16);

// The private record of a V_Semaphore object: no fields (the semaphores
// belong to the script, not to the object).
struct TSemaphoreObj {
  uint64_t unused;
};

// The engine operations behind V_Event's methods: the new event's handle;
// 0 or -1 (the thread's error number set) for Wait and Send.
uint64_t EventCreate(TEventObj* owner);
int64_t EventWait(uint64_t handle);
int64_t EventSend(uint64_t handle);

const BinaryClassDesc* SystemClassDescriptor();
const BinaryClassDesc* SemaphoreClassDescriptor();
const BinaryClassDesc* EventClassDescriptor();

// Cursor shape numbers of GetCursor.
constexpr uint64_t kCursorArrow = 2;   // "default"
constexpr uint64_t kCursorText = 152;  // "edit"
// The one clipboard format handled: plain text.
constexpr int64_t kClipboardPlainText = 1;

}  // namespace zav

extern "C" {

// The clipboard hooks, null until the forms layer fills them; native C
// functions called through dl_native_call6. The read hook takes the
// address of a 64-bit length and returns a platform_malloc text (NUL-
// terminated UTF-8, its length stored) or null; the write hook takes a text
// address and its byte length.
extern void* volatile ClipboardReadHook;
extern void* volatile ClipboardWriteHook;

}  // extern "C"
