// Our stand-in for the loading program's widget set: the caption and the horizontal
// paned window the toolkit's windows are laid out with.
//
//   Widget caption = XtVaCreateWidget("caption", psCaptionWidgetClass, parent,
//                                     "horizontalSpacing", 10, nullptr);
//   XtVaCreateManagedWidget("label", xmLabelWidgetClass, caption, nullptr);     // row 0
//   XtVaCreateManagedWidget("field", xmTextFieldWidgetClass, caption,
//                           "stretchHorizontal", True, nullptr);               // beside it
//
// psCaptionWidgetClass is an XmForm that lays its children out in rows of two: a label,
// then its field to the right of it, "horizontalSpacing" pixels apart; a child with the
// constraint "stretchHorizontal" True stretches to the form's right edge.
// psPanedWindowWidgetClass is an XmPanedWindow whose panes lie side by side.
// GUI thread only.
#pragma once

#include <X11/Intrinsic.h>

extern WidgetClass psCaptionWidgetClass;
extern WidgetClass psPanedWindowWidgetClass;

#define PsNhorizontalSpacing "horizontalSpacing"
#define PsNstretchHorizontal "stretchHorizontal"
