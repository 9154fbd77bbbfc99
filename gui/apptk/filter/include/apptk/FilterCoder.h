// The platform's value coder as the filter editor asks it: whether a text is a value of the
// discriminator construct (X.721's CMIS filter attribute) on the default platform. The
// editor asks it before it shows a filter; the item dialog asks it of an item before its
// OK takes it, so that no item goes in that the editor would refuse at the next load.
//
//   if (filter_coder_connected() && !filter_coder_reads(item)) ...   // refuse the item
//
// GUI thread only; the coder may ask the metadata repository (bounded by the platform's
// default timeout).
#pragma once

#include <functional>
#include <string>

// Whether the default platform is connected, so that the coder can be asked.
bool filter_coder_connected();

// The application's way to connect the default platform (EditorApplication sets it): true
// when it is connected, else false with the reason. Unset, the editor is on its own (a
// dialog without a platform) and connects nothing.
void set_filter_platform_connect(std::function<bool(std::string& why)> connect);
// Whether the editor is meant to have a platform (a way to connect it is set).
bool filter_platform_expected();
// Whether the default platform can be asked: connected already, or connected now through
// the application's way (a repository that was silent or away and is back); false with the
// reason when not. True on its own (no way set): the caller's questions go where they go.
bool filter_platform_ready(std::string& why);

// "The item could not be checked: <why>" (message 909): an item an editor meant to have a
// platform takes only once the platform's coder has read it.
std::string item_unchecked_text(const std::string& why);
// "The metadata repository could not be asked: <why>" (message 910).
std::string repository_unreachable_text(const std::string& why);
// "Nothing listens on port <port>." (message 911): a server's port that refused at once.
std::string nothing_listens_text(unsigned short port);
// "Nothing listens on the metadata repository's port <port>." (message 912): the port the
// server names for the repository refused at once.
std::string repository_port_empty_text(unsigned short port);
// "No login daemon answers on port <port>." (message 913): the login client could not get
// the login daemon's answer.
std::string login_daemon_away_text(int port);

// Whether the default platform's coder reads the text as a discriminator construct; false
// without a connected platform and on any failure of the API.
bool filter_coder_reads(const char* text);

// "The metadata repository did not answer within <bound> seconds." (message 906), the
// bound the metadata questions are given.
std::string repository_silent_text();
