// The process's one file chooser, for applications that read or write one file through a
// function of their own. It asks before overwriting a regular file and reports files that
// cannot be read or written in an error box; the chooser then stays open.
//
//   create_file_chooser_shell(top);
//   fchooser_setup(SAVE_FILE, [](void* stream) { return write_to(stream); });
//   ... the user presses OK: the function gets the open stream ...
//
// An application function returns 0 for success. In READ_FILE and SAVE_FILE it gets an
// open stdio stream (and the user data, with the two-argument set-up); in
// GET_FILENAME_ONLY the one-argument function gets the chosen path (a char*).
// A selected path of PATH_MAX characters or more is refused with the error box.
// GUI thread only; the state is process-wide.
#pragma once

#include <X11/Intrinsic.h>

class XtHelp;

inline constexpr int READ_FILE = 0;
inline constexpr int SAVE_FILE = 1;
inline constexpr int GET_FILENAME_ONLY = 2;

using AppFileFunction = int (*)(void*);
using AppFileFunction2 = int (*)(void*, void*);

int create_file_chooser_shell(Widget parent);
void destroy_file_chooser_shell();
void fchooser_setup(int mode, AppFileFunction function);
void fchooser_setup(int mode, AppFileFunction2 function, void* user_data);
void fchooser_default_file(const char* directory, const char* file = "");
void set_fchooser_title(const char* text);
void fchooser_addhelpdata(XtHelp* help);
void fchooser_unmanage();
Widget* fchooser_getwidget();
// The path of the last OK press.
const char* fchooser_file_name();
