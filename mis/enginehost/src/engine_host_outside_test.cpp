// The engine host against an outside codec: requests encoded by Erlang's ASN.1 compiler
// from the CMIP modules of the standard travel as the user data of a real association
// to the host, and every reply the host sends decodes there into the expected values.
#include "host_erlang.h"

namespace {

using hosttest::ErlExchange;

std::vector<ErlExchange> exchanges() {
    return {
        {"M-GET of one object",
         "{invoke,#{invokeId=>{present,1},opcode=>{local,3},argument=>#{"
         "baseManagedObjectClass=>" VX_CLASS
         ",baseManagedObjectInstance=>{distinguishedName,[" VX_SYS
         "," VX_RDN("97") "]},attributeIdList=>[" VX_COUNT "," VX_LABEL "]}}}.",
         {"{returnResult,#{invokeId=>{present,1},result=>#{opcode=>{local,3},result=>#{"
          "attributeList=>[#{id=>" VX_COUNT ",value=>" VX_INT(
              "1") "},#{id=>" VX_LABEL
                   ",value=>{asn1_OPENTYPE,<<4,7,97,45,108,97,98,101,108>>}}]," VX_OBJECT(
                       VX_SYS "," VX_RDN("97")) "}}}}"}},
        {"scoped M-GET with a filter",
         "{invoke,#{invokeId=>{present,2},opcode=>{local,3},argument=>#{"
         "baseManagedObjectClass=>" VX_CLASS
         ",baseManagedObjectInstance=>{distinguishedName,[" VX_SYS "," VX_RDN(
             "97") "]},scope=>{namedNumbers,2},filter=>{'not',{item,{equality,#{id=>" VX_COUNT
                   ",value=>{asn1_OPENTYPE,<<2,1,3>>}}}}},attributeIdList=>[" VX_COUNT "]}}}.",
         // b, then its superior a (c is filtered out), then the empty final result.
         {VX_LINKED("0", "#{id=>" VX_COUNT ",value=>" VX_INT("2") "}",
                    VX_SYS "," VX_RDN("97") "," VX_RDN("98")),
          VX_LINKED("1", "#{id=>" VX_COUNT ",value=>" VX_INT("1") "}", VX_SYS "," VX_RDN("97")),
          "{returnResult,#{invokeId=>{present,2}}}"}},
        {"M-GET of a missing object",
         "{invoke,#{invokeId=>{present,3},opcode=>{local,3},argument=>#{"
         "baseManagedObjectClass=>" VX_CLASS
         ",baseManagedObjectInstance=>{distinguishedName,[" VX_SYS
         "," VX_RDN("122") "]},attributeIdList=>[" VX_COUNT "]}}}.",
         // noSuchObjectInstance (1) naming the instance.
         {"{returnError,#{errcode=>{local,1},invokeId=>{present,3},parameter=>"
          "{distinguishedName,[" VX_SYS "," VX_RDN("122") "]}}}"}},
        {"M-ACTION",
         "{invoke,#{invokeId=>{present,4},opcode=>{local,7},argument=>#{"
         "baseManagedObjectClass=>" VX_CLASS
         ",baseManagedObjectInstance=>{distinguishedName,[" VX_SYS "," VX_RDN(
             "100") "]},actionInfo=>#{actionType=>" VX_BUMP ",actionInfoArg=>" VX_INT("5") "}}}}.",
         // d's count 4, bumped by 5.
         {"{returnResult,#{invokeId=>{present,4},result=>#{opcode=>{local,7},result=>#{"
          "actionReply=>#{actionReplyInfo=>" VX_INT("9") ",actionType=>" VX_BUMP "}," VX_OBJECT(
              VX_SYS "," VX_RDN("100")) "}}}}"}},
        // The system as X.721 defines it: named by the GraphicString choice of SystemId,
        // with the attributes of topPackage and systemPackage (systemTitle nothing,
        // operationalState enabled, usageState active, objectClass in globalForm).
        {"M-GET of the system by its GraphicString systemId",
         "{invoke,#{invokeId=>{present,40},opcode=>{local,3},argument=>#{"
         "baseManagedObjectClass=>{globalForm,{2,9,3,2,3,13}},baseManagedObjectInstance=>"
         "{distinguishedName,[" VX_SYS "]}}}}.",
         {"{returnResult,#{invokeId=>{present,40},result=>#{opcode=>{local,3},result=>#{"
          "attributeList=>["
          "#{id=>{globalForm,{2,9,3,2,7,4}},value=>{asn1_OPENTYPE,<<25,3,115,121,115>>}},"
          "#{id=>{globalForm,{2,9,3,2,7,5}},value=>{asn1_OPENTYPE,<<5,0>>}},"
          "#{id=>{globalForm,{2,9,3,2,7,35}},value=>{asn1_OPENTYPE,<<10,1,1>>}},"
          "#{id=>{globalForm,{2,9,3,2,7,39}},value=>{asn1_OPENTYPE,<<10,1,1>>}},"
          "#{id=>{globalForm,{2,9,3,2,7,63}},value=>"
          "{asn1_OPENTYPE,<<6,11,43,6,1,4,1,129,253,89,99,6,1>>}},"
          "#{id=>{globalForm,{2,9,3,2,7,65}},value=>{asn1_OPENTYPE,<<128,5,89,3,2,3,13>>}}],"
          "managedObjectClass=>{globalForm,{2,9,3,2,3,13}},managedObjectInstance=>"
          "{distinguishedName,[" VX_SYS "]}}}}}"}},
        // An OCTET STRING is no SystemId: it names no object (noSuchObjectInstance, 1).
        {"M-GET of the system by an OCTET STRING systemId",
         "{invoke,#{invokeId=>{present,41},opcode=>{local,3},argument=>#{"
         "baseManagedObjectClass=>{globalForm,{2,9,3,2,3,13}},baseManagedObjectInstance=>"
         "{distinguishedName,[[#{id=>{2,9,3,2,7,4},value=>{asn1_OPENTYPE,<<4,3,115,121,115>>}}]]},"
         "attributeIdList=>[{globalForm,{2,9,3,2,7,4}}]}}}.",
         {"{returnError,#{errcode=>{local,1},invokeId=>{present,41},parameter=>"
          "{distinguishedName,[[#{id=>{2,9,3,2,7,4},value=>{asn1_OPENTYPE,<<4,3,115,121,115>>}}]]}}}"}},
        // Every object of the subtree reads the slow attribute: nothing comes back
        // until the cancel.
        {"scoped M-GET that stays open",
         "{invoke,#{invokeId=>{present,5},opcode=>{local,3},argument=>#{"
         "baseManagedObjectClass=>{globalForm,{2,9,3,2,3,13}},baseManagedObjectInstance=>"
         "{distinguishedName,[" VX_SYS "]},scope=>{namedNumbers,2}}}}.",
         {}},
        {"M-CANCEL-GET of it",
         "{invoke,#{invokeId=>{present,6},opcode=>{local,10},argument=>{present,5}}}.",
         // operationCancelled (23) for the get, then the cancel's own result.
         {"{returnError,#{errcode=>{local,23},invokeId=>{present,5}}}",
          "{returnResult,#{invokeId=>{present,6}}}"}},
    };
}

TEST(EngineHostOutside, ErlangRequestsAndReplies) {
    hosttest::check_erlang_exchanges(exchanges(), {"-slow", "60000"});
}

// The creatable class and its attributes as the CMIP module writes them.
#define VX_CR_CLASS "{globalForm,{1,3,6,1,4,1,32473,99,30,1}}"
#define VX_CR_REQ_ID "{1,3,6,1,4,1,32473,99,31,2}"
#define VX_CR_REQUIRED \
    "attributeList=>[#{id=>{globalForm," VX_CR_REQ_ID "},value=>" VX_INT("1") "},"     \
    "#{id=>{globalForm,{1,3,6,1,4,1,32473,99,31,3}},value=>" VX_INT("2") "}]"
// An instance named by req = 1 rather than by its binding's naming attribute; one named
// by its name "w" and req = 1 in one RDN.
#define VX_BY_REQ VX_SYS ",[#{id=>" VX_CR_REQ_ID ",value=>" VX_INT("1") "}]"
#define VX_CR_AVA(c) "#{id=>{1,3,6,1,4,1,32473,99,31,1},value=>{asn1_OPENTYPE,<<4,1," c ">>}}"
#define VX_CR_RDN(c) "[" VX_CR_AVA(c) "]"
#define VX_TWO_AVAS VX_SYS ",[" VX_CR_AVA("119") ",#{id=>" VX_CR_REQ_ID ",value=>" VX_INT("1") "}]"
#define VX_UNKNOWN "{1,3,6,1,4,1,32473,99,31,99}"

// Requests on names and attributes that the naming rules or the class refuse, answered
// with X.711's error codes.
std::vector<ErlExchange> refusals() {
    return {
        {"M-CREATE named by another attribute than its binding's",
         "{invoke,#{invokeId=>{present,1},opcode=>{local,8},argument=>#{"
         "managedObjectClass=>" VX_CR_CLASS
         ",managedOrSuperiorObjectInstance=>{managedObjectInstance,{distinguishedName,[" VX_BY_REQ
         "]}}," VX_CR_REQUIRED "}}}.",
         // invalidObjectInstance (17) naming the instance as asked.
         {"{returnError,#{errcode=>{local,17},invokeId=>{present,1},parameter=>"
          "{distinguishedName,[" VX_BY_REQ "]}}}"}},
        {"M-GET naming an attribute managers may not read",
         "{invoke,#{invokeId=>{present,2},opcode=>{local,3},argument=>#{"
         "baseManagedObjectClass=>" VX_CLASS
         ",baseManagedObjectInstance=>{distinguishedName,[" VX_SYS
         "," VX_RDN("100") "]},attributeIdList=>[" VX_COUNT
                           ",{globalForm,{1,3,6,1,4,1,32473,99,7,22}}]}}}.",
         // getListError (7): the count, and accessDenied for the secret.
         {"{returnError,#{errcode=>{local,7},invokeId=>{present,2},parameter=>#{getInfoList=>["
          "{attribute,#{id=>" VX_COUNT ",value=>" VX_INT(
              "4") "}},"
                   "{attributeIdError,#{attributeId=>{globalForm,{1,3,6,1,4,1,32473,99,7,22}},"
                   "errorStatus=>accessDenied}}]," VX_OBJECT(VX_SYS "," VX_RDN("100")) "}}}"}},
        {"M-CREATE naming the instance by two AVAs",
         "{invoke,#{invokeId=>{present,3},opcode=>{local,8},argument=>#{"
         "managedObjectClass=>" VX_CR_CLASS
         ",managedOrSuperiorObjectInstance=>{managedObjectInstance,{distinguishedName,[" VX_TWO_AVAS
         "]}}," VX_CR_REQUIRED "}}}.",
         // invalidObjectInstance (17), the whole name.
         {"{returnError,#{errcode=>{local,17},invokeId=>{present,3},parameter=>"
          "{distinguishedName,[" VX_TWO_AVAS "]}}}"}},
        {"M-CREATE with an attribute the class does not have",
         "{invoke,#{invokeId=>{present,4},opcode=>{local,8},argument=>#{"
         "managedObjectClass=>" VX_CR_CLASS
         ",managedOrSuperiorObjectInstance=>{managedObjectInstance,{distinguishedName,[" VX_SYS
         "," VX_CR_RDN("117") "]}},attributeList=>[#{id=>{globalForm," VX_UNKNOWN
                              "},value=>" VX_INT("1") "}]}}}.",
         // noSuchAttribute (5) naming it, although its syntax is unknown here.
         {"{returnError,#{errcode=>{local,5},invokeId=>{present,4},parameter=>{"
          "globalForm," VX_UNKNOWN "}}}"}},
    };
}
#undef VX_CR_RDN

TEST(EngineHostOutside, RefusalsCarryTheStandardsErrors) {
    hosttest::check_erlang_exchanges(refusals(), {"-creatable", "-slow", "0"});
}

// The standard's error choices where the engine once answered with a ROSE reject or
// another error: scope levels past 2^31 - 1 and negative ones, an action type in the
// local form, M-CANCEL-GET of an operation that is no M-GET, an invoke id used twice.
#define VX_SLOW "{globalForm,{1,3,6,1,4,1,32473,99,7,23}}"
std::vector<ErlExchange> error_choice_exchanges() {
    return {
        {"M-GET with a scope level of 2^31",
         "{invoke,#{invokeId=>{present,1},opcode=>{local,3},argument=>#{"
         "baseManagedObjectClass=>" VX_CLASS
         ",baseManagedObjectInstance=>{distinguishedName,[" VX_SYS "," VX_RDN(
             "97") "]},scope=>{individualLevels,2147483648},attributeIdList=>[" VX_COUNT "]}}}.",
         // invalidScope (16) carrying the scope back.
         {"{returnError,#{errcode=>{local,16},invokeId=>{present,1},"
          "parameter=>{individualLevels,2147483648}}}"}},
        {"M-GET with a negative scope level",
         "{invoke,#{invokeId=>{present,2},opcode=>{local,3},argument=>#{"
         "baseManagedObjectClass=>" VX_CLASS
         ",baseManagedObjectInstance=>{distinguishedName,[" VX_SYS
         "," VX_RDN("97") "]},scope=>{baseToNthLevel,-1},attributeIdList=>[" VX_COUNT "]}}}.",
         {"{returnError,#{errcode=>{local,16},invokeId=>{present,2},"
          "parameter=>{baseToNthLevel,-1}}}"}},
        {"M-ACTION with a local action type",
         "{invoke,#{invokeId=>{present,3},opcode=>{local,7},argument=>#{"
         "baseManagedObjectClass=>" VX_CLASS
         ",baseManagedObjectInstance=>{distinguishedName,[" VX_SYS
         "," VX_RDN("100") "]},actionInfo=>#{actionType=>{localForm,5},actionInfoArg=>" VX_INT(
             "5") "}}}}.",
         // noSuchAction (9) naming the class and the type.
         {"{returnError,#{errcode=>{local,9},invokeId=>{present,3},parameter=>#{"
          "actionType=>{localForm,5},managedObjectClass=>" VX_CLASS "}}}"}},
        // The filter reads the slow attribute: the action stays open.
        {"M-ACTION that stays open",
         "{invoke,#{invokeId=>{present,4},opcode=>{local,7},argument=>#{"
         "baseManagedObjectClass=>" VX_CLASS
         ",baseManagedObjectInstance=>{distinguishedName,[" VX_SYS
         "," VX_RDN("100") "]},filter=>{item,{equality,#{id=>" VX_SLOW ",value=>" VX_INT(
             "0") "}}},actionInfo=>#{actionType=>" VX_BUMP ",actionInfoArg=>" VX_INT("5") "}}}}.",
         {}},
        {"M-CANCEL-GET of the action",
         "{invoke,#{invokeId=>{present,5},opcode=>{local,10},argument=>{present,4}}}.",
         // mistypedOperation (21).
         {"{returnError,#{errcode=>{local,21},invokeId=>{present,5}}}"}},
        {"M-GET under the open action's invoke id",
         "{invoke,#{invokeId=>{present,4},opcode=>{local,3},argument=>#{"
         "baseManagedObjectClass=>" VX_CLASS
         ",baseManagedObjectInstance=>{distinguishedName,[" VX_SYS
         "," VX_RDN("97") "]},attributeIdList=>[" VX_COUNT "]}}}.",
         // duplicateInvocation.
         {"{reject,#{invokeId=>{present,4},problem=>{invoke,duplicateInvocation}}}"}},
        {"M-CANCEL-GET of nothing outstanding",
         "{invoke,#{invokeId=>{present,6},opcode=>{local,10},argument=>{present,99}}}.",
         // noSuchInvokeId (22) naming the id.
         {"{returnError,#{errcode=>{local,22},invokeId=>{present,6},parameter=>{present,99}}}"}},
    };
}
#undef VX_SLOW

TEST(EngineHostOutside, ErlangStandardErrorChoices) {
    hosttest::check_erlang_exchanges(error_choice_exchanges(), {"-slow", "60000"});
}

}  // namespace
