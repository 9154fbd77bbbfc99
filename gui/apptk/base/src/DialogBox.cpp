// The message boxes.
#include "apptk/DialogBox.h"

#include <Xm/MessageB.h>
#include <Xm/Protocols.h>
#include <Xm/Xm.h>

#include <string>
#include <vector>

#include "apptk/Catalogue.h"

namespace {

// Builds the message boxes from a small description of each kind and maps button codes to Motif's
// children and resources. A constructor calls make, which creates the box unmanaged inside its own
// dialog shell, sets message and title and hides unwanted buttons; the constructor then sets the
// labels through widget_, so widget_ must be assigned first. The title and the window manager's
// close belong to the shell, the parent of widget_, while messages, labels and button callbacks
// belong to the box itself.
XmString compound(const char* text) {
    return XmStringGenerate(const_cast<char*>(text ? text : ""), nullptr, XmCHARSET_TEXT, nullptr);
}

Widget button_child(Widget box, int button) {
    switch (button) {
    case OK_BUTTON: return XmMessageBoxGetChild(box, XmDIALOG_OK_BUTTON);
    case CANCEL_BUTTON: return XmMessageBoxGetChild(box, XmDIALOG_CANCEL_BUTTON);
    case HELP_BUTTON: return XmMessageBoxGetChild(box, XmDIALOG_HELP_BUTTON);
    default: return nullptr;
    }
}

// Null for a code without a label, which label_button takes as nothing to do; callback_resource
// follows the same rule for add_callback.
const char* label_resource(int button) {
    switch (button) {
    case OK_BUTTON: return XmNokLabelString;
    case CANCEL_BUTTON: return XmNcancelLabelString;
    case HELP_BUTTON: return XmNhelpLabelString;
    default: return nullptr;
    }
}

const char* callback_resource(int button) {
    switch (button) {
    case OK_BUTTON: return XmNokCallback;
    case CANCEL_BUTTON: return XmNcancelCallback;
    case HELP_BUTTON: return XmNhelpCallback;
    default: return nullptr;
    }
}

// What sets one kind of box apart: its Motif creation function, modality, title message with
// default, and whether Cancel starts hidden.
struct Kind {
    Widget (*create)(Widget, String, ArgList, Cardinal);
    const char* name;
    bool modal;
    int title_number;
    const char* title;
    bool hide_cancel;
};

// The standard labels of the error, warning and information boxes.
void label_standard(AppsDialogBox& box) {
    box.label_button(OK_BUTTON, apptk_text(405, "OK").c_str());
    box.label_button(CANCEL_BUTTON, apptk_text(406, "Cancel").c_str());
    box.label_button(HELP_BUTTON, apptk_text(807, "Help").c_str());
}

// A null message leaves XmNmessageString alone, so a message among the caller's own resources
// survives; an empty string replaces it with an empty text.
Widget make(const Kind& k, Widget parent, const char* message, Arg* extra = nullptr, Cardinal extra_count = 0) {
    std::vector<Arg> args(extra, extra + extra_count);
    if (k.modal) {
        Arg a;
        XtSetArg(a, XmNdialogStyle, XmDIALOG_FULL_APPLICATION_MODAL);
        args.push_back(a);
    }
    Widget w = k.create(parent, const_cast<char*>(k.name), args.data(), static_cast<Cardinal>(args.size()));
    if (message) {
        XmString s = compound(message);
        XtVaSetValues(w, XmNmessageString, s, nullptr);
        // The box keeps its own copy of the compound string, so this one is ours to free.
        XmStringFree(s);
    }
    // The creation functions return the box, not the shell around it, hence XtParent for the
    // title.
    XtVaSetValues(XtParent(w), XmNtitle, apptk_text(k.title_number, k.title).c_str(), nullptr);
    if (k.hide_cancel) XtUnmanageChild(XmMessageBoxGetChild(w, XmDIALOG_CANCEL_BUTTON));
    // Help starts hidden in each kind; manage_button(HELP_BUTTON) brings it back.
    XtUnmanageChild(XmMessageBoxGetChild(w, XmDIALOG_HELP_BUTTON));
    return w;
}

}  // namespace

AppsDialogBox::~AppsDialogBox() {
    if (!widget_) return;
    XtUnmanageChild(widget_);
    XtDestroyWidget(widget_);
}

void AppsDialogBox::setmessage(const char* text) {
    XmString s = compound(text);
    XtVaSetValues(widget_, XmNmessageString, s, nullptr);
    XmStringFree(s);
}

void AppsDialogBox::manage() { XtManageChild(widget_); }
void AppsDialogBox::unmanage() { XtUnmanageChild(widget_); }

void AppsDialogBox::manage_button(int button) {
    if (Widget b = button_child(widget_, button)) XtManageChild(b);
}

void AppsDialogBox::unmanage_button(int button) {
    if (Widget b = button_child(widget_, button)) XtUnmanageChild(b);
}

void AppsDialogBox::label_button(int button, const char* text) {
    const char* resource = label_resource(button);
    if (!resource) return;
    XmString s = XmStringCreateLocalized(const_cast<char*>(text ? text : ""));
    XtVaSetValues(widget_, resource, s, nullptr);
    XmStringFree(s);
}

void AppsDialogBox::add_callback(int button, XtCallbackProc proc, XtPointer client_data) {
    // Closing by the window manager is no button of the box but a protocol message to the shell,
    // so it needs a protocol callback there instead of XtAddCallback.
    if (button == CLOSE_MENUITEM) {
        Widget shell = XtParent(widget_);
        Atom protocols = XmInternAtom(XtDisplay(shell), const_cast<char*>("WM_PROTOCOLS"), False);
        Atom del = XmInternAtom(XtDisplay(shell), const_cast<char*>("WM_DELETE_WINDOW"), False);
        XmAddProtocolCallback(shell, protocols, del, proc, client_data);
        return;
    }
    if (const char* resource = callback_resource(button)) XtAddCallback(widget_, resource, proc, client_data);
}

void AppsDialogBox::change_title(const char* text) {
    XtVaSetValues(XtParent(widget_), XmNtitle, text ? text : "", nullptr);
}

ErrDialogBox::ErrDialogBox(Widget parent, const char* message) {
    widget_ = make({XmCreateErrorDialog, "ErrorDialog", true, 606, "Error", true}, parent, message);
    // Runs during construction, so label_button resolves to the version known at this level; an
    // override in a class derived from this one would not be called.
    label_standard(*this);
}

QuestionDialogBox::QuestionDialogBox(Widget parent, const char* message) {
    widget_ = make({XmCreateQuestionDialog, "QuestionDialog", true, 607, "Question", false}, parent, message);
    label_button(OK_BUTTON, apptk_text(610, "OK").c_str());
    label_button(CANCEL_BUTTON, apptk_text(611, "CANCEL").c_str());
    label_button(HELP_BUTTON, apptk_text(507, "Help").c_str());
}

QuestionDialogBox::QuestionDialogBox(Widget parent, Arg* args, Cardinal count) {
    // The null message keeps make from overwriting what the caller's resources set.
    widget_ = make({XmCreateQuestionDialog, "QuestionDialog", true, 607, "Question", false}, parent, nullptr, args,
                   count);
    // Help gets no label here, so a caller who shows that button should label it too.
    label_button(OK_BUTTON, apptk_text(604, "Yes").c_str());
    label_button(CANCEL_BUTTON, apptk_text(605, "No").c_str());
}

WarningDialogBox::WarningDialogBox(Widget parent, const char* message) {
    widget_ = make({XmCreateWarningDialog, "WarningDialog", true, 608, "Warning", false}, parent, message);
    label_standard(*this);
}

InformationDialogBox::InformationDialogBox(Widget parent, const char* message) {
    // The one kind made without the modal style: the rest of the application stays usable while it
    // is up.
    widget_ = make({XmCreateInformationDialog, "InformationDialog", false, 609, "FYI", true}, parent, message);
    label_standard(*this);
}
