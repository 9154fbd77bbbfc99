// Spin-box and text-field support of the toolkit's dialogs: functions that fill and read a
// desktop spin box holding a whole list of values; CSpinBox_KWapp, which turns a spin box
// into a bounded integer field holding one value at a time and wrapping at its ends; and
// two verify callbacks for text fields.
//
//   CSpinBox_KWapp copies(spin, 1, 100, 1);     // shows 1; up at 100 shows 1
//   int n = copies.spinbox_get_value();
//
//   kwapp_set_spinbox_value_range(list, 0, 10, 3);   // 0, 3, 6, 9
//   kwapp_setup_spinbox_text_cb(list);                // a typed value selects its entry
//
// GUI thread.
#pragma once

#include <X11/Intrinsic.h>

#include "Dt/SpinBox.h"

// The values become the decimal texts of min, min+inc, ... up to max (inc > 0, max >= min).
void kwapp_set_spinbox_value_range(Widget spin, int min, int max, int inc);
// Shows the first entry equal to the value's decimal text; false (nothing changed) when
// there is none.
bool kwapp_set_spinbox_position(Widget spin, int value);
// The number of the entry shown.
void kwapp_get_spinbox_value(Widget spin, int* value);
// Enter in the spin box's text field selects the entry equal to the typed value.
void kwapp_setup_spinbox_text_cb(Widget spin);
// The activate callback set up above: a typed value not in the list is ignored and the
// field shows the entry again.
void kwapp_spinbox_text_cb(Widget text, XtPointer spin, XtPointer call);

// Text-field verify callbacks (they only clear doit): white space refused; characters
// other than decimal digits refused.
void no_space_cb(Widget w, XtPointer client, XtPointer call);
void is_numeric(Widget w, XtPointer client, XtPointer call);

class CSpinBox_KWapp {
  public:
    CSpinBox_KWapp() = default;
    // Initialized only for a desktop spin box with min < max and inc > 0; it then holds
    // the one value min.
    CSpinBox_KWapp(Widget spin, int min, int max, int inc);
    CSpinBox_KWapp(const CSpinBox_KWapp&) = default;
    CSpinBox_KWapp& operator=(const CSpinBox_KWapp&) = default;
    virtual ~CSpinBox_KWapp() = default;

    bool is_initialized() const { return initialized_; }
    // Clamps to [min, max] and shows the value; true when it had to be clamped.
    bool spinbox_set_value(int value);
    int spinbox_get_value() const;
    // One step up (wrapping to min) or down (wrapping to max); doit set.
    void spinbox_increment(DtSpinBoxCallbackStruct* cbs);
    void spinbox_decrement(DtSpinBoxCallbackStruct* cbs);

    virtual void spinbox_verify_cb(Widget w, XtPointer call);
    virtual void spinbox_value_changed_cb(Widget text, XtPointer call);
    static void spinbox_verify_cb(Widget w, XtPointer client, XtPointer call);
    static void spinbox_value_changed_cb(Widget w, XtPointer client, XtPointer call);

    Widget widget() const { return spin_; }

  private:
    bool initialized_ = false;
    Widget spin_ = nullptr;
    int min_ = 0;
    int max_ = 0;
    int inc_ = 0;
};
