// The UI event queue: a ring of 256 records under a spin lock, with a
// sequence word that pumps sleep on, and the held-modifier states.
#include "platform/platform.h"
#include "ui/ui_platform.h"
#include "platform/base/large_data.h"

namespace zav {

// Carries UI events from the window layer to the pump through a fixed ring: ui_event_push writes
// at head, ui_event_pop reads at tail, both under one spin lock. Each push also bumps seq, the
// word a sleeping pump waits on. The held-modifier words are stamped into each record, while the
// three key-down queries prefer a per-event snapshot over those live words.
ui_event_queue g_UiEventQueue ZAV_LARGE_ZEROED{};
volatile int64_t g_UiHeldShift = 0;
volatile int64_t g_UiHeldControl = 0;
volatile int64_t g_UiHeldOption = 0;
volatile int64_t g_UiEventModifiers = 0;
volatile uint32_t g_UiWakePending = 0;
volatile int64_t g_UiDoubleClickMs = 500;

void ui_event_lock() {
  while (platform_xchg32(&g_UiEventQueue.lock, 1) != 0) platform_sched_yield();
}

void ui_event_unlock() { (void)platform_xchg32(&g_UiEventQueue.lock, 0); }

int64_t ui_event_held_modifiers() {
  int64_t held = kUiModHeldValid;
  if (g_UiHeldShift != 0) held |= kUiModHeldShift;
  if (g_UiHeldControl != 0) held |= kUiModHeldControl;
  if (g_UiHeldOption != 0) held |= kUiModHeldOption;
  return held;
}

void ui_event_push(int64_t window, int64_t kind, int64_t x, int64_t y, int64_t width,
                   int64_t height, int64_t vkey, int64_t chr, int64_t mods, int64_t button) {
  ui_event_queue& q = g_UiEventQueue;
  int64_t raw = 0;
  // Only a key-down takes the raw character, and clearing it keeps a later key-down from
  // inheriting it.
  if (kind == kUiKeyDown) {
    raw = q.pending_raw_chr;
    q.pending_raw_chr = 0;
  }
  const int64_t held = ui_event_held_modifiers();
  ui_event_lock();
  // One slot stays empty so that full and empty differ: with 256 slots, head 255 and tail 0 means
  // full, and the new event is dropped.
  const int64_t next = (q.head + 1) % kUiEventSlots;
  if (next != q.tail) {
    q.slots[q.head] = ui_event{kind, x, y, width, height, vkey, chr, mods | held, button, window, raw};
    q.head = next;
  }
  // Moves even for a dropped event, so a sleeper still wakes and drains the ring.
  q.seq = q.seq + 1;
  ui_event_unlock();
  (void)platform_futex_wake(&q.seq, 1);
}

int64_t ui_event_pop(ui_event* record) {
  ui_event_queue& q = g_UiEventQueue;
  int64_t got = 0;
  ui_event_lock();
  if (q.tail != q.head) {
    *record = q.slots[q.tail];
    q.tail = (q.tail + 1) % kUiEventSlots;
    got = 1;
    // Until the queued wake is popped, further ui_cocoa_wake_loop calls add nothing; clearing the
    // flag lets the next one queue again.
    if (record->kind == kUiWake) g_UiWakePending = 0;
  }
  ui_event_unlock();
  return got;
}

int64_t ui_cocoa_set_event_modifiers(int64_t word) {
  g_UiEventModifiers = word;
  return word;
}

static int64_t ModifierDown(int64_t bit, int64_t held) {
  const int64_t snapshot = g_UiEventModifiers;
  // The valid bit tells a snapshot with no modifiers held from no snapshot at all.
  if ((snapshot & kUiModHeldValid) != 0) return (snapshot & bit) != 0 ? 1 : 0;
  return held != 0 ? 1 : 0;
}

int64_t ui_cocoa_shift_down() { return ModifierDown(kUiModHeldShift, g_UiHeldShift); }
int64_t ui_cocoa_ctrl_down() { return ModifierDown(kUiModHeldControl, g_UiHeldControl); }
int64_t ui_cocoa_alt_down() { return ModifierDown(kUiModHeldOption, g_UiHeldOption); }

}  // namespace zav
