// The caption (an XmForm laid out in label/field rows) and the horizontal paned window.
#include "ps/Caption.h"

#include <Xm/FormP.h>
#include <Xm/PanedWP.h>
#include <Xm/XmP.h>

namespace {

struct PsCaptionPart {
    Dimension horizontal_spacing;
};
struct PsCaptionRec {
    CorePart core;
    CompositePart composite;
    ConstraintPart constraint;
    XmManagerPart manager;
    XmBulletinBoardPart bulletin_board;
    XmFormPart form;
    PsCaptionPart caption;
};
struct PsCaptionConstraintPart {
    Boolean stretch_horizontal;
};
struct PsCaptionConstraintRec {
    XmManagerConstraintPart manager;
    XmFormConstraintPart form;
    PsCaptionConstraintPart caption;
};
struct PsCaptionClassPart {
    XtPointer extension;
};
struct PsCaptionClassRec {
    CoreClassPart core_class;
    CompositeClassPart composite_class;
    ConstraintClassPart constraint_class;
    XmManagerClassPart manager_class;
    XmBulletinBoardClassPart bulletin_board_class;
    XmFormClassPart form_class;
    PsCaptionClassPart caption_class;
};

XtResource caption_resources[] = {
    {const_cast<char*>(PsNhorizontalSpacing), const_cast<char*>("HorizontalSpacing"), const_cast<char*>(XmRDimension),
     sizeof(Dimension), XtOffsetOf(PsCaptionRec, caption.horizontal_spacing), const_cast<char*>(XmRImmediate),
     reinterpret_cast<XtPointer>(10)},
};
XtResource caption_constraints[] = {
    {const_cast<char*>(PsNstretchHorizontal), const_cast<char*>("StretchHorizontal"), const_cast<char*>(XmRBoolean),
     sizeof(Boolean), XtOffsetOf(PsCaptionConstraintRec, caption.stretch_horizontal), const_cast<char*>(XmRImmediate),
     reinterpret_cast<XtPointer>(False)},
};

// Attaches a new child into the rows: an even child starts a row under the previous
// row's first child, an odd one sits to the right of the child before it.
void caption_insert_child(Widget child) {
    auto* form_class = reinterpret_cast<CompositeWidgetClass>(xmFormWidgetClass);
    form_class->composite_class.insert_child(child);
    Widget parent = XtParent(child);
    if (!XtIsRectObj(child)) return;
    auto* self = reinterpret_cast<PsCaptionRec*>(parent);
    auto* cons = reinterpret_cast<PsCaptionConstraintRec*>(child->core.constraints);
    Cardinal n = self->composite.num_children;
    Cardinal index = n - 1;
    Widget* kids = self->composite.children;
    if (index % 2 == 0) {
        if (index == 0)
            XtVaSetValues(child, XmNtopAttachment, XmATTACH_FORM, XmNleftAttachment, XmATTACH_FORM, nullptr);
        else
            XtVaSetValues(child, XmNtopAttachment, XmATTACH_WIDGET, XmNtopWidget, kids[index - 2],
                          XmNleftAttachment, XmATTACH_FORM, XmNtopOffset, 2, nullptr);
    } else {
        Widget label = kids[index - 1];
        XtVaSetValues(child, XmNtopAttachment, XmATTACH_OPPOSITE_WIDGET, XmNtopWidget, label, XmNleftAttachment,
                      XmATTACH_WIDGET, XmNleftWidget, label, XmNleftOffset, self->caption.horizontal_spacing, nullptr);
        // The label's row is as tall as its field.
        XtVaSetValues(label, XmNbottomAttachment, XmATTACH_OPPOSITE_WIDGET, XmNbottomWidget, child, nullptr);
    }
    if (cons->caption.stretch_horizontal) XtVaSetValues(child, XmNrightAttachment, XmATTACH_FORM, nullptr);
}

PsCaptionClassRec caption_class_rec = {
    {
        reinterpret_cast<WidgetClass>(&xmFormClassRec),  // superclass
        const_cast<char*>("PsCaption"), sizeof(PsCaptionRec), nullptr, nullptr, False, nullptr, nullptr,
        XtInheritRealize, nullptr, 0, caption_resources, XtNumber(caption_resources), NULLQUARK, True,
        XtExposeCompressMaximal, True, False, nullptr, XtInheritResize, XtInheritExpose, nullptr, nullptr,
        XtInheritSetValuesAlmost, nullptr, nullptr, XtVersion, nullptr, XtInheritTranslations,
        XtInheritQueryGeometry, nullptr, nullptr,
    },
    {XtInheritGeometryManager, XtInheritChangeManaged, caption_insert_child, XtInheritDeleteChild, nullptr},
    {caption_constraints, XtNumber(caption_constraints), sizeof(PsCaptionConstraintRec), nullptr, nullptr, nullptr,
     nullptr},
    {XtInheritTranslations, nullptr, 0, nullptr, 0, XmInheritParentProcess, nullptr},
    {False, XmInheritGeoMatrixCreate, XmInheritFocusMovedProc, nullptr},
    {nullptr},
    {nullptr},
};

// Panes side by side, whatever the creator asked.
void paned_initialize(Widget, Widget created, ArgList, Cardinal*) {
    reinterpret_cast<XmPanedWindowWidget>(created)->paned_window.orientation = XmHORIZONTAL;
}

struct PsPanedWindowClassRec {
    CoreClassPart core_class;
    CompositeClassPart composite_class;
    ConstraintClassPart constraint_class;
    XmManagerClassPart manager_class;
    XmPanedWindowClassPart paned_window_class;
};

PsPanedWindowClassRec paned_class_rec = {
    {
        reinterpret_cast<WidgetClass>(&xmPanedWindowClassRec), const_cast<char*>("PsPanedWindow"),
        sizeof(XmPanedWindowRec), nullptr, nullptr, False, paned_initialize, nullptr, XtInheritRealize, nullptr, 0,
        nullptr, 0, NULLQUARK, True, XtExposeCompressMaximal, True, False, nullptr, XtInheritResize,
        XtInheritExpose, nullptr, nullptr, XtInheritSetValuesAlmost, nullptr, nullptr, XtVersion, nullptr,
        XtInheritTranslations, XtInheritQueryGeometry, nullptr, nullptr,
    },
    {XtInheritGeometryManager, XtInheritChangeManaged, XtInheritInsertChild, XtInheritDeleteChild, nullptr},
    {nullptr, 0, sizeof(XmPanedWindowConstraintRec), nullptr, nullptr, nullptr, nullptr},
    {XtInheritTranslations, nullptr, 0, nullptr, 0, XmInheritParentProcess, nullptr},
    {nullptr},
};

}  // namespace

WidgetClass psCaptionWidgetClass = reinterpret_cast<WidgetClass>(&caption_class_rec);
WidgetClass psPanedWindowWidgetClass = reinterpret_cast<WidgetClass>(&paned_class_rec);
