// Private to ui/: what the form files share (the method entries of the
// V_Form table, which each file defines for its own part).
#pragma once

#include <cstdint>

#include "ui/detail/method_call.h"
#include "ui/forms.h"

namespace zav::ui_detail {

using FormMethod = int64_t (*)(uint64_t* args, uint64_t unused, uint64_t* result);

// The 32-bit exchange lock of a form word: taken by exchanging 1 in until
// the old value was 0, yielding between attempts; released by exchanging 0.
void FormSpinLock(volatile uint32_t* word);
void FormSpinUnlock(volatile uint32_t* word);

// The object reference a method is called on (word 2 of the block).
inline uint64_t CallObject(uint64_t* args) { return args[2]; }
// The FormObject of the object a method is called on, or null.
FormObject* FormObjectOf(uint64_t* args);

}  // namespace zav::ui_detail

// The method entries, by file: form_class.cpp (windows, titles, locks),
// form_events.cpp (custom events, modifiers), form_methods.cpp (geometry,
// exclusive shows, capture manager, event loop entries, stubs),
// form_tree.cpp (the widget tree).
#define ZAV_FORM_METHOD(name) ZAV_ENTRY int64_t name(uint64_t* args, uint64_t unused, uint64_t* result)
extern "C" {
ZAV_FORM_METHOD(Form_Show);
ZAV_FORM_METHOD(Form_Hide);
ZAV_FORM_METHOD(Form_IsHidden);
ZAV_FORM_METHOD(Form_Refresh);
ZAV_FORM_METHOD(Form_SetGpuTarget);
ZAV_FORM_METHOD(Form_SetGM);
ZAV_FORM_METHOD(Form_Nothing);
ZAV_FORM_METHOD(Form_SetWinTitle);
ZAV_FORM_METHOD(Form_PaintFutexWait);
ZAV_FORM_METHOD(Form_PaintFutexWake);
ZAV_FORM_METHOD(Form_LockOutput);
ZAV_FORM_METHOD(Form_UnlockOutput);

ZAV_FORM_METHOD(Form_SendCustomEvent);
ZAV_FORM_METHOD(Form_GetCtrl);
ZAV_FORM_METHOD(Form_GetShift);
ZAV_FORM_METHOD(Form_GetAlt);

ZAV_FORM_METHOD(Form_NPShow);
ZAV_FORM_METHOD(Form_ShowModal);
ZAV_FORM_METHOD(Form_ShowExclusive);
ZAV_FORM_METHOD(Form_ShowExclusiveWP);
ZAV_FORM_METHOD(Form_EndExclusive);
ZAV_FORM_METHOD(Form_NoActivate);
ZAV_FORM_METHOD(Form_CenterOnScreen);
ZAV_FORM_METHOD(Form_GetScreenSize);
ZAV_FORM_METHOD(Form_SetSize);
ZAV_FORM_METHOD(Form_MoveTo);
ZAV_FORM_METHOD(Form_GetRect);
ZAV_FORM_METHOD(Form_GetWindowPos);
ZAV_FORM_METHOD(Form_Maximize);
ZAV_FORM_METHOD(Form_Minimize);
ZAV_FORM_METHOD(Form_SetEmbeddedCursor);
ZAV_FORM_METHOD(Form_SetMainIcon);
ZAV_FORM_METHOD(Form_GetMouseState);
ZAV_FORM_METHOD(Form_AbsGetMouseXY);
ZAV_FORM_METHOD(Form_AbsGetMouseX);
ZAV_FORM_METHOD(Form_AbsGetMouseY);
ZAV_FORM_METHOD(Form_GetMouseX);
ZAV_FORM_METHOD(Form_GetMouseY);
ZAV_FORM_METHOD(Form_GetTextWidth);
ZAV_FORM_METHOD(Form_SetTextInput);
ZAV_FORM_METHOD(Form_SetAsCaptureManager);
ZAV_FORM_METHOD(Form_AddToCaptureManager);
ZAV_FORM_METHOD(Form_RemoveFromCaptureManager);
ZAV_FORM_METHOD(Form_ReleaseCaptureManager);
ZAV_FORM_METHOD(Form_SetSingleCaptureWidget);
ZAV_FORM_METHOD(Form_DoEventsMethod);
ZAV_FORM_METHOD(Form_DoEventsStep);
ZAV_FORM_METHOD(Form_IsEventThread);
ZAV_FORM_METHOD(Form_Reserved);

ZAV_FORM_METHOD(Form_H_Add);
ZAV_FORM_METHOD(Form_H_Remove);
ZAV_FORM_METHOD(Form_H_Clear);
}
#undef ZAV_FORM_METHOD

namespace zav::ui_detail {

// The widget-node class: FormWidgetNodeInit installs its method table on
// the form's tree; the member hooks of the class descriptor.
void FormWidgetNodeInit(FormObject* object);
uint64_t FormGetMember(uint64_t tree, uint64_t node, uint64_t index, uint64_t, uint64_t);
uint64_t FormSetMember(uint64_t tree, uint64_t node, uint64_t index, uint64_t, uint64_t);

}  // namespace zav::ui_detail
