// The stand-in's event distribution over the wire: entries made by the ZUZ server's
// association with the messages it sends, events delivered to the association whose AE
// title is an entry's destination only while its filter accepts them and its schedule is
// open, messages of other applications dropped, and the switch to a backup destination
// with its report.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>

#include "mis/EdsMsg.h"
#include "mis_names.h"
#include "mis_test_support.h"

// This file's cases and helpers, apart from the other files built with it.
namespace mis_eds_e2e_test_cases {

using namespace mistest;
using mis::ber;
using mis::enum_value;
using mis::int_value;
using mis::oid_value;
using mis::rdn;
using mis::text_value;

namespace {

const char* const kX = "1.3.6.1.4.1.32473.99.3.2";
const char* const kY = "1.3.6.1.4.1.32473.99.3.3";
const char* const kZ = "1.3.6.1.4.1.32473.99.3.4";
const char* const kW = "1.3.6.1.4.1.32473.99.3.5";

// Holds the shared processes and their ports as static members, so each case opens its own clients
// against the same server.
class EdsWire : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        fixture = new Fixture;
        // The temporary stream closes at the end of this statement, so the file is complete before
        // any process starts.
        std::ofstream(fixture->dir.path + "/.version") << "3.0\n";
        login = new Child;
        ASSERT_TRUE(login->start({bin("vx_login")},
                                 {"VX_LOGIN_SERVER_PORT=0", "VX_LOGIN_STANDALONE=TRUE",
                                  "VX_LOGIN_PASSWORD_FILE=" + fixture->passwords},
                                 "vx_login: listening on port", fixture->dir.path + "/login.err"));
        long login_port = login->number_after("vx_login: listening on port ");
        ASSERT_NE(login_port, 0);
        server = new Child;
        ASSERT_TRUE(server->start({bin("vx_mis_standin")},
                                  {"VX_MIS_PORT=0", "VX_MIS_LABELS=compiled", "VX_MIS_DEBUG_PORT=0", "system=hostA",
                                   "VX_MDR_HOST=hostA", "VX_MDR_PORT=5599", "VX_RUNTIME=" + fixture->dir.path,
                                   "VX_MIS_HOME=" + fixture->dir.path,
                                   "VX_MIS_DATA_FILE=" + fixture->objects,
                                   "VX_LOGIN_SERVER_PORT=" + std::to_string(login_port), "VX_MIS_LOGIN_TIMEOUT=1",
                                   "VX_ASN1_MODULE_DIR=" VX_TEST_STANDARDS},
                                  "vx_mis ready", fixture->dir.path + "/standin.err"));
        port = static_cast<unsigned short>(server->number_after("vx_mis port "));
        debug_port = static_cast<unsigned short>(server->number_after("vx_mis debug port "));
        Client::sap();
    }
    static void TearDownTestSuite() {
        delete server;
        delete login;
        delete fixture;
    }

    static std::string debug(const std::string& line) { return debug_command(debug_port, line); }

    // The AE title (BER) the server gives the association with this tag.
    static std::string aetitle(long tag) {
        std::string assoc = debug("mis assoc");
        std::smatch m;
        // The space after the tag keeps 5 from matching 51, and "." does not cross a line end, so
        // the title comes from the same line as the tag.
        if (!std::regex_search(assoc, m, std::regex("tag " + std::to_string(tag) + " .* aetitle ([0-9a-f]+)")))
            return "";
        std::string octets;
        // The listing shows hex, while entries and addresses need the raw octets. An association
        // that is not listed gives "", which the cases assert against.
        mis::unhex(m[1], octets);
        return octets;
    }

    static Fixture* fixture;
    static Child* login;
    static Child* server;
    static unsigned short port, debug_port;
};

Fixture* EdsWire::fixture = nullptr;
Child* EdsWire::login = nullptr;
Child* EdsWire::server = nullptr;
unsigned short EdsWire::port = 0;
unsigned short EdsWire::debug_port = 0;

Asn1Value manager() {
    return dn(TAG_CONT(2), {rdn(mis::kSystemIdAttr, text_value("hostA")), rdn(mis::kSubsystemIdAttr, text_value("VX-MIS")),
                            rdn("1.3.6.1.4.1.32473.2.2.2.279.7.1", text_value("EDRManager"))});
}

// The name is the text of the last RDN, which is what the listing prints and what "mis eds switch
// w 2" looks up.
Asn1Value efd(const char* name) {
    return dn(TAG_CONT(2), {rdn(mis::kSystemIdAttr, text_value("hostA")), rdn("2.9.3.2.7.1", text_value(name))});
}

// Equality on managedObjectClass.
Asn1Value of_class(const char* cls) {
    // The class is encoded with the same tag [0] that send_event() puts on the event's class.
    Asn1Value ava;
    ava.start_construct(TAG_CONT(0), 0);
    ava.add_component(oid_value(TAG_CONT(0), "2.9.3.2.7.60"));
    ava.add_component(oid_value(TAG_CONT(0), cls));
    return dn(TAG_CONT(8), {ava});
}

// The title is already BER and becomes the address octets unchanged, which makes it the second
// half of the entry's key. It is copied out of the string's buffer.
Address to(const std::string& title) {
    return Address(3, 4, DataUnit(title.size(), reinterpret_cast<const unsigned char*>(title.data())).copy());
}

// Bounds are written as year, month, day, hour, minute and second, start before stop, as
// EdsEntry::available() reads them.
Asn1Value times(const char* start, const char* stop) {
    return dn(TAG_SEQ, {text_value(start, TAG_GENTIME), text_value(stop, TAG_GENTIME)});
}

// An undefined value, passed to the message builders where a case leaves a field out.
const Asn1Value kNone;

// Sends a built message to the manager object as the ZUZ server does (unconfirmed).
void send_to_manager(Client& c, Message* m) {
    // A failed assertion here returns from this helper but does not stop the calling case.
    ASSERT_TRUE(m);
    auto* a = static_cast<ActionReq*>(m);
    a->oc = oid_value(TAG_CONT(0), "1.3.6.1.4.1.32473.2.2.2.279.3.1");
    a->oi = manager();
    c.send(m);
    // The helper uses up the message, so callers can pass the same pointer variable to the next
    // build but must not touch the old message.
    Message::delete_message(m);
}

// Events differ in their class alone, so that is what decides which filters accept them.
void send_event(Client& c, const char* cls) {
    auto* e = request<EventReq>(MessType::EventReq, oid_value(TAG_CONT(0), cls),
                                dn(TAG_CONT(2), {rdn(mis::kSystemIdAttr, text_value("hostA")), rdn("2.9.3.2.7.1", text_value("src"))}));
    e->mode = UNCONFIRMED;
    e->event_type = oid_value(TAG_CONT(6), "2.9.3.2.10.1");
    c.send(e);
    Message::delete_message(e);
}

// The classes of the events received, in order.
std::vector<std::string> classes(Client& c) {
    // Other message types, such as replies, are skipped, so the result can be compared whole with
    // a list of cls() values.
    std::vector<std::string> out;
    for (auto& m : c.messages())
        if (m->type() == MessType::EventReq) out.push_back(ber(static_cast<EventReq&>(*m).oc));
    return out;
}

// Encodes with the same tag as send_event(), since the comparison is on octets.
std::string cls(const char* c) {
    return ber(oid_value(TAG_CONT(0), c));
}

TEST_F(EdsWire, EntriesDeliverWithinFilterAndSchedule) {
    Client zuz, dest, other;
    // rfind with position 0 tests for a prefix: the result is 0 when the answer begins with
    // "accept ".
    ASSERT_EQ(zuz.open(port, "root", fixture->cookie("root"), "vx_zuz").rfind("accept ", 0), 0u);
    ASSERT_EQ(dest.open(port, "alice", fixture->cookie("alice"), "vx_datad").rfind("accept ", 0), 0u);
    ASSERT_EQ(other.open(port, "bob", fixture->cookie("bob"), "vx_other").rfind("accept ", 0), 0u);
    // The server assigns the title, so it is asked for after the association is open; entries must
    // target exactly these octets.
    const std::string title = aetitle(dest.tag);
    ASSERT_FALSE(title.empty()) << debug("mis assoc") << slurp(fixture->dir.path + "/standin.err");
    Asn1Value user = dn(TAG_SEQ, {int_value(5), text_value("root")});
    Message* m = nullptr;
    // An entry for X whose window has closed, and a marker entry for Z.
    ASSERT_TRUE(EDSMessageIf::build_add_message(m, of_class(kX), user, to(title), enum_value(1),
                                                times("20000101000000", "20010101000000"), kNone, kNone, kNone,
                                                efd("x"), kNone));
    send_to_manager(zuz, m);
    ASSERT_TRUE(EDSMessageIf::build_add_message(m, of_class(kZ), user, to(title), enum_value(0), kNone, kNone, kNone,
                                                kNone, efd("z"), kNone));
    send_to_manager(zuz, m);
    // Another application's add (everything to it) is dropped.
    ASSERT_TRUE(EDSMessageIf::build_add_message(m, kNone, user, to(title), enum_value(0), kNone, kNone, kNone, kNone,
                                                efd("theirs"), kNone));
    send_to_manager(other, m);
    send_event(zuz, kZ);
    // Receiving the marker shows that the earlier adds from zuz have been handled, so the listing
    // can be read. The count would stay 1 even if the other application's entry had been taken,
    // because a destination gets an event once; the listing check below covers that.
    ASSERT_TRUE(dest.wait_for([&](auto&) { return classes(dest).size() == 1; })) << debug("mis eds");
    std::string listing = debug("mis eds");
    EXPECT_NE(listing.find("entry x "), std::string::npos) << listing;
    // Entry z was sent with gateway 0, so this text can come from entry x alone.
    EXPECT_NE(listing.find("flags 5 gateway 1"), std::string::npos) << listing;
    // The window of x ended in 2001, so it has a schedule but is closed now.
    EXPECT_NE(listing.find("schedule yes available 0"), std::string::npos) << listing;
    EXPECT_EQ(listing.find("entry theirs"), std::string::npos) << listing;

    // Outside the window, and filtered out: nothing before the marker.
    dest.got.clear();
    send_event(zuz, kX);
    send_event(zuz, kY);
    send_event(zuz, kZ);
    // X passes the filter of entry x but meets its closed window, Y matches neither filter, and Z
    // matches entry z. Once Z is here, the other two would have been seen.
    ASSERT_TRUE(dest.wait_for([&](auto&) { return !classes(dest).empty(); }));
    EXPECT_EQ(classes(dest), std::vector<std::string>{cls(kZ)});

    // The window opens (a change of duration): X arrives, Y still not.
    ASSERT_TRUE(EDSMessageIf::build_change_message(m, kNone, kNone, user, to(title),
                                                   times("20000101000000", "21000101000000"), kNone, kNone, kNone,
                                                   efd("x")));
    // The change names no filter, so x keeps the one for class X; that is why Y is still held back
    // below.
    send_to_manager(zuz, m);
    dest.got.clear();
    send_event(zuz, kY);
    send_event(zuz, kX);
    send_event(zuz, kZ);
    // Waits for two events because X and Z are both due; a Y let through would come first and
    // break the comparison.
    ASSERT_TRUE(dest.wait_for([&](auto&) { return classes(dest).size() >= 2; }));
    EXPECT_EQ(classes(dest), (std::vector<std::string>{cls(kX), cls(kZ)}));

    // Deleted: X no more.
    ASSERT_TRUE(EDSMessageIf::build_delete_message(m, kNone, user, to(title), efd("x")));
    // The delete finds its entry by name and target together, so entry z with the same target
    // stays and still carries the marker.
    send_to_manager(zuz, m);
    dest.got.clear();
    send_event(zuz, kX);
    send_event(zuz, kZ);
    ASSERT_TRUE(dest.wait_for([&](auto&) { return !classes(dest).empty(); }));
    EXPECT_EQ(classes(dest), std::vector<std::string>{cls(kZ)});
    EXPECT_EQ(debug("mis eds").find("entry x "), std::string::npos);
    for (Client* c : {&zuz, &dest, &other}) c->release();
}

TEST_F(EdsWire, SwitchToBackupDestination) {
    Client zuz, dest;
    ASSERT_EQ(zuz.open(port, "root", fixture->cookie("root"), "vx_zuz").rfind("accept ", 0), 0u);
    ASSERT_EQ(dest.open(port, "alice", fixture->cookie("alice"), "vx_datad").rfind("accept ", 0), 0u);
    const std::string title = aetitle(dest.tag);
    ASSERT_FALSE(title.empty());
    // The ZUZ server hears every event, as it does with its default discriminator.
    SetReq* unlock = request<SetReq>(MessType::SetReq, oid_value(TAG_CONT(0), "1.3.6.1.4.1.32473.2.2.2.1.3.2"),
                                     dn(TAG_CONT(2), {rdn(mis::kSystemIdAttr, text_value("hostA")),
                                                      rdn(mis::kSubsystemIdAttr, text_value("VX-MIS")),
                                                      rdn(mis::kApplicationIdAttr, int_value(zuz.tag))}));
    {
        Asn1Value item = dn(TAG_SEQ, {oid_value(TAG_CONT(0), mis::kAdministrativeStateAttr), enum_value(1)});
        unlock->mod_list = dn(TAG_CONT(12), {item});
    }
    long uid = zuz.send(unlock);
    Message::delete_message(unlock);
    // Waits for the reply to this very request, so the setting has been answered before the first
    // event is sent. A reply of another type does not end the wait.
    ASSERT_TRUE(zuz.wait_for([&](auto& ms) {
        for (auto& x : ms)
            if (x->id == uid && x->type() == MessType::SetRes) return true;
        return false;
    }));
    // The primary destination has no association; the second backup is dest.
    Asn1Value nobody = oid_value(TAG_OID, "1.2.840.77"), backups;
    // Rebuilds the title as a value from its octets, because the backup list holds values and not
    // addresses.
    Asn1Value dest_value(DataUnit(title.size(), reinterpret_cast<const unsigned char*>(title.data())).copy());
    // Backups count from 1 in this order, so number 2 is dest.
    backups = dn(TAG_SEQ, {oid_value(TAG_OID, "1.2.840.78"), dest_value});
    Message* m = nullptr;
    ASSERT_TRUE(EDSMessageIf::build_add_message(m, of_class(kW), kNone, to(ber(nobody)), enum_value(0), kNone, kNone,
                                                kNone, backups, efd("w"), kNone));
    send_to_manager(zuz, m);
    // A marker entry to dest.
    ASSERT_TRUE(EDSMessageIf::build_add_message(m, of_class(kZ), kNone, to(title), enum_value(0), kNone, kNone, kNone,
                                                kNone, efd("zz"), kNone));
    // The other case leaves its entry z behind in the shared server; this marker has a name of its
    // own and targets the title of this case's dest.
    send_to_manager(zuz, m);
    send_event(zuz, kW);
    send_event(zuz, kZ);
    ASSERT_TRUE(dest.wait_for([&](auto&) { return !classes(dest).empty(); })) << debug("mis eds");
    // W was accepted by the filter of w but went to the primary title, so dest sees just the
    // marker.
    EXPECT_EQ(classes(dest), std::vector<std::string>{cls(kZ)});
    // Two backups are known, so 5 is out of range and the entry keeps its destination for the
    // valid switch that follows.
    EXPECT_NE(debug("mis eds switch w 5").find("no backup destination 5"), std::string::npos);
    EXPECT_NE(debug("mis eds switch w 2").find("switched"), std::string::npos);
    // The report reaches the ZUZ server's association.
    const std::string report_type = ber(oid_value(TAG_CONT(6), "1.3.6.1.4.1.32473.2.2.2.1.105.10.1"));
    // This association also hears the plain events sent above, so the report is picked out by its
    // event type.
    ASSERT_TRUE(zuz.wait_for([&](auto& ms) {
        for (auto& x : ms)
            if (x->type() == MessType::EventReq && ber(static_cast<EventReq&>(*x).event_type) == report_type) return true;
        return false;
    }));
    for (auto& x : zuz.got)
        if (x->type() == MessType::EventReq && ber(static_cast<EventReq&>(*x).event_type) == report_type) {
            auto& e = static_cast<EventReq&>(*x);
            EXPECT_EQ(ber(e.oc), ber(oid_value(TAG_CONT(0), "2.9.3.2.3.4")));
            EXPECT_EQ(ber(e.oi), ber(efd("w")));
            // The old destination is the title without an association, so finding dest's octets
            // shows that the new one is in the report.
            EXPECT_NE(ber(e.event_info).find(title), std::string::npos);
        }
    EXPECT_NE(debug("mis eds").find("active " + mis::hex(title)), std::string::npos) << debug("mis eds");
    dest.got.clear();
    send_event(zuz, kW);
    send_event(zuz, kZ);
    ASSERT_TRUE(dest.wait_for([&](auto&) { return classes(dest).size() >= 2; }));
    // The same class W that was missing before the switch now arrives through the active
    // destination, ahead of the marker.
    EXPECT_EQ(classes(dest), (std::vector<std::string>{cls(kW), cls(kZ)}));
    for (Client* c : {&zuz, &dest}) c->release();
}

}  // namespace

}  // namespace mis_eds_e2e_test_cases
