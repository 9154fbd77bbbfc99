// The objects the stand-in holds itself (mis_store.h): the root, the system, the subsystem
// "VX-MIS", the application objects and the FDN table.
#include "mis_store.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <set>
#include <sstream>

#include "mis_filter.h"
#include "pmi/PMIException.h"

namespace mis {

// Object identifiers are kept as dotted text. The class table stores the same text in its
// definitions, so ClassDef::attr can compare strings, while code that compares names or message
// fields builds an Oid from the constant first.
const char* const kRootClass = "1.3.6.1.2.1.32473.0.3.999";
const char* const kSystemClass = "2.9.3.2.3.13";
const char* const kSubsystemClass = "2.9.3.5.3.7";
const char* const kApplicationClass = "1.3.6.1.4.1.32473.2.2.2.1.3.2";
const char* const kFdnContainerClass = "1.3.6.1.4.1.32473.2.2.2.10.3.101";
const char* const kFdnEntryClass = "1.3.6.1.4.1.32473.2.2.2.10.3.3";
const char* const kObjectClassAttr = "2.9.3.2.7.65";
const char* const kNameBindingAttr = "2.9.3.2.7.63";
const char* const kAdministrativeStateAttr = "2.9.3.2.7.31";
const char* const kDiscriminatorConstructAttr = "2.9.3.2.7.56";
const char* const kSpecialEventsAttr = "1.3.6.1.4.1.32473.2.2.2.1.7.2";
const char* const kAgentAddressInfoAttr = "1.3.6.1.4.1.32473.2.2.2.10.7.1";
const char* const kAgentAddressTagAttr = "1.3.6.1.4.1.32473.2.2.2.10.7.101";
const char* const kManagedDNsAttr = "1.3.6.1.4.1.32473.2.2.2.10.7.102";
const char* const kApplicationEntityTitleAttr = "1.3.6.1.4.1.32473.2.2.2.10.7.103";
const char* const kMpaAddressInfoAttr = "1.3.6.1.4.1.32473.2.2.2.10.7.104";
const char* const kNetworkSAPAttr = "1.3.6.1.4.1.32473.2.2.2.10.7.105";
const char* const kPresentationSelectorAttr = "1.3.6.1.4.1.32473.2.2.2.10.7.106";
const char* const kSessionSelectorAttr = "1.3.6.1.4.1.32473.2.2.2.10.7.107";
const char* const kTransportSelectorAttr = "1.3.6.1.4.1.32473.2.2.2.10.7.108";
const char* const kOperationalStateAttr = "2.9.3.2.7.35";
// The three event types go to Store::event as its type argument. Creation and deletion events keep
// the attribute list built there; serve_set replaces that list with old and new values for a value
// change.
const char* const kObjectCreation = "2.9.3.2.10.6";
const char* const kObjectDeletion = "2.9.3.2.10.7";
const char* const kAttributeValueChange = "2.9.3.2.10.1";
const char* const kTestClass = "1.3.6.1.4.1.32473.79.3.1";
const char* const kTestNameAttr = "1.3.6.1.4.1.32473.79.7.1";
const char* const kTestValueAttr = "1.3.6.1.4.1.32473.79.7.2";
namespace {
// Name bindings handed to the class table in the constructor. Store::insert writes a class's
// binding into each new object as an attribute, and leaves the attribute out when the class has
// none.
const char* const kTestNameBinding = "1.3.6.1.4.1.32473.79.6.1";
const char* const kSystemNameBinding = "1.3.6.1.2.1.32473.0.4.1499";
const char* const kSubsystemNameBinding = "2.9.3.5.6.6";
// The FDN table's container below the system, and agent entries below the container.
const char* const kFdnContainerNameBinding = "1.3.6.1.4.1.32473.2.2.2.10.6.101";
const char* const kFdnEntryNameBinding = "1.3.6.1.4.1.32473.2.2.2.10.6.102";
// The first seven octets identify the file and the eighth is the format version. load() compares
// them separately, so a file of another version gets its own message instead of being called
// foreign.
const char kMagic[8] = {'V', 'X', 'M', 'I', 'S', 'D', 'B', '1'};
}  // namespace

// The table keys attributes by dotted text, so the Oid is converted once and compared as a string.
// The result points into this definition's own list; null means the class does not define the
// attribute.
const AttrDef* ClassDef::attr(const Oid& id) const {
    std::string t = oid_text(id);
    for (const AttrDef& a : attrs)
        if (a.id == t) return &a;
    return nullptr;
}

// Linear search by Oid. The pointer refers to an element of the attrs vector, so a later put()
// that appends an attribute may invalidate it; copy the value first if the object will be changed.
const Asn1Value* Object::get(const Oid& id) const {
    for (const auto& [k, v] : attrs)
        if (k == id) return &v;
    return nullptr;
}

// Replaces the value in place or appends it, so an attribute appears at most once and keeps its
// first position. Replies, events and the data file list attributes in this order.
void Object::put(const Oid& id, const Asn1Value& v) {
    for (auto& [k, old] : attrs)
        if (k == id) {
            old = v;
            return;
        }
    attrs.emplace_back(id, v);
}

// Builds SEQUENCE { [0] id, value }, the pair used in replies, in event information and in the
// data file. load() expects exactly these two components when it reads an attribute back.
Asn1Value attribute(const Oid& id, const Asn1Value& v) {
    Asn1Value a;
    a.start_construct(TAG_SEQ, 0);
    a.add_component(oid_value(TAG_CONT(0), id));
    a.add_component(v);
    return a;
}

// Builds SEQUENCE { source, SET of attributes } for creation and deletion events. Callers pass
// source 0 when an application is added or removed, and 1 when a request created or deleted the
// object.
Asn1Value object_info(long source, const std::vector<std::pair<Oid, Asn1Value>>& attrs) {
    Asn1Value info, list;
    info.start_construct(TAG_SEQ, 0);
    info.add_component(enum_value(source));
    list.start_construct(TAG_SET, 0);
    for (const auto& [id, v] : attrs) list.add_component(attribute(id, v));
    info.add_component(list);
    return info;
}

// Local time as fourteen digits under tag [5], with no zone suffix. tm_year counts from 1900 and
// tm_mon from 0, hence the two additions: 5 March 2024, 07:08:09 becomes "20240305070809".
Asn1Value time_now() {
    time_t now = std::time(nullptr);
    struct tm tmv;
    localtime_r(&now, &tmv);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%4d%02d%02d%02d%02d%02d", tmv.tm_year + 1900, tmv.tm_mon + 1,
                  tmv.tm_mday, tmv.tm_hour, tmv.tm_min, tmv.tm_sec);
    return text_value(buf, TAG_CONT(5));
}

// Checks the shape of a filter recursively: [8] holds one item, [9] and [10] hold a list of
// filters, [11] holds exactly one filter. Attribute types and values inside an item are not
// examined. A null value, another tag or a decoding exception gives false.
bool is_cmis_filter(const Asn1Value& f) {
    try {
        if (!f) return false;
        const Asn1Tag& t = f.tag();
        if (t == TAG_CONT(8)) {
            // item: one FilterItem [0]..[8]
            if (!f.constructed() || f.num_comps() != 1) return false;
            Asn1Value item;
            return f.first_component(item) && item.tag().tclass == CLASS_CONT && item.tag().value <= 8;
        }
        // An empty list passes because the loop finds no bad component. The default discriminator
        // from and_all() is such an empty [9], so it must stay acceptable here.
        if (t == TAG_CONT(9) || t == TAG_CONT(10)) {
            if (!f.constructed()) return false;
            Asn1Value c;
            for (bool more = f.first_component(c); more && c; more = f.next_component(c, c))
                if (!is_cmis_filter(c)) return false;
            return true;
        }
        if (t == TAG_CONT(11)) {
            Asn1Value c;
            return f.constructed() && f.num_comps() == 1 && f.first_component(c) && is_cmis_filter(c);
        }
        return false;
    } catch (ExceptionType* e) {
        // The library throws exceptions as pointers, so the handler owns the object and has to
        // delete it. The other handlers in this file follow the same rule.
        delete e;
        return false;
    }
}

// ---------------------------------------------------------------------------

namespace {

// Shorthand for one row of the class table. A null dflt means no default: serve_create then leaves
// the attribute out unless the request supplies it.
AttrDef def(const char* id, bool writable, bool set_valued = false, bool mandatory = false,
            const Asn1Value& dflt = Asn1Value()) {
    AttrDef a;
    a.id = id;
    a.writable = writable;
    a.set_valued = set_valued;
    a.mandatory = mandatory;
    a.dflt = dflt;
    return a;
}

Asn1Value empty_set() {
    Asn1Value s;
    s.start_construct(TAG_SET, 0);
    return s;
}

// An "and" filter without operands, which is true for every event. Each application object starts
// with it as its discriminator, and a set-to-default operation restores it.
Asn1Value and_all() {
    Asn1Value f;
    f.start_construct(TAG_CONT(9), 0);
    return f;
}

// The cast is unchecked, so T must be the message class that belongs to t. The result may be null
// and is owned by the caller; callers here put it into a MessagePtr straight away.
template <class T>
T* make(MessType t) {
    return static_cast<T*>(Message::new_message(t));
}

// A reply of type t to request r about object o (null: no object fields).
MessagePtr reply(MessType t, const Message& r, const System& sys, const Object* o) {
    // The id copied from the request lets the requester match the reply. Callers test the pointer
    // before filling in further fields, because a message that could not be made comes back as
    // null.
    MessagePtr m(Message::new_message(t));
    if (!m) return m;
    m->id = r.id;
    auto* res = static_cast<ResMess*>(m.get());
    if (o) {
        res->oc = oid_value(TAG_CONT(0), o->cls->oid.c_str());
        res->oi = sys.full_dn(o->name);
        res->curr_time = time_now();
    }
    return m;
}

// An error reply carrying the request's class and instance as they came.
MessagePtr error_reply(MessType t, const Message& r) {
    // The class and instance are echoed as received, not normalised. Cancel-get and event requests
    // are left out because the cast to ObjReqMess is not applied to them, so their replies carry
    // the id alone.
    MessagePtr m(Message::new_message(t));
    if (!m) return m;
    m->id = r.id;
    auto* res = static_cast<ResMess*>(m.get());
    if (r.type() != MessType::CancelGetReq && r.type() != MessType::EventReq) {
        const auto& o = static_cast<const ObjReqMess&>(r);
        res->oc = o.oc;
        res->oi = o.oi;
    }
    return m;
}

// [0] AttributeIdError / AttributeError { status, [2] operator?, id }
Asn1Value attribute_error(const Asn1Value& id, long status, long op = -1) {
    Asn1Value e;
    e.start_construct(TAG_CONT(0), 0);
    e.add_component(enum_value(status));
    // The operator is written only when it is above zero. Replace is 0 and the get path passes
    // nothing (-1), so both leave the component out; an add (1), remove (2) or default (3) is
    // recorded.
    if (op > 0) e.add_component(int_value(op, TAG_CONT(2)));
    e.add_component(id);
    return e;
}

// The same pair as attribute(), retagged [1], so that a mixed list can hold good attributes beside
// the errors that attribute_error() tags [0].
Asn1Value attribute_item(const Oid& id, const Asn1Value& v) {
    Asn1Value a = attribute(id, v);
    a.retag(TAG_CONT(1));
    return a;
}

// The components of a SET OF value, as BER texts.
std::vector<Asn1Value> members(const Asn1Value& v) {
    // A null or primitive value yields an empty vector, the same as an empty set. Callers that
    // must tell these apart test the tag and constructed() themselves, as serve_set does for add
    // and remove.
    std::vector<Asn1Value> out;
    Asn1Value c;
    if (v && v.constructed())
        for (bool more = v.first_component(c); more && c; more = v.next_component(c, c))
            out.push_back(c);
    return out;
}

// Rebuilds a constructed value from its parts in the order given. Nothing is sorted and duplicates
// are not dropped, so the caller decides both.
Asn1Value set_of(const Asn1Tag& tag, const std::vector<Asn1Value>& comps) {
    Asn1Value s;
    s.start_construct(tag, 0);
    for (const Asn1Value& c : comps) s.add_component(c);
    return s;
}

// Encodes the value, parses the octets again and requires the second encoding to be identical. A
// value that encodes to nothing fails, as does one whose parsing throws.
bool well_formed(const Asn1Value& v) {
    try {
        std::string b = ber(v);
        if (b.empty()) return false;
        Asn1Value again(DataUnit(b.size(), reinterpret_cast<const unsigned char*>(b.data())).copy());
        return ber(again) == b;
    } catch (ExceptionType* e) {
        delete e;
        return false;
    }
}

// Checks the value of a writable attribute of the server's classes.
bool valid_value(const std::string& id, const Asn1Value& v) {
    try {
        // The initial -1 fails the range test, so a decoder that leaves n untouched cannot pass.
        // Only the enumerated values 0, 1 and 2 are accepted.
        if (id == kAdministrativeStateAttr) {
            long n = -1;
            return v.tag() == TAG_ENUM && v.decode_enum(n) && n >= 0 && n <= 2;
        }
        if (id == kDiscriminatorConstructAttr) return is_cmis_filter(v);
        // Accepts a SET whose members are all the enumerated value 0; the empty set, which is the
        // default, passes too. One other member refuses the whole value.
        if (id == kSpecialEventsAttr) {
            if (v.tag() != TAG_SET || !v.constructed()) return false;
            for (const Asn1Value& m : members(v)) {
                long n = -1;
                if (m.tag() != TAG_ENUM || !m.decode_enum(n) || n != 0) return false;
            }
            return true;
        }
        // Attributes without a rule of their own need only survive the encoding round trip. An
        // attribute with a restricted range needs a branch above this line.
        return well_formed(v);
    } catch (ExceptionType* e) {
        delete e;
        return false;
    }
}

// Most significant octet first, whatever the host's byte order: 0x01020304 is appended as 01 02 03
// 04. get_u32 reads the same order.
void put_u32(std::string& out, uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) out += static_cast<char>((v >> s) & 0xFF);
}

// The caller must make sure that at + 4 does not pass the end of the string. The cast to unsigned
// char stops an octet such as 0xFF from being sign-extended over the higher bits.
uint32_t get_u32(const std::string& in, size_t at) {
    uint32_t v = 0;
    for (size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(in[at + i]);
    return v;
}

}  // namespace

// The usual reflected CRC-32, one bit at a time, starting from all ones and inverted at the end.
// The empty string gives 0 and "123456789" gives 0xCBF43926. Changing it would make existing data
// files fail the checksum in load().
uint32_t crc32_of(const std::string& data) {
    uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char c : data) {
        crc ^= c;
        // 0u - (crc & 1u) is all ones when the low bit is set and zero otherwise, so the
        // polynomial is applied without a branch.
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// Repeats short writes until everything is out. On failure done tells how many octets were written
// and errno holds the reason, which save() turns into its message.
bool write_all(int fd, const std::string& octets, size_t& done) {
    done = 0;
    while (done < octets.size()) {
        ssize_t n = ::write(fd, octets.data() + done, octets.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A write that returns 0 does not set errno, so a value is supplied; otherwise the
            // caller would report an unrelated older error.
            if (n == 0) errno = EIO;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

// ---------------------------------------------------------------------------

Store::Store(const System& sys, const std::string& data_file, bool test_class,
             const std::string& mdr_address_text)
    : sys_(sys), data_file_(data_file), test_class_(test_class), mdr_address_(mdr_address_text) {
    // Definitions are held through unique_ptr because objects keep plain pointers to them. The
    // vector may grow and move its elements, but each ClassDef stays at its address as long as the
    // store keeps it.
    auto add = [&](ClassDef::Kind k, const char* oid, const char* nb, std::vector<AttrDef> attrs,
                   bool persistent) {
        auto c = std::make_unique<ClassDef>();
        c->kind = k;
        c->oid = oid;
        // A null binding becomes the empty string, which insert() reads as "write no name binding
        // attribute". The root and application classes use this.
        c->name_binding = nb ? nb : "";
        c->attrs = std::move(attrs);
        c->persistent = persistent;
        classes_.push_back(std::move(c));
    };
    add(ClassDef::root, kRootClass, nullptr, {def(kObjectClassAttr, false)}, false);
    add(ClassDef::system, kSystemClass, kSystemNameBinding,
        {def(kObjectClassAttr, false), def(kNameBindingAttr, false), def(kSystemIdAttr, false)},
        false);
    add(ClassDef::subsystem, kSubsystemClass, kSubsystemNameBinding,
        {def(kObjectClassAttr, false), def(kNameBindingAttr, false), def(kSubsystemIdAttr, false)},
        false);
    // The defaults here serve the set-to-default operation. The same three starting values are
    // written by hand in add_application, so a change to one place needs the other as well.
    add(ClassDef::application, kApplicationClass, nullptr,
        {def(kObjectClassAttr, false), def(kApplicationIdAttr, false),
         def(kAdministrativeStateAttr, true, false, false, enum_value(0)),
         def(kDiscriminatorConstructAttr, true, false, false, and_all()),
         def(kSpecialEventsAttr, true, true, false, empty_set())},
        false);
    add(ClassDef::fdn_container, kFdnContainerClass, kFdnContainerNameBinding,
        {def(kObjectClassAttr, false), def(kNameBindingAttr, false), def(kFdnContainerAttr, false)},
        false);
    // Not persistent, so entries created by agents exist only in memory and are gone after a
    // restart. boot() adds the vx_mdr entry again each time.
    add(ClassDef::fdn_entry, kFdnEntryClass, kFdnEntryNameBinding,
        {def(kObjectClassAttr, false), def(kNameBindingAttr, false), def(kFdnEntryAttr, false),
         def(kAgentAddressInfoAttr, true), def(kAgentAddressTagAttr, true), def(kManagedDNsAttr, true, true),
         def(kApplicationEntityTitleAttr, true), def(kMpaAddressInfoAttr, true), def(kNetworkSAPAttr, true),
         def(kPresentationSelectorAttr, true), def(kSessionSelectorAttr, true), def(kTransportSelectorAttr, true),
         def(kAdministrativeStateAttr, true), def(kOperationalStateAttr, true)},
        false);
    {
        // Agents create their entries below the container; an entry redirects requests, so
        // only privileged associations create, change or delete one.
        ClassDef& e = *classes_.back();
        e.creatable = true;
        e.naming = kFdnEntryAttr;
        e.superiors = {kFdnContainerClass};
        e.removal = ClassDef::leaf;
    }
    add(ClassDef::test, kTestClass, kTestNameBinding,
        {def(kObjectClassAttr, false), def(kNameBindingAttr, false), def(kTestNameAttr, false, false, true),
         def(kTestValueAttr, true, false, false, text_value(""))},
        true);
    // The creation and deletion rules are set on the definition just added, so this block has to
    // follow its add() call directly. Test objects may be created only below the system and
    // deleted only while they have no children.
    ClassDef& t = *classes_.back();
    t.creatable = true;
    t.naming = kTestNameAttr;
    t.superiors = {kSystemClass};
    t.removal = ClassDef::leaf;
}

// Finds the definition by comparing Oids, or returns null for a class outside the table. Both
// serve_create and load() depend on it for the pointer that objects keep.
const ClassDef* Store::class_of(const Oid& oid) const {
    for (const auto& c : classes_)
        if (oid == Oid(c->oid.c_str())) return c.get();
    return nullptr;
}

// Direct children only, in creation order. Keys with no object behind them are skipped, as is an
// entry naming n itself; an unknown name gives an empty list.
std::vector<const Object*> Store::subordinates(const Name& n) const {
    std::vector<const Object*> out;
    if (const Object* o = find(n))
        for (const std::string& k : o->children) {
            auto it = objects_.find(k);
            if (it != objects_.end() && !(it->second->name == n)) out.push_back(it->second.get());
        }
    return out;
}

const ClassDef* Store::cls(ClassDef::Kind k) const {
    for (const auto& c : classes_)
        if (c->kind == k) return c.get();
    return nullptr;
}

Object* Store::find_mut(const Name& n) {
    auto it = objects_.find(n.key());
    return it == objects_.end() ? nullptr : it->second.get();
}

const Object* Store::find(const Name& n) const {
    auto it = objects_.find(n.key());
    return it == objects_.end() ? nullptr : it->second.get();
}

// Creates the object, gives it its class and name binding attributes, and links it below its
// superior. The superior must already exist, or the object is stored but no scope walk from above
// reaches it. The name must be free: an object already under that key would be destroyed, so
// callers check for it first.
Object& Store::insert(const Name& n, const ClassDef& c) {
    auto o = std::make_unique<Object>();
    o->name = n;
    o->cls = &c;
    o->put(Oid(kObjectClassAttr), oid_value(TAG_CONT(0), c.oid.c_str()));
    if (!c.name_binding.empty()) o->put(Oid(kNameBindingAttr), oid_value(TAG_OID, c.name_binding.c_str()));
    // Taken before the move below. Moving the unique_ptr leaves the object where it is on the
    // heap, so the reference stays valid for the caller.
    Object& ref = *o;
    std::string key = n.key();
    // A name without components has no parent to link to. That covers the root and the system,
    // which is why boot() links the system to the root by hand.
    if (!n.rdns.empty())
        if (Object* p = find_mut(n.parent())) p->children.push_back(key);
    objects_[key] = std::move(o);
    return ref;
}

// Unlinks the key from the child lists and then destroys the object; references to it are dead
// afterwards. It does not touch the object's own subordinates, so serve_delete erases those first.
// An unknown key does nothing.
void Store::erase(const std::string& key) {
    auto it = objects_.find(key);
    if (it == objects_.end()) return;
    for (auto& [k, o] : objects_) {
        auto& ch = o->children;
        for (size_t i = 0; i < ch.size(); ++i)
            if (ch[i] == key) {
                ch.erase(ch.begin() + static_cast<long>(i));
                break;
            }
    }
    objects_.erase(it);
}

// Builds the fixed tree and then reads the data file. Superiors come first because insert() links
// a new object only to a parent that exists. False comes from load(), with the reason in why.
bool Store::boot(std::string& why) {
    Name root;
    // rooted separates the root's name from the system's: both have no components, and a default
    // Name() stands for the system.
    root.rooted = true;
    insert(root, *cls(ClassDef::root));
    Object& s = insert(Name(), *cls(ClassDef::system));
    s.put(Oid(kSystemIdAttr), text_value(sys_.name()));
    // The system is the root's child too (scopes from the root reach it).
    find_mut(root)->children.push_back(Name().key());
    Name sub;
    sub.rdns.push_back(rdn(kSubsystemIdAttr, text_value("VX-MIS")));
    insert(sub, *cls(ClassDef::subsystem)).put(Oid(kSubsystemIdAttr), text_value("VX-MIS"));
    // The FDN table, and the repository's entry in it: where applications find vx_mdr.
    Name table;
    // The container is named relative to the system, and the entry's name is the container's with
    // one more component, so insert() hangs one below the other.
    table.rdns.push_back(rdn(kFdnContainerAttr, text_value("CMIP")));
    insert(table, *cls(ClassDef::fdn_container)).put(Oid(kFdnContainerAttr), text_value("CMIP"));
    Name entry = table;
    entry.rdns.push_back(rdn(kFdnEntryAttr, text_value("vx_mdr")));
    Object& e = insert(entry, *cls(ClassDef::fdn_entry));
    e.put(Oid(kFdnEntryAttr), text_value("vx_mdr"));
    e.put(Oid(kAgentAddressInfoAttr), text_value(mdr_address_, TAG_OCTSTR));
    // These hooks run before load() so that stored records can find their superiors among the
    // objects they add, and so that stored values replace the values set here.
    for (auto& make_fixed : fixed_objects) make_fixed(*this);
    return load(why);
}

// Adds the object that represents one application below the subsystem, named by its tag. owner is
// what may_write later compares with the requester's tag. The returned creation event is for the
// caller to distribute.
MessagePtr Store::add_application(long tag) {
    Name n;
    n.rdns.push_back(rdn(kSubsystemIdAttr, text_value("VX-MIS")));
    n.rdns.push_back(rdn(kApplicationIdAttr, int_value(tag)));
    Object& o = insert(n, *cls(ClassDef::application));
    o.owner = tag;
    o.put(Oid(kApplicationIdAttr), int_value(tag));
    o.put(Oid(kAdministrativeStateAttr), enum_value(0));
    o.put(Oid(kDiscriminatorConstructAttr), and_all());
    o.put(Oid(kSpecialEventsAttr), empty_set());
    return event(o, kObjectCreation, 0);
}

const Object* Store::application(long tag) const {
    Name n;
    n.rdns.push_back(rdn(kSubsystemIdAttr, text_value("VX-MIS")));
    n.rdns.push_back(rdn(kApplicationIdAttr, int_value(tag)));
    return find(n);
}

MessagePtr Store::remove_application(long tag) {
    const Object* o = application(tag);
    if (!o) return nullptr;
    // The event is built while the object still exists, because it copies the name and attributes
    // from it; erasing first would leave nothing to report. An unknown tag returns null and
    // changes nothing.
    MessagePtr ev = event(*o, kObjectDeletion, 0);
    erase(o->name.key());
    return ev;
}

// Fills an unconfirmed event report with the object's class, full name, the current time and its
// attributes. The values are read during the call, so a deletion event has to be made before
// erase(). The result is null when no message could be made.
MessagePtr Store::event(const Object& o, const char* type, long source) const {
    auto* e = make<EventReq>(MessType::EventReq);
    MessagePtr m(e);
    if (!e) return m;
    e->mode = UNCONFIRMED;
    e->oc = oid_value(TAG_CONT(0), o.cls->oid.c_str());
    e->oi = sys_.full_dn(o.name);
    e->event_type = oid_value(TAG_CONT(6), type);
    e->event_time = time_now();
    std::vector<std::pair<Oid, Asn1Value>> attrs;
    if (o.cls->kind == ClassDef::application) {
        // The attributes the receivers of application-instance events read.
        for (const char* id : {kApplicationIdAttr, kAdministrativeStateAttr, kDiscriminatorConstructAttr})
            if (const Asn1Value* v = o.get(Oid(id))) attrs.emplace_back(Oid(id), *v);
    } else {
        attrs = o.attrs;
    }
    e->event_info = object_info(source, attrs);
    return m;
}

// An application object may be changed only by the application that owns it, and tag 0 never
// counts as an owner. FDN entries, test and access objects need a privileged requester. The root,
// system, subsystem and container refuse everyone.
bool Store::may_write(const Object& o, const Requester& who) const {
    switch (o.cls->kind) {
        case ClassDef::application:
            return who.tag != 0 && who.tag == o.owner;
        case ClassDef::fdn_entry:
        case ClassDef::test:
        case ClassDef::access:
            return who.privileged;
        default:
            return false;
    }
}

// True when the requested class is listed as one the object's class may stand in for. serve() then
// accepts the request although the object's real class differs.
bool ClassDef::answers_for(const Oid& asked) const {
    for (const std::string& a : allomorphs)
        if (asked == Oid(a.c_str())) return true;
    return false;
}

// Entry point for a request on one named object. It settles the class, finds the object, then
// hands over to the handler for the operation. Replies and events are collected in out, in the
// order they should go. The request must be of a type derived from ObjReqMess, since the cast is
// not checked.
void Store::serve(const Message& req, const Name& name, const Requester& who, Outcome& out) {
    const auto& r = static_cast<const ObjReqMess&>(req);
    // The class: actualClass or the object's own; unknown classes and other known ones are
    // told apart.
    Oid asked;
    bool actual = false, known = false;
    const ClassDef* asked_cls = nullptr;
    if (global_oid(r.oc, asked)) {
        actual = asked == Oid(kActualClass);
        for (const auto& c : classes_)
            if (asked == Oid(c->oid.c_str())) {
                known = true;
                asked_cls = c.get();
            }
    }
    // Creation branches off before the lookup because the object is not expected to exist yet. An
    // unknown class, a class that cannot be created and a disabled test class are settled here, so
    // serve_create can rely on a known class.
    if (req.type() == MessType::CreateReq) {
        if (!asked_cls) {
            out.replies.push_back(error_reply(MessType::NoSuchOC, req));
        } else if (!asked_cls->creatable || (asked_cls->kind == ClassDef::test && !test_class_)) {
            out.replies.push_back(error_reply(MessType::AccessDenied, req));
        } else {
            serve_create(static_cast<const CreateReq&>(req), name, who, out);
        }
        return;
    }
    // The instance is checked before the class, so a request with both wrong is told NoSuchOI.
    Object* o = find_mut(name);
    if (!o) {
        out.replies.push_back(error_reply(MessType::NoSuchOI, req));
        return;
    }
    // Accepted are actualClass, the object's own class, and a class it answers for. Otherwise the
    // reply depends on the table: asking for the system class on a test object gives
    // ClassInstConfl, while a class the table lacks gives NoSuchOC.
    if (!actual && !(known && asked_cls == o->cls) && !o->cls->answers_for(asked)) {
        out.replies.push_back(error_reply(known ? MessType::ClassInstConfl : MessType::NoSuchOC, req));
        return;
    }
    switch (req.type()) {
        case MessType::GetReq:
            serve_get(static_cast<const GetReq&>(req), *o, who, out);
            break;
        case MessType::SetReq:
            serve_set(static_cast<const SetReq&>(req), *o, who, out);
            break;
        case MessType::DeleteReq:
            serve_delete(static_cast<const DeleteReq&>(req), *o, who, out);
            break;
        // No object here supports actions, so each one is answered with NoSuchAction, naming the
        // object's real class and the requested action type.
        case MessType::ActionReq: {
            auto* m = make<NoSuchAction>(MessType::NoSuchAction);
            MessagePtr p(m);
            if (m) {
                m->id = req.id;
                m->oc = oid_value(TAG_CONT(0), o->cls->oid.c_str());
                m->action_type = static_cast<const ActionReq&>(req).action_type;
            }
            out.replies.push_back(std::move(p));
            break;
        }
        default:
            out.replies.push_back(error_reply(MessType::AccessDenied, req));
    }
}

// Collects the base and its subordinates as the scope asks, each parent before its descendants.
// The pointers hold only until an object is erased; serve_delete takes care to use each one before
// erasing it.
void Store::scope_walk(Object& base, const MessScope& scope, std::vector<Object*>& out) {
    // Depth-first, creation order; level 0 is the base.
    struct Item {
        Object* o;
        unsigned long level;
    };
    std::vector<Item> stack{{&base, 0}};
    while (!stack.empty()) {
        Item it = stack.back();
        stack.pop_back();
        bool take = false, deeper = false;
        switch (scope.type) {
            case BASE_OBJECT:
                take = it.level == 0;
                break;
            // For level 2 the base (0) and its children (1) are passed through without being
            // taken, the grandchildren are taken, and nothing below them is visited.
            case NTH_LEVEL:
                take = it.level == scope.level;
                deeper = it.level < scope.level;
                break;
            case BASE_TO_NTH_LEVEL:
                take = it.level <= scope.level;
                deeper = it.level < scope.level;
                break;
            case ALL_LEVELS:
                take = deeper = true;
                break;
            case ALL_LEVELS_EXCEPT_BASE:
                take = it.level > 0;
                deeper = true;
                break;
        }
        if (take) out.push_back(it.o);
        if (!deeper) continue;
        // The stack returns the last item first, so children are pushed in reverse to come out in
        // creation order. serve_delete also relies on parents preceding their descendants.
        for (auto c = it.o->children.rbegin(); c != it.o->children.rend(); ++c)
            if (Object* child = find_mut_key(*c)) stack.push_back({child, it.level + 1});
    }
}

Object* Store::find_mut_key(const std::string& key) {
    auto it = objects_.find(key);
    return it == objects_.end() ? nullptr : it->second.get();
}

// Works in two passes: the filter is tried on the whole selection, then one reply is built per
// object that passed. A filter that cannot be evaluated therefore gives a single InvalidFilter
// reply with no partial results before it.
void Store::serve_get(const GetReq& r, Object& base, const Requester&, Outcome& out) {
    std::vector<Object*> selected;
    scope_walk(base, r.scope, selected);
    bool scoped = r.scope.type != BASE_OBJECT;
    std::vector<Object*> passed;
    for (Object* o : selected) {
        // The first callback supplies the object's value, or a null value when the attribute is
        // absent. The second tells the evaluator whether the attribute type is known at all and
        // whether it is a set, so an absent attribute can be told from an unknown one.
        FilterResult fr = evaluate_filter(
            r.filter,
            [&](const Oid& id) {
                const Asn1Value* v = o->get(id);
                return v ? *v : Asn1Value();
            },
            [&](const Oid& id, bool& is_set) { return known_attribute_type(id, is_set); });
        if (fr == FR_TRUE) {
            passed.push_back(o);
        } else if (fr != FR_FALSE) {
            auto* m = make<InvalidFilter>(MessType::InvalidFilter);
            MessagePtr p(m);
            if (m) {
                m->id = r.id;
                m->filter = r.filter;
            }
            out.replies.push_back(std::move(p));
            return;
        }
    }
    for (Object* o : passed) {
        // Attributes asked for: all when no list, none for an empty list.
        std::vector<Asn1Value> found, errors;
        if (!r.attr_id_list) {
            for (const auto& [id, v] : o->attrs) found.push_back(attribute(id, v));
        } else {
            for (const Asn1Value& id : members(r.attr_id_list)) {
                Oid oid;
                // An identifier that cannot be read as a global Oid and an attribute the object
                // lacks are treated alike: both give status 5, and the identifier is returned as
                // it was sent.
                const Asn1Value* v = global_oid(id, oid) ? o->get(oid) : nullptr;
                if (v)
                    found.push_back(attribute(oid, *v));
                else
                    errors.push_back(attribute_error(id, 5));
            }
        }
        MessagePtr m;
        if (errors.empty()) {
            m = reply(MessType::GetRes, r, sys_, o);
            if (m) static_cast<GetRes*>(m.get())->attr_list = set_of(TAG_CONT(6), found);
        } else {
            m = reply(MessType::GetListErr, r, sys_, o);
            // One missing attribute turns the reply into a GetListErr that still carries the
            // values found. Errors keep tag [0] and values are retagged [1] so the receiver can
            // tell them apart in one set.
            std::vector<Asn1Value> all = errors;
            for (const Asn1Value& a : found) {
                Asn1Value item = a;
                item.retag(TAG_CONT(1));
                all.push_back(item);
            }
            if (m) static_cast<GetListErr*>(m.get())->get_info_list = set_of(TAG_SET, all);
        }
        if (m && scoped) static_cast<ResMess*>(m.get())->linked = true;
        out.replies.push_back(std::move(m));
    }
    // A scoped request ends with a reply that holds only the id and is not marked as linked, which
    // closes the series. Three matching objects give four replies, and no match gives just this
    // one.
    if (scoped) {
        MessagePtr end(Message::new_message(MessType::GetRes));
        if (end) end->id = r.id;
        out.replies.push_back(std::move(end));
    } else if (passed.empty()) {
        // A base object the filter refused: an empty result.
        MessagePtr end(Message::new_message(MessType::GetRes));
        if (end) end->id = r.id;
        out.replies.push_back(std::move(end));
    }
}

// Applies a list of modifications entirely or not at all. Items are worked out on a copy, and the
// object itself changes only when no item failed. Missing permission is reported for each
// attribute, not as one refusal of the request.
void Store::serve_set(const SetReq& r, Object& o, const Requester& who, Outcome& out) {
    if (r.scope.type != BASE_OBJECT) {
        out.replies.push_back(error_reply(MessType::AccessDenied, r));
        return;
    }
    bool may = may_write(o, who);
    std::vector<Asn1Value> errors;
    std::vector<std::pair<Oid, Asn1Value>> changes;
    Object copy = o;  // applied only when every item is good
    for (const Asn1Value& item : members(r.mod_list)) {
        Asn1Value c, id, value;
        long op = 0;
        bool ok = item.constructed() && item.first_component(c);
        // The operator is optional and comes first under tag [2]. Without it the first component
        // is already the attribute id, and op stays 0, which means replace.
        if (ok && c.tag() == TAG_CONT(2)) {
            ok = c.decode_int(op) && item.next_component(c, id);
        } else {
            id = c;
        }
        if (ok && id) item.next_component(id, value);
        Oid oid;
        if (!ok || !global_oid(id, oid)) {
            // An item too broken to yield an id still needs one in its error, so "0.0" fills the
            // place.
            errors.push_back(attribute_error(id ? id : oid_value(TAG_CONT(0), "0.0"), 5, op));
            continue;
        }
        const AttrDef* a = o.cls->attr(oid);
        // The attribute has to be defined by the class and also present in the object, so a set
        // cannot add an absent attribute. This check is also what makes the later dereferences of
        // get() valid.
        if (!a || !copy.get(oid)) {
            errors.push_back(attribute_error(id, 5, op));
            continue;
        }
        if (!may || !a->writable) {
            errors.push_back(attribute_error(id, 2, op));
            continue;
        }
        // Read from the copy, not from o, so a second item for the same attribute builds on the
        // result of the first.
        Asn1Value now = *copy.get(oid);
        if (op == 3) {
            now = a->dflt;
        } else if ((op == 1 || op == 2) && a->set_valued) {
            if (!value || value.tag() != TAG_SET || !value.constructed()) {
                errors.push_back(attribute_error(id, 6, op));
                continue;
            }
            // Members are compared by their encoded octets. With {A, B}, adding B and C gives {A,
            // B, C}; removing A and D from that gives {B, C}. Adding a present member or removing
            // an absent one is no error.
            std::vector<Asn1Value> have = members(now);
            for (const Asn1Value& m : members(value)) {
                std::string b = ber(m);
                auto at = std::find_if(have.begin(), have.end(),
                                       [&](const Asn1Value& h) { return ber(h) == b; });
                if (op == 1 && at == have.end()) have.push_back(m);
                if (op == 2 && at != have.end()) have.erase(at);
            }
            now = set_of(TAG_SET, have);
        } else if (op == 0 && value) {
            now = value;
        } else {
            // Reached by an operator above 3 (status 25), and with status 24 by add or remove on a
            // single-valued attribute or a replace without a value.
            errors.push_back(attribute_error(id, op > 3 ? 25 : 24, op));
            continue;
        }
        if (!valid_value(a->id, now)) {
            errors.push_back(attribute_error(id, 6, op));
            continue;
        }
        copy.put(oid, now);
        changes.emplace_back(oid, now);
    }
    if (!errors.empty()) {
        MessagePtr m = reply(MessType::SetListErr, r, sys_, &o);
        for (const auto& [id, v] : changes) errors.push_back(attribute_item(id, v));
        if (m) static_cast<SetListErr*>(m.get())->set_info_list = set_of(TAG_SET, errors);
        out.replies.push_back(std::move(m));
        return;
    }
    // The old value is taken just before each write. If one request sets an attribute from 1 to 2
    // and then to 3, changes holds 2 and 3 while olds holds 1 and 2, so the event reports each
    // step. The two vectors share their indexes.
    std::vector<std::pair<Oid, Asn1Value>> olds;
    for (const auto& [id, v] : changes) {
        olds.emplace_back(id, *o.get(id));
        o.put(id, v);
    }
    MessagePtr m = reply(MessType::SetRes, r, sys_, &o);
    std::vector<Asn1Value> list;
    for (const auto& [id, v] : changes) list.push_back(attribute(id, v));
    if (m) static_cast<SetRes*>(m.get())->attr_list = set_of(TAG_CONT(6), list);
    out.replies.push_back(std::move(m));
    // Application objects report only their creation and deletion.
    if ((o.cls->kind == ClassDef::test || o.cls->kind == ClassDef::access) && !changes.empty()) {
        // event() fills in the common fields, and its attribute list is then replaced by the
        // source, a [1] list of the changed ids, and a set of { id, [1] old value, [2] new value
        // }.
        MessagePtr ev = event(o, kAttributeValueChange, 1);
        auto* e = static_cast<EventReq*>(ev.get());
        if (e) {
            Asn1Value info, ids, defs;
            info.start_construct(TAG_SEQ, 0);
            info.add_component(enum_value(1));
            ids.start_construct(TAG_CONT(1), 0);
            defs.start_construct(TAG_SET, 0);
            for (size_t i = 0; i < changes.size(); ++i) {
                ids.add_component(oid_value(TAG_CONT(0), changes[i].first));
                Asn1Value d, oldw, neww;
                d.start_construct(TAG_SEQ, 0);
                d.add_component(oid_value(TAG_CONT(0), changes[i].first));
                oldw.make_explicit_tagged(TAG_CONT(1), olds[i].second, 0);
                neww.make_explicit_tagged(TAG_CONT(2), changes[i].second, 0);
                d.add_component(oldw);
                d.add_component(neww);
                defs.add_component(d);
            }
            info.add_component(ids);
            info.add_component(defs);
            e->event_info = info;
            out.events.push_back(std::move(ev));
        }
    }
    persist_if(*o.cls);
}

// Checks permission, name, duplicates and attributes in that order, and inserts only when
// everything has passed, so a refused request leaves nothing to undo.
void Store::serve_create(const CreateReq& r, const Name& name, const Requester& who, Outcome& out) {
    Oid asked;
    global_oid(r.oc, asked);
    // serve() has already found this class in the table, so class_of cannot return null here. A
    // new caller would have to make the same check first.
    const ClassDef& c = *class_of(asked);
    if (!who.privileged) {
        out.replies.push_back(error_reply(MessType::AccessDenied, r));
        return;
    }
    // Below an object of one of the class's superior classes, named by its naming attribute.
    Oid nid;
    Asn1Value nv;
    bool named = !name.rdns.empty();
    if (named) {
        Asn1Value ava, id;
        const Asn1Value& last = name.rdns.back();
        const Object* sup = find(name.parent());
        // The order of these tests matters: each one needs what the earlier ones established or
        // extracted. On success they leave the naming attribute in nid and its value in nv, which
        // are used below. The last name component must hold exactly one attribute-value pair.
        named = sup &&
                std::find(c.superiors.begin(), c.superiors.end(), sup->cls->oid) != c.superiors.end() &&
                last.num_comps() == 1 && last.first_component(ava) && ava.first_component(id) &&
                id.decode_oid(nid) && nid == Oid(c.naming.c_str()) && ava.next_component(id, nv) && nv;
    }
    if (!named) {
        out.replies.push_back(error_reply(MessType::InvalidOI, r));
        return;
    }
    if (find(name)) {
        out.replies.push_back(error_reply(MessType::DuplicateOI, r));
        return;
    }
    std::vector<std::pair<Oid, Asn1Value>> given;
    for (const Asn1Value& a : members(r.attr_list)) {
        Asn1Value id, v;
        Oid oid;
        // Attributes the class does not define and read-only ones are refused, so even a correct
        // object class attribute in the list fails. The sole exception is the naming attribute
        // with the same encoded value as in the name. The first bad attribute ends the request and
        // is returned in the reply.
        if (!a.constructed() || !a.first_component(id) || !global_oid(id, oid) ||
            !a.next_component(id, v) || !v || !c.attr(oid) ||
            // The naming attribute may come again, with the name's value.
            (!c.attr(oid)->writable && !(oid == nid && ber(v) == ber(nv))) ||
            !valid_value(oid_text(oid), v)) {
            auto* m = make<InvalidAttrVal>(MessType::InvalidAttrVal);
            MessagePtr p(m);
            if (m) {
                m->id = r.id;
                m->attr = a;
            }
            out.replies.push_back(std::move(p));
            return;
        }
        given.emplace_back(oid, v);
    }
    Object& o = insert(name, c);
    // The name's value goes in first, then defaults for attributes still absent, then the
    // request's values on top. A test object created without a value thus gets the empty text, and
    // one sent with the request replaces it.
    o.put(nid, nv);
    for (const AttrDef& a : c.attrs)
        if (a.dflt && !o.get(Oid(a.id.c_str()))) o.put(Oid(a.id.c_str()), a.dflt);
    for (const auto& [id, v] : given) o.put(id, v);
    MessagePtr m = reply(MessType::CreateRes, r, sys_, &o);
    std::vector<Asn1Value> list;
    // The reply lists all attributes of the new object, including defaults and those written by
    // insert(), not just the ones requested.
    for (const auto& [id, v] : o.attrs) list.push_back(attribute(id, v));
    if (m) static_cast<CreateRes*>(m.get())->attr_list = set_of(TAG_CONT(6), list);
    out.replies.push_back(std::move(m));
    out.events.push_back(event(o, kObjectCreation, 1));
    persist_if(c);
}

// Deletes one object, along with its subordinates if the class allows that. Classes marked kept
// are refused, and those marked leaf are refused while the object still has children. A scoped
// delete is refused too.
void Store::serve_delete(const DeleteReq& r, Object& o, const Requester& who, Outcome& out) {
    if (o.cls->removal == ClassDef::kept || !who.privileged || r.scope.type != BASE_OBJECT ||
        (o.cls->removal == ClassDef::leaf && !o.children.empty())) {
        out.replies.push_back(error_reply(MessType::AccessDenied, r));
        return;
    }
    // Built before anything is erased, because reply() reads the object's class and name.
    MessagePtr m = reply(MessType::DeleteRes, r, sys_, &o);
    out.replies.push_back(std::move(m));
    // Subordinates first, deepest first, each with its own deletion event.
    std::vector<Object*> below;
    MessScope all;
    all.type = ALL_LEVELS_EXCEPT_BASE;
    scope_walk(o, all, below);
    // The walk lists parents before descendants, so going backwards reaches each object after
    // everything below it. For A with child B, followed by sibling C, the order is C, B, A. Each
    // event is made before its object is erased.
    for (auto it = below.rbegin(); it != below.rend(); ++it) {
        out.events.push_back(event(**it, kObjectDeletion, 1));
        erase((*it)->name.key());
    }
    out.events.push_back(event(o, kObjectDeletion, 1));
    // o is destroyed by the next line. The definition belongs to the class table and outlives it,
    // so the reference is taken from o beforehand.
    const ClassDef& c = *o.cls;
    erase(o.name.key());
    persist_if(c);
}

// Writes the file only for persistent classes and only when a file is configured. A failed save
// does not undo the change or alter the reply: it is counted in save_failures and logged, and the
// next successful save writes the full current state.
void Store::persist_if(const ClassDef& c) {
    if (!c.persistent || data_file_.empty()) return;
    std::string why;
    if (!save(why)) {
        ++save_failures;
        std::fprintf(stderr, "vx_mis_standin: %s\n", why.c_str());
    }
}

// Writes all persistent objects anew to a temporary file and renames it over the old one, so a
// failed write leaves the previous file in place. The layout is 8 octets of magic, a 4-octet
// length, the payload and a 4-octet checksum.
bool Store::save(std::string& why) {
    Asn1Value all;
    all.start_construct(TAG_SEQ, 0);
    for (const auto& [key, o] : objects_) {
        if (!o->cls->persistent) continue;
        // A record is SEQUENCE { full name, class OID, SET of attributes }. load() demands exactly
        // three components with the class as second, so both functions have to change together.
        Asn1Value rec, attrs;
        rec.start_construct(TAG_SEQ, 0);
        rec.add_component(sys_.full_dn(o->name));
        rec.add_component(oid_value(TAG_OID, o->cls->oid.c_str()));
        attrs.start_construct(TAG_SET, 0);
        for (const auto& [id, v] : o->attrs) attrs.add_component(attribute(id, v));
        rec.add_component(attrs);
        all.add_component(rec);
    }
    // Records supplied by the hook follow the store's own. On loading, a record whose class is not
    // a persistent class of the table is offered to extra_record, the counterpart of this hook.
    if (extra_records) {
        std::vector<Asn1Value> more;
        extra_records(more);
        for (const Asn1Value& rec : more) all.add_component(rec);
    }
    std::string payload = ber(all);
    std::string file(kMagic, sizeof kMagic);
    put_u32(file, static_cast<uint32_t>(payload.size()));
    file += payload;
    put_u32(file, crc32_of(payload));
    // The temporary name lies beside the data file, on the same file system, which rename() needs
    // in order to replace the file in one step.
    std::string tmp = data_file_ + ".tmp";
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        why = "cannot write " + tmp + ": " + std::strerror(errno);
        return false;
    }
    size_t done = 0;
    if (!write_all(fd, file, done)) {
        // The message is put together before close and unlink, as either call could overwrite
        // errno.
        why = "cannot write " + tmp + ": " + std::strerror(errno);
        ::close(fd);
        ::unlink(tmp.c_str());
        return false;
    }
    // The order matters: the data reaches the disk before the rename makes it the current file.
    // Otherwise a crash could leave the new name on incomplete contents.
    if (::fsync(fd) != 0 || ::close(fd) != 0 || ::rename(tmp.c_str(), data_file_.c_str()) != 0) {
        why = "cannot replace " + data_file_ + ": " + std::strerror(errno);
        ::unlink(tmp.c_str());
        return false;
    }
    return true;
}

// Reads and checks the file written by save(). No configured file and a file that does not exist
// yet both count as success with nothing to load. Any defect returns false with the reason in why,
// and the file is not modified.
bool Store::load(std::string& why) {
    if (data_file_.empty()) return true;
    std::ifstream in(data_file_, std::ios::binary);
    if (!in) return errno == ENOENT ? true : (why = data_file_ + ": " + std::strerror(errno), false);
    std::stringstream ss;
    ss << in.rdbuf();
    std::string file = ss.str();
    auto bad = [&](const std::string& what) {
        why = data_file_ + ": " + what + "; the file is left as it is";
        return false;
    };
    // Sixteen octets is the smallest possible file: magic, length and checksum around an empty
    // payload. This test comes first so that the fixed offsets read below exist.
    if (file.size() < sizeof kMagic + 8 || file.compare(0, 7, kMagic, 7) != 0)
        return bad("not a data file of this server");
    if (file[7] != kMagic[7]) return bad(std::string("format version ") + file[7] + " is not 1");
    uint32_t len = get_u32(file, 8);
    // The size must match exactly, so extra octets at the end are refused as well as missing ones.
    // A payload of 100 octets needs a file of 116, with the payload at offset 12 and the checksum
    // at 112.
    if (file.size() != sizeof kMagic + 8 + static_cast<size_t>(len)) return bad("truncated");
    std::string payload = file.substr(12, len);
    if (get_u32(file, 12 + len) != crc32_of(payload)) return bad("checksum mismatch");
    struct Rec {
        Name name;
        const ClassDef* cls = nullptr;
        std::vector<std::pair<Oid, Asn1Value>> attrs;
    };
    // Parsed records wait here until the whole file has been read, so that the checks further down
    // can run before the store's objects are touched.
    std::vector<Rec> recs;
    try {
        Asn1Value all(DataUnit(payload.size(), reinterpret_cast<const unsigned char*>(payload.data())).copy());
        if (!all.constructed() || all.tag() != TAG_SEQ) return bad("malformed contents");
        for (const Asn1Value& rec : members(all)) {
            std::vector<Asn1Value> f = members(rec);
            Oid c;
            if (f.size() != 3 || f[1].tag() != TAG_OID || !f[1].decode_oid(c))
                return bad("a record of an unknown class");
            const ClassDef* known = class_of(c);
            // A class the table does not know, or does not mark persistent, may still belong to
            // the extra_record hook. If the hook declines, its own explanation is used when it
            // gives one.
            if (!known || !known->persistent) {
                std::string w;
                if (extra_record && extra_record(c, rec, w)) continue;
                return bad(w.empty() ? "a record of an unknown class" : w);
            }
            Rec r;
            r.cls = known;
            // An empty name would mean the root or the system, neither of which is stored, so it
            // is refused along with names that cannot be normalised.
            if (normalise(f[0], sys_, r.name) != NormalResult::ok || r.name.rdns.empty())
                return bad("a record with an unusable name");
            for (const Asn1Value& a : members(f[2])) {
                std::vector<Asn1Value> p = members(a);
                Oid id;
                if (p.size() != 2 || !global_oid(p[0], id)) return bad("a malformed attribute");
                r.attrs.emplace_back(id, p[1]);
            }
            recs.push_back(std::move(r));
        }
    } catch (ExceptionType* e) {
        // The texts are copied into a string before the exception is deleted, and either of them
        // may be null. Trailing newlines are then removed so that the message stays on one line.
        std::string reason = std::string(e->name() ? e->name() : "") + (e->reason() ? std::string(": ") + e->reason() : "");
        delete e;
        while (!reason.empty() && reason.back() == '\n') reason.pop_back();
        return bad("malformed contents" + (reason.empty() ? std::string() : " (" + reason + ")"));
    }
    // Superiors come before their subordinates (a name's key begins with its superior's).
    // A fixed object takes its stored values; an object whose superior is missing, or
    // whose name is held by another class, makes the file unusable.
    // Every record is checked before any is taken: nothing is loaded from a bad file.
    std::set<std::string> coming;
    // A superior may exist already or come earlier in the file, which is what the set of accepted
    // keys records. A record placed before its superior is refused, since insert() in the next
    // loop could not link it.
    for (const Rec& r : recs) {
        const Object* have = find(r.name);
        if (have && have->cls != r.cls) return bad("a record naming an object of another class");
        if (!have && !find(r.name.parent()) && !coming.count(r.name.parent().key()))
            return bad("a record whose superior is missing");
        coming.insert(r.name.key());
    }
    for (Rec& r : recs) {
        Object* have = find_mut(r.name);
        // An existing fixed object is updated attribute by attribute, so those missing from the
        // file keep the value boot() gave them. A new object also gets its class and name binding
        // from insert().
        Object& o = have ? *have : insert(r.name, *r.cls);
        for (auto& [id, v] : r.attrs) o.put(id, v);
    }
    return true;
}

// One line per object: class, space, readable name. The prefix is compared with the name part
// alone, and an empty prefix lists everything.
std::string Store::list(const std::string& prefix) const {
    std::string out;
    for (const auto& [key, o] : objects_) {
        std::string line = o->cls->oid + " " + describe_name(o->name);
        if (prefix.empty() || describe_name(o->name).rfind(prefix, 0) == 0) out += line + "\n";
    }
    return out;
}

// Takes the name in the form list() prints it, so objects are searched by their described name
// instead of by key. Each attribute gives its identifier and the hex of its encoding; an unknown
// name gives an empty string.
std::string Store::attributes(const std::string& name) const {
    for (const auto& [key, o] : objects_) {
        if (describe_name(o->name) != name) continue;
        std::string out;
        for (const auto& [id, v] : o->attrs) out += oid_text(id) + " " + hex(ber(v)) + "\n";
        return out;
    }
    return "";
}

// Builds readable text from the system's name, or "/" for a rooted name, followed by one
// identifier=value part per component. Integers and OIDs appear bare and text in quotes, so
// application 7 ends in "=7" and the subsystem in ="VX-MIS". A component that cannot be decoded is
// left out.
std::string Store::describe_name(const Name& n) const {
    std::string out = n.rooted ? "/" : sys_.platform_objname();
    for (const Asn1Value& r : n.rdns) {
        Asn1Value ava, id, v;
        Oid oid;
        std::string text;
        if (r.first_component(ava) && ava.first_component(id) && id.decode_oid(oid) &&
            ava.next_component(id, v)) {
            long num = 0;
            Oid value_oid;
            if (v.tag() == TAG_INT && v.decode_int(num))
                text = std::to_string(num);
            else if (v.tag() == TAG_OID && v.decode_oid(value_oid))
                text = oid_text(value_oid);
            else if (value_text(v, text))
                text = "\"" + text + "\"";
            // The separator is skipped when the text already ends in a slash, so a rooted name
            // does not begin with two.
            out += (out.empty() || out.back() != '/' ? "/" : "") + oid_text(oid) + "=" + text;
        }
    }
    return out;
}

}  // namespace mis
