// vx_filter_editor_host: the filter editor in an application of its own on $DISPLAY,
// connected to the management information server, driven line by line on standard input
// (a test tool).
//
//   vx_filter_editor_host <server port> <application type>
//
// The host binds the editor's drag and drop as an application does: a second-button press
// on a node starts a drag of its subtree, and the outliner is a drop site whose drops go to
// the node they land on.
//
// Shows the editor, connects the default platform to the server on 127.0.0.1 and prints
// "READY"; when the platform does not connect, "ERROR <hex of the reason>", the editor
// showing the reason in its error box, and the commands are read all the same (the
// platform's ones then fail). While the connection waits past the metadata questions' bound, "SAID <hex
// of the message the editor then shows>". Texts travel in hex. Commands:
//
//   error           "ERRORBOX <1 when the editor's error box shows> <hex of its message>"
//   okitem <hex attribute> <hex value>
//                   fills the item dialog (equality) and presses its OK: "OKITEM <1 when
//                   the item was taken, 0 refused> <hex of the refusal's message>"
//   manage <hex>    shows the editor with the text: "SHOWN <1 when the error box shows>"
//   load <path>     reads a filter file: "LOADED <1 when the error box shows>"
//   save <path>     writes the filter file: "SAVED <1 when written>"
//   text            "TEXT <the filter text in hex>"
//   shape           "SHAPE <the tree's shape, and(item,not(item)) ...>"
//   search          opens the item dialog and its search dialog on the repository of the
//                   platform: "CLASSES <hex of the class list's items, one a line>"
//   class <n>       chooses the n-th class (from 0) in All mode: "ATTRS <hex of its
//                   attributes' list>"
//   query <hex class text> <hex attribute text>
//                   searches in Query mode: "ASKING" before the search starts, then
//                   "FOUND <hex of the result list>"
//   typeahead       puts the search dialog in Query mode, the X focus on its window and
//                   Motif's in its class field: "TYPEAHEAD <hex of the focus as focus says>"
//   querytext       "QUERYTEXT <hex of the search dialog's class field>", once the events
//                   queued before it are taken
//   watch           "WATCHING <id>": the search dialog's window; from then on each Expose
//                   it gets is told at once as "EXPOSED <1 when it came while the dialog
//                   waited for the repository, else 0>"
//   silent          "SILENT <1 when the box saying the repository did not answer shows>
//                   <hex of its message>", once the events queued before it are taken
//   searchup        "SEARCHUP <1 when the search dialog shows>", likewise
//   place <name>    "PLACE <x> <y>": the root coordinates of the middle of the item or
//                   search dialog's widget of that name, once its dialog shows
//   choose          presses the search dialog's OK: "ITEM <hex of the item dialog's
//                   attribute identifier>", then closes the item dialog
//   where           "AT <x> <y>": the root coordinates of the middle of the tree's root node
//   row <hex label> "ROW <1 when a node of that label has its row in the outliner's window>
//                   <x> <y>" with the root coordinates of the outliner's middle
//   window          "WINDOW <id>": the editor's window
//   drags           "DRAGS <n>": the drags started so far
//   selections      "SELECTIONS <n> <hex of the selected node's line after each, space
//                   between>": the selections clicks made since the last question, once
//                   the events queued before it are taken
//   focus           "FOCUS <shell>|<widget>": the names of the shell with X's input focus
//                   and of the widget with Motif's focus in it ("-" for none)
//   state           "STATE <1 when the pop-up menu is posted> <the selected node: r for the
//                   root, r.2 for its third child, - for none> <the filter text in hex>"
//   unpost          takes down the pop-up menu when it is posted: "UNPOSTED <1 when it was>"
//   fresh <hex>     the editor as a fresh one shows it with the text: no menu, no dialog
//                   but the editor's, nothing cut, the root selected, the X focus on the
//                   editor's window and Motif's on the outliner: "FRESH <1 when all so>"
//   chooser <hex path>
//                   the file chooser as at its first showing on the file's folder, the file
//                   chosen (its Return loads it): "CHOOSER 1"
//   layout          the root coordinates of a point on each row the outliner shows, top
//                   down, then of the middle of the item, and, or, not and Load buttons:
//                   "LAYOUT <x> <y> ..."
//   settle          takes every event the server has sent, and what handling them made it
//                   send, until none is left: "SETTLED <hex of the focus as focus says it>
//                   <the state as state says it>"
//   craft <hex>     the next drags deliver these bytes instead of the dragged subtree
//                   (a client that crafts its drops): "CRAFTED 1"
//   set             makes the filter text this application's discriminator construct on
//                   the server: "SET 1", or "SET 0 <reason>"
//   quit
#include <Dt/ComboBox.h>
#include <X11/Xatom.h>
#include <Xm/DragDrop.h>
#include <Xm/FileSB.h>
#include <Xm/PushB.h>
#include <Xm/TextF.h>
#include <Xm/ToggleB.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "apptk/CMISFilterDialog.h"
#include "apptk/EditorApplication.h"
#include "filter_test_support.h"
#include "pmi/Platform.h"
#include "xrt/Outliner.h"

namespace {

CMISFilterDialog* editor = nullptr;

void line(const std::string& text) {
    std::printf("%s\n", text.c_str());
    std::fflush(stdout);
}

std::string hex(const std::string& s) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (unsigned char c : s) out += {digits[c >> 4], digits[c & 15]};
    return out;
}

std::string unhex(const std::string& h) {
    std::string out;
    for (size_t i = 0; i + 1 < h.size(); i += 2) out.push_back(static_cast<char>(std::stoi(h.substr(i, 2), nullptr, 16)));
    return out;
}

Widget search_widget(const char* name) {
    return XtNameToWidget(editor->item_dialog()->search_dialog()->xd_rootwidget(), name);
}

// The search dialog's box is insensitive exactly while its questions wait for the
// repository.
void tell_expose(Widget, XtPointer, XEvent* event, Boolean*) {
    if (event->type != Expose) return;
    const bool waiting = !XtIsSensitive(search_widget("cfis_dialog_tp"));
    line(std::string("EXPOSED ") + (waiting ? "1" : "0"));
}

// A combo box's items, one a line.
std::string items(Widget combo) {
    XmStringTable table = nullptr;
    int count = 0;
    XtVaGetValues(combo, DtNitems, &table, DtNitemCount, &count, nullptr);
    std::string out;
    for (int i = 0; i < count; ++i) {
        char* t = static_cast<char*>(XmStringUnparse(table[i], nullptr, XmCHARSET_TEXT, XmCHARSET_TEXT, nullptr, 0,
                                                     XmOUTPUT_ALL));
        out += std::string(i ? "\n" : "") + (t ? t : "");
        XtFree(t);
    }
    return out;
}

// A press of the button as its activation gives it.
void press(Widget button) {
    XmPushButtonCallbackStruct cb{};
    cb.reason = XmCR_ACTIVATE;
    XtCallCallbacks(button, XmNactivateCallback, &cb);
}

// The crafted bytes of "craft", delivered by the host's own convert procedure.
std::string crafted;
bool crafting = false;
// The drags started by a second-button press on a node.
int drags = 0;

Boolean export_crafted(Widget, Atom*, Atom*, Atom* type, XtPointer* value, unsigned long* length, int* format) {
    char* bytes = XtMalloc(static_cast<Cardinal>(crafted.size() + 1));
    std::memcpy(bytes, crafted.data(), crafted.size());
    *value = bytes;
    *length = crafted.size();
    *type = XA_STRING;
    *format = 8;
    return True;
}

// The node object shown at (x, y) of the outliner, or null.
Widget object_at(Widget outliner, Position x, Position y) {
    Widget gadget = XmObjectAtPoint(outliner, x, y);
    XtPointer object = nullptr;
    if (gadget) XtVaGetValues(gadget, XmNuserData, &object, nullptr);
    return static_cast<Widget>(object);
}

void start_drag_action(Widget w, XEvent* event, String*, Cardinal*) {
    if (!event || event->type != ButtonPress) return;
    Widget object = object_at(w, static_cast<Position>(event->xbutton.x), static_cast<Position>(event->xbutton.y));
    if (!object) return;
    ++drags;
    if (!crafting) return CMISFilterDialog::start_drag(object, event);
    Atom target = None;
    CMISFilterTreeNode* node = CMISFilterDialog::get_node(object);
    if (!node || !get_atom_from_type(node->get_type(), target)) return;
    static Atom targets[1];
    targets[0] = target;
    Arg args[4];
    XtSetArg(args[0], XmNconvertProc, export_crafted);
    XtSetArg(args[1], XmNexportTargets, targets);
    XtSetArg(args[2], XmNnumExportTargets, 1);
    XtSetArg(args[3], XmNdragOperations, XmDROP_MOVE);
    XmDragStart(w, event, args, 4);
}

void no_action(Widget, XEvent*, String*, Cardinal*) {}

void drop_on_node(Widget outliner, XtPointer client, XtPointer call) {
    auto* cb = static_cast<XmDropProcCallbackStruct*>(call);
    CMISFilterDialog::handle_drop(object_at(outliner, cb->x, cb->y), client, call);
}

void bind_drag_and_drop(XtAppContext app) {
    static XtActionsRec actions[] = {{const_cast<char*>("HostStartDrag"), start_drag_action},
                                     {const_cast<char*>("HostNothing"), no_action}};
    XtAppAddActions(app, actions, XtNumber(actions));
    Widget outliner = editor->outliner();
    XtOverrideTranslations(outliner, XtParseTranslationTable("<Btn2Down>: HostStartDrag()\n"
                                                             "<Btn2Motion>: HostNothing()\n"
                                                             "<Btn2Up>: HostNothing()"));
    static Atom targets[4];
    targets[0] = ATOM_ITEM, targets[1] = ATOM_AND, targets[2] = ATOM_OR, targets[3] = ATOM_NOT;
    Arg args[4];
    XtSetArg(args[0], XmNdropProc, drop_on_node);
    XtSetArg(args[1], XmNimportTargets, targets);
    XtSetArg(args[2], XmNnumImportTargets, 4);
    XtSetArg(args[3], XmNdropSiteOperations, XmDROP_MOVE | XmDROP_COPY);
    if (XmDropSiteRegistered(outliner))
        XmDropSiteUpdate(outliner, args, 4);
    else
        XmDropSiteRegister(outliner, args, 4);
}

// The message a message box shows.
std::string message_of(ErrDialogBox* box) {
    XmString message = nullptr;
    XtVaGetValues(*box->getwidget(), XmNmessageString, &message, nullptr);
    // A message of several lines holds separators: each read back as a newline.
    static XmParseTable newline = [] {
        static XmParseMapping mapping[1];
        Arg args[3];
        XtSetArg(args[0], XmNincludeStatus, XmINSERT);
        XtSetArg(args[1], XmNsubstitute, XmStringSeparatorCreate());
        XtSetArg(args[2], XmNpattern, const_cast<char*>("\n"));
        mapping[0] = XmParseMappingCreate(args, 3);
        return mapping;
    }();
    char* t = message ? static_cast<char*>(XmStringUnparse(message, nullptr, XmCHARSET_TEXT, XmCHARSET_TEXT, newline,
                                                           1, XmOUTPUT_ALL))
                      : nullptr;
    const std::string shown = t ? t : "";
    XtFree(t);
    return shown;
}

// The shell with X's input focus and the widget with Motif's focus in it, by name.
std::string focus_text() {
    Display* d = XtDisplay(editor->xd_rootwidget());
    Window focused = None;
    int revert = 0;
    XGetInputFocus(d, &focused, &revert);
    Widget w = focused == None || focused == PointerRoot ? nullptr : XtWindowToWidget(d, focused);
    while (w && !XtIsShell(w)) w = XtParent(w);
    if (!w) return "-|-";
    Widget f = XmGetFocusWidget(w);
    return std::string(XtName(w)) + "|" + (f ? XtName(f) : "-");
}

// Whether the pop-up menu shows: managed, its shell's window on the screen.
XtAppContext app_g = nullptr;

bool menu_posted() {
    Widget menu = CMISFilterDialog::popup_menu();
    if (!menu || !XtIsManaged(menu) || !XtIsRealized(XtParent(menu))) return false;
    XWindowAttributes a;
    return XGetWindowAttributes(XtDisplay(menu), XtWindow(XtParent(menu)), &a) && a.map_state == IsViewable;
}

// The selected node as the indexes of its line from the root: r, r.0, r.0.2 ...
std::string selected_path() {
    CMISFilterTreeNode* node = CMISFilterDialog::get_node(editor->selected_widget());
    if (!node) return "-";
    std::string path;
    for (CMISFilterTreeNode* parent; (parent = node->get_parent()) != nullptr; node = parent) {
        int index = 0;
        for (CMISFilterTreeNode* child : parent->children()) {
            if (child == node) break;
            ++index;
        }
        path = "." + std::to_string(index) + path;
    }
    return "r" + path;
}

// The selections clicks made, each as the selected node's line after it, in their order.
std::vector<std::string> selections;
void count_selection(Widget, XtPointer, XtPointer call) {
    auto* cb = static_cast<XrtGearCallbackStruct*>(call);
    if (cb && (cb->reason == XRTGEAR_REASON_SELECT || cb->reason == XRTGEAR_REASON_DOUBLE_CLICK))
        selections.push_back(selected_path());
}

// The editor's error box, or the file chooser's while that one shows.
ErrDialogBox* error_box() {
    ErrDialogBox* chooser = editor->chooser_error_box();
    return XtIsManaged(*chooser->getwidget()) ? chooser : editor->error_box();
}

bool error_shown() { return XtIsManaged(*error_box()->getwidget()); }

// Every event the server has sent is taken, and what handling them sent on (a grab, a
// map, a focus a window manager gives) until a round trip brings nothing more.
void settle_events() {
    Display* d = XtDisplay(editor->xd_rootwidget());
    for (int round = 0; round < 1000; ++round) {
        XSync(d, False);
        if (!(XtAppPending(app_g) & XtIMXEvent)) return;
        while (XtAppPending(app_g) & XtIMXEvent) XtAppProcessEvent(app_g, XtIMXEvent);
    }
}

std::string state_text() {
    RWCString now;
    editor->get_cmis_filter_text(now);
    return std::string(menu_posted() ? "1 " : "0 ") + selected_path() + " " + hex(now.std());
}

// The node objects the outliner shows, top down.
std::vector<Widget> shown_rows() {
    Widget ol = editor->outliner();
    Dimension width = 0, height = 0;
    XtVaGetValues(ol, XmNwidth, &width, XmNheight, &height, nullptr);
    std::vector<Widget> rows;
    for (int y = 1; y < height; ++y)
        for (int x : {20, 36, 52, 68}) {
            Widget object = object_at(ol, static_cast<Position>(x), static_cast<Position>(y));
            if (object && std::find(rows.begin(), rows.end(), object) == rows.end()) rows.push_back(object);
        }
    return rows;
}

// Under a window manager a dialog shows once the manager has framed it: waited for,
// bounded.
void await_viewable(Widget shell) {
    for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
         std::chrono::steady_clock::now() < until;) {
        settle_events();
        XWindowAttributes a;
        if (XGetWindowAttributes(XtDisplay(shell), XtWindow(shell), &a) && a.map_state == IsViewable) return;
        pollfd p{ConnectionNumber(XtDisplay(shell)), POLLIN, 0};
        poll(&p, 1, 20);
    }
}

bool fresh_editor(const std::string& text) {
    Widget menu = CMISFilterDialog::popup_menu();
    if (menu_posted()) XtUnmanageChild(menu);
    CMISFilterItemDialog* item = editor->item_dialog();
    item->search_dialog()->unmanage();
    item->refusal_box()->unmanage();
    item->unmanage();
    editor->chooser_error_box()->unmanage();
    XtUnmanageChild(editor->file_chooser());
    editor->error_box()->unmanage();
    editor->forget_cut();
    editor->manage(text.c_str());
    settle_events();
    Widget shell = editor->xd_rootwidget();
    // An editor its Cancel took down shows again once a window manager has framed it.
    await_viewable(shell);
    Display* d = XtDisplay(shell);
    XSetInputFocus(d, XtWindow(shell), RevertToParent, CurrentTime);
    XmProcessTraversal(editor->outliner(), XmTRAVERSE_CURRENT);
    editor->select_widget(editor->root_widget());
    settle_events();
    return !menu_posted() && focus_text() == "cf_dialog_shell|cf_nav_ol";
}

void command(const std::string& text) {
    const std::string cmd = text.substr(0, text.find(' '));
    const std::string arg = text.size() > cmd.size() ? text.substr(cmd.size() + 1) : "";
    if (cmd == "error")
        return line(std::string("ERRORBOX ") + (error_shown() ? "1 " : "0 ") + hex(message_of(error_box())));
    if (cmd == "okitem") {
        // The item dialog filled as given and its OK pressed.
        CMISFilterItemDialog* d = editor->item_dialog();
        const std::string attribute = unhex(arg.substr(0, arg.find(' ')));
        const std::string value = unhex(arg.substr(arg.find(' ') + 1));
        d->refusal_box()->unmanage();
        d->manage(nullptr, "equality", nullptr, attribute.c_str(), value.c_str());
        XtCallCallbacks(XtNameToWidget(d->xd_rootwidget(), "*cfi_ok_bt"), XmNactivateCallback, nullptr);
        const bool refused = XtIsManaged(*d->refusal_box()->getwidget());
        const std::string said = refused ? message_of(d->refusal_box()) : "";
        d->refusal_box()->unmanage();
        d->unmanage();
        return line(std::string("OKITEM ") + (refused ? "0 " : "1 ") + hex(said));
    }
    if (cmd == "checkitem") {
        // The item dialog filled as given, shown with the focus in its Attribute ID field at
        // its end, and its OK pressed: what is typed during the check goes there.
        CMISFilterItemDialog* d = editor->item_dialog();
        const std::string attribute = unhex(arg.substr(0, arg.find(' ')));
        const std::string value = unhex(arg.substr(arg.find(' ') + 1));
        d->refusal_box()->unmanage();
        d->manage(nullptr, "equality", nullptr, attribute.c_str(), value.c_str());
        Widget shell = d->xd_rootwidget();
        Widget field = XtNameToWidget(shell, "*cfi_attribute_id_text");
        await_viewable(shell);
        XSetInputFocus(XtDisplay(shell), XtWindow(shell), RevertToParent, CurrentTime);
        XmProcessTraversal(field, XmTRAVERSE_CURRENT);
        XmTextFieldSetInsertionPosition(field, XmTextFieldGetLastPosition(field));
        settle_events();
        line("ASKING");
        press(XtNameToWidget(shell, "*cfi_ok_bt"));
        return line("CHECKED");
    }
    if (cmd == "itembox") {
        // The item dialog's box and its Attribute ID field once what a wait held is taken.
        settle_events();
        CMISFilterItemDialog* d = editor->item_dialog();
        const bool shown = XtIsManaged(*d->refusal_box()->getwidget());
        char* t = XmTextFieldGetString(XtNameToWidget(d->xd_rootwidget(), "*cfi_attribute_id_text"));
        const std::string attribute = t ? t : "";
        XtFree(t);
        return line(std::string("ITEMBOX ") + (shown ? "1 " : "0 ") + hex(shown ? message_of(d->refusal_box()) : "") +
                    " " + hex(attribute));
    }
    editor->error_box()->unmanage();
    if (cmd != "silent") editor->item_dialog()->search_dialog()->silence_box()->unmanage();
    if (cmd == "manage") {
        editor->manage(unhex(arg).c_str());
        return line(std::string("SHOWN ") + (error_shown() ? "1" : "0"));
    }
    if (cmd == "load") {
        std::ifstream in(arg);
        editor->load(in);
        return line(std::string("LOADED ") + (error_shown() ? "1" : "0"));
    }
    if (cmd == "save") {
        std::ofstream out(arg, std::ios::trunc);
        editor->save(out);
        out.close();
        return line(std::string("SAVED ") + (out ? "1" : "0"));
    }
    if (cmd == "where") return line("AT " + middle_on_root(XrtGearNodeGadget(editor->root_widget())));
    if (cmd == "row") {
        // Whether a node of this label has its row in the outliner's window: looked for
        // under the points of the window where labels of the first levels stand.
        const std::string label = unhex(arg);
        Widget ol = editor->outliner();
        Dimension width = 0, height = 0;
        XtVaGetValues(ol, XmNwidth, &width, XmNheight, &height, nullptr);
        bool shown = false;
        for (int y = 1; y < height && !shown; y += 2)
            for (int x : {36, 52, 68}) {
                Widget g = XmObjectAtPoint(ol, static_cast<Position>(x), static_cast<Position>(y));
                XtPointer node = nullptr;
                if (g) XtVaGetValues(g, XmNuserData, &node, nullptr);
                if (node && label == XrtGearNodeLabelText(static_cast<Widget>(node))) shown = true;
            }
        return line(std::string("ROW ") + (shown ? "1 " : "0 ") + middle_on_root(ol));
    }
    if (cmd == "window") {
        char id[32];
        std::snprintf(id, sizeof id, "0x%lx", static_cast<unsigned long>(XtWindow(editor->xd_rootwidget())));
        return line(std::string("WINDOW ") + id);
    }
    if (cmd == "drags") return line("DRAGS " + std::to_string(drags));
    if (cmd == "selections") {
        // The events queued before the question first; the list starts again after it.
        settle_events();
        std::string all;
        for (const std::string& s : selections) all += (all.empty() ? "" : " ") + s;
        const size_t count = selections.size();
        selections.clear();
        return line("SELECTIONS " + std::to_string(count) + " " + hex(all));
    }
    if (cmd == "focus") return line("FOCUS " + focus_text());
    if (cmd == "unpost") {
        const bool posted = menu_posted();
        if (posted) XtUnmanageChild(CMISFilterDialog::popup_menu());
        return line(std::string("UNPOSTED ") + (posted ? "1" : "0"));
    }
    if (cmd == "fresh") return line(std::string("FRESH ") + (fresh_editor(unhex(arg)) ? "1" : "0"));
    if (cmd == "chooser") {
        // Each run of a test starts from the same chooser, whatever the last left in it.
        const std::string path = unhex(arg);
        const std::string folder = path.substr(0, path.rfind('/') + 1);
        Widget chooser = editor->file_chooser();
        XmString mask = XmStringCreateLocalized(const_cast<char*>((folder + "*").c_str()));
        XmFileSelectionDoSearch(chooser, mask);
        XmStringFree(mask);
        Widget text = XmFileSelectionBoxGetChild(chooser, XmDIALOG_TEXT);
        XmTextFieldSetString(text, const_cast<char*>(path.c_str()));
        XmTextFieldSetInsertionPosition(text, XmTextFieldGetLastPosition(text));
        return line("CHOOSER 1");
    }
    if (cmd == "layout") {
        // A row's point lies near the left of its label, each row's a little further right:
        // off the corner of a menu posted by the keys (at the middle of a label) or by a
        // click on another row, whose border pixels Motif takes now as in and now as out.
        std::string out;
        int row = 0;
        for (Widget object : shown_rows()) {
            Widget g = XrtGearNodeGadget(object);
            Position gx = 0, gy = 0;
            Dimension height = 0;
            XtVaGetValues(g, XmNx, &gx, XmNy, &gy, XmNheight, &height, nullptr);
            Display* d = XtDisplay(editor->outliner());
            int rx = 0, ry = 0;
            Window child;
            XTranslateCoordinates(d, XtWindow(editor->outliner()), DefaultRootWindow(d), gx + 12 + 6 * row++,
                                  gy + height / 2, &rx, &ry, &child);
            out += " " + std::to_string(rx) + " " + std::to_string(ry);
        }
        for (const char* name : {"*cf_item_bt", "*cf_and_bt", "*cf_or_bt", "*cf_not_bt", "*cf_load_bt"})
            out += " " + middle_on_root(XtNameToWidget(editor->xd_rootwidget(), name));
        return line("LAYOUT" + out);
    }
    if (cmd == "settle") {
        settle_events();
        return line("SETTLED " + hex(focus_text()) + " " + state_text());
    }
    if (cmd == "craft") {
        crafted = unhex(arg);
        crafting = true;
        return line("CRAFTED 1");
    }
    if (cmd == "search") {
        editor->item_dialog()->manage();
        editor->item_dialog()->search_dialog()->manage();
        return line("CLASSES " + hex(items(search_widget("*cfis_all_object_class_combo"))));
    }
    if (cmd == "class") {
        DtComboBoxCallbackStruct cb{};
        cb.reason = XmCR_SELECT;
        cb.item_position = std::atoi(arg.c_str());
        XtCallCallbacks(search_widget("*cfis_all_object_class_combo"), DtNselectionCallback, &cb);
        return line("ATTRS " + hex(items(search_widget("*cfis_all_attr_id_combo"))));
    }
    if (cmd == "query") {
        XmToggleButtonSetState(search_widget("*cfis_query_tb"), True, True);
        const std::string object_class = unhex(arg.substr(0, arg.find(' ')));
        const std::string attribute = arg.find(' ') == std::string::npos ? "" : unhex(arg.substr(arg.find(' ') + 1));
        XmTextFieldSetString(search_widget("*cfis_query_object_class_text"), const_cast<char*>(object_class.c_str()));
        XmTextFieldSetString(search_widget("*cfis_query_attr_id_text"), const_cast<char*>(attribute.c_str()));
        Widget class_text = search_widget("*cfis_query_object_class_text");
        XmTextFieldSetInsertionPosition(class_text, XmTextFieldGetLastPosition(class_text));
        line("ASKING");
        press(search_widget("*cfis_search_bt"));
        return line("FOUND " + hex(items(search_widget("*cfis_query_result_combo"))));
    }
    if (cmd == "typeahead") {
        // The search dialog in Query mode, the X focus on its window and Motif's in its
        // class field: what is typed goes there.
        XmToggleButtonSetState(search_widget("*cfis_query_tb"), True, True);
        Widget shell = editor->item_dialog()->search_dialog()->xd_rootwidget();
        await_viewable(shell);
        XSetInputFocus(XtDisplay(shell), XtWindow(shell), RevertToParent, CurrentTime);
        XmProcessTraversal(search_widget("*cfis_query_object_class_text"), XmTRAVERSE_CURRENT);
        settle_events();
        return line("TYPEAHEAD " + hex(focus_text()));
    }
    if (cmd == "querytext") {
        // The events queued before the question (keys handed back after a wait) first.
        settle_events();
        char* t = XmTextFieldGetString(search_widget("*cfis_query_object_class_text"));
        const std::string shown = t ? t : "";
        XtFree(t);
        return line("QUERYTEXT " + hex(shown));
    }
    if (cmd == "watch") {
        // The dialog's box covers its shell: the box's window is the one drawn.
        Widget box = search_widget("cfis_dialog_tp");
        static bool watching = false;
        if (box && !watching) XtAddEventHandler(box, ExposureMask, False, tell_expose, nullptr);
        watching = watching || box;
        char id[32];
        std::snprintf(id, sizeof id, "0x%lx", static_cast<unsigned long>(box ? XtWindow(box) : 0));
        return line(std::string("WATCHING ") + id);
    }
    if (cmd == "silent") {
        // The box comes after the keys and clicks a wait held: those queued first.
        settle_events();
        ErrDialogBox* box = editor->item_dialog()->search_dialog()->silence_box();
        const bool shown = XtIsManaged(*box->getwidget());
        return line(std::string("SILENT ") + (shown ? "1 " : "0 ") + hex(shown ? message_of(box) : ""));
    }
    if (cmd == "searchup") {
        settle_events();
        Widget box = search_widget("cfis_dialog_tp");
        return line(std::string("SEARCHUP ") + (box && XtIsManaged(box) ? "1" : "0"));
    }
    if (cmd == "place") {
        // The middle of a widget of the item or search dialog, by name.
        Widget w = XtNameToWidget(editor->item_dialog()->xd_rootwidget(), ("*" + arg).c_str());
        if (!w) w = search_widget(("*" + arg).c_str());
        Widget shell = w;
        while (shell && !XtIsShell(shell)) shell = XtParent(shell);
        if (shell && XtIsRealized(shell)) await_viewable(shell);
        return line("PLACE " + (w ? middle_on_root(w) : std::string("-")));
    }
    if (cmd == "choose") {
        press(search_widget("*cfis_ok_bt"));
        char* t = XmTextFieldGetString(XtNameToWidget(editor->item_dialog()->xd_rootwidget(), "*cfi_attribute_id_text"));
        std::string attribute = t ? t : "";
        XtFree(t);
        editor->item_dialog()->unmanage();
        return line("ITEM " + hex(attribute));
    }
    RWCString shown;
    editor->get_cmis_filter_text(shown);
    if (cmd == "text") return line("TEXT " + hex(shown.std()));
    if (cmd == "state") {
        // The events the server sent before the question (every key of a burst xdotool has
        // typed in full) are taken first, so that the state answered is the one after them.
        XSync(XtDisplay(editor->xd_rootwidget()), False);
        for (int i = 0; i < 100000 && (XtAppPending(app_g) & XtIMXEvent); ++i) XtAppProcessEvent(app_g, XtIMXEvent);
        RWCString now;
        editor->get_cmis_filter_text(now);
        return line(std::string("STATE ") + (menu_posted() ? "1 " : "0 ") + selected_path() + " " + hex(now.std()));
    }
    if (cmd == "shape") return line("SHAPE " + filtertest::shape(editor->root()));
    if (cmd == "set") {
        try {
            Platform p = Platform::default_platform();
            if (p.replace_discriminator(DataUnit(shown.data()))) return line("SET 1");
            return line(std::string("SET 0 ") + (p.get_error_string() ? p.get_error_string() : ""));
        } catch (ExceptionType* e) {
            line(std::string("SET 0 ") + (e->reason() ? e->reason() : ""));
            delete e;
            return;
        }
    }
    if (cmd == "quit") {
        std::fflush(stdout);
        _exit(0);
    }
    line("UNKNOWN " + cmd);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: vx_filter_editor_host <server port> <application type>\n");
        return 2;
    }
    EditorApplication a;
    std::string why;
    const bool connected = open_editor_application("FilterEditorHost", argv[1], argv[2], argv[0], a, why,
                                                   [](const std::string& said) { line("SAID " + hex(said)); });
    editor = a.editor;
    app_g = a.app;
    bind_drag_and_drop(a.app);
    XtAddCallback(editor->outliner(), XmNxrtGearSelectionCallback, count_selection, nullptr);
    read_command_lines(a.app, command);
    line(connected ? "READY" : "ERROR " + hex(why));
    XtAppMainLoop(a.app);
    return 0;
}
