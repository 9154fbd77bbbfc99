// The toolkit's message boxes: a thin object around a Motif message box, in four kinds.
//
//   QuestionDialogBox q(top, "Overwrite?");
//   q.add_callback(OK_BUTTON, on_yes, &answer);
//   q.manage();   // then dispatch events until *q.getwidget() is no longer managed
//
// Every box is created unmanaged; error, question and warning boxes are modal. Button
// codes other than those a call lists do nothing. The destructor unmanages and destroys
// the box. Texts come from catalogue set 8 with built-in defaults. GUI thread only.
#pragma once

#include <X11/Intrinsic.h>

inline constexpr int OK_BUTTON = 1;
inline constexpr int CANCEL_BUTTON = 2;
inline constexpr int HELP_BUTTON = 3;
inline constexpr int CLOSE_MENUITEM = 4;  // the window manager's close (callbacks only)

class AppsDialogBox {
  public:
    virtual ~AppsDialogBox();
    AppsDialogBox(const AppsDialogBox&) = delete;
    AppsDialogBox& operator=(const AppsDialogBox&) = delete;

    Widget* getwidget() { return &widget_; }
    // The text as a compound string, broken into lines at newlines.
    virtual void setmessage(const char* text);
    virtual void manage();
    virtual void unmanage();
    virtual void manage_button(int button);
    virtual void unmanage_button(int button);
    virtual void label_button(int button, const char* text);
    virtual void add_callback(int button, XtCallbackProc proc, XtPointer client_data);
    virtual void change_title(const char* text);

  protected:
    AppsDialogBox() = default;
    Widget widget_ = nullptr;
};

class ErrDialogBox : public AppsDialogBox {
  public:
    ErrDialogBox(Widget parent, const char* message = "");
};

class QuestionDialogBox : public AppsDialogBox {
  public:
    QuestionDialogBox(Widget parent, const char* message = "");
    // Created with the caller's resources; labelled "Yes"/"No", no message.
    QuestionDialogBox(Widget parent, Arg* args, Cardinal count);
};

class WarningDialogBox : public AppsDialogBox {
  public:
    WarningDialogBox(Widget parent, const char* message = "");
};

class InformationDialogBox : public AppsDialogBox {
  public:
    InformationDialogBox(Widget parent, const char* message = "");
};
