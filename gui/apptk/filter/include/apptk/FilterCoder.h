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

#include <string>

// Whether the default platform is connected, so that the coder can be asked.
bool filter_coder_connected();

// Whether the default platform's coder reads the text as a discriminator construct; false
// without a connected platform and on any failure of the API.
bool filter_coder_reads(const char* text);

// "The metadata repository did not answer within <bound> seconds." (message 906), the
// bound the metadata questions are given.
std::string repository_silent_text();
