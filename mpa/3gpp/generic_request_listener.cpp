// The adapter's CMIS port and the creation of its agent object.
#include "GenericRequestListener.h"

#include <cstdio>
#include <string>

#include "Mpa.h"
#include "OidTranslationInfo.h"
#include "pmi/Asn1Tag.h"
#include "pmi/HiHandle.h"
#include "pmi/HostAddr.h"
#include "pmi/Image.h"
#include "pmi/PMIException.h"
#include "pmi/Platform.h"

// Opens the adapter's CMIS port through init_mpa and hangs the caller's receive and detach
// callbacks on the access point it yields, with the listener itself as their data. Separately,
// init_cmip_agent_object sees to it that a managed object describing this agent exists: it names
// the object, boots an Image for it, and fills in attributes and creates it only when it is
// absent. The port stored by the constructor is the one published in those attributes. The
// constructor fails by throwing a heap-allocated exception, the agent creation by returning false.
const Oid agent_class_oid("1.3.6.1.4.1.32473.2.2.2.10.3.3");
const Oid agent_rdn1_oid("1.3.6.1.4.1.32473.2.2.2.10.7.4");
const Oid agent_rdn2_oid("1.3.6.1.4.1.32473.2.2.2.10.7.3");

namespace {

constexpr unsigned long kLastPort = 65535;

// Builds one relative distinguished name, a SET holding a single SEQUENCE of attribute identifier
// and value. The value arrives already encoded, so the caller picks its tag.
Asn1Value rdn(const Oid& type, const Asn1Value& value) {
    Asn1Value ava, set, id;
    id.encode_oid(TAG_OID, type);
    ava.start_construct(TAG_SEQ, 0);
    ava.add_component(id);
    ava.add_component(value);
    set.start_construct(TAG_SET, 0);
    set.add_component(ava);
    return set;
}

// The length comes from the DataUnit, so its octets need no closing NUL; the string supplies the
// one that "%s" relies on.
std::string text_of(const DataUnit& du) {
    return std::string(reinterpret_cast<const char*>(static_cast<const unsigned char*>(du)), du.size());
}

}  // namespace

GenericRequestListener::GenericRequestListener(unsigned long p, ListenerCallback receive_cb,
                                               ListenerCallback detach_cb)
    : port(p), sap(nullptr) {
    // A wider number would be cut to 16 bits and open some other port.
    if (p == 0 || p > kLastPort) throw InvalidX("port %lu is outside 1..65535", p).copy();
    {
        PMIException frame;
        init_mpa(static_cast<uint16_t>(p), &sap);
        if (static_cast<ExceptionValue>(frame) != NoException || !sap) {
            // The copy is taken before the frame is cleared, because it has to outlive the frame.
            // A null access point with no recorded exception is reported as ResourceLimX.
            ExceptionType* e = frame.get() ? frame.get()->copy() : ResourceLimX().copy();
            frame.set(nullptr);
            throw e;
        }
    }
    sap->request_cb.handler = receive_cb;
    // The callbacks get this pointer back, so the listener must stay allocated as long as the
    // access point can call them.
    sap->request_cb.data = this;
    sap->detach_cb.handler = detach_cb;
    sap->detach_cb.data = this;
}

void GenericRequestListener::null_cb(void*, void*) { config_debug.print("detached  from port "); }

bool GenericRequestListener::init_cmip_agent_object(Oid& agent_id, const char* managed_dns) {
    Asn1Value oc, oi, first, second;
    oc.encode_oid(TAG_CONT(0), agent_class_oid);
    first.encode_octets(TAG_GRAPHSTR, reinterpret_cast<const unsigned char*>("CMIP"), 4);
    second.encode_oid(TAG_OID, agent_id);
    oi.start_construct(TAG_CONT(4), 0);
    oi.add_component(rdn(agent_rdn1_oid, first));
    oi.add_component(rdn(agent_rdn2_oid, second));

    Image image(oi, oc, Platform::default_platform());
    if (!image.boot(kDefaultTimeout)) {
        config_debug.print("Boot failed. Reason = %s\n", text_of(image.get_last_error()).c_str());
        return false;
    }
    // An existing object counts as success and keeps its attributes; the values below are set only
    // for a new one.
    if (image.exists()) {
        config_debug.print("fdn table entry already exists, this is ok\n");
        return true;
    }

    char host[256];
    if (!get_local_host(host)) {
        config_debug.print("Cannot get the local host name\n");
        return false;
    }
    const std::string net = std::string(host) + ":" + std::to_string(port);
    // With host "h1" and port 5555, net is "h1:5555", agentAddressInfo "{,,,h1:5555}" and
    // mpaAddressInfo "mpaAddress:{ "h1", 5555 }".
    const std::string values[][2] = {
        {"\"VX MPA\":agentAddressInfo", "{,,," + net + "}"},
        {"\"VX MPA\":agentAddressTag", "8"},
        {"\"VX MPA\":managedDNs", managed_dns ? managed_dns : "{}"},
        {"\"VX MPA\":applicationEntityTitle", "objectIdentifier : { 1 1 1 1 } "},
        {"\"VX MPA\":mpaAddressInfo", "mpaAddress:{ \"" + std::string(host) + "\", " + std::to_string(port) + " }"},
        {"\"VX MPA\":networkSAP", net},
        {"\"VX MPA\":presentationSelector", ""},
        {"\"VX MPA\":sessionSelector", ""},
        {"\"VX MPA\":transportSelector", ""},
        {"\"Rec. X.721 | ISO/IEC 10165-2 : 1992\":administrativeState", "unlocked"},
        {"\"Rec. X.721 | ISO/IEC 10165-2 : 1992\":operationalState", "enabled"},
    };
    // The first value refused ends the call before create is reached.
    for (const auto& [attr, value] : values)
        if (!image.set_str(DataUnit(const_cast<char*>(attr.c_str())), DataUnit(const_cast<char*>(value.c_str())),
                           duREPLACE, 0))
            return false;

    Image none;
    if (!image.create(none, kDefaultTimeout)) {
        config_debug.print("Create failed. Reason = %s\n", text_of(image.get_last_error()).c_str());
        return false;
    }
    return true;
}
