// Input translation: the two key maps and the key and modifier events of
// the X11 window layer, which become UI events through ui_event_push.
#include "ui/ui_platform.h"

namespace zav {

namespace {

// Turns key presses and releases into queued UI events with virtual-key codes, characters and
// modifier bits. The press and release entry points offer each key to ModifierKey first; any key
// it declines refreshes the held-modifier words from the X state and then pushes one event. That
// order matters, because ui_event_push stamps the held words into the record. The key-code map is
// a plain lookup that touches no shared state.
constexpr char kLayout[] = "ASDFHGZXCV?BQWERYT123465=97-80]OU[IP?LJ?K;?,/NM.";
static_assert(sizeof(kLayout) == 49, "the layout string holds 48 characters");

// X11 modifier state bits.
constexpr uint64_t kXShift = 1u << 0;
constexpr uint64_t kXLock = 1u << 1;
constexpr uint64_t kXControl = 1u << 2;
constexpr uint64_t kXMod1 = 1u << 3;   // Alt
constexpr uint64_t kXMod4 = 1u << 6;   // Super, which counts as Command
constexpr uint64_t kCapsLockSym = 0xFFE5;

bool IsShiftSym(uint64_t ks) { return ks == 0xFFE1 || ks == 0xFFE2; }
// 0xFFEB and 0xFFEC are the Super keys, grouped with Control to match kXMod4 in the state word.
bool IsControlSym(uint64_t ks) { return ks == 0xFFE3 || ks == 0xFFE4 || ks == 0xFFEB || ks == 0xFFEC; }
bool IsOptionSym(uint64_t ks) { return ks == 0xFFE9 || ks == 0xFFEA; }

}  // namespace

int64_t ui_cocoa_keycode_to_vk(int64_t code) {
  static const int64_t kFKeys[12] = {0x7A, 0x78, 0x63, 0x76, 0x60, 0x61,
                                     0x62, 0x64, 0x65, 0x6D, 0x67, 0x6F};
  if (code == 0x24 || code == 0x4C) return 0x0D;
  if (code == 0x30) return 0x09;
  if (code == 0x33) return 0x08;
  if (code == 0x35) return 0x1B;
  if (code == 0x31) return 0x20;
  if (code == 0x7B) return 0x25;
  if (code == 0x7C) return 0x27;
  if (code == 0x7E) return 0x26;
  if (code == 0x7D) return 0x28;
  if (code == 0x73) return 0x24;
  if (code == 0x77) return 0x23;
  if (code == 0x74) return 0x21;
  if (code == 0x79) return 0x22;
  if (code == 0x75) return 0x2E;
  if (code == 0x72) return 0x2D;
  for (int64_t i = 0; i < 12; ++i) {
    // The position in the table is the function key's offset: code 0x78 sits at index 1 and gives
    // 0x71.
    if (code == kFKeys[i]) return 0x70 + i;
  }
  if (code == 0x38 || code == 0x3C) return 0x10;
  // The two Command keys, 0x37 and 0x36, share the Control code.
  if (code == 0x3B || code == 0x3E || code == 0x37 || code == 0x36) return 0x11;
  if (code == 0x3A || code == 0x3D) return 0x12;
  if (code >= 0 && code < 48) {
    const char c = kLayout[code];
    // The code is the index, so 18 gives '1'. Punctuation must not pass as its own character: code
    // 27 holds '-', whose value 0x2D is already the result for code 0x72.
    if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return c;
  }
  return 0;
}

int64_t ui_x11_keysym_to_vk(int64_t ks) {
  if (ks == 0x20) return 0x20;
  if (ks == 0xFF1B) return 0x1B;
  if (ks == 0xFF13) return 0x13;
  if (ks == 0xFF09 || ks == 0xFF89) return 0x09;
  if (ks == 0xFF0D || ks == 0xFF8D) return 0x0D;
  if (ks == 0xFF08) return 0x08;
  // From here on, the second keysym of a pair is the keypad's version of the same key.
  if (ks == 0xFF63 || ks == 0xFF9E) return 0x2D;
  if (ks == 0xFFFF || ks == 0xFF9F) return 0x2E;
  if (ks == 0xFF53 || ks == 0xFF98) return 0x27;
  if (ks == 0xFF51 || ks == 0xFF96) return 0x25;
  if (ks == 0xFF54 || ks == 0xFF99) return 0x28;
  if (ks == 0xFF52 || ks == 0xFF97) return 0x26;
  if (ks == 0xFF55 || ks == 0xFF9A) return 0x21;
  if (ks == 0xFF56 || ks == 0xFF9B) return 0x22;
  if (ks == 0xFF50 || ks == 0xFF95) return 0x24;
  if (ks == 0xFF57 || ks == 0xFF9C) return 0x23;
  // Twelve consecutive keysyms map in order, so 0xFFC0 gives 0x72.
  if (ks >= 0xFFBE && ks <= 0xFFC9) return 0x70 + (ks - 0xFFBE);
  if (ks == 0xFFE1 || ks == 0xFFE2) return 0x10;
  if (ks == 0xFFE3 || ks == 0xFFE4) return 0x11;
  if (ks == 0xFFE9 || ks == 0xFFEA) return 0x12;
  return 0;
}

// Besides returning the event's modifier bits, this overwrites all three held words, so some
// callers want it only for that effect. A state of 0x41, Shift with Super, sets the shift and
// control words and clears option.
int64_t ui_x11_event_modifiers(uint64_t state) {
  const int64_t shift = (state & kXShift) != 0 ? 1 : 0;
  const int64_t control = (state & (kXControl | kXMod4)) != 0 ? 1 : 0;
  const int64_t option = (state & kXMod1) != 0 ? 1 : 0;
  g_UiHeldShift = shift;
  g_UiHeldControl = control;
  g_UiHeldOption = option;
  return (shift != 0 ? kUiModShift : 0) | (control != 0 ? kUiModControl : 0) |
         (option != 0 ? kUiModOption : 0) | ((state & kXLock) != 0 ? kUiModCapsLock : 0);
}

// The virtual-key code of a key: the keysym map, then letters and digits by
// their capital code (as the layout map gives them).
static int64_t KeyVk(uint64_t plain) {
  const int64_t vk = ui_x11_keysym_to_vk(static_cast<int64_t>(plain));
  // Named keys win; zero means the map has no entry, and only then are letters and digits tried.
  if (vk != 0) return vk;
  if (plain >= 'a' && plain <= 'z') return static_cast<int64_t>(plain - 0x20);
  if ((plain >= 'A' && plain <= 'Z') || (plain >= '0' && plain <= '9')) {
    return static_cast<int64_t>(plain);
  }
  return 0;
}

// X reports a modifier key's own press with the state from before it; the
// state after it follows from the keysym.
static uint64_t StateAfter(uint64_t keysym, uint64_t state, bool down) {
  uint64_t bit = 0;
  if (IsShiftSym(keysym)) bit = kXShift;
  else if (IsControlSym(keysym)) bit = kXControl;
  else if (IsOptionSym(keysym)) bit = kXMod1;
  // Covers keys that are not modifiers, whose reported state already holds.
  if (bit == 0) return state;
  if (down) return state | bit;
  // Control counts Super too; a release of one Control key ends both.
  return bit == kXControl ? state & ~(kXControl | kXMod4) : state & ~bit;
}

// A modifier key: one event per held state that changed.
static bool ModifierKey(int64_t window, uint64_t keysym, uint64_t state, bool down) {
  if (keysym == kCapsLockSym) {  // Caps Lock alone makes no event
    (void)ui_x11_event_modifiers(state);
    return true;
  }
  if (!IsShiftSym(keysym) && !IsControlSym(keysym) && !IsOptionSym(keysym)) return false;
  // The old values must be copied before the next call overwrites them. Comparing both sets means
  // a second Shift pressed while the first is held pushes nothing, while a change missed earlier
  // gets its event now.
  const int64_t before[3] = {g_UiHeldShift, g_UiHeldControl, g_UiHeldOption};
  const int64_t mods = ui_x11_event_modifiers(StateAfter(keysym, state, down));
  const int64_t after[3] = {g_UiHeldShift, g_UiHeldControl, g_UiHeldOption};
  for (int i = 0; i < 3; ++i) {
    if (after[i] != before[i]) {
      // The array order shift, control, option matches the codes 0x10, 0x11 and 0x12, so the index
      // selects the code.
      ui_event_push(window, after[i] != 0 ? kUiKeyDown : kUiKeyUp, 0, 0, 0, 0, 0x10 + i, 0, mods, 0);
    }
  }
  return true;
}

void ui_x11_key_press(int64_t window, uint64_t plain, uint32_t typed, uint64_t state) {
  if (ModifierKey(window, plain, state, true)) return;
  const int64_t mods = ui_x11_event_modifiers(state);
  // A character beyond 16 bits is reported as 0 rather than cut short.
  int64_t chr = typed <= 0xFFFF ? static_cast<int64_t>(typed) : 0;
  int64_t raw = 0;
  if (plain >= 0x20 && plain <= 0x7E) raw = static_cast<int64_t>(plain);
  // Folds capitals so that raw names the key in one case, which the control test below relies on.
  if (raw >= 'A' && raw <= 'Z') raw += 0x20;
  // Control with a letter yields its control character: 'c' is 0x63, so chr becomes 3.
  if ((mods & kUiModControl) != 0 && raw >= 'a' && raw <= 'z') chr = raw - 0x61 + 1;
  // Must directly precede the push, which takes this value into the record and resets it.
  g_UiEventQueue.pending_raw_chr = raw;
  ui_event_push(window, kUiKeyDown, 0, 0, 0, 0, KeyVk(plain), chr, mods, 0);
}

void ui_x11_key_release(int64_t window, uint64_t plain, uint64_t state) {
  // Runs before the state is applied below, since X still reports a released modifier as held.
  if (ModifierKey(window, plain, state, false)) return;
  const int64_t mods = ui_x11_event_modifiers(state);
  ui_event_push(window, kUiKeyUp, 0, 0, 0, 0, KeyVk(plain), 0, mods, 0);
}

}  // namespace zav
