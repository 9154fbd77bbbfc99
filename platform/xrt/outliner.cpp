// The outliner (an XmContainer subclass in outline layout) and its node objects.
#include <X11/IntrinsicP.h>
#include <X11/ObjectP.h>
#include <X11/RectObjP.h>
#include <X11/StringDefs.h>
#include <Xm/Container.h>
#include <Xm/ContainerP.h>
#include <Xm/IconG.h>

#include <algorithm>
#include <string>
#include <vector>

#include "xrt/Outliner.h"

struct XrtGearStringRec {
    std::string text;
};
struct XrtGearListRec {
    std::vector<Widget> items;
};

namespace {

struct OutlinerState {
    std::vector<Widget> roots;  // the node objects directly under the outliner
    XrtGearListRec selected;
};

struct OutlinerPart {
    XtCallbackList selection_callback;
    XtCallbackList folder_state_callback;
    Boolean auto_sort;
    OutlinerState* state;
};

struct OutlinerRec {
    CorePart core;
    CompositePart composite;
    ConstraintPart constraint;
    XmManagerPart manager;
    XmContainerPart container;
    OutlinerPart outliner;
};

struct NodePart {
    XrtGearString label;
    XtPointer user_data;
    Boolean selected;
    Widget gadget;
    Widget outliner;
    std::vector<Widget>* children;
};

// A root node's Xt parent is the container, whose constraint procedures treat every child
// as a rectangle and set its geometry fields: the room of a rectangle's part keeps those
// writes off the node's own fields.
struct NodeRec {
    ObjectPart object;
    RectObjPart geometry_room;
    NodePart node;
};

OutlinerRec* outliner_of(Widget w) { return reinterpret_cast<OutlinerRec*>(w); }
NodeRec* node_of(Widget w) { return reinterpret_cast<NodeRec*>(w); }
bool is_node(Widget w) { return w && XtIsSubclass(w, xmXrtNodeFolderObjectClass); }
bool is_outliner(Widget w) { return w && XtIsSubclass(w, xmXrtOutlinerWidgetClass); }

XmString label_string(XrtGearString s) {
    return XmStringCreateLocalized(const_cast<char*>(s ? s->text.c_str() : ""));
}

void call(Widget outliner, XtCallbackList list, int reason, XEvent* event, Widget node, unsigned char state) {
    XrtGearCallbackStruct cb{reason, event, True, node, state};
    XtCallCallbackList(outliner, list, &cb);
}

// The container's own callbacks, told in the outliner's terms.
void container_selected(Widget w, XtPointer, XtPointer data) {
    auto* cs = static_cast<XmContainerSelectCallbackStruct*>(data);
    Widget item = cs->selected_item_count > 0 ? cs->selected_items[0] : nullptr;
    XtPointer node = nullptr;
    if (item) XtVaGetValues(item, XmNuserData, &node, nullptr);
    if (!node) return;
    int reason = cs->reason == XmCR_DEFAULT_ACTION ? XRTGEAR_REASON_DOUBLE_CLICK : XRTGEAR_REASON_SELECT;
    call(w, outliner_of(w)->outliner.selection_callback, reason, cs->event, static_cast<Widget>(node), 0);
}

void container_outline_changed(Widget w, XtPointer, XtPointer data) {
    auto* cs = static_cast<XmContainerOutlineCallbackStruct*>(data);
    XtPointer node = nullptr;
    if (cs->item) XtVaGetValues(cs->item, XmNuserData, &node, nullptr);
    if (!node) return;
    auto list = outliner_of(w)->outliner.folder_state_callback;
    call(w, list, XRTGEAR_REASON_STATE_CHANGE_BEGIN, cs->event, static_cast<Widget>(node), cs->new_outline_state);
    call(w, list, XRTGEAR_REASON_STATE_CHANGE_END, cs->event, static_cast<Widget>(node), cs->new_outline_state);
}

void outliner_initialize(Widget, Widget w, ArgList, Cardinal*) {
    outliner_of(w)->outliner.state = new OutlinerState;
    XtAddCallback(w, XmNselectionCallback, container_selected, nullptr);
    XtAddCallback(w, XmNdefaultActionCallback, container_selected, nullptr);
    XtAddCallback(w, XmNoutlineChangedCallback, container_outline_changed, nullptr);
}

void outliner_destroy(Widget w) {
    OutlinerState* s = outliner_of(w)->outliner.state;
    // The gadgets go with the container; the node objects are destroyed here.
    std::vector<Widget> roots = s->roots;
    for (Widget r : roots) XtDestroyWidget(r);
    delete s;
    outliner_of(w)->outliner.state = nullptr;
}

void outliner_get_values(Widget w, ArgList args, Cardinal* n) {
    for (Cardinal i = 0; i < *n; ++i)
        if (std::string(args[i].name) == XmNxrtGearSelectedNodeList)
            *reinterpret_cast<XrtGearList*>(args[i].value) = &outliner_of(w)->outliner.state->selected;
}

// Node objects are not rectangles: the outliner keeps them itself, out of the container's
// children.
void outliner_insert_child(Widget child) {
    if (!XtIsRectObj(child)) return;
    reinterpret_cast<CompositeWidgetClass>(xmContainerWidgetClass)->composite_class.insert_child(child);
}

void outliner_delete_child(Widget child) {
    if (!XtIsRectObj(child)) return;
    reinterpret_cast<CompositeWidgetClass>(xmContainerWidgetClass)->composite_class.delete_child(child);
}

XtResource outliner_resources[] = {
    {const_cast<char*>(XmNxrtGearSelectionCallback), const_cast<char*>(XtCCallback), const_cast<char*>(XtRCallback),
     sizeof(XtCallbackList), XtOffsetOf(OutlinerRec, outliner.selection_callback), const_cast<char*>(XtRCallback),
     nullptr},
    {const_cast<char*>(XmNxrtGearFolderStateCallback), const_cast<char*>(XtCCallback), const_cast<char*>(XtRCallback),
     sizeof(XtCallbackList), XtOffsetOf(OutlinerRec, outliner.folder_state_callback),
     const_cast<char*>(XtRCallback), nullptr},
    {const_cast<char*>(XmNxrtGearAutoSort), const_cast<char*>("XrtGearAutoSort"), const_cast<char*>(XtRBoolean),
     sizeof(Boolean), XtOffsetOf(OutlinerRec, outliner.auto_sort), const_cast<char*>(XtRImmediate),
     reinterpret_cast<XtPointer>(False)},
    // The container's defaults, changed: an outline of small icons, one selected at a time.
    {const_cast<char*>(XmNlayoutType), const_cast<char*>(XmCLayoutType), const_cast<char*>(XmRLayoutType),
     sizeof(unsigned char), XtOffsetOf(OutlinerRec, container.layout_type), const_cast<char*>(XtRImmediate),
     reinterpret_cast<XtPointer>(XmOUTLINE)},
    {const_cast<char*>(XmNentryViewType), const_cast<char*>(XmCEntryViewType), const_cast<char*>(XmREntryViewType),
     sizeof(unsigned char), XtOffsetOf(OutlinerRec, container.entry_viewtype), const_cast<char*>(XtRImmediate),
     reinterpret_cast<XtPointer>(XmSMALL_ICON)},
    {const_cast<char*>(XmNselectionPolicy), const_cast<char*>(XmCSelectionPolicy), const_cast<char*>(XmRSelectionPolicy),
     sizeof(unsigned char), XtOffsetOf(OutlinerRec, container.selection_policy), const_cast<char*>(XtRImmediate),
     reinterpret_cast<XtPointer>(XmSINGLE_SELECT)},
};

struct OutlinerClassRec {
    CoreClassPart core_class;
    CompositeClassPart composite_class;
    ConstraintClassPart constraint_class;
    XmManagerClassPart manager_class;
    XmContainerClassPart container_class;
};

OutlinerClassRec outliner_class_rec = {
    {
        reinterpret_cast<WidgetClass>(&xmContainerClassRec), const_cast<char*>("XmXrtOutliner"), sizeof(OutlinerRec),
        nullptr, nullptr, False, outliner_initialize, nullptr, XtInheritRealize, nullptr, 0, outliner_resources,
        XtNumber(outliner_resources), NULLQUARK, True, XtExposeCompressMaximal, True, False, outliner_destroy,
        XtInheritResize, XtInheritExpose, nullptr, nullptr, XtInheritSetValuesAlmost, outliner_get_values, nullptr,
        XtVersion, nullptr, XtInheritTranslations, XtInheritQueryGeometry, nullptr, nullptr,
    },
    {XtInheritGeometryManager, XtInheritChangeManaged, outliner_insert_child, outliner_delete_child, nullptr},
    {nullptr, 0, sizeof(XmContainerConstraintRec), nullptr, nullptr, nullptr, nullptr},
    {XtInheritTranslations, nullptr, 0, nullptr, 0, XmInheritParentProcess, nullptr},
    {XmInheritSpatialTestFitProc, XmInheritSpatialPlacementProc, XmInheritSpatialRemoveProc,
     XmInheritSpatialGetSize, nullptr},
};

void set_selected(Widget node, bool on) {
    NodeRec* n = node_of(node);
    n->node.selected = on;
    if (n->node.gadget && !n->node.outliner->core.being_destroyed)
        XtVaSetValues(n->node.gadget, XmNvisualEmphasis, on ? XmSELECTED : XmNOT_SELECTED, nullptr);
    auto& items = outliner_of(n->node.outliner)->outliner.state->selected.items;
    items.erase(std::remove(items.begin(), items.end(), node), items.end());
    if (on) items.push_back(node);
}

const std::string& label_text(Widget node) {
    static const std::string none;
    const XrtGearString l = node_of(node)->node.label;
    return l ? l->text : none;
}

// The node's brothers and sisters, itself among them: its parent node's children or the
// outliner's roots.
std::vector<Widget>& siblings_of(Widget node) {
    Widget parent = XtParent(node);
    return is_node(parent) ? *node_of(parent)->node.children : outliner_of(parent)->outliner.state->roots;
}

// With auto-sort on, moves the node among its siblings to the place its label takes in
// byte order, after the siblings of an equal label, and gives that place to its gadget.
// A label that sorts last (the common case of a tree built in order) costs one compare.
void sort_into_place(Widget node) {
    NodeRec* n = node_of(node);
    if (!n->node.outliner || !outliner_of(n->node.outliner)->outliner.auto_sort) return;
    std::vector<Widget>& sib = siblings_of(node);
    auto at = std::find(sib.begin(), sib.end(), node);
    if (at == sib.end()) return;
    sib.erase(at);
    const std::string& key = label_text(node);
    auto place = sib.empty() || label_text(sib.back()) <= key
                     ? sib.end()
                     : std::upper_bound(sib.begin(), sib.end(), key,
                                        [](const std::string& k, Widget w) { return k < label_text(w); });
    const auto index = place - sib.begin();
    sib.insert(place, node);
    if (n->node.gadget) XtVaSetValues(n->node.gadget, XmNpositionIndex, static_cast<int>(index), nullptr);
}

void node_initialize(Widget, Widget w, ArgList, Cardinal*) {
    NodeRec* n = node_of(w);
    Widget parent = XtParent(w);
    n->node.children = new std::vector<Widget>;
    Widget parent_gadget = nullptr;
    if (is_node(parent)) {
        n->node.outliner = node_of(parent)->node.outliner;
        parent_gadget = node_of(parent)->node.gadget;
        node_of(parent)->node.children->push_back(w);
    } else if (is_outliner(parent)) {
        n->node.outliner = parent;
        outliner_of(parent)->outliner.state->roots.push_back(w);
    } else {
        XtAppWarning(XtWidgetToApplicationContext(w), "folder object outside an outliner");
        n->node.outliner = nullptr;
        return;
    }
    XmString s = label_string(n->node.label);
    n->node.gadget = XtVaCreateManagedWidget("folder", xmIconGadgetClass, n->node.outliner, XmNlabelString, s,
                                             XmNentryParent, parent_gadget, XmNoutlineState, XmEXPANDED,
                                             XmNuserData, w, nullptr);
    XmStringFree(s);
    sort_into_place(w);
    if (n->node.selected) set_selected(w, true);
}

Boolean node_set_values(Widget old, Widget, Widget w, ArgList, Cardinal*) {
    NodeRec* o = node_of(old);
    NodeRec* n = node_of(w);
    if (o->node.label != n->node.label) {
        delete o->node.label;
        if (n->node.gadget) {
            XmString s = label_string(n->node.label);
            XtVaSetValues(n->node.gadget, XmNlabelString, s, nullptr);
            XmStringFree(s);
        }
        sort_into_place(w);
    }
    if (o->node.selected != n->node.selected && n->node.outliner) set_selected(w, n->node.selected);
    return False;
}

void node_destroy(Widget w) {
    NodeRec* n = node_of(w);
    std::vector<Widget> children = *n->node.children;
    for (Widget c : children) XtDestroyWidget(c);
    Widget ol = n->node.outliner;
    if (ol) {
        OutlinerState* s = outliner_of(ol)->outliner.state;
        if (s) {
            auto& items = s->selected.items;
            items.erase(std::remove(items.begin(), items.end(), w), items.end());
            auto& roots = s->roots;
            roots.erase(std::remove(roots.begin(), roots.end(), w), roots.end());
        }
        Widget parent = XtParent(w);
        if (is_node(parent) && !parent->core.being_destroyed) {
            auto& sib = *node_of(parent)->node.children;
            sib.erase(std::remove(sib.begin(), sib.end(), w), sib.end());
        }
        if (n->node.gadget && !ol->core.being_destroyed) XtDestroyWidget(n->node.gadget);
    }
    delete n->node.children;
    delete n->node.label;
}

XtResource node_resources[] = {
    {const_cast<char*>(XmNxrtGearLabel), const_cast<char*>("XrtGearLabel"), const_cast<char*>(XtRPointer),
     sizeof(XtPointer), XtOffsetOf(NodeRec, node.label), const_cast<char*>(XtRImmediate), nullptr},
    {const_cast<char*>(XmNuserData), const_cast<char*>(XmCUserData), const_cast<char*>(XtRPointer), sizeof(XtPointer),
     XtOffsetOf(NodeRec, node.user_data), const_cast<char*>(XtRImmediate), nullptr},
    {const_cast<char*>(XmNxrtGearSelected), const_cast<char*>("XrtGearSelected"), const_cast<char*>(XtRBoolean),
     sizeof(Boolean), XtOffsetOf(NodeRec, node.selected), const_cast<char*>(XtRImmediate),
     reinterpret_cast<XtPointer>(False)},
};

struct NodeClassRec {
    ObjectClassPart object_class;
};

NodeClassRec node_class_rec = {{
    reinterpret_cast<WidgetClass>(&objectClassRec), const_cast<char*>("XmXrtNodeFolder"), sizeof(NodeRec), nullptr,
    nullptr, False, node_initialize, nullptr, nullptr, nullptr, 0, node_resources, XtNumber(node_resources),
    NULLQUARK, False, False, False, False, node_destroy, nullptr, nullptr, node_set_values, nullptr, nullptr,
    nullptr, nullptr, XtVersion, nullptr, nullptr, nullptr, nullptr, nullptr,
}};

}  // namespace

WidgetClass xmXrtOutlinerWidgetClass = reinterpret_cast<WidgetClass>(&outliner_class_rec);
WidgetClass xmXrtNodeFolderObjectClass = reinterpret_cast<WidgetClass>(&node_class_rec);

XrtGearString XrtGearStringCreateCharString(const char* text) { return new XrtGearStringRec{text ? text : ""}; }

const char* XrtGearNodeLabelText(Widget node) {
    if (!is_node(node) || !node_of(node)->node.label) return "";
    return node_of(node)->node.label->text.c_str();
}

int XrtGearListGetItemCount(XrtGearList list) { return list ? static_cast<int>(list->items.size()) : 0; }

Widget XrtGearListGetItem(XrtGearList list, int index) {
    if (!list || index < 0 || index >= static_cast<int>(list->items.size())) return nullptr;
    return list->items[static_cast<size_t>(index)];
}

Widget XrtGearNodeGadget(Widget node) { return is_node(node) ? node_of(node)->node.gadget : nullptr; }
