// The full print of a CMIS message on a debug category, as the request engine writes
// the requests it receives and the replies it sends:
//
//   **************************************************************
//   received by OAM: get request
//   <the message's own print>
//   **************************************************************
//
// Access-control values are never written out: their field prints as
// "access: <hidden>". Nothing is written when the category is off, and nothing the
// print raises reaches the caller.
#pragma once

#include "pmi/Debug.h"
#include "pmi/Message.h"

void print_msg_info(Debug& d, const Message* m, const char* title);
