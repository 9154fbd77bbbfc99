// The standard Help menu at the right end of an application's menu bar: help topics
// through the help library, an optional entry that opens the maker's web pages in a
// browser, and the About box; an application may add its own "How To" cascade.
//
//   XtHelp* help = new XtHelp; help->initialize(toplevel);
//   create_help_menu(menubar, &help, 1);            // with the web entry
//
// GUI thread. The browser is started without a shell and is not waited for.
#pragma once

#include <X11/Intrinsic.h>

#include "rw/cstring.h"
#include "rw/tpslist.h"

class XtHelp;

// What a push-button entry does besides showing a help topic.
inline constexpr int kHelpTopicBrowser = -3;
inline constexpr int kHelpTopicAbout = -4;

struct MenuNode {
    MenuNode(const RWCString& label_, char mnemonic_, int topic_) : label(label_), mnemonic(mnemonic_), topic(topic_) {}

    RWCString label;  // text and widget name; empty: a separator
    char mnemonic;    // 0: none
    int topic;        // help topic, or kHelpTopicBrowser / kHelpTopicAbout
    RWTPtrSlist<MenuNode> children;  // a node with children is a cascade
};

// Builds the Help cascade in the menu bar and makes it the bar's help widget. The caller's
// how-to nodes are deleted with the working tree (their own children are not): the
// caller's list must then only be cleared.
void create_help_menu(Widget menubar, XtHelp** help, char browser,
                      const RWTPtrSlist<MenuNode>& howto = RWTPtrSlist<MenuNode>());
// The cascade button of one node (and its pulldown) under `parent`.
Widget build_help_menu(Widget parent, MenuNode* node, XtHelp** help);

// Activate callbacks. menu_help_cb: client data the XtHelp pointer's address; the topic in
// the button's XmNuserData. The other two: client data the parent of their windows.
void menu_help_cb(Widget w, XtPointer help, XtPointer call);
void launch_www_window(Widget w, XtPointer parent, XtPointer call);
void about_dialog_callback(Widget w, XtPointer parent, XtPointer call);

// The page the browser opens: VX_WWW_HOMEPAGE, or the maker's web resources.
const char* www_homepage();
