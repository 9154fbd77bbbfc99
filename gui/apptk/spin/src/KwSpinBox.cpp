// Spin boxes holding a list, the bounded integer spin box and the text-field checks.
#include "apptk/KwSpinBox.h"

#include <Xm/ArrowB.h>
#include <Xm/Text.h>
#include <Xm/TextF.h>

#include <cassert>
#include <cctype>
#include <cstdlib>
#include <cwchar>
#include <cwctype>
#include <string>
#include <vector>

namespace {

// Gives the entry's text as an ordinary string. The buffer from XmStringUnparse is the caller's to
// free, so it is copied and released here; a null result becomes the empty text.
std::string text_of(XmString s) {
    char* t = static_cast<char*>(XmStringUnparse(s, nullptr, XmCHARSET_TEXT, XmCHARSET_TEXT, nullptr, 0, XmOUTPUT_ALL));
    std::string out = t ? t : "";
    XtFree(t);
    return out;
}

Widget text_field(Widget spin) {
    Widget t = nullptr;
    XtVaGetValues(spin, DtNtextField, &t, nullptr);
    return t;
}

// The spin box holds exactly this one value.
void hold_one(Widget spin, int value) {
    // The temporary std::string lives until the end of this statement, long enough for the
    // compound string to be built from its characters.
    XmString s = XmStringCreateLocalized(const_cast<char*>(std::to_string(value).c_str()));
    // The address of s serves as a table of one entry, so the count is 1 and position 0 is the
    // only valid one. Setting all of them in one call keeps them in step.
    XtVaSetValues(spin, DtNvalues, &s, DtNnumValues, 1, DtNspinBoxChildType, DtSTRING, DtNposition, 0, nullptr);
    XmStringFree(s);
}

}  // namespace

void kwapp_set_spinbox_value_range(Widget spin, int min, int max, int inc) {
    assert(inc > 0 && "increment > 0");
    assert(max >= min && "max >= min");
    std::vector<XmString> values;
    // A long counter lets v step past a max near the int limit where long is the wider type. With
    // 0, 10, 3 it makes 0, 3, 6, 9 and stops at 12, so max itself appears only when a step lands
    // on it.
    for (long v = min; v <= max; v += inc)
        values.push_back(XmStringCreateLocalized(const_cast<char*>(std::to_string(v).c_str())));
    XtVaSetValues(spin, DtNnumValues, static_cast<int>(values.size()), DtNvalues, values.data(), nullptr);
    for (XmString s : values) XmStringFree(s);
}

// Entries are compared as text, so an entry written "07" does not match the value 7. With
// duplicates the lowest position wins.
bool kwapp_set_spinbox_position(Widget spin, int value) {
    XmStringTable values = nullptr;
    int count = 0;
    XtVaGetValues(spin, DtNvalues, &values, DtNnumValues, &count, nullptr);
    const std::string want = std::to_string(value);
    for (int i = 0; values && i < count; ++i)
        if (text_of(values[i]) == want) {
            XtVaSetValues(spin, DtNposition, i, nullptr);
            return true;
        }
    return false;
}

void kwapp_get_spinbox_value(Widget spin, int* value) {
    // The starting values -1 and 0 make the first assertion fail if the widget fills in no
    // position.
    int position = -1, count = 0;
    XmStringTable values = nullptr;
    XtVaGetValues(spin, DtNposition, &position, DtNvalues, &values, DtNnumValues, &count, nullptr);
    assert(position >= 0 && "position >= 0");
    assert(position < count && "position < count");
    std::string value_str = values ? text_of(values[position]) : std::string();
    assert(values != nullptr && "value_str != NULL");
    *value = std::atoi(value_str.c_str());
}

void kwapp_setup_spinbox_text_cb(Widget spin) {
    // The spin box travels as client data, because the callback is handed only the text field as
    // its widget.
    if (Widget t = text_field(spin)) XtAddCallback(t, XmNactivateCallback, kwapp_spinbox_text_cb, spin);
}

void kwapp_spinbox_text_cb(Widget text, XtPointer client, XtPointer) {
    Widget spin = static_cast<Widget>(client);
    char* typed = XmTextFieldGetString(text);
    // Going through a number normalizes the text: "042" becomes 42 and finds the entry "42".
    int value = typed ? std::atoi(typed) : 0;
    // An empty field is ruled out before the search; atoi would make it 0 and select the entry "0"
    // of a list that has one.
    bool known = typed && *typed && kwapp_set_spinbox_position(spin, value);
    XtFree(typed);
    if (!known) {
        // Not in the list: the field shows the entry in force again.
        int position = 0, count = 0;
        XmStringTable values = nullptr;
        XtVaGetValues(spin, DtNposition, &position, DtNvalues, &values, DtNnumValues, &count, nullptr);
        std::string shown = values && position >= 0 && position < count ? text_of(values[position]) : "";
        XmTextFieldSetString(text, const_cast<char*>(shown.c_str()));
    }
}

void no_space_cb(Widget, XtPointer, XtPointer call) {
    auto* cbs = static_cast<XmTextVerifyCallbackStruct*>(call);
    // A pure deletion carries no text and passes untouched.
    if (!cbs || !cbs->text || !cbs->text->ptr || cbs->text->length <= 0) return;
    const char* p = cbs->text->ptr;
    int len = cbs->text->length;
    bool ascii = true;
    for (int i = 0; i < len; ++i) ascii = ascii && static_cast<unsigned char>(p[i]) < 0x80;
    // Single bytes can be classified only in ASCII text. In a multibyte text one byte of a
    // character could be taken for a space, so that case is decoded below.
    if (ascii) {
        for (int i = 0; i < len; ++i)
            if (std::isspace(static_cast<unsigned char>(p[i]))) cbs->doit = False;
        return;
    }
    std::mbstate_t st{};
    const char* from = p;
    const char* end = p + len;
    while (from < end) {
        wchar_t wc;
        size_t n = std::mbrtowc(&wc, from, static_cast<size_t>(end - from), &st);
        // Both error results are huge size_t values and must be caught before n is added to the
        // pointer.
        if (n == static_cast<size_t>(-1) || n == static_cast<size_t>(-2)) break;
        // A null character reports length 0; without this step the loop would stay on it forever.
        if (n == 0) n = 1;
        if (std::iswspace(static_cast<wint_t>(wc))) {
            cbs->doit = False;
            return;
        }
        from += n;
    }
}

void is_numeric(Widget, XtPointer, XtPointer call) {
    auto* cbs = static_cast<XmTextVerifyCallbackStruct*>(call);
    if (!cbs || !cbs->text || !cbs->text->ptr) return;
    // Signs count as non-digits, so "-5" is refused at its first character. The cast keeps bytes
    // above 127 from reaching isdigit as negative numbers.
    for (int i = 0; i < cbs->text->length; ++i)
        if (!std::isdigit(static_cast<unsigned char>(cbs->text->ptr[i]))) {
            cbs->doit = False;
            return;
        }
}

CSpinBox_KWapp::CSpinBox_KWapp(Widget spin, int min, int max, int inc) : min_(min), max_(max), inc_(inc) {
    // A rejected widget leaves spin_ null, which the setter and getter test before touching it.
    if (!spin || !XtIsSubclass(spin, dtSpinBoxWidgetClass) || min >= max || inc <= 0) return;
    spin_ = spin;
    hold_one(spin_, min_);
    // The callbacks keep this object's address, so it must stay in place for as long as the widget
    // can call back. The first value is set before they are added.
    XtAddCallback(spin_, DtNmodifyVerifyCallback, spinbox_verify_cb, this);
    Boolean editable = False;
    XtVaGetValues(spin_, DtNeditable, &editable, nullptr);
    if (editable)
        if (Widget t = text_field(spin_)) XtAddCallback(t, XmNvalueChangedCallback, spinbox_value_changed_cb, this);
    initialized_ = true;
}

// For 1 to 100, 250 becomes 100 and 0 becomes 1, both returning true. The widget is rewritten even
// when the value is unchanged.
bool CSpinBox_KWapp::spinbox_set_value(int value) {
    bool clamped = false;
    if (value > max_) value = max_, clamped = true;
    if (value < min_) value = min_, clamped = true;
    if (spin_) hold_one(spin_, value);
    return clamped;
}

int CSpinBox_KWapp::spinbox_get_value() const {
    int v = 0;
    if (spin_) kwapp_get_spinbox_value(spin_, &v);
    return v;
}

void CSpinBox_KWapp::spinbox_increment(DtSpinBoxCallbackStruct* cbs) {
    long v = static_cast<long>(spinbox_get_value()) + inc_;
    // Passing the end lands exactly on the minimum, with no remainder carried over: 1 to 10 by 4
    // goes 1, 5, 9, 1.
    spinbox_set_value(v > max_ ? min_ : static_cast<int>(v));
    if (cbs) cbs->doit = True;
}

void CSpinBox_KWapp::spinbox_decrement(DtSpinBoxCallbackStruct* cbs) {
    long v = static_cast<long>(spinbox_get_value()) - inc_;
    // Downwards the same range goes 1, 10, 6, 2, 10, so the values visited can differ from those
    // on the way up.
    spinbox_set_value(v < min_ ? max_ : static_cast<int>(v));
    if (cbs) cbs->doit = True;
}

void CSpinBox_KWapp::spinbox_verify_cb(Widget, XtPointer call) {
    auto* cbs = static_cast<DtSpinBoxCallbackStruct*>(call);
    if (!cbs) return;
    switch (cbs->reason) {
        case DtCR_SPIN_NEXT: spinbox_increment(cbs); return;
        case DtCR_SPIN_PRIOR: spinbox_decrement(cbs); return;
        case DtCR_OK:
            // Button, motion and crossing events on one of the arrows.
            if (cbs->event && !(cbs->event->type & 8) && (cbs->event->type & 4)) {
                Widget under = XtWindowToWidget(cbs->event->xany.display, cbs->event->xany.window);
                if (under && XmIsArrowButton(under)) {
                    unsigned char direction = 0;
                    XtVaGetValues(under, XmNarrowDirection, &direction, nullptr);
                    if (direction == XmARROW_UP) return spinbox_increment(cbs);
                    if (direction == XmARROW_DOWN) return spinbox_decrement(cbs);
                }
            }
            break;
        default: break;
    }
    // Reached for every other reason, and for an OK that did not come from an up or down arrow.
    cbs->doit = False;
}

void CSpinBox_KWapp::spinbox_value_changed_cb(Widget text, XtPointer call) {
    auto* cbs = static_cast<XmAnyCallbackStruct*>(call);
    // Setting the value below can change this same field; that change carries no event and ends
    // here instead of recursing.
    if (!cbs || !cbs->event) return;  // only the user's own changes
    char* typed = XmTextFieldGetString(text);
    // An emptied field is left alone, so the user can delete the last digit and type another.
    if (!typed || !*typed) {
        XtFree(typed);
        return;
    }
    int value = std::atoi(typed);
    XtFree(typed);
    // Rewriting the field can move the cursor, so its place is kept and put back for the next key.
    XmTextPosition cursor = XmTextFieldGetInsertionPosition(text);
    spinbox_set_value(value);
    XmTextFieldSetInsertionPosition(text, cursor);
}

void CSpinBox_KWapp::spinbox_verify_cb(Widget w, XtPointer client, XtPointer call) {
    // The two-argument overload is virtual, so a derived class's override runs.
    static_cast<CSpinBox_KWapp*>(client)->spinbox_verify_cb(w, call);
}

void CSpinBox_KWapp::spinbox_value_changed_cb(Widget w, XtPointer client, XtPointer call) {
    static_cast<CSpinBox_KWapp*>(client)->spinbox_value_changed_cb(w, call);
}
