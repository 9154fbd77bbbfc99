// Our stand-in for the help library the toolkit shows its help topics through: a help
// object reads a plain help file and shows one topic's text in a Motif dialog.
//
//   XtHelp* help = new XtHelp;  help->initialize(toplevel);
//   if (help->setHelpFile("vx_help.hlp") == -1) fprintf(stderr, "%s", help->getMessage());
//   help->showHelpOnTopic(400);
//
// The help file: a line "@<number>" starts topic <number>; the lines up to the next such
// line are its text; lines before the first topic are ignored. A name without a slash is
// looked up in the folders of VX_HELP_PATH (colon-separated), then in the working folder.
// Topic -1 shows the index (each topic's number and first line), -2 how to use help.
// Failures return -1 and leave a text for getMessage; a malformed file (a bad topic
// number, a file over 4 MiB, a topic given twice) is refused whole.
// Every file set and topic shown is recorded (xthelp_recorded) so tests can read it.
// GUI thread only.
#pragma once

#include <X11/Intrinsic.h>

#include <map>
#include <string>
#include <vector>

inline constexpr int kXtHelpIndexTopic = -1;
inline constexpr int kXtHelpUsingHelpTopic = -2;

// The topics of a help file's text; false (with a reason) for a malformed one.
bool xthelp_parse(const std::string& bytes, std::map<int, std::string>& topics, std::string& error);

class XtHelp {
  public:
    XtHelp() = default;
    XtHelp(const XtHelp&) = delete;
    XtHelp& operator=(const XtHelp&) = delete;
    ~XtHelp();

    // The widget the help dialog hangs under; 0, or -1 for a null widget.
    int initialize(Widget parent);
    // 0, or -1 when the file cannot be found, read or parsed.
    int setHelpFile(const char* name);
    // Shows the topic in the help dialog: 0, or -1 (no file set, or no such topic).
    int showHelpOnTopic(int topic);
    // The text of the last failure.
    const char* getMessage() const { return message_.c_str(); }

    // The text shown for a topic (as showHelpOnTopic would show it), empty when none.
    std::string topic_text(int topic) const;
    Widget dialog() const { return dialog_; }

  private:
    Widget parent_ = nullptr;
    Widget dialog_ = nullptr;
    std::string file_;
    std::map<int, std::string> topics_;
    std::string message_;
};

// What the help objects of the process did, in order: "file <path>", "topic <n>",
// "fail <message>".
const std::vector<std::string>& xthelp_recorded();
void xthelp_clear_record();
