// The seam through which the icon code builds its icon-name text property; a test puts a
// failing builder here to see the icon made without its name.
#pragma once

#include <X11/Xutil.h>

namespace apptk_icons {
extern int (*text_property)(char** list, int count, XTextProperty* prop);
}
