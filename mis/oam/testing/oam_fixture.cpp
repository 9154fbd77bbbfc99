// The stand-in containment tree of the tests.
#include "oam_fixture.h"

#include <string>

#include "mis/Counter.h"
#include "mis/OamNotif.h"
#include "mis/ObjReqXact.h"
#include "mis/RsrcLock.h"
#include "mis/ZuzVxm.h"
#include "pmi/Asn1Type.h"
#include "pmi/PMIException.h"
#include "pmi/Scheduler.h"

// Builds a small containment tree in memory and runs request activities against it, turning their
// replies into text. The OamTree constructor first registers the attribute templates, then makes
// the classes, the root and the system; add() hangs test instances below them, and the destructor
// takes all of this down in the reverse order. Template registration and the system's attribute
// table are done once per process and shared by every tree, while classes and instances belong to
// one tree. On the reply side, ReplyRecorder::start() sets an activity going, drain() turns the
// scheduler, and process() receives each message and records its description.
const char* const kSystemClass = "2.9.3.2.3.13";
const char* const kSystemIdAttr = "2.9.3.2.7.4";
const char* const kRootClass = "1.3.6.1.4.1.32473.99.3.1";
const char* const kTestClass = "1.3.6.1.4.1.32473.99.3.2";
const char* const kTestNameAttr = "1.3.6.1.4.1.32473.99.7.1";
const char* const kSystemRootBinding = "1.3.6.1.4.1.32473.99.6.1";

namespace {

// Tests of the object layer read the reports it issues from the recorder.
const bool recorder_installed = (set_issue_evr(issue_evr_record), true);

}  // namespace

namespace {

// Finds the syntax of an attribute value from the identifier beside it. An identifier that does
// not decode, or that has no registered template, gives an empty Asn1Type.
Asn1Type resolve(const DataUnit&, const DataUnit&, const Asn1Value& id) {
    Oid oid;
    if (!id.decode_oid(oid)) return Asn1Type();
    const AttributeTmpl* t = AttributeTmpl::find_attribute(oid);
    return t ? t->syntax : Asn1Type();
}

// The size is passed explicitly, so zero octets inside `s` are kept and an empty string gives a
// value of length zero.
Asn1Value text_value(const Asn1Tag& tag, const std::string& s) {
    Asn1Value v;
    v.encode_octets(tag, reinterpret_cast<const unsigned char*>(s.data()), s.size());
    return v;
}

Asn1Value ava_of(const char* attr, const Asn1Value& value) {
    Asn1Value ava, id;
    id.encode_oid(TAG_OID, Oid(attr));
    ava.start_construct(TAG_SEQ, 0);
    ava.add_component(id);
    ava.add_component(value);
    return ava;
}

// The fixture's type texts are fixed and parse (the parser throws otherwise).
Asn1Type notation(const char* text) {
    return Asn1Type(DataUnit(""), text, 0);
}

// Returns the template already registered for this OID if there is one; `syntax` and `rules` then
// have no effect. So where another module registered the attribute first, its definition stands.
const AttributeTmpl* tmpl(const char* oid, const Asn1Type& syntax, unsigned long rules = 0) {
    if (const AttributeTmpl* t = AttributeTmpl::find_attribute(Oid(oid))) return t;
    return new AttributeTmpl(Oid(oid), syntax, rules);
}

// The attributes of the system class as X.721 defines it (topPackage and systemPackage),
// in dictionary (OID) order, each read from the instance or fixed.
const char* const kSystemTitleAttr = "2.9.3.2.7.5";
const char* const kOperationalStateAttr = "2.9.3.2.7.35";
const char* const kUsageStateAttr = "2.9.3.2.7.39";
const char* const kNameBindingAttr = "2.9.3.2.7.63";
const char* const kObjectClassAttr = "2.9.3.2.7.65";

// The name is not stored a second time: it is the second component of the instance's own AVA, a
// SEQUENCE of identifier and value. The first step puts the identifier in `id`, the next moves
// past it to the value.
void read_system_id(LocalMOI* moi, const AttributeInfo&, Asn1Value& out) {
    Asn1Value name = moi->ava(), id;
    name.first_component(id);
    name.next_component(id, out);
}
// The tree's system has no title: SystemTitle nothing (NULL).
void read_system_title(LocalMOI*, const AttributeInfo&, Asn1Value& out) {
    out = Asn1Value();
    out.encode_null(TAG_NULL);
}
void read_operational_state(LocalMOI*, const AttributeInfo&, Asn1Value& out) {
    out = Asn1Value();
    out.encode_enum(TAG_ENUM, 1);  // enabled
}
void read_usage_state(LocalMOI*, const AttributeInfo&, Asn1Value& out) {
    out = Asn1Value();
    out.encode_enum(TAG_ENUM, 1);  // active
}
void read_name_binding(LocalMOI* moi, const AttributeInfo&, Asn1Value& out) {
    out = Asn1Value();
    out.encode_oid(TAG_OID, moi->nb());
}
void read_object_class(LocalMOI* moi, const AttributeInfo&, Asn1Value& out) {
    out = Asn1Value();
    // The context tag takes the place of the OBJECT IDENTIFIER tag, as the IMPLICIT in the syntax
    // registered for kObjectClassAttr requires.
    out.encode_oid(TAG_CONT(0), moi->object_class());  // globalForm
}

}  // namespace

namespace {

// Re-encodes the TLVs of in[pos, end) with long-form lengths; false on a bad encoding.
bool long_lengths(const std::string& in, size_t pos, size_t end, std::string& out) {
    while (pos < end) {
        if (end - pos < 2) return false;
        unsigned char tag = static_cast<unsigned char>(in[pos]);
        // The loop takes the tag as one octet, so a tag that continues into further octets is
        // refused.
        if ((tag & 0x1F) == 0x1F) return false;
        size_t len = static_cast<unsigned char>(in[pos + 1]), at = pos + 2;
        if (len & 0x80) {
            size_t n = len & 0x7F;
            // Refuses the indefinite form (n is 0), more than three length octets, and length
            // octets that would run past `end`.
            if (n == 0 || n > 3 || end - at < n) return false;
            len = 0;
            // The octets are read with the highest first: 82 01 00 gives 1, then 1 << 8 | 0 = 256.
            for (size_t i = 0; i < n; ++i) len = len << 8 | static_cast<unsigned char>(in[at++]);
        }
        // `at` never exceeds `end` here, so the unsigned subtraction cannot wrap, as a sum with a
        // large `len` might.
        if (end - at < len) return false;
        std::string body;
        // A constructed value is rebuilt from the inside out, because longer inner lengths make
        // the outer one grow. 30 03 02 01 05 first gives the body 02 81 01 05, now four octets,
        // and then 30 81 04 02 81 01 05.
        if (tag & 0x20) {
            if (!long_lengths(in, at, at + len, body)) return false;
        } else {
            body = in.substr(at, len);
        }
        out += static_cast<char>(tag);
        if (body.size() < 256) {
            out += '\x81';
        } else {
            // Two length octets, the high one first: a body of 300 octets gets 82 01 2C.
            out += '\x82';
            out += static_cast<char>(body.size() >> 8);
        }
        out += static_cast<char>(body.size() & 0xFF);
        out += body;
        pos = at + len;
    }
    return true;
}

}  // namespace

Asn1Value with_long_lengths(const Asn1Value& v) {
    DataUnit d = v;
    std::string in(reinterpret_cast<const char*>(static_cast<const unsigned char*>(d)), d.size());
    std::string out;
    // Input that cannot be re-encoded gives an empty value, so a caller has to check the result
    // before comparing with it.
    if (!long_lengths(in, 0, in.size(), out)) return Asn1Value();
    // The copying constructor: `out` goes with this call.
    return Asn1Value(DataUnit(out.size(), reinterpret_cast<unsigned char*>(out.data())));
}

void oam_register_test_syntaxes() {
    static bool done = false;
    if (done) return;
    done = true;
    // The syntaxes of X.721 (Attribute-ASN1Module) for the system's attributes.
    tmpl(kSystemIdAttr, notation("CHOICE { name GraphicString, number INTEGER, nothing NULL }"));
    tmpl(kSystemTitleAttr,
         notation("CHOICE { distinguishedName SEQUENCE OF SET OF SEQUENCE { "
                  "attributeType OBJECT IDENTIFIER, attributeValue ANY DEFINED BY attributeType }, "
                  "oid OBJECT IDENTIFIER, nothing NULL }"));
    tmpl(kOperationalStateAttr, notation("ENUMERATED { disabled(0), enabled(1) }"));
    tmpl(kUsageStateAttr, notation("ENUMERATED { idle(0), active(1), busy(2) }"));
    tmpl(kNameBindingAttr, Asn1Type(AK_OBJECT_IDENTIFIER));
    tmpl(kObjectClassAttr, notation("CHOICE { globalForm [0] IMPLICIT OBJECT IDENTIFIER, "
                                    "localForm [1] IMPLICIT INTEGER }"),
         F_EQUALITY);  // as X.721 matches it
    tmpl(kTestNameAttr, Asn1Type(AK_OCTET_STRING));
    // Lets the parser type an attributeValue by the attributeId next to it, through the templates
    // registered above.
    Asn1Type::register_any_handler(DataUnit("attributeValue"), DataUnit("attributeId"), resolve);
}

OamTree::OamTree(const std::string& system_id) {
    oam_register_test_syntaxes();
    static PackageInfo no_packages[1];
    // Filled by the first tree and used by the system class of each later one, hence static. The
    // rows below must stay in ascending OID order, and a new row changes the array sizes, the loop
    // bound and the count given to the dictionary.
    static AttributeInfo sys_attrs[6];
    static bool sys_made = false;
    if (!sys_made) {
        sys_made = true;
        struct Row {
            const char* id;
            void (*read)(LocalMOI*, const AttributeInfo&, Asn1Value&);
        } rows[6] = {{kSystemIdAttr, read_system_id},
                     {kSystemTitleAttr, read_system_title},
                     {kOperationalStateAttr, read_operational_state},
                     {kUsageStateAttr, read_usage_state},
                     {kNameBindingAttr, read_name_binding},
                     {kObjectClassAttr, read_object_class}};
        for (int i = 0; i < 6; ++i) {
            AttrAccessFuncs afs;
            afs.read = rows[i].read;
            // The lookup relies on oam_register_test_syntaxes() having run at the top of the
            // constructor.
            sys_attrs[i].initialize(AttributeTmpl::find_attribute(Oid(rows[i].id)),
                                    U32PackageIndexDict(), AP_GET | AP_MANDATORY, Asn1Value(),
                                    Asn1Value(), Asn1Type(), Asn1Type(), afs, nullptr, nullptr);
        }
    }
    root_class =
        new LocalMOC(Oid(kRootClass), U32PackageInfoDict(no_packages, 0), OidAttributeInfoDict(),
                     OidAttributeGroupInfoDict(), OidActionInfoDict(), 0);
    system_class = new LocalMOC(Oid(kSystemClass), U32PackageInfoDict(no_packages, 0),
                                OidAttributeInfoDict(sys_attrs, 6), OidAttributeGroupInfoDict(),
                                OidActionInfoDict(), 0);
    test_class =
        new LocalMOC(Oid(kTestClass), U32PackageInfoDict(no_packages, 0), OidAttributeInfoDict(),
                     OidAttributeGroupInfoDict(), OidActionInfoDict(), 0);
    // The root's name is a [2] with no RDNs, and its AVA is empty too.
    Asn1Value empty_dn;
    empty_dn.start_construct(TAG_CONT(2), 0);
    // Fixed identities below the range of the counters (epochs start at 1 << shift).
    root = new LocalMOI(empty_dn, Asn1Value(), PuidImpl(), Oid(), *root_class,
                        LocalMOIPuid(LocalMOIUnid(POBJ_TYPE_MOI, next_number_++)));
    // This pointer and systemMOI below are process-wide, so a tree made later replaces those of an
    // earlier one.
    ManagedObjectInstance::root = root;
    system_ava = ava_of(kSystemIdAttr, text_value(TAG_GRAPHSTR, system_id));
    Asn1Value sys_dn;
    sys_dn.start_construct(TAG_CONT(2), 0);
    sys_dn.add_component(rdn({system_ava}));
    system = new LocalMOI(sys_dn, system_ava, root->puid(), Oid(kSystemRootBinding), *system_class,
                          LocalMOIPuid(LocalMOIUnid(POBJ_TYPE_MOI, next_number_++)));
    ManagedObjectInstance::systemMOI = system;
    // init_moh() works on the local part of `ld` before register_self() is given the whole; add()
    // keeps the same order. The root is not registered, which is why the destructor unregisters
    // only the system and the added instances.
    LookupData ld;
    ld.type = LOOKUP_LOCAL;
    ld.ava = system_ava;
    system->init_moh(ld.local);
    system->register_self(ld);
}

OamTree::~OamTree() {
    // Children first, newest first, so every parent outlives its children.
    while (!owned_.empty()) {
        // Unregistering comes first because pop_back() destroys the instance. A parent has to
        // exist before add() can use it, so going from the back reaches children before their
        // parents.
        owned_.back()->unregister_self();
        owned_.pop_back();
    }
    // Instances go before the classes they were constructed with, and the system before the root
    // above it.
    system->unregister_self();
    delete system;
    delete root;
    delete test_class;
    delete system_class;
    delete root_class;
}

Asn1Value OamTree::name_ava(const std::string& text) {
    return ava_of(kTestNameAttr, text_value(TAG_UNIV(4), text));
}

Asn1Value OamTree::rdn(std::initializer_list<Asn1Value> avas) {
    Asn1Value r;
    r.start_construct(TAG_SET, 0);
    // The AVAs are added in the order given, without sorting, so a test can build the same set in
    // different orders.
    for (const Asn1Value& a : avas) r.add_component(a);
    return r;
}

// dn({"a", "b"}) has three RDNs: the system's, then a, then b. An empty list names the system
// itself.
Asn1Value OamTree::dn(const std::vector<std::string>& below) const {
    Asn1Value d;
    d.start_construct(TAG_CONT(2), 0);
    d.add_component(rdn({system_ava}));
    for (const std::string& n : below) d.add_component(rdn({name_ava(n)}));
    return d;
}

// Has no RDN for the system, so local_dn({"a"}) holds one RDN where dn({"a"}) holds two.
Asn1Value OamTree::local_dn(const std::vector<std::string>& below) {
    Asn1Value d;
    d.start_construct(TAG_CONT(4), 0);
    for (const std::string& n : below) d.add_component(rdn({name_ava(n)}));
    return d;
}

LocalMOI* OamTree::add(LocalMOI* parent, const Asn1Value& ava, const Puid& puid, const Oid& nb) {
    // The child's RDN is appended to a copy, which leaves the parent's own name as it was.
    Asn1Value fdn = parent->fdn().copy();
    fdn.add_component(rdn({ava}));
    // Without a counter store the tree numbers its instances itself.
    LocalMOIPuid id;
    // A given identity is used as it is. Without one, and with no PlatformCounter, the tree takes
    // its next number: the root had 1 and the system 2, so the first such child gets 3. With a
    // PlatformCounter `id` stays empty and is passed on that way.
    if (puid.value().size())
        id = puid;
    else if (!PlatformCounter)
        id = LocalMOIPuid(LocalMOIUnid(POBJ_TYPE_MOI, next_number_++));
    auto* m = new LocalMOI(fdn, ava, parent->puid(), nb, *test_class, id);
    // The tree owns the instance from here; the returned pointer is borrowed and must not be
    // deleted by the caller.
    owned_.emplace_back(m);
    LookupData ld;
    ld.type = LOOKUP_LOCAL;
    ld.ava = ava;
    m->init_moh(ld.local);
    m->register_self(ld);
    return m;
}

void drain() {
    // Makes a fixed number of passes and does not report whether work is left after them.
    for (int i = 0; i < 100; ++i) dispatch_recursive(0);
}

void ReplyRecorder::process(Message* m) {
    // The description is taken first, since the message is then either handed to `kept` or freed.
    if (sent) sent->push_back(describe(m));
    if (kept)
        kept->emplace_back(m);
    else
        Message::delete_message(m);
}

std::string ReplyRecorder::describe(Message* m) {
    return std::to_string(static_cast<int>(m->type()));
}

void ReplyRecorder::start() {
    auto* d = new OamActXactDesc(*this, &desc, BOND_COMMIT, nullptr);
    // The descriptor needs its transaction before perform() starts the work.
    d->xact = ObjReqXact::new_xact(*d);
    perform(nullptr);
}

std::string ReplyRecorder::run(ReplyRecorder* act) {
    std::vector<std::string> sent;
    // The activity writes into a list in this frame, so it has to finish within drain(). `act`
    // frees itself when done and is not touched after start().
    act->sent = &sent;
    act->start();
    drain();
    return joined_replies(sent);
}

std::string request_engine_leftovers() {
    std::string s;
    for (OamXactStatCounter k :
         {OX_A_ACT, OX_A_DESC, OX_A_XACT, OX_A_REQXACT, OX_A_OBJXACT, OX_A_LOOKUP, OX_A_HREF})
        if (unsigned long n = oamxact_stats().counter(k))
            s += "counter " + std::to_string(k) + "=" + std::to_string(n) + " ";
    if (size_t n = RsrcLock::lock_count()) s += "locks=" + std::to_string(n);
    return s;
}

std::string joined_replies(const std::vector<std::string>& v) {
    std::string s;
    // The separator depends on the text so far, not on the position: empty entries at the front
    // leave no trace, while {"a", ""} gives "a | ".
    for (const auto& e : v) s += (s.empty() ? "" : " | ") + e;
    return s;
}

std::string describe_attr_reply(Message* m, std::string (*name)(const Asn1Value& id)) {
    std::string s = std::to_string(static_cast<int>(m->type()));
    // A request is described by its type alone; the cast below holds only for responses.
    if (m->is_request()) return s;
    auto* r = static_cast<ResMess*>(m);
    if (r->linked) s += "L";
    Asn1Value list;
    if (m->type() == MessType::GetRes) list = static_cast<GetRes*>(m)->attr_list;
    if (m->type() == MessType::GetListErr) list = static_cast<GetListErr*>(m)->get_info_list;
    if (m->type() == MessType::SetRes) list = static_cast<SetRes*>(m)->attr_list;
    if (m->type() == MessType::SetListErr) list = static_cast<SetListErr*>(m)->set_info_list;
    // Other reply types, and replies without a list, end here with the type and the linked mark.
    if (!list) return s;
    Asn1Value e;
    for (bool more = list.first_component(e); more && e; more = list.next_component(e, e)) {
        Asn1Value a, b;
        e.first_component(a);
        e.next_component(a, b);
        // An element under [0] is an error with its status first; in the others the identifier
        // comes first. The -1 shows up in the text if the status does not decode.
        if (e.tag() == TAG_CONT(0)) {
            long st = -1;
            a.decode_enum(st);
            s += " E" + std::to_string(st);
            if (b.tag() == TAG_CONT(2)) {  // a set error's modify operator
                long op = -1;
                b.decode_enum(op);
                s += "/" + std::to_string(op);
                // The operator sits between the status and the identifier, so `b` moves on one
                // component before it is named. Status 5 with operator 2 on an attribute named req
                // reads " E5/2:req", and without an operator " E5:req".
                e.next_component(b, b);
            }
            s += ":" + name(b);
        } else {
            s += " " + name(a) + (e.tag() == TAG_CONT(1) ? "!" : "");
        }
    }
    return s;
}

std::string joined(const std::vector<std::string>& v) {
    std::string s;
    for (const auto& e : v) s += (s.empty() ? "" : " ") + e;
    return s;
}
