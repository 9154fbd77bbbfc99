// The print dialog's widget tree and its behaviour: the printer list read once from the
// spooler, the destination, copies, banner and print type handed to the job, the file
// chooser's choice checked before it is taken, and every failure in the error box.
#include "apptk/PrintOptionDialog.h"

#include <Dt/ComboBox.h>
#include <Dt/SpinBox.h>
#include <Xm/DialogS.h>
#include <Xm/FileSB.h>
#include <Xm/Form.h>
#include <Xm/Label.h>
#include <Xm/MessageB.h>
#include <Xm/PushB.h>
#include <Xm/RowColumn.h>
#include <Xm/Separator.h>
#include <Xm/Text.h>
#include <Xm/ToggleBG.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "apptk/Catalogue.h"
#include "apptk/DialogBox.h"
#include "apptk/KwSpinBox.h"
#include "apptk/Lpstat.h"
#include "apptk/PrinterObject.h"
#include "xthelp/XtHelp.h"

namespace {

// Builds the Motif dialog once, then shows and hides it for one borrowed job after another.
// Posting stores the job and manages the template; widget callbacks reach static functions with
// the object as client data, which pass them on to its virtual methods. Print reads the widgets,
// hands their values to the job and closes the dialog only when the job reports success. The
// default printer's combo item carries a mark, added when the list is filled and stripped again
// before printing. create must come first, since the widgets and the error box are made there.
constexpr const char* kDefaultMark = " ( default )";

// A catalogue text with its one "%s" replaced by `arg` (the text is never a format).
std::string with_arg(const std::string& text, const std::string& arg) {
    std::string out = text;
    // Only the first "%s" is replaced, and a text without one comes back unchanged. "%s is a
    // directory." with "/tmp/" gives "/tmp/ is a directory."
    auto at = out.find("%s");
    if (at != std::string::npos) out.replace(at, 2, arg);
    return out;
}

// The caller owns the result and must release it with XmStringFree.
XmString xms(const std::string& s) {
    return XmStringCreateLocalized(const_cast<char*>(s.c_str()));
}

std::string text_of(XmString s) {
    // A null string gives an empty text. The argument stays the caller's; only the converted copy
    // made here is freed.
    if (!s) return {};
    char* t = static_cast<char*>(
        XmStringUnparse(s, nullptr, XmCHARSET_TEXT, XmCHARSET_TEXT, nullptr, 0, XmOUTPUT_ALL));
    std::string out = t ? t : "";
    XtFree(t);
    return out;
}

Widget label_widget(const char* name, WidgetClass cls, Widget parent, const std::string& label) {
    XmString s = xms(label);
    Widget w = XtVaCreateManagedWidget(name, cls, parent, XmNlabelString, s, nullptr);
    // Motif keeps its own copy of a label, so the string can be freed as soon as the widget
    // exists.
    XmStringFree(s);
    return w;
}

void relabel(Widget w, const char* resource, const std::string& label) {
    XmString s = xms(label);
    XtVaSetValues(w, resource, s, nullptr);
    XmStringFree(s);
}

}  // namespace

// The widget tree

void PrintOptionDialogXD::create(Widget parent, const char* name) {
    std::string title = apptk_text(200, "Print");
    Arg args[2];
    XtSetArg(args[0], XmNtitle, title.c_str());
    XtSetArg(args[1], XmNallowShellResize, False);
    // The shell stays off the screen until its template child is managed. It is also the parent of
    // the overwrite question.
    _xd_rootwidget = XmCreateDialogShell(
        parent, const_cast<char*>(name ? name : "print_option_dialog_shell"), args, 2);
    // Without XmNautoUnmanage False the bulletin board would close the dialog on any button press,
    // and a failed print could not leave it open. The template type brings no buttons of its own:
    // push buttons added to it form the bottom row, and form1 becomes the work area above them.
    print_option_dialog_template =
        XtVaCreateWidget("print_option_dialog_template", xmMessageBoxWidgetClass, _xd_rootwidget,
                         XmNdialogType, XmDIALOG_TEMPLATE, XmNautoUnmanage, False, nullptr);
    po_print_bt = label_widget("po_print_bt", xmPushButtonWidgetClass, print_option_dialog_template,
                               apptk_text(200, "Print"));
    po_cancel_bt = label_widget("po_cancel_bt", xmPushButtonWidgetClass,
                                print_option_dialog_template, apptk_text(201, "Cancel"));
    po_help_bt = label_widget("po_help_bt", xmPushButtonWidgetClass, print_option_dialog_template,
                              apptk_text(202, "Help"));
    form1 =
        XtVaCreateManagedWidget("form1", xmFormWidgetClass, print_option_dialog_template, nullptr);

    // Destination: the two toggles on the left, the printer list and the file on the right.
    widget7 = XtVaCreateManagedWidget("widget7", xmFormWidgetClass, form1, XmNtopAttachment,
                                      XmATTACH_FORM, XmNleftAttachment, XmATTACH_FORM,
                                      XmNrightAttachment, XmATTACH_FORM, nullptr);
    // The radio box keeps exactly one destination chosen. The XmCreate functions return unmanaged
    // widgets, hence the separate XtManageChild here and for the combo box, spin box and second
    // radio box.
    widget9 = XmCreateRadioBox(widget7, const_cast<char*>("widget9"), nullptr, 0);
    XtVaSetValues(widget9, XmNtopAttachment, XmATTACH_FORM, XmNleftAttachment, XmATTACH_FORM,
                  nullptr);
    XtManageChild(widget9);
    po_printer_tb = label_widget("po_printer_tb", xmToggleButtonGadgetClass, widget9,
                                 apptk_text(204, "Printer:"));
    po_file_tb = label_widget("po_file_tb", xmToggleButtonGadgetClass, widget9,
                              apptk_text(203, "Print to file: "));
    Arg combo[2];
    XtSetArg(combo[0], const_cast<char*>(DtNcomboBoxType), 1);
    XtSetArg(combo[1], DtNalignment, XmALIGNMENT_BEGINNING);
    po_printer_combo = DtCreateComboBox(widget7, const_cast<char*>("po_printer_combo"), combo, 2);
    XtVaSetValues(po_printer_combo, XmNtopAttachment, XmATTACH_FORM, XmNleftAttachment,
                  XmATTACH_WIDGET, XmNleftWidget, widget9, XmNrightAttachment, XmATTACH_FORM,
                  nullptr);
    XtManageChild(po_printer_combo);
    // Created before the file text because the text's right edge is attached to this button, and
    // an attachment needs an existing widget.
    po_fchooser_bt =
        label_widget("po_fchooser_bt", xmPushButtonWidgetClass, widget7, apptk_text(205, "..."));
    XtVaSetValues(po_fchooser_bt, XmNtopAttachment, XmATTACH_WIDGET, XmNtopWidget, po_printer_combo,
                  XmNrightAttachment, XmATTACH_FORM, nullptr);
    po_file_text = XtVaCreateManagedWidget(
        "po_file_text", xmTextWidgetClass, widget7, XmNtopAttachment, XmATTACH_WIDGET, XmNtopWidget,
        po_printer_combo, XmNleftAttachment, XmATTACH_WIDGET, XmNleftWidget, widget9,
        XmNrightAttachment, XmATTACH_WIDGET, XmNrightWidget, po_fchooser_bt, nullptr);

    // Copies, banner, then the print type last so that hiding it leaves the others in place.
    widget17 = XtVaCreateManagedWidget(
        "widget17", xmRowColumnWidgetClass, form1, XmNorientation, XmHORIZONTAL, XmNtopAttachment,
        XmATTACH_WIDGET, XmNtopWidget, widget7, XmNleftAttachment, XmATTACH_FORM, nullptr);
    widget18 =
        label_widget("widget18", xmLabelWidgetClass, widget17, apptk_text(208, "   Copies: "));
    Arg spin[1];
    XtSetArg(spin[0], XmNwidth, 64);
    po_copies_spinbox = DtCreateSpinBox(widget17, const_cast<char*>("po_copies_spinbox"), spin, 1);
    XtManageChild(po_copies_spinbox);
    widget21 = XtVaCreateManagedWidget("widget21", xmFormWidgetClass, form1, XmNtopAttachment,
                                       XmATTACH_WIDGET, XmNtopWidget, widget17, XmNleftAttachment,
                                       XmATTACH_FORM, XmNrightAttachment, XmATTACH_FORM, nullptr);
    widget22 = label_widget("widget22", xmLabelWidgetClass, widget21,
                            apptk_text(209, "Banner Page Title: "));
    XtVaSetValues(widget22, XmNtopAttachment, XmATTACH_FORM, XmNleftAttachment, XmATTACH_FORM,
                  nullptr);
    po_banner_text =
        XtVaCreateManagedWidget("po_banner_text", xmTextWidgetClass, widget21, XmNtopAttachment,
                                XmATTACH_FORM, XmNleftAttachment, XmATTACH_WIDGET, XmNleftWidget,
                                widget22, XmNrightAttachment, XmATTACH_FORM, nullptr);
    sep1 = XtVaCreateManagedWidget("sep1", xmSeparatorWidgetClass, form1, XmNtopAttachment,
                                   XmATTACH_WIDGET, XmNtopWidget, widget21, XmNleftAttachment,
                                   XmATTACH_FORM, XmNrightAttachment, XmATTACH_FORM, nullptr);
    po_text_table_radiobox =
        XmCreateRadioBox(form1, const_cast<char*>("po_text_table_radiobox"), nullptr, 0);
    XtVaSetValues(po_text_table_radiobox, XmNorientation, XmHORIZONTAL, XmNtopAttachment,
                  XmATTACH_WIDGET, XmNtopWidget, sep1, XmNleftAttachment, XmATTACH_FORM, nullptr);
    XtManageChild(po_text_table_radiobox);
    po_type_text_tb = label_widget("po_type_text_tb", xmToggleButtonGadgetClass,
                                   po_text_table_radiobox, apptk_text(206, "Text"));
    po_type_table_tb = label_widget("po_type_table_tb", xmToggleButtonGadgetClass,
                                    po_text_table_radiobox, apptk_text(207, "Table"));

    // The client data must be this object, because the static callbacks cast it back to reach the
    // virtual methods. set_print_callback later removes the Print entry by the same function and
    // client data.
    XtAddCallback(po_print_bt, XmNactivateCallback, &PrintOptionDialogXD::po_print_cb, this);
    XtAddCallback(po_cancel_bt, XmNactivateCallback, &PrintOptionDialogXD::po_cancel_cb, this);
    XtAddCallback(po_help_bt, XmNactivateCallback, &PrintOptionDialogXD::po_help_cb, this);
    XtAddCallback(po_file_tb, XmNvalueChangedCallback,
                  &PrintOptionDialogXD::po_file_printer_value_changed_cb, this);
    XtAddCallback(po_printer_tb, XmNvalueChangedCallback,
                  &PrintOptionDialogXD::po_file_printer_value_changed_cb, this);
    XtAddCallback(po_fchooser_bt, XmNactivateCallback, &PrintOptionDialogXD::po_fchooser_cb, this);
}

// Defines the static three-argument callback that Xt can call, which forwards to the two-argument
// virtual method of the same name. An event registered by the base class therefore ends in the
// derived override. The cast is only valid when the client data is a pointer to an object of the
// named class; null client data drops the event.
#define VX_PO_TWIN(cls, name)                                    \
    void cls::name(Widget w, XtPointer client, XtPointer call) { \
        if (client) static_cast<cls*>(client)->name(w, call);    \
    }
VX_PO_TWIN(PrintOptionDialogXD, po_file_printer_value_changed_cb)
VX_PO_TWIN(PrintOptionDialogXD, po_fchooser_cb)
VX_PO_TWIN(PrintOptionDialogXD, po_help_cb)
VX_PO_TWIN(PrintOptionDialogXD, po_cancel_cb)
VX_PO_TWIN(PrintOptionDialogXD, po_print_cb)
VX_PO_TWIN(PrintOptionDialog, po_error_dialog_box_ok_cb)
VX_PO_TWIN(PrintOptionDialog, po_fchooser_ok_cb)
VX_PO_TWIN(PrintOptionDialog, po_fchooser_cancel_cb)
VX_PO_TWIN(PrintOptionDialog, po_fchooser_help_cb)
#undef VX_PO_TWIN

// The behaviour

PrintOptionDialog::~PrintOptionDialog() {
    // The error box and the spin box wrapper are owned here. The job and the help object are
    // borrowed and left alone.
    delete error_box_;
    delete copies_;
    printer_names_.clear();
}

void PrintOptionDialog::create(Widget parent, const char* name) {
    // The base builds the widgets that everything below sets up, so it has to run first.
    PrintOptionDialogXD::create(parent, name);
    // The last argument False suppresses the value-changed callback, so the file text and its
    // button are made insensitive by hand to match the printer choice.
    XmToggleButtonGadgetSetState(po_printer_tb, True, False);
    XmToggleButtonGadgetSetState(po_file_tb, False, False);
    XtSetSensitive(po_file_text, False);
    XtSetSensitive(po_fchooser_bt, False);
    XmToggleButtonGadgetSetState(po_type_text_tb, True, False);

    // Must exist before find_printers, which reports a failed lpstat through show_error_dialog;
    // that method does nothing without a box.
    error_box_ = new ErrDialogBox(print_option_dialog_template, "error");
    error_box_->add_callback(OK_BUTTON, &PrintOptionDialog::po_error_dialog_box_ok_cb, this);
    find_printers();

    std::string title = apptk_text(100, "File Selection");
    // The chooser is made once and afterwards only managed and unmanaged, so it keeps its state
    // between uses. XmCreateFileSelectionDialog returns the selection box, and the window title
    // belongs to its parent shell.
    file_chooser_ =
        XmCreateFileSelectionDialog(parent, const_cast<char*>("File Selection"), nullptr, 0);
    XtVaSetValues(XtParent(file_chooser_), XmNtitle, title.c_str(), nullptr);
    XtAddCallback(file_chooser_, XmNcancelCallback, &PrintOptionDialog::po_fchooser_cancel_cb,
                  this);
    XtAddCallback(file_chooser_, XmNokCallback, &PrintOptionDialog::po_fchooser_ok_cb, this);
    XtAddCallback(file_chooser_, XmNhelpCallback, &PrintOptionDialog::po_fchooser_help_cb, this);
    relabel(file_chooser_, XmNfilterLabelString, apptk_text(101, "Filter"));
    relabel(file_chooser_, XmNdirListLabelString, apptk_text(102, "Directories"));
    relabel(file_chooser_, XmNfileListLabelString, apptk_text(103, "Files"));
    relabel(file_chooser_, XmNselectionLabelString, apptk_text(104, "Selection"));
    relabel(file_chooser_, XmNokLabelString, apptk_text(105, "OK"));
    relabel(file_chooser_, XmNapplyLabelString, apptk_text(101, "Filter"));
    relabel(file_chooser_, XmNcancelLabelString, apptk_text(106, "Cancel"));
    relabel(file_chooser_, XmNhelpLabelString, apptk_text(107, "Help"));

    copies_ = new CSpinBox_KWapp(po_copies_spinbox, 1, 100, 1);
}

void PrintOptionDialog::post(PrinterObjectBase* job, int show_type, void*) {
    // Only the pointer is kept, so the job must outlive its use by the dialog, up to the next
    // post. A null job is accepted, but Print then does nothing.
    job_ = job;
    manage(show_type);
}

void PrintOptionDialog::start_print_option_dialog(PrinterObjectBase* job, Widget) {
    job_ = job;
    manage(1);
}

void PrintOptionDialog::manage(int show_type) {
    if (!print_option_dialog_template) return;
    set_to_default();
    // Taking the template down first makes the final XtManageChild pop the dialog up anew even
    // when it was already on the screen, with the type row already shown or hidden.
    if (XtIsManaged(print_option_dialog_template)) XtUnmanageChild(print_option_dialog_template);
    if (show_type) {
        XtManageChild(po_text_table_radiobox);
        XtManageChild(sep1);
    } else {
        XtUnmanageChild(po_text_table_radiobox);
        XtUnmanageChild(sep1);
    }
    XtManageChild(print_option_dialog_template);
}

void PrintOptionDialog::set_print_callback(XtCallbackProc proc, XtPointer client_data) {
    if (!proc || !po_print_bt) return;
    // Xt removes a callback only when function and client data both match the registration, so
    // these must stay equal to those given in the base class's create.
    XtRemoveCallback(po_print_bt, XmNactivateCallback, &PrintOptionDialogXD::po_print_cb, this);
    XtAddCallback(po_print_bt, XmNactivateCallback, proc, client_data);
}

int PrintOptionDialog::get_print_type() const {
    // The toggle is read even while its row is hidden, so a dialog posted without the type choice
    // uses the state last set; create starts it at Text. Before create there is no toggle and the
    // result is PostScript.
    return po_type_text_tb && XmToggleButtonGadgetGetState(po_type_text_tb) ? kPrintText
                                                                            : kPrintPostScript;
}

void PrintOptionDialog::print() {
    // Calls the method directly rather than activating the button, so a callback put in by
    // set_print_callback does not run. The built-in handling uses neither argument, so nulls are
    // fine.
    po_print_cb(nullptr, nullptr);
}

void PrintOptionDialog::show_error_dialog(const char* message) {
    if (!error_box_) return;
    // A null message, which get_error_message can return, becomes an empty text. There is one box,
    // so a later message replaces the one before.
    error_box_->setmessage(message ? message : "");
    error_box_->manage();
}

void PrintOptionDialog::find_printers() {
    apptk::PrinterList list = apptk::find_printers();
    if (!list.default_listed)
        show_error_dialog(apptk_text(108, "popen() error.\nCan't find default printer.").c_str());
    XmString item = nullptr;
    if (list.default_printer) {
        printer_names_.push_back(*list.default_printer);
        // The mark is for display only: vxtest is shown as "vxtest ( default )" while
        // printer_names_ holds the bare name that is_valid_printer compares.
        item = xms(*list.default_printer + kDefaultMark);
        // Position 0 appends at the end, so the default printer stays first and the others follow
        // in sorted order.
        DtComboBoxAddItem(po_printer_combo, item, 0, False);
        XmStringFree(item);
    }
    if (!list.devices_listed)
        show_error_dialog(apptk_text(109, "popen() error.\nCan't find printers.").c_str());
    for (const auto& name : list.others) {
        printer_names_.push_back(name);
        item = xms(name);
        DtComboBoxAddItem(po_printer_combo, item, 0, False);
        XmStringFree(item);
    }
    if (!printer_names_.empty()) {
        // The combo box selects by comparing item texts, so the string must be built just as it
        // was when added, mark included. With no default and a non-empty name list, the others
        // cannot be empty and front() is valid.
        item =
            xms(list.default_printer ? *list.default_printer + kDefaultMark : list.others.front());
        DtComboBoxSelectItem(po_printer_combo, item);
        XmStringFree(item);
    }
}

bool PrintOptionDialog::is_valid_printer(const char* name) const {
    if (!name) return false;
    for (const auto& n : printer_names_)
        if (n == name) return true;
    return false;
}

namespace {
void store_answer(Widget, XtPointer client, XtPointer) {
    *static_cast<int*>(client) = 1;
}
void store_no(Widget, XtPointer client, XtPointer) {
    *static_cast<int*>(client) = 0;
}
}  // namespace

int PrintOptionDialog::question_dialog(Widget parent, const char* message) {
    // Starts as No, so a box closed without either button counts as a refusal. The callbacks write
    // through a pointer to this local, which lives on because the function does not return before
    // the box is down and deleted.
    int answer = 0;
    auto* box = new QuestionDialogBox(parent, message ? message : "");
    box->change_title(apptk_text(121, "Print : Question Dialog").c_str());
    box->label_button(OK_BUTTON, apptk_text(122, "Yes").c_str());
    box->label_button(CANCEL_BUTTON, apptk_text(123, "No").c_str());
    box->add_callback(OK_BUTTON, store_answer, &answer);
    box->add_callback(CANCEL_BUTTON, store_no, &answer);
    box->manage();
    XtAppContext app = XtWidgetToApplicationContext(parent);
    // A nested event loop makes the question blocking for the caller while the rest of the
    // application still gets its events. It ends when the box's widget is gone or no longer
    // managed.
    while (*box->getwidget() && XtIsManaged(*box->getwidget())) {
        XEvent event;
        XtAppNextEvent(app, &event);
        XtDispatchEvent(&event);
    }
    if (*box->getwidget()) box->unmanage();
    delete box;
    return answer;
}

void PrintOptionDialog::po_file_printer_value_changed_cb(Widget w, XtPointer) {
    // Changing a radio box choice calls back for both toggles, the one going off and the one going
    // on. Each call therefore adjusts only the widgets of its own side: picking the file turns off
    // the combo box, copies and banner in one call and turns on the file text and button in the
    // other.
    bool on = XmToggleButtonGadgetGetState(w);
    if (w == po_file_tb) {
        XtSetSensitive(po_file_text, on);
        XtSetSensitive(po_fchooser_bt, on);
    } else if (w == po_printer_tb) {
        XtSetSensitive(po_printer_combo, on);
        XtSetSensitive(po_copies_spinbox, on);
        XtSetSensitive(po_banner_text, on);
    }
}

void PrintOptionDialog::po_fchooser_cb(Widget, XtPointer) {
    if (file_chooser_) XtManageChild(file_chooser_);
}
void PrintOptionDialog::po_fchooser_cancel_cb(Widget, XtPointer) {
    if (file_chooser_) XtUnmanageChild(file_chooser_);
}
void PrintOptionDialog::po_cancel_cb(Widget, XtPointer) {
    if (print_option_dialog_template) XtUnmanageChild(print_option_dialog_template);
}
void PrintOptionDialog::po_error_dialog_box_ok_cb(Widget, XtPointer) {
    if (error_box_) error_box_->unmanage();
}

void PrintOptionDialog::show_help(int topic, bool ask_after_failed_file) {
    if (!help_) return;
    // A failed help file is written to standard error. The Help button still tries its topic
    // afterwards, while the file chooser's help stops there. The message goes through "%s", so
    // percent signs in it are harmless.
    if (help_->setHelpFile("vx_help.hlp") == -1) {
        std::fprintf(
            stderr, "%s",
            with_arg(apptk_text(113, "setHelpFile failed: %s"), help_->getMessage()).c_str());
        if (!ask_after_failed_file) return;
    }
    if (help_->showHelpOnTopic(topic) == -1)
        std::fprintf(
            stderr, "%s",
            with_arg(apptk_text(114, "showHelpOnTopic failed: %s\n"), help_->getMessage()).c_str());
}

void PrintOptionDialog::po_help_cb(Widget, XtPointer) {
    show_help(1860, true);
}
void PrintOptionDialog::po_fchooser_help_cb(Widget, XtPointer) {
    show_help(400, false);
}

void PrintOptionDialog::po_print_cb(Widget, XtPointer) {
    // Needs both a posted job and a built dialog.
    if (!job_ || !print_option_dialog_template) return;
    job_->set_print_type(get_print_type());
    if (XmToggleButtonGadgetGetState(po_file_tb)) {
        char* raw = XmTextGetString(po_file_text);
        std::string name = raw ? raw : "";
        XtFree(raw);
        if (name.empty()) {
            show_error_dialog(apptk_text(112, "Please specify a file name.").c_str());
        } else {
            struct stat st;
            bool go = true;
            // A successful stat means something already has that name, and only then is the user
            // asked. For "/tmp/a.ps" the built-in texts give "/tmp/a.ps exists." and, on the next
            // line, the overwrite question. Answering No leaves the dialog open with the name
            // still in it.
            if (stat(name.c_str(), &st) == 0) {
                std::string q = name + apptk_text(119, " exists.") + "\n" +
                                apptk_text(120, "Do you want to overwrite it?");
                go = question_dialog(_xd_rootwidget, q.c_str()) == 1;
            }
            if (go) {
                if (job_->print_to_file(name.c_str()))
                    XtUnmanageChild(print_option_dialog_template);
                else
                    show_error_dialog(get_error_message());
            }
        }
        // Runs on each path through the file branch, also after an empty name or a refusal, so the
        // job's temporary file does not stay behind. It comes after the error text has been shown.
        job_->remove_file();
        return;
    }
    XmString item = nullptr;
    XtVaGetValues(po_printer_combo, DtNselectedItem, &item, nullptr);
    if (!item) return;
    std::string printer = text_of(item);
    // Cuts from the mark to the end, turning "vxtest ( default )" back into "vxtest". Other names
    // do not hold the mark and pass unchanged.
    if (auto at = printer.find(kDefaultMark); at != std::string::npos) printer.erase(at);
    char* banner = XmTextGetString(po_banner_text);
    job_->set_printer(printer.c_str());
    job_->set_copies(copies_ ? copies_->spinbox_get_value() : 1);
    // The banner is freed right after this call, which relies on set_title storing the title as a
    // string of its own.
    job_->set_title(banner);
    XtFree(banner);
    if (job_->print_to_printer(nullptr)) {
        // The name is checked only after a failure, to choose the message: a listed printer shows
        // the job's own error text, any other name "Unknown printer."
        XtUnmanageChild(print_option_dialog_template);
    } else if (is_valid_printer(printer.c_str())) {
        show_error_dialog(get_error_message());
    } else {
        show_error_dialog(apptk_text(115, "Unknown printer.").c_str());
    }
    job_->remove_file();
}

void PrintOptionDialog::po_fchooser_ok_cb(Widget, XtPointer call) {
    auto* cbs = static_cast<XmFileSelectionBoxCallbackStruct*>(call);
    std::string name = cbs ? text_of(cbs->value) : std::string();
    // A name not starting with "/" is taken relative to the chooser's directory: "out.ps" in
    // "/home/u" becomes "/home/u/out.ps". A directory already ending in "/" gives a double slash,
    // which the system reads as one. An empty name skips this, so it is still empty at the test
    // below.
    if (!name.empty() && name[0] != '/') {
        XmString dir = nullptr;
        XtVaGetValues(file_chooser_, XmNdirectory, &dir, nullptr);
        if (dir) {
            std::string d = text_of(dir);
            // XmNdirectory is returned as a copy that the caller must free, unlike the callback's
            // value, which belongs to the widget.
            XmStringFree(dir);
            name = d + "/" + name;
        }
    }
    if (name.empty()) {
        show_error_dialog(apptk_text(112, "Please specify a file name.").c_str());
        return;
    }
    // back() needs a non-empty name, which the return above guarantees.
    if (name.back() == '/') {
        show_error_dialog(with_arg(apptk_text(110, "%s is a directory."), name).c_str());
        return;
    }
    // Writable without creating or truncating it: the file itself, or its folder when the
    // file is not there yet. A path past the system's limit can be neither.
    bool writable = false;
    // PATH_MAX counts the terminating null, so the longest usable name is one byte shorter; with a
    // limit of 4096 that is 4095 bytes.
    if (name.size() < PATH_MAX) {
        if (access(name.c_str(), F_OK) == 0) {
            writable = access(name.c_str(), W_OK) == 0;
        } else {
            // "/home/u/out.ps" gives the folder "/home/u". For "/out.ps" the last slash is at 0
            // and the folder comes out empty, so "/" is tested instead. Creating an entry needs
            // both write and search permission on the folder.
            std::string folder = name.substr(0, name.find_last_of('/'));
            writable = access(folder.empty() ? "/" : folder.c_str(), W_OK | X_OK) == 0;
        }
    }
    if (!writable) {
        show_error_dialog(with_arg(apptk_text(111, "%s is not writable."), name).c_str());
        return;
    }
    // Reached only by an accepted name. The earlier returns leave the chooser open, so the user
    // can correct the choice, and the dialog's file text keeps its old value.
    XtUnmanageChild(file_chooser_);
    XmTextSetString(po_file_text, const_cast<char*>(name.c_str()));
}
