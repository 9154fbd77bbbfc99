// The Help menu's tree, its entries' actions, the browser launch and the About box.
#include "apptk/HelpMenu.h"

#include <Xm/CascadeBG.h>
#include <Xm/MessageB.h>
#include <Xm/PushB.h>
#include <Xm/RowColumn.h>
#include <Xm/SeparatoG.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "apptk/Catalogue.h"
#include "apptk/Spawn.h"
#include "xthelp/XtHelp.h"

namespace {

// Builds the Help menu from a temporary tree of nodes and carries out its entries.
// create_help_menu assembles the tree, build_help_menu turns it recursively into widgets, and the
// tree is then deleted, because the widgets keep what the callbacks need: the topic as user data
// and a pointer as client data. The callbacks show a help topic, start a browser or open the About
// box. A started browser is watched through a descriptor in the Xt event loop and reaped there.
constexpr const char* kMakerPages = "https://www.arbelo.example/vx/";

// The caller owns the node; create_help_menu deletes those it makes once the widgets exist.
MenuNode* node(int number, const char* fallback, char mnemonic, int topic) {
    return new MenuNode(RWCString(apptk_text(number, fallback).c_str()), mnemonic, topic);
}

// The empty label is what makes build_help_menu create a separator; the topic is not read.
MenuNode* separator() { return new MenuNode(RWCString(""), 0, -1); }

// The label resource is copied by the widget, so the compound string is freed at once.
void set_label(Widget w, const char* text) {
    XmString s = XmStringCreateLocalized(const_cast<char*>(text));
    XtVaSetValues(w, XmNlabelString, s, nullptr);
    XmStringFree(s);
}

// Only the OK button is left, as there is nothing to cancel and no help to offer.
void error_box(Widget parent, const std::string& text) {
    Widget box = XmCreateErrorDialog(parent, const_cast<char*>("ErrorDialog"), nullptr, 0);
    XmString s = XmStringCreateLocalized(const_cast<char*>(text.c_str()));
    XtVaSetValues(box, XmNmessageString, s, nullptr);
    XmStringFree(s);
    XtUnmanageChild(XmMessageBoxGetChild(box, XmDIALOG_CANCEL_BUTTON));
    XtUnmanageChild(XmMessageBoxGetChild(box, XmDIALOG_HELP_BUTTON));
    XtManageChild(box);
}

// Reaps a browser once it ends, so that none is left a zombie.
struct Reaper {
    pid_t pid;
    // Becomes readable when the process ends, which makes Xt call reap_cb.
    int pidfd;
    // Filled in after registration; the callback runs only from the event loop, so it finds the id
    // set.
    XtInputId id;
};

// Runs once per browser. The process has already ended, so waitpid does not hold up the GUI. The
// input is removed before the descriptor is closed, or Xt would go on polling a closed or reused
// number.
void reap_cb(XtPointer client, int*, XtInputId*) {
    auto* r = static_cast<Reaper*>(client);
    waitpid(r->pid, nullptr, 0);
    XtRemoveInput(r->id);
    close(r->pidfd);
    delete r;
}

}  // namespace

// An empty variable counts as unset.
const char* www_homepage() {
    const char* page = std::getenv("VX_WWW_HOMEPAGE");
    return page && *page ? page : kMakerPages;
}

// The pulldown comes first because the cascade button needs it as its submenu. The address in help
// is stored in the callbacks, so the pointer variable itself must outlive the menu.
Widget build_help_menu(Widget parent, MenuNode* n, XtHelp** help) {
    Widget pulldown = XmCreatePulldownMenu(parent, const_cast<char*>("_pulldown"), nullptr, 0);
    Widget cascade = XtVaCreateManagedWidget(n->label.data(), xmCascadeButtonGadgetClass, parent, XmNsubMenuId,
                                             pulldown, XmNmnemonic, static_cast<KeySym>(n->mnemonic), nullptr);
    set_label(cascade, n->label.data());
    for (size_t i = 0; i < n->children.entries(); ++i) {
        MenuNode* child = n->children.at(i);
        Widget made;
        // Children are tested before the label, so a node with children becomes a cascade whatever
        // its label and topic.
        if (child->children.entries() > 0) {
            made = build_help_menu(pulldown, child, help);
        } else if (child->label.length() == 0) {
            made = XtVaCreateManagedWidget("_sep", xmSeparatorGadgetClass, pulldown, nullptr);
        } else {
            // The topic travels in the pointer-sized user data itself, with nothing to free;
            // menu_help_cb casts it back the same way.
            made = XtVaCreateManagedWidget(child->label.data(), xmPushButtonWidgetClass, pulldown, XmNuserData,
                                           static_cast<XtPointer>(reinterpret_cast<void*>(static_cast<intptr_t>(child->topic))),
                                           nullptr);
            set_label(made, child->label.data());
            // The windows get this menu's own parent, not the pulldown; for the entries made by
            // create_help_menu that is the menu bar.
            if (child->topic == kHelpTopicBrowser) XtAddCallback(made, XmNactivateCallback, launch_www_window, parent);
            else if (child->topic == kHelpTopicAbout)
                XtAddCallback(made, XmNactivateCallback, about_dialog_callback, parent);
            else XtAddCallback(made, XmNactivateCallback, menu_help_cb, help);
        }
        if (child->mnemonic) XtVaSetValues(made, XmNmnemonic, static_cast<KeySym>(child->mnemonic), nullptr);
    }
    return cascade;
}

// Collects the entries in a list, hangs them under one top node, builds the widgets and then
// deletes the nodes.
void create_help_menu(Widget menubar, XtHelp** help, char browser, const RWTPtrSlist<MenuNode>& howto) {
    RWTPtrSlist<MenuNode> list;
    list.append(node(530, "Using Help", 'U', -2));
    list.append(separator());
    MenuNode* using_avx = node(531, "Using AVX", 'S', -1);
    using_avx->children.append(node(532, "Overview", 'O', 3610));
    using_avx->children.append(node(533, "Windows and Dialogs", 'W', 20));
    using_avx->children.append(node(534, "Menus", 'M', 3820));
    using_avx->children.append(node(535, "Keyboard Commands", 'K', 8540));
    using_avx->children.append(node(536, "Related Publications", 'R', 3650));
    list.append(using_avx);
    list.append(node(537, "Contents", 'C', 10));
    // With an empty list the cascade is left out: a node without children would become a push
    // button. The caller's nodes are linked in, not copied, which is why the cleanup below deletes
    // them too.
    if (howto.entries() > 0) {
        MenuNode* how = node(538, "How To", 'H', -1);
        for (size_t i = 0; i < howto.entries(); ++i) how->children.append(howto.at(i));
        list.append(how);
    }
    list.append(node(539, "Keyboard Commands", 'K', 8540));
    list.append(node(540, "Glossary", 'G', 3830));
    // This entry has no children, so unlike the cascades its -1 is really passed to
    // showHelpOnTopic.
    list.append(node(541, "Index...", 'I', -1));
    list.append(node(542, "Support", 'u', 3630));
    list.append(separator());
    if (browser) list.append(node(543, "AVX on the Web...", 'o', kHelpTopicBrowser));
    list.append(separator());
    list.append(node(544, "About AVX...", 'A', kHelpTopicAbout));

    MenuNode* top = node(545, "Help", 'H', -1);
    for (size_t i = 0; i < list.entries(); ++i) top->children.append(list.at(i));
    Widget cascade = build_help_menu(menubar, top, help);
    XtVaSetValues(menubar, XmNmenuHelpWidget, cascade, nullptr);

    // Walks two levels: the entries and their children, including the caller's how-to nodes.
    // Anything below those is left to the caller. The top node shares its pointers with the list,
    // so it is deleted alone.
    for (size_t i = 0; i < list.entries(); ++i) {
        MenuNode* first = list.at(i);
        for (size_t j = 0; j < first->children.entries(); ++j) delete first->children.at(j);
        delete first;
    }
    delete top;
}

// The client data is the address of the application's pointer, read at each activation, so a help
// object set or replaced after the menu was built is the one used. A null pointer does nothing.
void menu_help_cb(Widget w, XtPointer client, XtPointer) {
    XtPointer data = nullptr;
    XtVaGetValues(w, XmNuserData, &data, nullptr);
    int topic = static_cast<int>(reinterpret_cast<intptr_t>(data));
    XtHelp* help = client ? *static_cast<XtHelp**>(client) : nullptr;
    if (!help) return;
    // A failure is only reported; the topic is still requested afterwards.
    if (help->setHelpFile("vx_help.hlp") != 0) {
        std::string f = apptk_text(501, "setHelpFile failed: %s");
        // The message is spliced in by hand, so other percent signs in the catalogue text are not
        // taken as formats. A text without the marker is printed as it is.
        auto at = f.find("%s");
        std::fputs((at == std::string::npos ? f : f.substr(0, at) + help->getMessage() + f.substr(at + 2)).c_str(),
                   stderr);
    }
    if (help->showHelpOnTopic(topic) != 0) {
        std::string f = apptk_text(502, "showHelpOnTopic failed: %s\n");
        auto at = f.find("%s");
        std::fputs((at == std::string::npos ? f : f.substr(0, at) + help->getMessage() + f.substr(at + 2)).c_str(),
                   stderr);
    }
}

void launch_www_window(Widget, XtPointer client, XtPointer) {
    Widget parent = static_cast<Widget>(client);
    const char* browser = std::getenv("VX_WWW_BROWSER");
    if (!browser || !*browser) {
        error_box(parent, apptk_text(510, "Please specify a WWW browser using VX_WWW_BROWSER environment variable"));
        return;
    }
    // The program with the page as its one argument; no shell, and no code of ours runs
    // in the child (its X connection included).
    std::string program = browser, page = www_homepage();
    // The whole variable is one program name: a value with a space is not split into arguments.
    // The pointers refer to the two strings above, which must live until the spawn returns.
    char* argv[] = {program.data(), page.data(), nullptr};
    auto env = apptk::environment_with({});
    // Points into the strings of env, which must stay unchanged until the spawn; the list needs
    // its closing null.
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid = -1;
    int rc = posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv, envp.data());
    // posix_spawnp returns the error number itself. Lack of resources gets a dialog, other
    // failures such as an unknown program go to stderr.
    if (rc == EAGAIN || rc == ENOMEM) {
        error_box(parent, apptk_text(511, "Failed to fork a process"));
        return;
    }
    if (rc != 0) {
        std::fprintf(stderr, "%s\n", apptk_text(512, "Error starting WWW browser").c_str());
        return;
    }
    // An ended child keeps its pid until it is waited for, so a browser that quits at once is
    // still found here.
    int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    if (pidfd < 0) return;  // reaped by nobody: the system without pidfd keeps it until we end
    // Owned by the callback, which deletes it.
    auto* r = new Reaper{pid, pidfd, 0};
    r->id = XtAppAddInput(XtWidgetToApplicationContext(parent), pidfd,
                          reinterpret_cast<XtPointer>(XtInputReadMask), reap_cb, r);
}

void about_dialog_callback(Widget, XtPointer client, XtPointer) {
    Widget parent = static_cast<Widget>(client);
    Widget box = XmCreateMessageDialog(parent, const_cast<char*>("about"), nullptr, 0);
    std::string text = apptk_text(550, "Arbelo VX 5.1\nCopyright Arbelo Systems. All rights reserved.\n"
                                       "Use is subject to the license terms.");
    // Turns the newlines of the text into separate lines of the label.
    XmString s = XmStringGenerate(const_cast<char*>(text.c_str()), nullptr, XmCHARSET_TEXT, nullptr);
    XtVaSetValues(box, XmNmessageString, s, nullptr);
    XmStringFree(s);
    // The title belongs to the dialog shell, which is the parent of the message box.
    XtVaSetValues(XtParent(box), XmNtitle, apptk_text(555, "About Arbelo VX").c_str(), nullptr);
    XtUnmanageChild(XmMessageBoxGetChild(box, XmDIALOG_CANCEL_BUTTON));
    XtUnmanageChild(XmMessageBoxGetChild(box, XmDIALOG_HELP_BUTTON));
    XtManageChild(box);
    XtPopup(XtParent(box), XtGrabNone);
}
