// The login window with its masked password field, the retry question and the connect
// loop. The typed password is held in clear only while the window is open, bounded to
// what the login's 100-byte buffer holds, and wiped before it is freed.
#include "apptk/PasswordGui.h"

#include <Xm/DialogS.h>
#include <Xm/Label.h>
#include <Xm/MessageB.h>
#include <Xm/Protocols.h>
#include <Xm/PushB.h>
#include <Xm/TextF.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "apptk/Catalogue.h"
#include "pmi/PMIException.h"
#include "pmi/Platform.h"
#include "ps/Caption.h"
#include "xthelp/XtHelp.h"

namespace {

constexpr const char* kVersion = "5.1";
// The login's buffers hold 100 bytes with the terminating NUL.
constexpr std::size_t kMaxPassword = PasswordTty::BUFFER_SIZE - 1;

// State of the one login window and of the retry question.
std::string g_login;
std::string g_passwd;
int global_result = -1;
int dialog_response = -1;
XtHelp* login_help = nullptr;
Widget g_dialog = nullptr;

void wipe(std::string& s) {
    if (!s.empty()) explicit_bzero(s.data(), s.size());
    s.clear();
    s.shrink_to_fit();
}

// The catalogue's title format with the version put in place of its "%s" (the text is
// not used as a printf format).
std::string title_text() {
    std::string format = apptk_text(800, "Arbelo VX %s: Login Window");
    auto at = format.find("%s");
    return at == std::string::npos ? format : format.substr(0, at) + kVersion + format.substr(at + 2);
}

void set_label(Widget w, const std::string& text) {
    XmString s = XmStringCreateLocalized(const_cast<char*>(text.c_str()));
    XtVaSetValues(w, XmNlabelString, s, nullptr);
    XmStringFree(s);
}

void ok_cb(Widget, XtPointer, XtPointer) { global_result = 1; }
void cancel_cb(Widget, XtPointer, XtPointer) { global_result = 0; }

void help_cb(Widget, XtPointer, XtPointer) {
    if (!login_help) return;
    if (login_help->setHelpFile("vx_help.hlp") != 0) {
        std::fprintf(stderr, "setHelpFile failed: %s", login_help->getMessage());
        return;
    }
    if (login_help->showHelpOnTopic(10) != 0)
        std::fprintf(stderr, "showHelpOnTopic failed: %s\n", login_help->getMessage());
}

void login_changed_cb(Widget w, XtPointer, XtPointer) {
    char* t = XmTextFieldGetString(w);
    g_login = t ? t : "";
    XtFree(t);
}

// The field shows one asterisk per character; the clear text collects in g_passwd.
void passwd_cb(Widget w, XtPointer, XtPointer call) {
    auto* cbs = static_cast<XmTextVerifyCallbackStruct*>(call);
    if (!cbs) return;
    XmTextPosition end = XmTextFieldGetLastPosition(w);
    int typed = cbs->text ? cbs->text->length : 0;
    if (cbs->currInsert < end || typed > 1) {
        // Typing inside the text and pasting are refused.
        cbs->doit = False;
        return;
    }
    if (cbs->startPos < cbs->currInsert) {
        // A deletion takes everything from its start.
        cbs->endPos = static_cast<XmTextPosition>(g_passwd.size());
        std::size_t keep = cbs->startPos < 0 ? 0 : static_cast<std::size_t>(cbs->startPos);
        if (keep < g_passwd.size()) {
            explicit_bzero(g_passwd.data() + keep, g_passwd.size() - keep);
            g_passwd.resize(keep);
        }
        return;
    }
    if (typed == 0) return;
    if (g_passwd.size() >= kMaxPassword) {
        cbs->doit = False;
        XBell(XtDisplay(w), 0);
        return;
    }
    if (g_passwd.capacity() < kMaxPassword) {
        // Reserved once, so the clear text is never left behind in a freed buffer.
        std::string grown;
        grown.reserve(kMaxPassword + 1);
        grown = g_passwd;
        wipe(g_passwd);
        g_passwd.swap(grown);
    }
    g_passwd += cbs->text->ptr[0];
    cbs->text->ptr[0] = '*';
}

void copy_bounded(char* to, const std::string& from) {
    std::size_t n = from.size() < kMaxPassword ? from.size() : kMaxPassword;
    std::memcpy(to, from.data(), n);
    to[n] = '\0';
}

// The retry question: true for Retry.
bool ask_retry_connect(Platform& platform, Widget parent, XtAppContext app) {
    if (global_result == 0) {
        // The user cancelled a login window of this connection.
        dialog_response = 0;
        return false;
    }
    Widget box = XmCreateErrorDialog(parent, const_cast<char*>("ErrorDialog"), nullptr, 0);
    if (!box) return false;
    XtVaSetValues(XtParent(box), XmNtitle, apptk_text(808, "Error: Connection failed").c_str(), nullptr);
    XtUnmanageChild(XmMessageBoxGetChild(box, XmDIALOG_HELP_BUTTON));
    const char* why = platform.get_error_string();
    XmString msg = XmStringCreateLocalized(const_cast<char*>(why ? why : ""));
    XtVaSetValues(box, XmNmessageString, msg, XmNdialogStyle, XmDIALOG_FULL_APPLICATION_MODAL, nullptr);
    XmStringFree(msg);
    set_label(XmMessageBoxGetChild(box, XmDIALOG_OK_BUTTON), apptk_text(809, "Retry"));
    set_label(XmMessageBoxGetChild(box, XmDIALOG_CANCEL_BUTTON), apptk_text(806, "Cancel"));
    XtAddCallback(box, XmNokCallback, [](Widget, XtPointer, XtPointer) { dialog_response = 1; }, nullptr);
    XtAddCallback(box, XmNcancelCallback, [](Widget, XtPointer, XtPointer) { dialog_response = 0; }, nullptr);
    Atom protocols = XmInternAtom(XtDisplay(parent), const_cast<char*>("WM_PROTOCOLS"), False);
    Atom del = XmInternAtom(XtDisplay(parent), const_cast<char*>("WM_DELETE_WINDOW"), False);
    XmAddProtocolCallback(XtParent(box), protocols, del, [](Widget, XtPointer, XtPointer) { dialog_response = 0; },
                          nullptr);
    XtManageChild(box);
    dialog_response = -1;
    while (dialog_response == -1) XtAppProcessEvent(app, XtIMAll);
    XtUnmanageChild(box);
    XtDestroyWidget(XtParent(box));
    return dialog_response == 1;
}

// One attempt; a failure the API reports by throwing becomes the platform's error, so
// that it is shown and kept like any other.
bool connect_once(Platform& platform, const DataUnit& host, const DataUnit& application) {
    try {
        return platform.connect(host, application, kDefaultTimeout) != 0;
    } catch (ExceptionType* e) {
        if (!platform.get_error_type()) platform.set_error(static_cast<ErrorType>(e->type()), e->reason());
        else if (!platform.get_error_string() || !*platform.get_error_string()) platform.set_error_string(e->reason());
        delete e;
        return false;
    }
}

}  // namespace

Widget login_window_dialog() { return g_dialog; }

int get_password_gui(char* user, char* password, Widget parent, XtAppContext app) {
    const std::string title = title_text();
    Arg args[4];
    Cardinal n = 0;
    XtSetArg(args[n], XmNdialogStyle, XmDIALOG_FULL_APPLICATION_MODAL), ++n;
    XtSetArg(args[n], XmNautoUnmanage, False), ++n;
    Widget dialog = XmCreateTemplateDialog(parent, const_cast<char*>("template"), args, n);
    Widget shell = XtParent(dialog);
    XtVaSetValues(shell, XmNtitle, title.c_str(), XmNiconName, title.c_str(), nullptr);

    Widget cap = XtVaCreateWidget("pw_cap", psCaptionWidgetClass, dialog, PsNhorizontalSpacing, 15, nullptr);
    Widget login_label = XtVaCreateWidget("login_label", xmLabelWidgetClass, cap, nullptr);
    set_label(login_label, apptk_text(803, "Login:"));
    Widget login_text = XtVaCreateWidget("login_text", xmTextFieldWidgetClass, cap, XmNeditable, False, XmNcolumns,
                                         35, PsNstretchHorizontal, True, nullptr);
    Widget passwd_label = XtVaCreateWidget("passwd_label", xmLabelWidgetClass, cap, nullptr);
    set_label(passwd_label, apptk_text(804, "Password:"));
    // The field's own bell is off: the one beep is for a password over the limit.
    Widget passwd_text = XtVaCreateWidget("passwd_text", xmTextFieldWidgetClass, cap, PsNstretchHorizontal, True,
                                          XmNverifyBell, False, nullptr);
    Widget ok = XtVaCreateWidget("okay_button", xmPushButtonWidgetClass, dialog, nullptr);
    set_label(ok, apptk_text(805, "OK"));
    Widget cancel = XtVaCreateWidget("cancel_button", xmPushButtonWidgetClass, dialog, nullptr);
    set_label(cancel, apptk_text(806, "Cancel"));
    Widget help = XtVaCreateWidget("help_button", xmPushButtonWidgetClass, dialog, nullptr);
    set_label(help, apptk_text(807, "Help"));
    XtVaSetValues(dialog, XmNdefaultButton, ok, nullptr);

    XmTextFieldSetString(login_text, user ? user : const_cast<char*>(""));
    g_login = user ? user : "";
    wipe(g_passwd);

    XtAddCallback(ok, XmNactivateCallback, ok_cb, nullptr);
    XtAddCallback(login_text, XmNactivateCallback, ok_cb, nullptr);
    XtAddCallback(passwd_text, XmNactivateCallback, ok_cb, nullptr);
    XtAddCallback(cancel, XmNactivateCallback, cancel_cb, nullptr);
    Atom protocols = XmInternAtom(XtDisplay(shell), const_cast<char*>("WM_PROTOCOLS"), False);
    Atom del = XmInternAtom(XtDisplay(shell), const_cast<char*>("WM_DELETE_WINDOW"), False);
    XmAddProtocolCallback(shell, protocols, del, cancel_cb, nullptr);
    XtAddCallback(help, XmNactivateCallback, help_cb, nullptr);
    XtAddCallback(passwd_text, XmNmodifyVerifyCallback, passwd_cb, nullptr);
    XtAddCallback(login_text, XmNvalueChangedCallback, login_changed_cb, nullptr);

    Widget kids[] = {login_label, login_text, passwd_label, passwd_text};
    XtManageChildren(kids, 4);
    XtManageChild(cap);
    Widget buttons[] = {ok, cancel, help};
    XtManageChildren(buttons, 3);
    XtManageChild(dialog);
    XtRealizeWidget(shell);
    XmProcessTraversal(passwd_text, XmTRAVERSE_CURRENT);

    if (!login_help) {
        login_help = new XtHelp;
        if (login_help->initialize(parent) != 0) std::fprintf(stderr, "Help initialize failed\n");
    }

    g_dialog = dialog;
    global_result = -1;
    while (global_result == -1) XtAppProcessEvent(app, XtIMAll);
    g_dialog = nullptr;

    if (global_result == 1) {
        if (user) copy_bounded(user, g_login);
        if (password) copy_bounded(password, g_passwd);
    }
    wipe(g_login);
    wipe(g_passwd);
    XtUnmanageChild(dialog);
    XtDestroyWidget(shell);
    return global_result;
}

PasswordGui::PasswordGui(Widget parent, XtAppContext app) : parent_(parent), app_(app) {}

PasswordGui::~PasswordGui() = default;

int PasswordGui::password_function(const char* user, char* password) const {
    char name[PasswordTty::BUFFER_SIZE];
    copy_bounded(name, user ? user : "");
    int r = password_function_gui(name, password, parent_, app_);
    explicit_bzero(name, sizeof name);
    return r;
}

int PasswordGui::password_function_gui(char* user, char* password, Widget parent, XtAppContext app) const {
    return get_password_gui(user, password, parent, app);
}

bool platform_connect_gui(Platform& platform, const DataUnit& host, const DataUnit& application, Widget parent,
                          XtAppContext app, const unsigned long& attempts) {
    // A Cancel in an earlier call's login window does not silence this call's questions.
    global_result = -1;
    for (unsigned long i = 1; i <= attempts; ++i) {
        if (connect_once(platform, host, application)) return true;
        // After the last allowed attempt nothing is asked, and the error stays.
        if (i == attempts) return false;
        if (!ask_retry_connect(platform, parent, app)) return false;
        platform.reset_error();
    }
    return false;
}
