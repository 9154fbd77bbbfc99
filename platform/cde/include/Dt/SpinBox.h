// The desktop spin box, as the toolkit's dialogs address it: a list of values of which one
// is shown, stepped by two arrows. A thin adapter over Motif's XmSimpleSpinBox: positions
// count from 0, "spinBoxChildType" takes the desktop codes, and the verify callback sees
// the desktop reasons (next, previous, and the arrow's release).
#ifndef VX_DT_SPINBOX_H
#define VX_DT_SPINBOX_H

#include <Xm/SSpinB.h>
#include <Xm/Xm.h>

#ifdef __cplusplus
extern "C" {
#endif

extern WidgetClass dtSpinBoxWidgetClass;

#define DtNnumValues XmNnumValues
#define DtNvalues XmNvalues
#define DtNposition XmNposition
#define DtNspinBoxChildType XmNspinBoxChildType
#define DtNtextField XmNtextField
#define DtNeditable XmNeditable
#define DtNvalueChangedCallback XmNvalueChangedCallback
// The verify callback, called before the shown value changes with a
// DtSpinBoxCallbackStruct; clearing doit keeps the value.
#define DtNmodifyVerifyCallback "dtModifyVerifyCallback"

// Child types: 1 a list of texts ("values"), 3 numbers.
enum { DtSTRING = 1, DtNUMERIC = 3 };

// Verify reasons: the up arrow, the down arrow, and an arrow released.
enum { DtCR_OK = 31, DtCR_SPIN_NEXT = 100, DtCR_SPIN_PRIOR = 101 };

typedef struct {
    int reason;
    XEvent* event;
    Widget widget;
    Boolean doit;
    int position;
    XmString value;
    Boolean crossed_boundary;
} DtSpinBoxCallbackStruct;

Widget DtCreateSpinBox(Widget parent, char* name, ArgList args, Cardinal count);

#ifdef __cplusplus
}
#endif

#endif
