// M-SET, M-CREATE and M-DELETE written by an outside codec: Erlang's encoding of the
// requests reaches the engine host (with the creatable class) over a real association,
// and its replies decode there into the expected values.
#include "host_erlang.h"

// This file's cases and helpers, apart from the other files built with it.
namespace engine_host_writes_outside_test_cases {

namespace {

using hosttest::ErlExchange;

// The set-valued attribute of d; it starts empty, so request 1 leaves {1,2} in it and request 2,
// removing 1, leaves {2}.
#define VX_TAGS "{globalForm,{1,3,6,1,4,1,32473,99,7,24}}"
// A BER SET OF INTEGER: 49 is the SET tag and len the count of content bytes, which the caller
// works out by hand. With "6" and "2,1,1,2,1,2" the bytes are 49,6,2,1,1,2,1,2, the set {1,2}; a
// len that disagrees with the bytes makes the value malformed.
#define VX_INTS(len, ...) "{asn1_OPENTYPE,<<49," len "," __VA_ARGS__ ">>}"
#define VX_CR_CLASS "{globalForm,{1,3,6,1,4,1,32473,99,30,1}}"
// The naming attribute in the form attribute lists take; its number must stay equal to the one
// inside VX_CR_RDN.
#define VX_CR_NAME "{globalForm,{1,3,6,1,4,1,32473,99,31,1}}"
#define VX_CR_REQ "{globalForm,{1,3,6,1,4,1,32473,99,31,2}}"
#define VX_CR_REQ2 "{globalForm,{1,3,6,1,4,1,32473,99,31,3}}"
// c is the decimal code of one character, as a string literal: "120" is x. The length byte is
// fixed at 1, so a longer name does not fit. The id here is a bare OID, not wrapped in globalForm
// as in the attribute lists.
#define VX_CR_RDN(c) "[#{id=>{1,3,6,1,4,1,32473,99,31,1},value=>{asn1_OPENTYPE,<<4,1," c ">>}}]"
#define VX_D "{distinguishedName,[" VX_SYS "," VX_RDN("100") "]}"
// Names only an instance directly below the system; a deeper one such as k1 would need a further
// RDN.
#define VX_CR(c) "{distinguishedName,[" VX_SYS "," VX_CR_RDN(c) "]}"
// Has no braces of its own, so that it can follow other keys inside a result's or an error's map.
#define VX_CR_OBJECT(c) "managedObjectClass=>" VX_CR_CLASS ",managedObjectInstance=>" VX_CR(c)
// For attribute lists, whose keys are id and value. Modifications and set errors spell theirs
// attributeId and attributeValue, so they cannot use this.
#define VX_ATTR(id, value) "#{id=>" id ",value=>" value "}"
// An expected reply, so it lacks the full stop that ends each request term. The result argument is
// pasted between braces and must be bare key=>value pairs; op is the operation's number: 5 set, 8
// create, 9 delete.
#define VX_RESULT(id, op, result)                                             \
    "{returnResult,#{invokeId=>{present," id "},result=>#{opcode=>{local," op \
    "},result=>#{" result "}}}}"
// Operation 5 is the confirmed set, so a reply comes back. mods holds one or more maps joined by
// commas; one without modifyOperator means replace. No scope or synchronization is given, so the
// defaults hold: d alone, best effort, which request 3 relies on.
#define VX_SET(id, mods)                                                \
    "{invoke,#{invokeId=>{present," id                                  \
    "},opcode=>{local,5},argument=>#{baseManagedObjectClass=>" VX_CLASS \
    ",baseManagedObjectInstance=>" VX_D ",modificationList=>[" mods "]}}}."
// No scope is given, so the request selects just the named object; whether its subordinates go too
// is up to the host, as requests 8 and 9 show with k and o.
#define VX_DELETE(id, c)                                                   \
    "{invoke,#{invokeId=>{present," id                                     \
    "},opcode=>{local,9},argument=>#{baseManagedObjectClass=>" VX_CR_CLASS \
    ",baseManagedObjectInstance=>" VX_CR(c) "}}}."

// Each entry is a title, the request and its expected replies, and the invoke id in a reply
// repeats the request's. The order matters, because the host keeps its state: d's count goes 4,
// 10, 11; request 4 makes x, request 6 needs it there to be refused as a duplicate, and request 7
// removes it. Request 3 expects the count before the refused label, the reverse of the order
// asked.
std::vector<ErlExchange> exchanges() {
    return {
        // d: count 4, no tags.
        {"M-SET: replace without an operator, add members",
         VX_SET("1", "#{attributeId=>" VX_COUNT ",attributeValue=>" VX_INT(
                         "10") "},"
                               "#{modifyOperator=>addValues,attributeId=>" VX_TAGS
                               ",attributeValue=>" VX_INTS("6", "2,1,1,2,1,2") "}"),
         {VX_RESULT(
             "1", "5",
             "attributeList=>[" VX_ATTR(VX_COUNT, VX_INT("10")) "," VX_ATTR(
                 VX_TAGS, VX_INTS("6", "2,1,1,2,1,2")) "]," VX_OBJECT(VX_SYS "," VX_RDN("100")))}},
        {"M-SET: remove members",
         VX_SET("2", "#{modifyOperator=>removeValues,attributeId=>" VX_TAGS
                     ",attributeValue=>" VX_INTS("3", "2,1,1") "}"),
         {VX_RESULT("2", "5",
                    "attributeList=>[" VX_ATTR(
                        VX_TAGS, VX_INTS("3", "2,1,2")) "]," VX_OBJECT(VX_SYS "," VX_RDN("100")))}},
        // Best effort: the label cannot be replaced, the count is set all the same.
        {"M-SET: set-list error",
         VX_SET("3", "#{attributeId=>" VX_LABEL ",attributeValue=>{asn1_OPENTYPE,<<4,1,120>>}},"
                     "#{attributeId=>" VX_COUNT ",attributeValue=>" VX_INT("11") "}"),
         {"{returnError,#{errcode=>{local,8},invokeId=>{present,3},parameter=>#{" VX_OBJECT(
             VX_SYS "," VX_RDN(
                 "100")) ",setInfoList=>[{attribute," VX_ATTR(VX_COUNT,
                                                              VX_INT("11")) "},{attributeError,#{"
                                                                            "attributeId=>" VX_LABEL
                                                                            ",attributeValue=>{"
                                                                            "asn1_OPENTYPE,<<4,1,"
                                                                            "120>>},errorStatus=>"
                                                                            "invalidOperation,"
                                                                            "modifyOperator=>"
                                                                            "replace}}]}}}"}},
        {"M-CREATE with the required attributes",
         "{invoke,#{invokeId=>{present,4},opcode=>{local,8},argument=>#{managedObjectClass="
         ">" VX_CR_CLASS ",managedOrSuperiorObjectInstance=>{managedObjectInstance," VX_CR(
             "120") "},attributeList=>[#{id=>" VX_CR_REQ
                    ",value=>" VX_INT("1") "},#{id=>" VX_CR_REQ2 ",value=>" VX_INT("2") "}]}}}.",
         {VX_RESULT(
             "4", "8",
             "attributeList=>[" VX_ATTR(VX_CR_NAME, "{asn1_OPENTYPE,<<4,1,120>>}") "," VX_ATTR(
                 VX_CR_REQ, VX_INT("1")) "," VX_ATTR(VX_CR_REQ2,
                                                     VX_INT("2")) "]," VX_CR_OBJECT("120"))}},
        // Named by its superior and the naming attribute; the required attributes come
        // from m (req 5, req2 6).
        {"M-CREATE below a superior from a reference object",
         "{invoke,#{invokeId=>{present,5},opcode=>{local,8},argument=>#{managedObjectClass="
         ">" VX_CR_CLASS ",managedOrSuperiorObjectInstance=>{superiorObjectInstance,"
         "{distinguishedName,[" VX_SYS
         "]}},referenceObjectInstance=>" VX_CR("109") ",attributeList=>[#{id=>" VX_CR_NAME
                                                      ",value=>{asn1_OPENTYPE,<<4,1,114>>}}]}}}.",
         {VX_RESULT(
             "5", "8",
             "attributeList=>[" VX_ATTR(VX_CR_NAME, "{asn1_OPENTYPE,<<4,1,114>>}") "," VX_ATTR(
                 VX_CR_REQ, VX_INT("5")) "," VX_ATTR(VX_CR_REQ2,
                                                     VX_INT("6")) "]," VX_CR_OBJECT("114"))}},
        {"M-CREATE of a name taken",
         "{invoke,#{invokeId=>{present,6},opcode=>{local,8},argument=>#{managedObjectClass="
         ">" VX_CR_CLASS ",managedOrSuperiorObjectInstance=>{managedObjectInstance," VX_CR(
             "120") "},attributeList=>[#{id=>" VX_CR_REQ
                    ",value=>" VX_INT("1") "},#{id=>" VX_CR_REQ2 ",value=>" VX_INT("2") "}]}}}.",
         {"{returnError,#{errcode=>{local,11},invokeId=>{present,6},parameter=>{distinguishedName,"
          "[" VX_SYS "," VX_CR_RDN("120") "]}}}"}},
        {"M-DELETE", VX_DELETE("7", "120"), {VX_RESULT("7", "9", VX_CR_OBJECT("120"))}},
        {"M-DELETE with subordinates",
         VX_DELETE("8", "107"),
         {VX_RESULT("8", "9", VX_CR_OBJECT("107"))}},
        // Processing failure with the standard's generic error identifier.
        {"M-DELETE refused while subordinates are there",
         VX_DELETE("9", "111"),
         {"{returnError,#{errcode=>{local,10},invokeId=>{present,9},parameter=>#{" VX_CR_OBJECT(
             "111") ",specificErrorInfo=>#{errorId=>{2,9,3,2,5,1},errorInfo=>{asn1_OPENTYPE,<<5,0>>"
                    "}}}}}"}},
    };
}

// Requests 4 to 9 need the option, which brings the creatable class and its first instances m, k
// and o; d is there without it. The whole list goes in one call because later requests build on
// earlier ones.
TEST(EngineHostOutside, ErlangWrites) {
    hosttest::check_erlang_exchanges(exchanges(), {"-creatable"});
}

}  // namespace

}  // namespace engine_host_writes_outside_test_cases
