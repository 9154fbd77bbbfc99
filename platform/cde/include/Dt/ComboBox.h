// The desktop combo box: a drop-down list or drop-down editable list, as the toolkit's
// dialogs address it. A thin adapter over Motif's XmComboBox: the desktop's type codes
// are translated at creation, positions of "selectedPosition" and of the selection
// callback count from 0, and the edit field is the child named "Text".
#ifndef VX_DT_COMBOBOX_H
#define VX_DT_COMBOBOX_H

#include <Xm/ComboBox.h>
#include <Xm/Xm.h>

#ifdef __cplusplus
extern "C" {
#endif

extern WidgetClass dtComboBoxWidgetClass;

// Resource names. "comboBoxType" takes the desktop codes below; "alignment" is kept and
// read back (the list shows its items at the beginning).
#define DtNcomboBoxType "comboBoxType"
#define DtNalignment XmNalignment
#define DtNitems XmNitems
#define DtNitemCount XmNitemCount
#define DtNvisibleItemCount XmNvisibleItemCount
#define DtNselectedPosition XmNselectedPosition
#define DtNselectedItem XmNselectedItem
#define DtNselectionCallback XmNselectionCallback
#define DtNtextField XmNtextField
#define DtNlist XmNlist

// Desktop combo box types: 0 an editable drop-down box, 1 a drop-down list.
enum { DtDROP_DOWN_COMBO_BOX = 0, DtDROP_DOWN_LIST = 1 };

// Call data of "selectionCallback": item_position counts from 0.
typedef XmComboBoxCallbackStruct DtComboBoxCallbackStruct;

Widget DtCreateComboBox(Widget parent, char* name, ArgList args, Cardinal count);
// Adds an item at a list position (1 the first, 0 after the last), unique: not when the
// list already holds it.
void DtComboBoxAddItem(Widget w, XmString item, int pos, Boolean unique);
// Removes the item at a list position (1 the first, 0 the last).
void DtComboBoxDeletePos(Widget w, int pos);
// Selects the item equal to item and shows it in the field; an item not in the list
// changes nothing.
void DtComboBoxSelectItem(Widget w, XmString item);
// Makes item the first visible item of the list and selects it.
void DtComboBoxSetItem(Widget w, XmString item);

#ifdef __cplusplus
}
#endif

#endif
