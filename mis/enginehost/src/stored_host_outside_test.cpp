// The stored objects of the engine host (-stored) against the outside codec: M-CREATE
// (named and named by the class), M-GET, M-SET, M-ACTION and M-DELETE encoded by
// Erlang's ASN.1 compiler from the standard's CMIP modules, and every reply decoded
// there into the expected terms.
#include <gtest/gtest.h>

#include "host_erlang.h"

namespace {

using hosttest::ErlExchange;

// These macros are string literals that the compiler joins into Erlang terms, so a missing or
// extra comma or bracket shows up only when the term is parsed. The class ends in 3,9, the same
// arcs that close the objectClass value in VP_TOP_ATTRS; change both together.
#define VP_CLASS "{globalForm,{1,3,6,1,4,1,32473,2,2,2,1,3,9}}"
// Serves both as the identifier in requests and, through VP_SINGLE_ATTR, in the expected replies.
#define VP_SINGLE "{globalForm,{1,3,6,1,4,1,32473,2,2,2,1,7,102}}"
#define VP_ACTION "{globalForm,{1,3,6,1,4,1,32473,2,2,2,1,9,1}}"
// One relative name with a single assertion, meant to be spliced into a distinguishedName list.
// Its value stays an open type holding finished BER: tag 25 (GraphicString), length 3, then "sys".
#define VP_SYS "[#{id=>{2,9,3,2,7,4},value=>{asn1_OPENTYPE,<<25,3,115,121,115>>}}]"
// A GraphicString value of n octets.
#define VP_TEXT(n, octets) "{asn1_OPENTYPE,<<25," n "," octets ">>}"
// "q1" as the naming attribute's value.
#define VP_Q1 "[#{id=>{1,3,6,1,4,1,32473,2,2,2,1,7,101},value=>" VP_TEXT("2", "113,49") "}]"
// The dotted arc 1.3.6.1.4.1.32473.2.2.2.1 as encoded, then the class and binding.
#define VP_ARC "43,6,1,4,1,129,253,89,2,2,2,1"
// Both lengths are 14: the 12 octets of VP_ARC plus two more arcs. In VP_ARC, 43 is 1*40+3, and
// 32473 takes three octets, 129,253,89, because 1*16384 + 125*128 + 89 = 32473. The name binding
// is a plain OBJECT IDENTIFIER (tag 6), while the class is the globalForm choice, whose context
// tag 0 gives 128.
#define VP_TOP_ATTRS                                                         \
    "#{id=>{globalForm,{2,9,3,2,7,63}},value=>{asn1_OPENTYPE,<<6,14," VP_ARC \
    ",6,8>>}},"                                                              \
    "#{id=>{globalForm,{2,9,3,2,7,65}},value=>{asn1_OPENTYPE,<<128,14," VP_ARC ",3,9>>}}"
// The same identifier as in VP_Q1, but wrapped in globalForm: attribute lists carry a choice here,
// whereas a relative name takes the bare identifier.
#define VP_ID_ATTR(v) "#{id=>{globalForm,{1,3,6,1,4,1,32473,2,2,2,1,7,101}},value=>" v "}"
// Takes a whole open type term rather than octets, so the empty string can be passed as <<25,0>>;
// VP_TEXT with no octets would leave a trailing comma.
#define VP_SINGLE_ATTR(v) "#{id=>" VP_SINGLE ",value=>" v "}"
// vxPerfMultiAttribute's default: the empty SET.
#define VP_MULTI_EMPTY "#{id=>{globalForm,{1,3,6,1,4,1,32473,2,2,2,1,7,103}},value=>{asn1_OPENTYPE,<<49,0>>}}"
// `dn` is the comma-separated relative names from the top down, without the enclosing list
// brackets.
#define VP_OBJECT(dn) \
    "managedObjectClass=>" VP_CLASS ",managedObjectInstance=>{distinguishedName,[" dn "]}"
// `op` repeats the operation code of the request. Unlike the requests, the expected terms carry no
// closing full stop.
#define VP_RESULT(id, op, body)                                                                   \
    "{returnResult,#{invokeId=>{present," id "},result=>#{opcode=>{local," op "},result=>#{" body \
    "}}}}"
// "AUTOG_" is six octets and the eight zeros make 14. This is the first automatic name of a fresh
// store; the named create before it uses none up.
#define VP_AUTO0 VP_TEXT("14", "65,85,84,79,71,95,48,48,48,48,48,48,48,48")
#define VP_AUTO0_RDN "[#{id=>{1,3,6,1,4,1,32473,2,2,2,1,7,101},value=>" VP_AUTO0 "}]"
// The request's counterpart of VP_OBJECT. It adds no scope, so the operation applies to the base
// object alone, and the caller supplies the comma before further fields.
#define VP_BASE(dn) \
    "baseManagedObjectClass=>" VP_CLASS ",baseManagedObjectInstance=>{distinguishedName,[" dn "]}"

// Each entry holds a label, the request and the expected replies. The order matters, as q1 is
// carried through the list: created with "one", read, set to "two" (116,119,111), sent "hi"
// (104,105) by the action, deleted, and then looked for in vain.
std::vector<ErlExchange> exchanges() {
    return {
        {"M-CREATE named",
         "{invoke,#{invokeId=>{present,1},opcode=>{local,8},argument=>#{"
         "managedObjectClass=>" VP_CLASS
         ",managedOrSuperiorObjectInstance=>{managedObjectInstance,{distinguishedName,[" VP_SYS
         "," VP_Q1 "]}},attributeList=>[#{id=>" VP_SINGLE
         ",value=>" VP_TEXT("3", "111,110,101") "}]}}}.",
         // Every attribute, the class and the binding read from the new object.
         {VP_RESULT("1", "8",
                    "attributeList=>[" VP_ID_ATTR(VP_TEXT("2", "113,49")) "," VP_SINGLE_ATTR(
                        VP_TEXT("3", "111,110,101")) "," VP_MULTI_EMPTY "," VP_TOP_ATTRS
                                                     "]," VP_OBJECT(VP_SYS "," VP_Q1))}},
        {"M-CREATE named by the class",
         "{invoke,#{invokeId=>{present,2},opcode=>{local,8},argument=>#{"
         "managedObjectClass=>" VP_CLASS
         ",managedOrSuperiorObjectInstance=>{superiorObjectInstance,{distinguishedName,[" VP_SYS
         "]}}}}}.",
         {VP_RESULT("2", "8",
                    "attributeList=>[" VP_ID_ATTR(VP_AUTO0) "," VP_SINGLE_ATTR(
                        "{asn1_OPENTYPE,<<25,0>>}") "," VP_MULTI_EMPTY "," VP_TOP_ATTRS
                                                    "]," VP_OBJECT(VP_SYS "," VP_AUTO0_RDN))}},
        {"M-GET",
         "{invoke,#{invokeId=>{present,3},opcode=>{local,3},argument=>#{" VP_BASE(
             VP_SYS "," VP_Q1) ",attributeIdList=>[" VP_SINGLE "]}}}.",
         {VP_RESULT("3", "3",
                    "attributeList=>[" VP_SINGLE_ATTR(VP_TEXT("3", "111,110,101")) "]," VP_OBJECT(
                        VP_SYS "," VP_Q1))}},
        {"M-SET",
         "{invoke,#{invokeId=>{present,4},opcode=>{local,5},argument=>#{" VP_BASE(
             VP_SYS "," VP_Q1) ",modificationList=>[#{attributeId=>" VP_SINGLE
                               ",attributeValue=>" VP_TEXT("3", "116,119,111") "}]}}}.",
         {VP_RESULT("4", "5",
                    "attributeList=>[" VP_SINGLE_ATTR(VP_TEXT("3", "116,119,111")) "]," VP_OBJECT(
                        VP_SYS "," VP_Q1))}},
        {"M-ACTION",
         "{invoke,#{invokeId=>{present,5},opcode=>{local,7},argument=>#{" VP_BASE(
             VP_SYS "," VP_Q1) ",actionInfo=>#{actionType=>" VP_ACTION
                               ",actionInfoArg=>" VP_TEXT("2", "104,105") "}}}}.",
         {VP_RESULT("5", "7",
                    "actionReply=>#{actionReplyInfo=>" VP_TEXT(
                        "2", "104,105") ",actionType=>" VP_ACTION
                                        "}," VP_OBJECT(VP_SYS "," VP_Q1))}},
        {"M-DELETE",
         "{invoke,#{invokeId=>{present,6},opcode=>{local,9},argument=>#{" VP_BASE(VP_SYS
                                                                                  "," VP_Q1) "}}}.",
         {VP_RESULT("6", "9", VP_OBJECT(VP_SYS "," VP_Q1))}},
        {"M-GET of the deleted object",
         "{invoke,#{invokeId=>{present,7},opcode=>{local,3},argument=>#{" VP_BASE(
             VP_SYS "," VP_Q1) ",attributeIdList=>[" VP_SINGLE "]}}}.",
         // noSuchObjectInstance (1) naming it.
         {"{returnError,#{errcode=>{local,1},invokeId=>{present,7},parameter=>"
          "{distinguishedName,[" VP_SYS "," VP_Q1 "]}}}"}},
    };
}

// The stores must start empty, or q1 could be taken already and the automatic name would not be
// number 0.
TEST(StoredHostOutside, ErlangRequestsAndReplies) {
    hosttest::check_erlang_exchanges(exchanges(), {"-stored"});
}

}  // namespace
