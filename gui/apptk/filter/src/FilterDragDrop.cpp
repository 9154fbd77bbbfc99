// Drag and drop of filter subtrees between editors: the drag offers the byte form of
// FilterExchange.h under the atom of the subtree's root type; the drop site asks for the
// first offered type its node may hold and inserts what arrives.
#include <X11/Xatom.h>
#include <Xm/DragDrop.h>
#include <Xm/Xm.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <memory>

#include "apptk/CMISFilterDialog.h"
#include "apptk/FilterExchange.h"
#include "xrt/Outliner.h"

namespace {

// The subtree of the running drag: cleared at each request, gone at process exit.
BitStream& export_stream() {
    static std::unique_ptr<BitStream> stream = std::make_unique<BitStream>();
    return *stream;
}

// None is ruled out first, because it would otherwise match an atom variable that is itself None.
bool is_drag_target(Atom a) { return a != None && (a == ATOM_ITEM || a == ATOM_AND || a == ATOM_OR || a == ATOM_NOT); }

// Motif expects a drop procedure to start a transfer even when it declines; zero transfers with a
// failure status end the drag.
void refuse(XmDropProcCallbackStruct* cb) {
    cb->operation = XmDROP_NOOP;
    cb->dropSiteStatus = XmINVALID_DROP_SITE;
    Arg args[2];
    XtSetArg(args[0], XmNtransferStatus, XmTRANSFER_FAILURE);
    XtSetArg(args[1], XmNnumDropTransfers, 0);
    XmDropTransferStart(cb->dragContext, args, 2);
}

}  // namespace

void CMISFilterDialog::start_drag(Widget object, XEvent* event) {
    // Only a press of the second button starts a drag; other events leave without effect.
    if (!object || !event || event->type != ButtonPress || event->xbutton.button != Button2) return;
    CMISFilterTreeNode* node = get_node(object);
    Atom target = None;
    // The atom follows the type of the subtree's root, so a drop site can judge the offer before
    // any data moves.
    if (!node || !get_atom_from_type(node->get_type(), target)) return;
    // The object has no window of its own: the drag starts on the outliner that shows it.
    Widget source = object;
    while (source && !XtIsWidget(source)) source = XtParent(source);
    if (!source) return;
    // XtSetArg stores just the address of the array, and static storage keeps it valid after this
    // function returns.
    static Atom targets[1];
    targets[0] = target;
    Arg args[5];
    int n = 0;
    XtSetArg(args[n], XmNconvertProc, export_object), ++n;
    XtSetArg(args[n], XmNexportTargets, targets), ++n;
    XtSetArg(args[n], XmNnumExportTargets, 1), ++n;
    // The object travels with the drag context, and export_object reads it back from there.
    // Packing therefore happens when the data is requested, and the object must still exist then.
    XtSetArg(args[n], XmNclientData, object), ++n;
    XtSetArg(args[n], XmNdragOperations, XmDROP_MOVE), ++n;
    XmDragStart(source, event, args, n);
}

// Motif calls this when the drop site asks for the data. It finds the node through the drag
// context, packs it and returns an allocated copy; False reports that the conversion failed.
Boolean CMISFilterDialog::export_object(Widget drag_context, Atom*, Atom* target, Atom* type, XtPointer* value,
                                        unsigned long* length, int* format) {
    if (!target || !is_drag_target(*target)) return False;
    XtPointer object = nullptr;
    XtVaGetValues(drag_context, XmNclientData, &object, nullptr);
    CMISFilterTreeNode* node = object ? get_node(static_cast<Widget>(object)) : nullptr;
    if (!node) return False;
    BitStream& out = export_stream();
    // Without this a second request would append its subtree to the bytes of the first.
    out.clear();
    if (!filter_pack(out, node)) return False;
    // Motif frees what a convert procedure returns: a copy, the stream keeps its own.
    char* bytes = XtMalloc(static_cast<Cardinal>(out.length()));
    // Copied by length, not as a C string, because the packed numbers can contain zero bytes.
    std::copy(out.data(), out.data() + out.length(), bytes);
    *value = bytes;
    *length = static_cast<unsigned long>(out.length());
    *type = XA_STRING;
    *format = 8;
    return True;
}

void CMISFilterDialog::handle_drop(Widget object, XtPointer, XtPointer call_data) {
    auto* cb = static_cast<XmDropProcCallbackStruct*>(call_data);
    if (!cb) return;
    if (cb->dropAction == XmDROP_HELP) {
        cb->dropSiteStatus = XmINVALID_DROP_SITE;
        return;
    }
    // A drop on an object with no node behind it is refused below like a wrong operation.
    CMISFilterTreeNode* node = object ? get_node(object) : nullptr;
    // start_drag offers a move only, so another operation is not accepted here.
    if (cb->dropAction != XmDROP || cb->operation != XmDROP_MOVE || !node) return refuse(cb);
    Atom* offered = nullptr;
    // Starting at zero makes the loop run no rounds if no targets are reported, which ends in the
    // refusal.
    Cardinal count = 0;
    XtVaGetValues(cb->dragContext, XmNexportTargets, &offered, XmNnumExportTargets, &count, nullptr);
    // The result is a bit mask over node types; a type is acceptable when its bit is set.
    const char allowed = node->get_allowable_children();
    for (Cardinal i = 0; i < count; ++i) {
        CMISFilterTreeNode::CMISFilterTreeNodeType t;
        // The atom is translated first, so t is read only after it has been set. The first
        // acceptable offer wins, in the order of the source's list.
        if (!get_type_from_atom(offered[i], t) || !(allowed & t)) continue;
        // The transfer goes on after this handler returns, and the argument list holds only the
        // entry's address, so the entry cannot be an automatic variable.
        static XmDropTransferEntryRec entry;
        // This is how transfer_callback learns which object was dropped on.
        entry.client_data = object;
        entry.target = offered[i];
        // The move is answered as a copy: this handler and transfer_callback insert the data and
        // remove nothing at the source.
        cb->operation = XmDROP_COPY;
        Arg args[3];
        XtSetArg(args[0], XmNdropTransfers, &entry);
        XtSetArg(args[1], XmNnumDropTransfers, 1);
        XtSetArg(args[2], XmNtransferProc, transfer_callback);
        XmDropTransferStart(cb->dragContext, args, 3);
        return;
    }
    refuse(cb);
}

// A static callback has no dialog of its own, so it climbs from the drop object to the outliner
// and takes the dialog from XmNuserData. That resource must hold a CMISFilterDialog pointer.
void CMISFilterDialog::transfer_callback(Widget, XtPointer client_data, Atom*, Atom*, XtPointer value,
                                         unsigned long* length, int*) {
    // The received bytes are ours to free.
    std::unique_ptr<char, void (*)(char*)> held(static_cast<char*>(value), [](char* p) { XtFree(p); });
    auto object = static_cast<Widget>(client_data);
    Widget outliner = object;
    while (outliner && !XtIsSubclass(outliner, xmXrtOutlinerWidgetClass)) outliner = XtParent(outliner);
    XtPointer me = nullptr;
    if (outliner) XtVaGetValues(outliner, XmNuserData, &me, nullptr);
    auto* dialog = static_cast<CMISFilterDialog*>(me);
    // A null or empty value means that nothing usable arrived; the tree stays as it was.
    if (!dialog || !value || !length || *length == 0) return;
    // BitStream takes an int length; 3000000000 bytes, for example, would not survive the cast
    // below.
    if (*length > static_cast<unsigned long>(INT_MAX)) {
        std::fprintf(stderr, "filter editor: a dropped subtree of %lu bytes is refused\n", *length);
        return;
    }
    BitStream in(static_cast<const char*>(value), static_cast<int>(*length));
    // The node is looked up again because this runs later than handle_drop.
    CMISFilterTreeNode* got = dialog->unpack(in, get_node(object));
    if (!got) {
        std::fprintf(stderr, "filter editor: the dropped data is not a filter subtree; nothing was inserted\n");
        return;
    }
    dialog->build_widget_tree(object, got);
    // A new child can change what the object may still take, so the buttons are recomputed if it
    // is the selected one.
    if (dialog->selected_ == object) dialog->grayout_buttons(object);
    dialog->display_cmisfilter();
}
