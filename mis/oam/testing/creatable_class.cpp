// The creatable in-memory class of the M-CREATE and M-DELETE tests.
#include "creatable_class.h"

#include <algorithm>

#include "mis/CreateReqXact.h"
#include "mis/MetaFlags.h"
#include "mis/Registry.h"
#include "pmi/Asn1Type.h"
#include "pmi/PMIException.h"

const char* const kCrClass = "1.3.6.1.4.1.32473.99.30.1";
const char* const kCrName = "1.3.6.1.4.1.32473.99.31.1";
const char* const kCrReq = "1.3.6.1.4.1.32473.99.31.2";
const char* const kCrReq2 = "1.3.6.1.4.1.32473.99.31.3";
const char* const kCrOpt = "1.3.6.1.4.1.32473.99.31.4";
const char* const kCrPkgOpt = "1.3.6.1.4.1.32473.99.32.2";
const char* const kNbAttr = "2.9.3.2.7.63";
// This and the next identifier lie in the standard attribute arc 2.9.3.2.7, where 63 is the name
// binding and 66 the packages. The others belong to the tests' own arc.
const char* const kPackagesAttr = "2.9.3.2.7.66";
// Of the bindings below, kNbNested puts the class under itself and kNbNoCreate puts it under
// kTestClass. The rest bind it to the system class and differ only in what they allow on creation
// and deletion.
const char* const kNbSystem = "1.3.6.1.4.1.32473.99.33.1";
const char* const kNbNested = "1.3.6.1.4.1.32473.99.33.2";
const char* const kNbNoCreate = "1.3.6.1.4.1.32473.99.33.3";
const char* const kNbNoDelete = "1.3.6.1.4.1.32473.99.33.4";
const char* const kNbOnlyIfNone = "1.3.6.1.4.1.32473.99.33.5";
const char* const kNbContained = "1.3.6.1.4.1.32473.99.33.6";
const char* const kNbBoth = "1.3.6.1.4.1.32473.99.33.7";

// Names of instances whose deletion is to be refused. The set is shared by the whole process and
// emptied when a CrClass is destroyed.
std::set<std::string> CrClass::fail_delete;

namespace {

// Holds each CrMOI from its constructor to its destructor. The vector is never freed, so it stays
// usable while other static objects are being destroyed.
std::vector<CrMOI*>& instances() {
    static auto* v = new std::vector<CrMOI*>();
    return *v;
}

// Raised with each instance and never set back, so a number is not used twice even after
// deletions.
uint32_t next_number = 500000;  // above the fixture tree's own numbers

// Positions in attrs: 0, 1 and 2 are the name and the two req attributes, and 3 in the next
// package is opt. Positions 4 and 5 belong to neither package.
const uint32_t kPkgBase[] = {0, 1, 2};
const uint32_t kPkgOpt[] = {3};
PackageInfo packages[2];
AttributeInfo attrs[6];

// The position is worked out from the address of ai, so this works only for elements of attrs
// itself and not for copies. When the object is of another class or the position is out of range,
// out stays as it was.
void read_value(LocalMOI* m, const AttributeInfo& ai, Asn1Value& out) {
    auto* c = dynamic_cast<CrMOI*>(m);
    long i = &ai - attrs;
    if (c && i >= 0 && size_t(i) < c->values.size()) out = c->values[i];
}

// Looks for a template first, so one that is already registered under the identifier is reused
// with its own syntax.
const AttributeTmpl* class_tmpl(const char* oid, const Asn1Type& syntax) {
    if (const AttributeTmpl* t = AttributeTmpl::find_attribute(Oid(oid))) return t;
    return new AttributeTmpl(Oid(oid), syntax, 0);
}

bool no_compose(const Oid&, const Oid&, uint32_t, const U32PackageInfoDict&,
                const OidAttributeInfoDict&, const OidAttributeGroupInfoDict&,
                const OidActionInfoDict&, const U32BackingStoreInfoDict&) {
    return false;
}

// Fills tables that last for the whole process, so repeated CrClass objects share one
// registration.
void register_once() {
    static bool done = false;
    if (done) return;
    done = true;
    oam_register_test_syntaxes();
    Asn1Type integer(DataUnit(""), "INTEGER", 0);
    Asn1Type set_of_oid(DataUnit(""), "SET OF OBJECT IDENTIFIER", 0);
    AttrAccessFuncs afs;
    afs.read = read_value;
    // The order must match the positions used in kPkgBase, kPkgOpt and CrMOI::values; position 0
    // is the naming attribute.
    const AttributeTmpl* t[6] = {class_tmpl(kCrName, Asn1Type(AK_OCTET_STRING)),
                                 class_tmpl(kCrReq, integer),
                                 class_tmpl(kCrReq2, integer),
                                 class_tmpl(kCrOpt, integer),
                                 class_tmpl(kNbAttr, Asn1Type(AK_OBJECT_IDENTIFIER)),
                                 class_tmpl(kPackagesAttr, set_of_oid)};
    Asn1Value seven;
    seven.encode_int(TAG_INT, 7);
    // Only opt, at position 3, has a default value, the integer 7.
    for (int i = 0; i < 6; ++i)
        attrs[i].initialize(t[i], U32PackageIndexDict(), AP_GET, i == 3 ? seven : Asn1Value(),
                            Asn1Value(), Asn1Type(), Asn1Type(), afs, nullptr, nullptr);
    packages[0].initialize(Oid("1.3.6.1.4.1.32473.99.32.1"),
                           U32AttributeIndexDict(const_cast<uint32_t*>(kPkgBase), 3), 1);
    packages[1].initialize(Oid(kCrPkgOpt), U32AttributeIndexDict(const_cast<uint32_t*>(kPkgOpt), 1),
                           0);
    new OCRegistry("CR", "creatable", Oid(kCrClass), 9001, 0, no_compose);
    Oid cls(kCrClass), sys(kSystemClass), name(kCrName);
    NameBindingInfo::create(Oid(kNbSystem), sys, cls, name,
                            NBP_CREATE_OK | NBP_CREATE_WITH_REF_OBJ | NBP_DELETE_OK);
    NameBindingInfo::create(Oid(kNbNested), cls, cls, name, NBP_CREATE_OK | NBP_DELETE_OK);
    NameBindingInfo::create(Oid(kNbNoCreate), Oid(kTestClass), cls, name, NBP_DELETE_OK);
    NameBindingInfo::create(Oid(kNbNoDelete), sys, cls, name, NBP_CREATE_OK);
    NameBindingInfo::create(Oid(kNbOnlyIfNone), sys, cls, name,
                            NBP_CREATE_OK | NBP_DELETE_OK | NBP_DELETE_ONLY_IF_NO_CONTAINED);
    NameBindingInfo::create(Oid(kNbContained), sys, cls, name,
                            NBP_CREATE_OK | NBP_DELETE_OK | NBP_DELETE_CONTAINED);
    NameBindingInfo::create(
        Oid(kNbBoth), sys, cls, name,
        NBP_CREATE_OK | NBP_DELETE_OK | NBP_DELETE_CONTAINED | NBP_DELETE_ONLY_IF_NO_CONTAINED);
}

// Enters the instance in its superior's children; false (instance gone, reason raised)
// when it cannot, a taken name among them.
bool enter(CrMOI* m, const Asn1Value& ava) {
    LookupData ld;
    ld.type = LOOKUP_LOCAL;
    ld.ava = ava;
    m->init_moh(ld.local);
    PMIException frame;
    m->register_self(ld);
    if (static_cast<ExceptionValue>(frame) == NoException) return true;
    // The kind of deletion has to be set before the object is destroyed.
    m->set_del_type(DEL_MEMORY);
    delete m;
    pobj_reraise(frame);
    return false;
}

LocalMOI* new_instance(CreateReqXact& x, LookupData&) {
    auto* m = new CrMOI(x.fdn, x.ava, x.parent_h.puid(), x.params.nbinfo->id, x.moc());
    // Copies only values that were resolved and are present; the others stay empty. The loop is
    // bounded by both lists, whose positions correspond.
    for (size_t i = 0; i < x.params.attr_status.size() && i < m->values.size(); ++i) {
        AttrStatus& st = x.params.attr_status[i];
        if (st.state == AttrStatus::RESOLVED && st.val) m->values[i] = st.val;
    }
    Asn1Value id, v;
    x.ava.first_component(id);
    x.ava.next_component(id, v);
    unsigned long len = 0;
    // The contents are the last len octets of the encoding. For "a", encoded as 04 01 61, the size
    // is 3 and len is 1, so the text starts at offset 2.
    if (v.contents_size(len, 0)) {
        DataUnit d = v;
        m->name = std::string(
            reinterpret_cast<const char*>(static_cast<const unsigned char*>(d)) + (d.size() - len),
            len);
    }
    // Entering comes last, so the name and values are complete once the object can be found among
    // its superior's children.
    return enter(m, x.ava) ? m : nullptr;
}

bool delete_instance(LocalMOI* m, OamReqXact*, int) {
    auto* c = dynamic_cast<CrMOI*>(m);
    // The refusal comes before anything is changed, so the object stays registered. On success it
    // is only unregistered here; its memory is not freed.
    if (c && CrClass::fail_delete.count(c->name)) return false;
    m->unregister_self();
    return true;
}

}  // namespace

// values gets one empty slot for each attribute of the class, so positions in attrs can be used
// for it directly.
CrMOI::CrMOI(const Asn1Value& fdn, const Asn1Value& ava, const Puid& parent, const Oid& nb,
             const LocalMOC& oc)
    : LocalMOI(fdn, ava, parent, nb, oc, LocalMOIPuid(LocalMOIUnid(POBJ_TYPE_MOI, next_number++))),
      values(oc.attrs.count) {
    instances().push_back(this);
}

CrMOI::~CrMOI() {
    // The error is raised before the instance is taken off the list. A destructor must not let an
    // exception escape, so this relies on the error being recorded in an open frame.
    if (raise_when_destroyed)
        pobj_raise(new ProcessFailX("Failed \"destroyed\" in %s line %d", __FILE__, __LINE__));
    auto& v = instances();
    v.erase(std::remove(v.begin(), v.end(), this), v.end());
}

void CrMOI::rule_lookup_children(const Callback& done) {
    // An error is the only answer in this case: neither the rule's children nor the registered
    // ones are reported.
    if (rule_error) {
        LookupData ld;
        ld.type = LOOKUP_ERROR;
        ld.error = MessType::ProcessFailure;
        done.exec(&ld);
        return;
    }
    // The made-up children are reported as remote and come before those of the base class. The
    // data lives on the stack, so it is valid only during the call.
    for (const Asn1Value& ava : rule_children) {
        LookupData ld;
        ld.type = LOOKUP_REMOTE;
        ld.ava = ava;
        done.exec(&ld);
    }
    LocalMOI::rule_lookup_children(done);
}

CrClass::CrClass() {
    // The tables must be filled before the dictionaries below are built over them.
    register_once();
    cls =
        new LocalMOC(Oid(kCrClass), U32PackageInfoDict(packages, 2), OidAttributeInfoDict(attrs, 6),
                     OidAttributeGroupInfoDict(), OidActionInfoDict(), 0);
    cls->new_instance = new_instance;
    cls->delete_instance = delete_instance;
}

CrClass::~CrClass() {
    // Deepest first, so every superior outlives its subordinates.
    while (!instances().empty()) {
        // The list is searched anew in each round because deleting an instance removes it from the
        // list. Depth is the number of components in its full name.
        auto& v = instances();
        CrMOI* deepest = *std::max_element(v.begin(), v.end(), [](CrMOI* a, CrMOI* b) {
            return a->fdn().num_comps() < b->fdn().num_comps();
        });
        deepest->set_del_type(DEL_MEMORY);
        deepest->unregister_self();
        delete deepest;
    }
    fail_delete.clear();
    // Instances are made from this class, so it is freed only after the last of them is gone.
    delete cls;
}

Asn1Value CrClass::name_ava(const std::string& name) {
    Asn1Value ava, id, v;
    id.encode_oid(TAG_OID, Oid(kCrName));
    // The length is taken from the string itself, so an empty name or one with a zero octet is
    // encoded as it stands.
    v.encode_octets(TAG_UNIV(4), reinterpret_cast<const unsigned char*>(name.data()), name.size());
    ava.start_construct(TAG_SEQ, 0);
    ava.add_component(id);
    ava.add_component(v);
    return ava;
}

CrMOI* CrClass::make(LocalMOI* parent, const std::string& name, const char* nb) {
    Asn1Value ava = name_ava(name);
    // The name is extended on a copy, which leaves the superior's own name unchanged.
    Asn1Value fdn = parent->fdn().copy();
    fdn.add_component(OamTree::rdn({ava}));
    auto* m = new CrMOI(fdn, ava, parent->puid(), Oid(nb), *cls);
    m->name = name;
    m->values[0] = ava;
    {
        Asn1Value id, v;
        ava.first_component(id);
        ava.next_component(id, v);
        // The attribute holds the bare value, the second part of the pair, and not the pair with
        // its identifier.
        m->values[0] = v;
    }
    // Takes the error that enter passes on, so a taken name shows to the caller just as a null
    // result.
    PMIException frame;
    return enter(m, ava) ? m : nullptr;
}

// Names need not be unique under different superiors; the instance constructed first is returned,
// or null if there is none.
CrMOI* CrClass::find(const std::string& name) {
    for (CrMOI* m : instances())
        if (m->name == name) return m;
    return nullptr;
}

// Counts objects not yet destroyed, including those that are already unregistered.
size_t CrClass::live() {
    return instances().size();
}

// ---------------------------------------------------------------------------
// Recording the replies

namespace {

// An absent, undecodable or unlisted identifier gives "?". Unlike the class's own tables, the list
// also knows the naming attribute of the fixture tree.
std::string short_name(const Asn1Value& id) {
    Oid o;
    if (!id || !id.decode_oid(o)) return "?";
    const std::pair<const char*, const char*> names[] = {
        {kCrName, "name"}, {kCrReq, "req"},       {kCrReq2, "req2"},       {kCrOpt, "opt"},
        {kNbAttr, "nb"},   {kPackagesAttr, "pk"}, {kTestNameAttr, "tname"}};
    for (auto& n : names)
        if (o == Oid(n.first)) return n.second;
    return "?";
}

// Goes from the last relative name to its first pair and takes the contents of the value. A
// missing or empty name gives "", which also guards the index size - 1 below.
std::string last_name(const Asn1Value& dn) {
    Asn1ValueArray rdns;
    if (!dn || !dn.get_components(rdns) || rdns.size == 0) return "";
    Asn1Value ava, id, v;
    rdns[rdns.size - 1].first_component(ava);
    ava.first_component(id);
    ava.next_component(id, v);
    unsigned long len = 0;
    if (!v || !v.contents_size(len, 0)) return "";
    DataUnit d = v;
    return std::string(
        reinterpret_cast<const char*>(static_cast<const unsigned char*>(d)) + (d.size() - len),
        len);
}

}  // namespace

// The text starts with the number of the message type, followed by "L" for a linked reply and the
// attributes or object concerned. A request gives the number alone, since it has none of the reply
// fields read further down.
std::string describe_reply(Message* m) {
    std::string s = std::to_string(static_cast<int>(m->type()));
    if (m->is_request()) return s;
    auto* r = static_cast<ResMess*>(m);
    if (r->linked) s += "L";
    Asn1Value e, id;
    switch (m->type()) {
        case MessType::CreateRes: {
            const Asn1Value& l = static_cast<CreateRes*>(m)->attr_list;
            for (bool more = l.first_component(e); more && e; more = l.next_component(e, e)) {
                e.first_component(id);
                s += " " + short_name(id);
            }
            break;
        }
        case MessType::DeleteRes:
            // A result without an object name, such as an empty final answer, shows only its
            // number.
            if (r->oi) s += " " + last_name(r->oi);
            break;
        case MessType::NoSuchAttr:
            s += " " + short_name(static_cast<NoSuchAttr*>(m)->attr_id);
            break;
        case MessType::InvalidAttrVal:
            // The field holds an identifier with its value; only the identifier goes into the
            // text.
            static_cast<InvalidAttrVal*>(m)->attr.first_component(id);
            s += " " + short_name(id);
            break;
        case MessType::MissingAttrVal: {
            const Asn1Value& l = static_cast<MissingAttrVal*>(m)->attr_id_list;
            for (bool more = l.first_component(e); more && e; more = l.next_component(e, e))
                s += " " + short_name(e);
            break;
        }
        default:
            break;
    }
    return s;
}

std::string run_request(Message* request) {
    return ReplyRecorder::run(new RecordingActivity(request));
}
