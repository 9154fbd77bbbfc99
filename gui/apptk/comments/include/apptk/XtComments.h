// The comments form: free text about the product mailed to its team with a copy to the
// user, a status line at the bottom reporting what happened. Built on first use.
//
//   XtComments comments("VX", nullptr);
//   if (!comments.is_initialized()) comments.initialize(toplevel);
//   comments.show(true);
//
// commentWin_c builds the widget tree (texts from message set 6); XtComments gives the
// behaviour. Sending never blocks the form: mailx is reaped when it ends. GUI thread only.
#pragma once

#include <X11/Intrinsic.h>

#include <string>

#include "apptk/xd_base.h"

// The form's 48 x 48 icon.
extern const char* comment_icon_pm[];

class commentWin_c : public xd_XmDialog_c {
  public:
    commentWin_c() = default;
    virtual ~commentWin_c() = default;
    commentWin_c(const commentWin_c&) = delete;
    commentWin_c& operator=(const commentWin_c&) = delete;

    // The shell "commentWin" (or `name`) under `parent` and the form in it.
    virtual void create(Widget parent, const char* name);

    Widget comment_template = nullptr;
    Widget commentPanel = nullptr;
    Widget infoForm = nullptr;
    Widget widget28 = nullptr;
    Widget commentIcon = nullptr;
    Widget commentAppInfo = nullptr;
    Widget widget31 = nullptr;
    Widget widget32 = nullptr;
    Widget widget33 = nullptr;
    Widget commentText = nullptr;
    Widget widget38 = nullptr;
    Widget widget39 = nullptr;
    Widget widget40 = nullptr;
    Widget widget41 = nullptr;
    Widget messageBox = nullptr;
    Widget messageValueLabel = nullptr;
    Widget commentSendButton = nullptr;
    Widget commentCancelButton = nullptr;
};

class XtComments {
  public:
    // Null texts become empty ones; `other` is kept and not used.
    XtComments(const char* product, const char* other);
    // Destroys the form's widgets when there is a form.
    virtual ~XtComments();
    XtComments(const XtComments&) = delete;
    XtComments& operator=(const XtComments&) = delete;

    virtual void initialize(Widget parent);
    // True shows the form with the thank-you line; false hides it.
    virtual void show(bool on);
    // Mails the comment; true when mailx has it. Every failure is in the status line.
    virtual bool send();
    // The status line's text.
    virtual void message(const char* text);
    virtual bool is_initialized() const { return form_ != nullptr; }

    commentWin_c* form() const { return form_; }

  private:
    static void cancel_cb(Widget, XtPointer client, XtPointer);
    static void send_cb(Widget, XtPointer client, XtPointer);

    commentWin_c* form_ = nullptr;
    std::string product_;
    std::string other_;
};
