// The desktop combo box over Motif's XmComboBox. The class adds no widget of its own: a
// Motif initialize prehook, run before XmComboBox's initialize, turns the desktop type
// code into Motif's and fixes the positions to count from 0; "comboBoxType" and
// "alignment" read back the desktop values.
#include "Dt/ComboBox.h"

#include <Xm/BaseClassP.h>
#include <Xm/ComboBoxP.h>
#include <Xm/List.h>
#include <Xm/ManagerP.h>

#include <cstring>

namespace {

struct DtComboBoxPart {
    unsigned char type;
    unsigned char alignment;
};

struct DtComboBoxRec {
    CorePart core;
    CompositePart composite;
    ConstraintPart constraint;
    XmManagerPart manager;
    XmComboBoxPart combo_box;
    DtComboBoxPart dt;
};

struct DtComboBoxClassRec {
    CoreClassPart core_class;
    CompositeClassPart composite_class;
    ConstraintClassPart constraint_class;
    XmManagerClassPart manager_class;
    XmComboBoxClassPart combo_box_class;
};

#define DT_OFFSET(field) XtOffsetOf(DtComboBoxRec, dt.field)

// The desktop's own resource. "comboBoxType" shares its name with Motif's resource, so
// the prehook reads the desktop code from the creation arguments.
XtResource resources[] = {
    {const_cast<char*>(DtNalignment), const_cast<char*>(XmCAlignment), const_cast<char*>(XmRAlignment),
     sizeof(unsigned char), DT_OFFSET(alignment), XmRImmediate,
     reinterpret_cast<XtPointer>(XmALIGNMENT_BEGINNING)},
};

unsigned char motif_type(unsigned char dt_type) {
    return dt_type == DtDROP_DOWN_COMBO_BOX ? XmDROP_DOWN_COMBO_BOX : XmDROP_DOWN_LIST;
}

bool is_type_arg(const Arg& a) { return a.name && std::strcmp(a.name, DtNcomboBoxType) == 0; }

// Before XmComboBox builds its children: the desktop code given at creation (the list when
// none) becomes Motif's type; positions count from 0.
void initialize_prehook(Widget, Widget w, ArgList args, Cardinal* count) {
    auto* cb = reinterpret_cast<DtComboBoxRec*>(w);
    cb->dt.type = DtDROP_DOWN_LIST;
    for (Cardinal i = 0; args && i < *count; ++i)
        if (is_type_arg(args[i]) && static_cast<int>(args[i].value) == DtDROP_DOWN_COMBO_BOX)
            cb->dt.type = DtDROP_DOWN_COMBO_BOX;
    cb->combo_box.type = motif_type(cb->dt.type);
    cb->combo_box.position_mode = XmZERO_BASED;
}

// "comboBoxType" reads back the desktop code.
void get_values_hook(Widget w, ArgList args, Cardinal* count) {
    auto* cb = reinterpret_cast<DtComboBoxRec*>(w);
    for (Cardinal i = 0; i < *count; ++i)
        if (is_type_arg(args[i]) && args[i].value)
            *reinterpret_cast<unsigned char*>(args[i].value) = cb->dt.type;
}

void class_initialize();

XmBaseClassExtRec base_class_ext = {
    nullptr,                             // next_extension
    NULLQUARK,                           // record_type, set by class_initialize
    XmBaseClassExtVersion,               // version
    sizeof(XmBaseClassExtRec),           // record_size
    initialize_prehook,                  // initializePrehook
    XmInheritSetValuesPrehook,           // setValuesPrehook
    XmInheritInitializePosthook,         // initializePosthook
    XmInheritSetValuesPosthook,          // setValuesPosthook
    XmInheritClass,                      // secondaryObjectClass
    XmInheritSecObjectCreate,            // secondaryObjectCreate
    XmInheritGetSecResData,              // getSecResData
    {0},                                 // flags, filled by Motif
    XmInheritGetValuesPrehook,           // getValuesPrehook
    XmInheritGetValuesPosthook,          // getValuesPosthook
    XmInheritClassPartInitPrehook,       // classPartInitPrehook
    XmInheritClassPartInitPosthook,      // classPartInitPosthook
    nullptr,                             // ext_resources
    nullptr,                             // compiled_ext_resources
    0,                                   // num_ext_resources
    False,                               // use_sub_resources
    XmInheritWidgetNavigable,            // widgetNavigable
    XmInheritFocusChange,                // focusChange
    nullptr,                             // wrapperData
};

DtComboBoxClassRec dt_combo_box_class_rec = {
    {
        reinterpret_cast<WidgetClass>(&xmComboBoxClassRec),  // superclass
        const_cast<char*>("DtComboBox"),                     // class_name
        sizeof(DtComboBoxRec),                               // widget_size
        class_initialize,                                    // class_initialize
        nullptr,                                             // class_part_initialize
        False,                                               // class_inited
        nullptr,                                             // initialize
        nullptr,                                             // initialize_hook
        XtInheritRealize,                                    // realize
        nullptr,                                             // actions
        0,                                                   // num_actions
        resources,                                           // resources
        XtNumber(resources),                                 // num_resources
        NULLQUARK,                                           // xrm_class
        True,                                                // compress_motion
        XtExposeCompressMaximal,                             // compress_exposure
        True,                                                // compress_enterleave
        False,                                               // visible_interest
        nullptr,                                             // destroy
        XtInheritResize,                                     // resize
        XtInheritExpose,                                     // expose
        nullptr,                                             // set_values
        nullptr,                                             // set_values_hook
        XtInheritSetValuesAlmost,                            // set_values_almost
        get_values_hook,                                     // get_values_hook
        XtInheritAcceptFocus,                                // accept_focus
        XtVersion,                                           // version
        nullptr,                                             // callback_private
        XtInheritTranslations,                               // tm_table
        XtInheritQueryGeometry,                              // query_geometry
        XtInheritDisplayAccelerator,                         // display_accelerator
        &base_class_ext,                                     // extension
    },
    {
        XtInheritGeometryManager,  // geometry_manager
        XtInheritChangeManaged,    // change_managed
        XtInheritInsertChild,      // insert_child
        XtInheritDeleteChild,      // delete_child
        nullptr,                   // extension
    },
    {
        nullptr,  // resources
        0,        // num_resources
        0,        // constraint_size, Motif's, set by class_initialize
        nullptr,  // initialize
        nullptr,  // destroy
        nullptr,  // set_values
        nullptr,  // extension
    },
    {
        XtInheritTranslations,   // translations
        nullptr,                 // syn_resources
        0,                       // num_syn_resources
        nullptr,                 // syn_constraint_resources
        0,                       // num_syn_constraint_resources
        XmInheritParentProcess,  // parent_process
        nullptr,                 // extension
    },
    {
        nullptr,  // extension
    },
};

void class_initialize() {
    base_class_ext.record_type = XmQmotif;
    dt_combo_box_class_rec.constraint_class.constraint_size = xmComboBoxClassRec.constraint_class.constraint_size;
}

}  // namespace

extern "C" {

WidgetClass dtComboBoxWidgetClass = reinterpret_cast<WidgetClass>(&dt_combo_box_class_rec);

Widget DtCreateComboBox(Widget parent, char* name, ArgList args, Cardinal count) {
    return XtCreateWidget(name, dtComboBoxWidgetClass, parent, args, count);
}

void DtComboBoxAddItem(Widget w, XmString item, int pos, Boolean unique) { XmComboBoxAddItem(w, item, pos, unique); }

void DtComboBoxDeletePos(Widget w, int pos) { XmComboBoxDeletePos(w, pos); }

void DtComboBoxSelectItem(Widget w, XmString item) {
    // An item not in the list changes nothing (and Motif need not warn about it).
    Widget list = nullptr;
    XtVaGetValues(w, XmNlist, &list, nullptr);
    if (list && XmListItemExists(list, item)) XmComboBoxSelectItem(w, item);
}

void DtComboBoxSetItem(Widget w, XmString item) { XmComboBoxSetItem(w, item); }

}  // extern "C"

// This file's macros end with it: its library compiles several sources as one unit.
#undef DT_OFFSET
