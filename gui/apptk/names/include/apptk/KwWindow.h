// Two small window helpers of the toolkit.
#pragma once

#include <X11/Intrinsic.h>

// Manages the widget and raises the window of its parent, the shell.
void kw_win_show(Widget w);

// Unless `fd` is -1, writes `text` with its terminating NUL to the descriptor and closes it.
void kw_panel_response(int fd, char* text = const_cast<char*>(""));
