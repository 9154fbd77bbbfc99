// The comments form's widget tree and behaviour: the comment mailed through mailx (no
// shell, a 0600 temporary file, a copy to the user), mailx reaped when it ends so the form
// never waits for it and no zombie is left.
#include "apptk/XtComments.h"

#include <Xm/DialogS.h>
#include <Xm/Form.h>
#include <Xm/Frame.h>
#include <Xm/Label.h>
#include <Xm/MessageB.h>
#include <Xm/PushB.h>
#include <Xm/Separator.h>
#include <Xm/Text.h>
#include <unistd.h>

#include <string>

#include "apptk/Catalogue.h"
#include "apptk/CommentMail.h"
#include "apptk/Glyphs.h"

namespace {

// Message set passed with each catalogue look-up of this form, so the calls below give only a
// number (500 to 515) and a text to fall back on.
constexpr int kSet = 6;

std::string text6(int number, const char* fallback) {
    return apptk_text_in(kSet, number, fallback);
}

// Replaces the first "%s" only and returns a text without one unchanged: "%s: Comments" with "VX"
// gives "VX: Comments". It is plain replacement, not printf, so other percent signs in a catalogue
// text are harmless and a "%s" inside the argument is not expanded.
std::string with_arg(const std::string& text, const std::string& arg) {
    std::string out = text;
    auto at = out.find("%s");
    if (at != std::string::npos) out.replace(at, 2, arg);
    return out;
}

// Creates a managed widget and then sets its text as a compound string. It serves push buttons as
// well as labels, because XmPushButton inherits XmNlabelString from XmLabel.
Widget label(const char* name, WidgetClass cls, Widget parent, const std::string& text,
             ArgList args = nullptr, Cardinal n = 0) {
    XmString s =
        XmStringGenerate(const_cast<char*>(text.c_str()), nullptr, XmCHARSET_TEXT, nullptr);
    Widget w = XtCreateManagedWidget(name, cls, parent, args, n);
    XtVaSetValues(w, XmNlabelString, s, nullptr);
    // The widget keeps its own copy of the compound string, so this one is released here.
    XmStringFree(s);
    return w;
}

// mailx has ended: reap it.
void mail_done(XtPointer client, int*, XtInputId* id) {
    // The record is the heap copy made in send(), and this callback owns it. Nothing here touches
    // the XtComments object, so the callback does not depend on the form still existing.
    auto* mail = static_cast<CommentMail*>(client);
    // The descriptor stays readable once the process has ended. The input therefore goes first, or
    // the event loop could call again with a deleted record.
    XtRemoveInput(*id);
    finish_comment_mail(*mail);
    delete mail;
}

}  // namespace

// Builds the tree from the top down, because each XmNtopWidget or XmNleftWidget must name a
// sibling that already exists. Inside commentPanel the parts hang one below the other: infoForm,
// widget31, widget32, widget38, messageBox. Nothing appears yet, as comment_template stays
// unmanaged until show(true).
void commentWin_c::create(Widget parent, const char* name) {
    std::string title = text6(500, "VX Comments");
    Arg args[1];
    // The Arg holds only the pointer, so the title is a named string that lives past the creation
    // call.
    XtSetArg(args[0], XmNtitle, title.c_str());
    _xd_rootwidget =
        XmCreateDialogShell(parent, const_cast<char*>(name ? name : "commentWin"), args, 1);
    // Created without managing it, since managing the child of a dialog shell pops the dialog up.
    // With XmNautoUnmanage False a button press does not close the box by itself, which lets
    // send_cb keep the form open when nothing was sent.
    comment_template =
        XtVaCreateWidget("comment_template", xmMessageBoxWidgetClass, _xd_rootwidget, XmNdialogType,
                         XmDIALOG_TEMPLATE, XmNautoUnmanage, False, nullptr);
    commentPanel =
        XtVaCreateManagedWidget("commentPanel", xmFormWidgetClass, comment_template, nullptr);

    infoForm = XtVaCreateManagedWidget("infoForm", xmFormWidgetClass, commentPanel,
                                       XmNtopAttachment, XmATTACH_FORM, XmNleftAttachment,
                                       XmATTACH_FORM, XmNrightAttachment, XmATTACH_FORM, nullptr);
    widget28 = XtVaCreateManagedWidget("widget28", xmFrameWidgetClass, infoForm, XmNtopAttachment,
                                       XmATTACH_FORM, XmNleftAttachment, XmATTACH_FORM, nullptr);
    // The text is a placeholder: initialize() puts the glyph on this label.
    commentIcon = label("commentIcon", xmLabelWidgetClass, widget28, text6(501, " "));
    commentAppInfo =
        label("commentAppInfo", xmLabelWidgetClass, infoForm,
              text6(502, "Your comments are mailed to the VX team and help us improve VX."));
    XtVaSetValues(commentAppInfo, XmNtopAttachment, XmATTACH_FORM, XmNleftAttachment,
                  XmATTACH_WIDGET, XmNleftWidget, widget28, XmNrightAttachment, XmATTACH_FORM,
                  nullptr);
    widget31 =
        XtVaCreateManagedWidget("widget31", xmSeparatorWidgetClass, commentPanel, XmNtopAttachment,
                                XmATTACH_WIDGET, XmNtopWidget, infoForm, XmNleftAttachment,
                                XmATTACH_FORM, XmNrightAttachment, XmATTACH_FORM, nullptr);
    widget32 =
        XtVaCreateManagedWidget("widget32", xmFormWidgetClass, commentPanel, XmNtopAttachment,
                                XmATTACH_WIDGET, XmNtopWidget, widget31, XmNleftAttachment,
                                XmATTACH_FORM, XmNrightAttachment, XmATTACH_FORM, nullptr);
    widget33 = label("widget33", xmLabelWidgetClass, widget32,
                     text6(503, "Please feel free to comment in the space below."));
    XtVaSetValues(widget33, XmNtopAttachment, XmATTACH_FORM, XmNleftAttachment, XmATTACH_FORM,
                  nullptr);
    Arg text[4];
    XtSetArg(text[0], XmNeditMode, XmMULTI_LINE_EDIT);
    XtSetArg(text[1], XmNrows, 8);
    XtSetArg(text[2], XmNcolumns, 60);
    // Word wrap takes effect only with multi-line editing. The wrapped line ends are display only
    // and do not enter the string that send() reads.
    XtSetArg(text[3], XmNwordWrap, True);
    commentText = XmCreateScrolledText(widget32, const_cast<char*>("commentText"), text, 4);
    // XmCreateScrolledText returns the text widget, but the child of widget32 is the scrolled
    // window around it. The attachments are constraints of the form, so they must be set on that
    // parent.
    XtVaSetValues(XtParent(commentText), XmNtopAttachment, XmATTACH_WIDGET, XmNtopWidget, widget33,
                  XmNleftAttachment, XmATTACH_FORM, XmNrightAttachment, XmATTACH_FORM,
                  XmNbottomAttachment, XmATTACH_FORM, nullptr);
    XtManageChild(commentText);
    widget38 =
        XtVaCreateManagedWidget("widget38", xmFormWidgetClass, commentPanel, XmNtopAttachment,
                                XmATTACH_WIDGET, XmNtopWidget, widget32, XmNleftAttachment,
                                XmATTACH_FORM, XmNrightAttachment, XmATTACH_FORM, nullptr);
    widget39 = label("widget39", xmLabelWidgetClass, widget38,
                     text6(504, "Comments are sent to the VX team; a copy goes to you."));
    XtVaSetValues(widget39, XmNtopAttachment, XmATTACH_FORM, XmNleftAttachment, XmATTACH_FORM,
                  nullptr);
    widget40 =
        label("widget40", xmLabelWidgetClass, widget38,
              text6(505, "If you have difficulty sending us your comments by email, fax us at"));
    XtVaSetValues(widget40, XmNtopAttachment, XmATTACH_WIDGET, XmNtopWidget, widget39,
                  XmNleftAttachment, XmATTACH_FORM, nullptr);
    widget41 = label("widget41", xmLabelWidgetClass, widget38,
                     text6(506, "the support fax number in your contract."));
    XtVaSetValues(widget41, XmNtopAttachment, XmATTACH_WIDGET, XmNtopWidget, widget40,
                  XmNleftAttachment, XmATTACH_FORM, nullptr);
    // Attached at the bottom as well, so this frame closes the column. The label inside it is the
    // form's status line, which message() rewrites.
    messageBox = XtVaCreateManagedWidget(
        "messageBox", xmFrameWidgetClass, commentPanel, XmNtopAttachment, XmATTACH_WIDGET,
        XmNtopWidget, widget38, XmNleftAttachment, XmATTACH_FORM, XmNrightAttachment, XmATTACH_FORM,
        XmNbottomAttachment, XmATTACH_FORM, nullptr);
    messageValueLabel = label("messageValueLabel", xmLabelWidgetClass, messageBox,
                              text6(507, "We thank you for your feedback!"));
    // Both buttons are children of the template and not of commentPanel, so the message box itself
    // lays them out in its button row.
    commentSendButton = label("commentSendButton", xmPushButtonWidgetClass, comment_template,
                              text6(508, "Send Comment"));
    commentCancelButton = label("commentCancelButton", xmPushButtonWidgetClass, comment_template,
                                text6(509, "Cancel"));
}

// Null texts become empty strings. No widget is made here; that waits for initialize().
XtComments::XtComments(const char* product, const char* other)
    : product_(product ? product : ""), other_(other ? other : "") {}

// Without initialize() there is nothing to destroy. Otherwise the widgets go before the object
// that holds their pointers, and with them the callbacks that carry this object's address.
XtComments::~XtComments() {
    if (!form_) return;
    form_->xd_destroy();
    delete form_;
}

// Builds the form once; a later call returns at once, so the callbacks are not added twice. They
// receive `this`, so the object must stay at its address while the widgets exist.
void XtComments::initialize(Widget parent) {
    if (form_) return;
    form_ = new commentWin_c;
    form_->create(parent, nullptr);
    XmSetGlyphs(form_->commentIcon, comment_icon_pm, false);
    // Replaces the general title set in create() by one naming the product.
    std::string title = with_arg(text6(510, "%s: Comments"), product_);
    XtVaSetValues(form_->xd_rootwidget(), XmNtitle, title.c_str(), nullptr);
    XtAddCallback(form_->commentCancelButton, XmNactivateCallback, cancel_cb, this);
    XtAddCallback(form_->commentSendButton, XmNactivateCallback, send_cb, this);
}

// Only hides the form. Text already typed stays and is there when the form is shown again.
void XtComments::cancel_cb(Widget, XtPointer client, XtPointer) {
    static_cast<XtComments*>(client)->show(false);
}

// Closes the form only when send() succeeded; after a failure it stays open with the reason in its
// status line.
void XtComments::send_cb(Widget, XtPointer client, XtPointer) {
    auto* self = static_cast<XtComments*>(client);
    if (self->send()) self->show(false);
}

// Does nothing before initialize(). Showing also resets the status line, which would otherwise
// still hold the result of the last send; hiding leaves it as it is.
void XtComments::show(bool on) {
    if (!form_) return;
    if (on) {
        XtManageChild(form_->comment_template);
        message(text6(511, "We thank you for your feedback!").c_str());
    } else {
        XtUnmanageChild(form_->comment_template);
    }
}

void XtComments::message(const char* text) {
    if (!form_) return;
    XmString s =
        XmStringGenerate(const_cast<char*>(text ? text : ""), nullptr, XmCHARSET_TEXT, nullptr);
    XtVaSetValues(form_->messageValueLabel, XmNlabelString, s, nullptr);
    XmStringFree(s);
    // Mapping needs a window, which exists only once the label is realized.
    if (XtIsRealized(form_->messageValueLabel)) XtMapWidget(form_->messageValueLabel);
}

// Returns true once the mail program has started, not when the mail is delivered. Each failure
// leaves a message in the status line and the typed text untouched, so the user can try again.
bool XtComments::send() {
    if (!form_) return false;
    char* raw = XmTextGetString(form_->commentText);
    // Copied into a string so that the Motif buffer can be freed at once, before the early
    // returns.
    std::string comment = raw ? raw : "";
    XtFree(raw);
    // Only a text of length zero is refused; a single blank counts as a comment.
    if (comment.empty()) {
        message(text6(512, "Please type your comments into the text window above.").c_str());
        return false;
    }
    CommentMail mail = start_comment_mail(product_, comment);
    if (mail.outcome == CommentMail::Outcome::NoTemporaryFile) {
        message(text6(513, "Could not create temporary file.").c_str());
        return false;
    }
    // Catches each remaining outcome other than Started, after the one case that has its own
    // message.
    if (mail.outcome != CommentMail::Outcome::Started) {
        message(text6(515, "Could not start the mail program.").c_str());
        return false;
    }
    // A pidfd becomes readable when its process ends, so Xt calls mail_done from the event loop
    // and nothing blocks here. `mail` is a local, hence the heap copy, which mail_done deletes.
    if (mail.pidfd >= 0) {
        XtAppAddInput(XtWidgetToApplicationContext(form_->commentText), mail.pidfd,
                      reinterpret_cast<XtPointer>(XtInputReadMask), mail_done,
                      new CommentMail(mail));
    } else {
        // Without a descriptor there is nothing for the event loop to watch, so the mail is
        // finished here, before send() returns.
        finish_comment_mail(mail);
    }
    message(with_arg(text6(514, "Your comments have been sent to the %s team."), product_).c_str());
    // Emptied only after a successful start, so the next showing begins with a blank text.
    XmTextSetString(form_->commentText, const_cast<char*>(""));
    return true;
}
