// The process's file chooser and its question and error boxes.
#include "apptk/FileChooser.h"

#include <Xm/DialogS.h>
#include <Xm/FileSB.h>
#include <Xm/List.h>
#include <Xm/MessageB.h>
#include <Xm/Text.h>
#include <Xm/TextF.h>
#include <Xm/Xm.h>
#include <limits.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <string>

#include "apptk/Catalogue.h"
#include "apptk/KwWindow.h"
#include "xthelp/XtHelp.h"

namespace {

// Holds one file selection box with the mode and function of the latest set-up, and carries an OK
// press through to the application's function. fchooser_ok_callback stores the selected path in
// curfile and checks it with stat; depending on the mode it then asks, reads, writes or hands over
// the path. Where an overwrite question comes up, the press ends there and fsave_ok resumes later
// from curfile. Question and error boxes are created for each use and destroyed by their own
// buttons. The shell has to be created before a set-up can show anything.
Widget Parentwidget = nullptr;
// These own a heap cell with the widget handle, not the widget, which has to be destroyed
// explicitly. The cell lets fchooser_getwidget hand out a Widget pointer.
std::unique_ptr<Widget> file_chooser_shell;
std::unique_ptr<Widget> file_chooser;
std::string curfile;
int ActionType = READ_FILE;
AppFileFunction AppFileOp = nullptr;
AppFileFunction2 PF2 = nullptr;
void* UserData = nullptr;

XmString compound(const std::string& text) {
    return XmStringGenerate(const_cast<char*>(text.c_str()), nullptr, XmCHARSET_TEXT, nullptr);
}

void set_label(Widget part, const std::string& text) {
    if (!part) return;
    XmString s = XmStringCreateLocalized(const_cast<char*>(text.c_str()));
    XtVaSetValues(part, XmNlabelString, s, nullptr);
    XmStringFree(s);
}

// Destroys the dialog shell, and with it the box inside. Xt puts off the destruction until the
// running callback has returned.
void destroy_box(Widget w, XtPointer, XtPointer) { XtDestroyWidget(XtParent(w)); }

// A modal box on the chooser, which raises it, its Help (and, for the error box, Cancel)
// hidden: as it goes, the focus goes back to the chooser, not to the chooser's parent.
Widget message_box(bool warning, const std::string& message) {
    Arg a;
    XtSetArg(a, XmNdialogStyle, XmDIALOG_FULL_APPLICATION_MODAL);
    Widget owner = file_chooser && *file_chooser ? *file_chooser : Parentwidget;
    Widget box = warning ? XmCreateWarningDialog(owner, const_cast<char*>("FileWarning"), &a, 1)
                         : XmCreateErrorDialog(owner, const_cast<char*>("ErrorDialog"), &a, 1);
    XmString s = compound(message);
    XtVaSetValues(box, XmNmessageString, s, nullptr);
    XmStringFree(s);
    std::string title = warning ? apptk_text(411, "Warning") : apptk_text(410, "Error");
    XtVaSetValues(XtParent(box), XmNtitle, title.c_str(), nullptr);
    XtUnmanageChild(XmMessageBoxGetChild(box, XmDIALOG_HELP_BUTTON));
    // An error box needs just an OK that removes it; the callbacks of the question are added by
    // show_warning_dialog.
    if (!warning) {
        XtUnmanageChild(XmMessageBoxGetChild(box, XmDIALOG_CANCEL_BUTTON));
        XtAddCallback(box, XmNokCallback, destroy_box, nullptr);
    }
    return box;
}

void show_error_dialog(const std::string& message) { XtManageChild(message_box(false, message)); }

void report(int number, const char* fallback, const std::string& path) {
    show_error_dialog(apptk_text(number, fallback) + "\n" + path);
}

// The two-argument function runs only when both it and its user data are set, otherwise the
// one-argument function does. With neither, the result is 1, a failure like any other.
int call_function(FILE* f) { return UserData && PF2 ? PF2(f, UserData) : (AppFileOp ? AppFileOp(f) : 1); }

int read_file_info(const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "r");
    if (!f) return 1;
    int result = call_function(f);
    std::fclose(f);
    return result;
}

int save_file_info(const std::string& path) {
    // Opening with "w" empties an existing file at once, so the overwrite question must be settled
    // before this call.
    FILE* f = std::fopen(path.c_str(), "w");
    if (!f) return 1;
    int result = call_function(f);
    // A stream that fails to flush lost what the function wrote.
    if (std::fclose(f) != 0 && result == 0) result = 1;
    // Callers hide the chooser again after a success; unmanaging a widget that is already
    // unmanaged does nothing.
    if (result == 0) fchooser_unmanage();
    return result;
}

// Takes the path from curfile, where the OK press left it. The question is modal over the
// application, so no other press on the chooser comes between.
void fsave_ok(Widget w, XtPointer, XtPointer) {
    XtDestroyWidget(XtParent(w));
    if (save_file_info(curfile) != 0) report(408, "Cannot Write To File", curfile);
    else fchooser_unmanage();
}

void fsave_cancel(Widget w, XtPointer, XtPointer) { XtDestroyWidget(XtParent(w)); }

void show_warning_dialog(const std::string& message) {
    Widget box = message_box(true, message);
    XtAddCallback(box, XmNokCallback, fsave_ok, nullptr);
    XtAddCallback(box, XmNcancelCallback, fsave_cancel, nullptr);
    XtManageChild(box);
}

std::string selection_text() {
    Widget text = XmFileSelectionBoxGetChild(*file_chooser, XmDIALOG_TEXT);
    if (!text) return {};
    char* value = XmTextGetString(text);
    std::string out = value ? value : "";
    // XmTextGetString returns a copy that the caller must free.
    XtFree(value);
    return out;
}

void fchooser_ok_callback(Widget, XtPointer, XtPointer) {
    std::string path = selection_text();
    // PATH_MAX counts the terminating null: with 4096, a path of 4095 characters passes and one of
    // 4096 is refused. The message shows the first 64 characters, and curfile keeps its earlier
    // value.
    if (path.size() >= PATH_MAX) {
        report(ActionType == READ_FILE ? 409 : 408,
               ActionType == READ_FILE ? "Cannot Read From File" : "Cannot Write To File",
               path.substr(0, 64) + "...");
        return;
    }
    curfile = path;
    struct stat st {};
    int rc = stat(curfile.c_str(), &st);
    // Saved at once, since later library calls may change errno; it means something only when rc
    // is not 0.
    int err = errno;
    // A regular file leads to the question. Anything else that exists, such as a folder, or a stat
    // error other than ENOENT is refused. ENOENT means a new file, or a missing parent folder, in
    // which case the open fails and is reported.
    if (ActionType == SAVE_FILE) {
        if (rc == 0 && S_ISREG(st.st_mode)) {
            show_warning_dialog(apptk_text(407, "Overwrite Existing File") + "\n" + curfile + "?");
        } else if (rc == 0 || err != ENOENT) {
            report(408, "Cannot Write To File", curfile);
        } else if (save_file_info(curfile) == 0) {
            fchooser_unmanage();
        } else {
            report(408, "Cannot Write To File", curfile);
        }
    } else if (ActionType == READ_FILE) {
        // A path that exists but is not a regular file is passed over without a message, so
        // picking a folder leaves the chooser as it was.
        if (rc != 0) {
            report(409, "Cannot Read From File", curfile);
        } else if (S_ISREG(st.st_mode)) {
            if (read_file_info(curfile) == 0) fchooser_unmanage();
            else report(409, "Cannot Read From File", curfile);
        }
    } else if (AppFileOp) {
        // The function gets a pointer into curfile, which the next OK press may overwrite. Its
        // result is not used and the chooser stays up.
        AppFileOp(curfile.data());
    }
}

void fchooser_cancel_callback(Widget w, XtPointer, XtPointer) { XtUnmanageChild(w); }

void fchooser_help_callback(Widget, XtPointer client, XtPointer) {
    auto* help = static_cast<XtHelp*>(client);
    if (!help) return;
    // The help file has to be set before a topic can be shown; a failure goes to stderr and ends
    // the request.
    if (help->setHelpFile("vx_help.hlp") == -1) {
        std::fprintf(stderr, "setHelpFile failed: %s", help->getMessage());
        return;
    }
    if (help->showHelpOnTopic(400) == -1) std::fprintf(stderr, "showHelpOnTopic failed: %s\n", help->getMessage());
}

void show_chooser() {
    if (file_chooser) kw_win_show(*file_chooser);
}

// An unknown code reads, so a wrong mode cannot write over a file: 7 becomes READ_FILE.
int normal_mode(int mode) { return mode == SAVE_FILE || mode == GET_FILENAME_ONLY ? mode : READ_FILE; }

}  // namespace

// The box is created unmanaged inside a shell made here, so both handles are at hand;
// fchooser_setup shows it. The Help button has no action until fchooser_addhelpdata adds one.
int create_file_chooser_shell(Widget parent) {
    Parentwidget = parent;
    file_chooser_shell = std::make_unique<Widget>();
    file_chooser = std::make_unique<Widget>();
    *file_chooser_shell = XtVaCreatePopupShell("file_chooser_shell", xmDialogShellWidgetClass, parent, XmNtitle,
                                               apptk_text(400, "Select File").c_str(), nullptr);
    Widget box = XmCreateFileSelectionBox(*file_chooser_shell, const_cast<char*>("file_chooser"), nullptr, 0);
    *file_chooser = box;
    set_label(XmFileSelectionBoxGetChild(box, XmDIALOG_FILTER_LABEL), apptk_text(401, "Filter"));
    set_label(XmFileSelectionBoxGetChild(box, XmDIALOG_DIR_LIST_LABEL), apptk_text(402, "Directories"));
    set_label(XmFileSelectionBoxGetChild(box, XmDIALOG_LIST_LABEL), apptk_text(403, "Files"));
    set_label(XmFileSelectionBoxGetChild(box, XmDIALOG_SELECTION_LABEL), apptk_text(404, "Selection"));
    set_label(XmFileSelectionBoxGetChild(box, XmDIALOG_OK_BUTTON), apptk_text(405, "OK"));
    set_label(XmFileSelectionBoxGetChild(box, XmDIALOG_APPLY_BUTTON), apptk_text(401, "Filter"));
    set_label(XmFileSelectionBoxGetChild(box, XmDIALOG_CANCEL_BUTTON), apptk_text(406, "Cancel"));
    set_label(XmFileSelectionBoxGetChild(box, XmDIALOG_HELP_BUTTON), apptk_text(202, "Help"));
    if (Widget list = XmFileSelectionBoxGetChild(box, XmDIALOG_LIST))
        XtVaSetValues(list, XmNscrollBarDisplayPolicy, XmSTATIC, nullptr);
    XtAddCallback(box, XmNokCallback, fchooser_ok_callback, nullptr);
    XtAddCallback(box, XmNcancelCallback, fchooser_cancel_callback, nullptr);
    return 0;
}

void destroy_file_chooser_shell() {
    // The box goes first, while its handle is valid; destroying the shell takes its children
    // along.
    if (file_chooser && *file_chooser) XtDestroyWidget(*file_chooser);
    if (file_chooser_shell && *file_chooser_shell) XtDestroyWidget(*file_chooser_shell);
    file_chooser.reset();
    file_chooser_shell.reset();
}

void fchooser_setup(int mode, AppFileFunction function) {
    ActionType = normal_mode(mode);
    AppFileOp = function;
    // Clearing the user data makes call_function pick this function even if an earlier set-up left
    // a PF2 behind.
    UserData = nullptr;
    show_chooser();
}

void fchooser_setup(int mode, AppFileFunction2 function, void* user_data) {
    ActionType = normal_mode(mode);
    PF2 = function;
    UserData = user_data;
    show_chooser();
}

void fchooser_default_file(const char* directory, const char* file) {
    if (!file_chooser || !directory || !*directory) return;
    std::string dir = directory;
    std::string mask = dir + "/*";
    Widget filter = XmFileSelectionBoxGetChild(*file_chooser, XmDIALOG_FILTER_TEXT);
    if (filter) XmTextSetString(filter, mask.data());
    XmString m = XmStringCreateLocalized(mask.data());
    XmFileSelectionDoSearch(*file_chooser, m);
    XmStringFree(m);
    if (file && *file) {
        std::string path = dir + "/" + file;
        if (Widget text = XmFileSelectionBoxGetChild(*file_chooser, XmDIALOG_TEXT)) XmTextSetString(text, path.data());
    }
}

void set_fchooser_title(const char* text) {
    if (file_chooser_shell) XtVaSetValues(*file_chooser_shell, XmNtitle, text ? text : "", nullptr);
}

void fchooser_addhelpdata(XtHelp* help) {
    if (file_chooser) XtAddCallback(*file_chooser, XmNhelpCallback, fchooser_help_callback, help);
}

void fchooser_unmanage() {
    if (file_chooser && *file_chooser) XtUnmanageChild(*file_chooser);
}

// Null before creation; the pointer is good until destroy_file_chooser_shell.
Widget* fchooser_getwidget() { return file_chooser ? file_chooser.get() : nullptr; }

// Points into curfile, so copy the text if it is needed beyond the next OK press.
const char* fchooser_file_name() { return curfile.c_str(); }
