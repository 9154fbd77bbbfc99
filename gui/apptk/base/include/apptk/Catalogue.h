// The toolkit's texts: set 8 of the message catalogue the loading program opens into the
// global descriptor `catd` (catopen("vx.cat", 0), say). Every text has a built-in default,
// used while the catalogue is not open or lacks the message.
//
//   catd = catopen("vx.cat", 0);
//   std::string title = apptk_text(kMsgErrorTitle, "Error");
//
// GUI thread only (catgets may share its buffer between calls).
#pragma once

#include <nl_types.h>

#include <string>

// The descriptor the loading program opens; (nl_catd)-1 until it does.
extern nl_catd catd;

inline constexpr int kApptkCatalogueSet = 8;

// Message `number` of set 8, or `fallback`.
std::string apptk_text(int number, const char* fallback);
// The same from another set (the comments form uses set 6).
std::string apptk_text_in(int set, int number, const char* fallback);
