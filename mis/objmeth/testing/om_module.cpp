// The test module of the object-method framework.
#include "om_module.h"

#include <new>
#include <set>

#include "mis/MdrAccess.h"
#include "mis/MetaFlags.h"
#include "pmi/PMIException.h"

namespace om {

// Builds a small object model for tests: attributes, actions, packages, classes and secretaries
// are inserted under document D, constructors are registered for them, and implementations are
// composed from the result. The pieces find each other by label and by oid(), which gives the same
// identifier whenever it is asked for the same key. load() makes the base set, and install_crate
// and install_fetched call it first because both route actions to its leaf-act secretary. The
// in-memory and echo secretaries add a line to one shared log for each operation, and take_log
// returns and empties it.
Oid oid(const std::string& key) {
    // Keys in this table have set identifiers. They are looked up first and do not use up a number
    // of their kind.
    static const std::map<std::string, const char*> fixed = {
        {"c.vxCrate", kCrateClass},        {"a.vxCrateName", kCrateName},
        {"a.vxCrateColour", kCrateColour}, {"a.vxCrateSize", kCrateSize},
        {"x.vxCratePing", kCratePing},     {"x.vxCrateDrop", kCrateDrop}};
    auto f = fixed.find(key);
    if (f != fixed.end()) return Oid(f->second);
    // Other keys are numbered in order of first use and remembered for the life of the process.
    // The first new "a." key ends in 77.1.1 and the second in 77.1.2, so these identifiers depend
    // on the order of calls and should not be written into a test as constants.
    static std::map<std::string, Oid> known;
    static std::map<std::string, unsigned> next;
    auto it = known.find(key);
    if (it != known.end()) return it->second;
    // The kind is the text before the first dot; later dots belong to the label.
    std::string kind = key.substr(0, key.find('.'));
    static const std::map<std::string, unsigned> arcs = {{"a", 1}, {"c", 2}, {"p", 3}, {"x", 4},
                                                         {"s", 5}, {"i", 6}, {"n", 7}};
    unsigned arc = arcs.count(kind) ? arcs.at(kind) : 9;
    unsigned n = ++next[kind];
    Oid o(("1.3.6.1.4.1.32473.77." + std::to_string(arc) + "." + std::to_string(n)).c_str());
    known.emplace(key, o);
    return o;
}

AttributeRepository* attr(const char* label, Asn1Kind kind) {
    // Asn1Type(kind) makes the simple kinds only; INTEGER is the shared plain type.
    Asn1Type syntax = kind == AK_INTEGER ? asn1_plain_integer_type() : Asn1Type(kind);
    return AttributeRepository::insert(D, label, oid(std::string("a.") + label), syntax,
                                       F_EQUALITY);
}

// Argument and reply have the same syntax, which lets the echo secretary hand the argument back as
// the reply.
ActionRepository* action(const char* label) {
    return ActionRepository::insert(D, label, oid(std::string("x.") + label), 1,
                                    Asn1Type(AK_OCTET_STRING), Asn1Type(AK_OCTET_STRING));
}

// The lists hold labels in D. Every attribute gets both get and replace access, with empty values
// and types for the remaining arguments. If the package cannot be inserted, null is returned
// before any member is added.
PackageRepository* package(const char* label, std::initializer_list<const char*> attrs,
                           std::initializer_list<const char*> actions) {
    PackageRepository* p = PackageRepository::insert(D, label, oid(std::string("p.") + label));
    if (!p) return nullptr;
    for (const char* a : attrs)
        p->insert_attrinfo(D, a, AP_GET | AP_REPLACE, Asn1Value(), Asn1Value(), Asn1Type(),
                           Asn1Type());
    for (const char* x : actions) p->insert_actioninfo(D, x);
    return p;
}

// The lists become superclasses, mandatory packages and conditional packages, all looked for under
// D. Each conditional package gets the same condition text, "present".
OCRepository* oclass(const char* label, std::initializer_list<const char*> derived,
                     std::initializer_list<const char*> mandatory,
                     std::initializer_list<const char*> conditional) {
    OCRepository* c = OCRepository::insert(D, label, oid(std::string("c.") + label), 0);
    if (!c) return nullptr;
    for (const char* d : derived) c->insert_derived_from(D, d);
    for (const char* p : mandatory) c->insert_manda_pkg(D, p);
    for (const char* p : conditional) c->insert_opt_pkg(D, p, "present");
    return c;
}

namespace {
// "DOC:label" names an entry of another document; a plain label one of D.
void set_ref(InfoReference& r, const char* name) {
    std::string n(name);
    size_t colon = n.find(':');
    // Only the first colon splits the name: "X:foo" gives document X and label foo, while "foo"
    // gives document D.
    if (colon == std::string::npos)
        r.set(D, name);
    else
        r.set(n.substr(0, colon).c_str(), n.substr(colon + 1).c_str());
}

// Makes one output element for each lower secretary, holding the names routed to it. Attribute and
// action secretaries share this, so the attrs member carries action names too.
void fill_output(OCImplElementArray& out, std::initializer_list<Out> output) {
    out.alloc(output.size());
    size_t i = 0;
    for (const Out& o : output) {
        set_ref(out[i].secty, o.secty);
        out[i].attrs.alloc(o.names.size());
        for (size_t j = 0; j < o.names.size(); ++j) {
            const std::string& n = o.names[j];
            // A leading '*' gives a reference with an empty document name: "*foo" is set as ("",
            // "foo") and not as a label of D.
            if (!n.empty() && n[0] == '*')
                out[i].attrs[j].set("", n.c_str() + 1);
            else
                out[i].attrs[j].set(D, n.c_str());
        }
        ++i;
    }
}
}  // namespace

// The input lists the attributes the secretary takes, and the output says which lower secretary
// each group is routed to. Input names are plain labels in D; only the secretary names in the
// output may use the "DOC:label" form.
AttrSectyRepository* attr_secty(const char* label, std::initializer_list<const char*> input,
                                std::initializer_list<Out> output) {
    AttrSectyInfoRepositoryArray in;
    in.alloc(input.size());
    size_t k = 0;
    for (const char* a : input) in[k++].name.set(D, a);
    OCImplElementArray out;
    fill_output(out, output);
    return AttrSectyRepository::insert(D, label, oid(std::string("s.") + label), in, out);
}

ActionSectyRepository* action_secty(const char* label, std::initializer_list<const char*> input,
                                    std::initializer_list<Out> output) {
    ActionSectyInfoRepositoryArray in;
    in.alloc(input.size());
    size_t k = 0;
    for (const char* a : input) in[k++].name.set(D, a);
    OCImplElementArray out;
    fill_output(out, output);
    return ActionSectyRepository::insert(D, label, oid(std::string("s.") + label), in, out);
}

ContainSectyRepository* contain_secty(const char* label) {
    return ContainSectyRepository::insert(D, label, oid(std::string("s.") + label));
}

InstanceSectyRepository* instance_secty(const char* label) {
    return InstanceSectyRepository::insert(D, label, oid(std::string("s.") + label));
}

// The containment and instance lists go through set_ref and may name entries of other documents.
// The attribute and action secretaries are always taken from D.
OCImplRepository* impl(const char* label, const char* attr_secty, const char* action_secty,
                       std::initializer_list<const char*> contain,
                       std::initializer_list<const char*> instance) {
    InfoReferenceArray c, n;
    c.alloc(contain.size());
    size_t k = 0;
    for (const char* s : contain) set_ref(c[k++], s);
    n.alloc(instance.size());
    k = 0;
    for (const char* s : instance) set_ref(n[k++], s);
    return OCImplRepository::insert(D, label, oid(std::string("i.") + label),
                                    InfoReference(D, attr_secty), InfoReference(D, action_secty),
                                    c, n, 1);
}

// Being local to the function, the vector is built on first use, whatever the order in which
// static objects are set up.
std::vector<std::string>& log() {
    static std::vector<std::string> l;
    return l;
}

std::string take_log() {
    std::string s;
    // The separator goes in front of each entry but the first: "a" and "b" give "a; b".
    for (const std::string& e : log()) s += (s.empty() ? "" : "; ") + e;
    log().clear();
    return s;
}

namespace {
template <class T>
std::string leaf_label(const T& tmpl) {
    // An entry without a label is logged as "?", so the log lines can be built without testing for
    // null.
    LabelRepositoryElem* le = tmpl.ref.alias().fiq();
    return le ? le->label_name() : "?";
}
}  // namespace

// There is nothing to load, so the callback runs before fetch returns. A caller must be ready for
// its completion to arrive inside the call.
bool MemAttrSecty::fetch(const AttrSectyInfo& e, const Callback& done) {
    log().push_back("fetch " + leaf_label(tmpl) + " " +
                    std::to_string(tmpl.super_dict.position(&e)));
    done.exec(nullptr);
    return true;
}

bool MemAttrSecty::read(const AttrSectyInfo& e, Asn1Value& value) {
    uint32_t p = tmpl.super_dict.position(&e);
    log().push_back("read " + leaf_label(tmpl) + " " + std::to_string(p));
    auto it = values.find(p);
    // A position that was never written reads as an empty value and still succeeds.
    value = it == values.end() ? Asn1Value() : it->second;
    return true;
}

bool MemAttrSecty::write(const AttrSectyInfo& e, const Asn1Value& value) {
    uint32_t p = tmpl.super_dict.position(&e);
    log().push_back("write " + leaf_label(tmpl) + " " + std::to_string(p));
    values[p] = value;
    return true;
}

// The value was already kept by write, so this step only logs and completes, again inside the
// call.
bool MemAttrSecty::store(const AttrSectyInfo& e, const Callback& done) {
    log().push_back("store " + leaf_label(tmpl) + " " +
                    std::to_string(tmpl.super_dict.position(&e)));
    done.exec(nullptr);
    return true;
}

AttrSecty* MemAttrSecty::make(ObjMethMOI& moi, const AttrSecty* above, const AttrSectyTmpl& t) {
    PMIException frame;
    auto* s = new (std::nothrow) MemAttrSecty(moi, above, t);
    // The constructor reports failure through the exception frame, not through the pointer. The
    // object is then deleted and the frame cleared, so the caller sees only a null result and no
    // pending error.
    if (frame.get()) {
        delete s;
        frame.set(nullptr);
        return nullptr;
    }
    return s;
}

// Reports status 1 with the argument unchanged, whatever the argument is. The result is a local
// variable passed by address, so the callback must not keep the pointer after it returns.
void EchoActionSecty::check(const ActionSectyInfo& e, const ActionInfo*, const Asn1Value& arg,
                            const Callback& done) {
    log().push_back("check " + leaf_label(tmpl) + " " +
                    std::to_string(tmpl.super_dict.position(&e)));
    CheckData cd;
    cd.status = 1;
    cd.value = arg;
    done.exec(&cd);
}

void EchoActionSecty::perform(const ActionSectyInfo& e, const ActionInfo*, const Asn1Value& arg,
                              Asn1Value& reply) {
    log().push_back("perform " + leaf_label(tmpl) + " " +
                    std::to_string(tmpl.super_dict.position(&e)));
    reply = arg;
}

ActionSecty* EchoActionSecty::make(ObjMethMOI& moi, const ActionSecty* above,
                                   const ActionSectyTmpl& t) {
    PMIException frame;
    auto* s = new (std::nothrow) EchoActionSecty(moi, above, t);
    // Same handling as in MemAttrSecty::make: a failed construction becomes a null result with the
    // error dropped.
    if (frame.get()) {
        delete s;
        frame.set(nullptr);
        return nullptr;
    }
    return s;
}

// The entry must have been inserted under this label beforehand, because its identifier is what
// ties the constructor to it. Without an entry nothing is registered.
void register_mem_attr(const char* label) {
    AttrSectyRepository* d = AttrSectyRepository::retrieve(D, label);
    if (d) new AttrSectyRegistry(d->oid_value(), &MemAttrSecty::make, nullptr, nullptr);
}

void register_echo_action(const char* label) {
    ActionSectyRepository* d = ActionSectyRepository::retrieve(D, label);
    if (d) new ActionSectyRegistry(d->oid_value(), &EchoActionSecty::make, nullptr, nullptr);
}

namespace {
// Registers an entry with null for all three function arguments. It is used here for the
// secretaries that route to others and have no class of their own in this module.
template <class R, class Def>
void plain(Def* d) {
    if (d) new R(d->oid_value(), nullptr, nullptr, nullptr);
}
}  // namespace

void load() {
    static bool loaded = false;
    if (loaded) return;
    // Set before the work starts, so the inserts below run at most once per process.
    loaded = true;
    for (const char* a : {"objectClass", "nameBinding", "packages", "allomorphs", "vxDbName",
                          "vxDbServerType", "vxDbServerName"})
        attr(a);
    action("vxDbCheck");
    action("vxDbUnrouted");
    package("vxTopPkg", {"objectClass", "nameBinding", "packages", "allomorphs"});
    package("vxDbInfoPkg", {"vxDbName", "vxDbServerType", "vxDbServerName"}, {"vxDbCheck"});
    package("vxDbCondPkg", {}, {"vxDbUnrouted"});
    oclass("vxTop", {}, {"vxTopPkg"});
    oclass("vxDbInfo", {"vxTop"}, {"vxDbInfoPkg"}, {"vxDbCondPkg"});

    attr_secty("persist-attr", {});
    attr_secty("topAttrSecty", {"objectClass", "nameBinding", "packages", "allomorphs"});
    // With the next entry this makes two levels of routing: vxDbName goes from
    // vxDbInfo-attr-impl-1 to vxDbInfo-attr and on to persist-attr, while objectClass goes
    // straight from the top to topAttrSecty. Only the two end points get the in-memory
    // constructor.
    attr_secty("vxDbInfo-attr", {"vxDbName", "vxDbServerType", "vxDbServerName"},
               {{"persist-attr", {"vxDbName", "vxDbServerType", "vxDbServerName"}}});
    attr_secty("vxDbInfo-attr-impl-1",
               {"objectClass", "nameBinding", "packages", "allomorphs", "vxDbName",
                "vxDbServerType", "vxDbServerName"},
               {{"topAttrSecty", {"objectClass", "nameBinding", "packages", "allomorphs"}},
                {"vxDbInfo-attr", {"vxDbName", "vxDbServerType", "vxDbServerName"}}});
    register_mem_attr("persist-attr");
    register_mem_attr("topAttrSecty");
    plain<AttrSectyRegistry>(AttrSectyRepository::retrieve(D, "vxDbInfo-attr"));
    plain<AttrSectyRegistry>(AttrSectyRepository::retrieve(D, "vxDbInfo-attr-impl-1"));

    action_secty("leaf-act", {});
    action_secty("mid-act", {"vxDbCheck"}, {{"leaf-act", {"vxDbCheck"}}});
    // vxDbCheck passes through mid-act to leaf-act. vxDbUnrouted is in the input but in no output,
    // so it has no lower secretary to go to.
    action_secty("vxDbInfo-act-impl-1", {"vxDbCheck", "vxDbUnrouted"},
                 {{"mid-act", {"vxDbCheck"}}});
    action_secty("no-act", {});
    register_echo_action("leaf-act");
    register_echo_action("no-act");
    plain<ActionSectyRegistry>(ActionSectyRepository::retrieve(D, "mid-act"));
    plain<ActionSectyRegistry>(ActionSectyRepository::retrieve(D, "vxDbInfo-act-impl-1"));

    impl("vxDbInfo-impl-1", "vxDbInfo-attr-impl-1", "vxDbInfo-act-impl-1");
}

namespace {
std::string class_label(const ObjMethMOC& k) {
    OCRepository* def = OCRepository::retrieve(k.cls());
    LabelRepositoryElem* le = def ? def->alias().fiq() : nullptr;
    return le ? le->label_name() : "?";
}
}  // namespace

// Builds the object in memory from the request, then fills the lookup data so that the caller can
// reach it. Null is returned with an error raised when the package list is refused or memory runs
// out.
ObjMethMOI* MemInstanceSecty::new_instance(const ObjMethCreate& cr, LookupData& ld) {
    log().push_back("new " + class_label(cls));
    // One byte per package: present or not, in the class's canonical order.
    DataUnit pack, canon;
    // Without parameters, or with an empty status list, pack stays empty and canon_pkginfo works
    // from that.
    if (cr.params && !cr.params->pack_status.empty()) {
        std::vector<unsigned char> bytes;
        // Only status 2 counts as present: statuses 2, 1, 0 become the bytes 1, 0, 0.
        for (unsigned char st : cr.params->pack_status) bytes.push_back(st == 2 ? 1 : 0);
        pack = DataUnit(bytes.size(), bytes.data());  // copied
    }
    if (!cls.canon_pkginfo(pack, canon)) {
        OM_FAIL_INVALID("moc->canon_pkginfo(pack, canon)");
        return nullptr;
    }
    auto* m = new (std::nothrow)
        ObjMethMOI(cls, cr.fdn, cr.ava, cr.superior, cr.nb, cls, canon, next_puid());
    if (!m) {
        om_fail(new ResourceLimX);
        return nullptr;
    }
    // The result is marked local, carries the name from the request, and has its handle filled in
    // by the new object itself.
    ld.type = LOOKUP_LOCAL;
    ld.ava = cr.ava;
    m->init_moh(ld.local);
    return m;
}

// Only logs the deletion type and agrees; the object is not freed here.
bool MemInstanceSecty::delete_instance(LocalMOI*, DeleteReqXact*, DeleteType type) {
    log().push_back("delete " + class_label(cls) + " " + std::to_string(int(type)));
    return true;
}

bool MemInstanceSecty::auto_name(CreateReqXact*, Asn1Value& name) {
    log().push_back("auto_name " + class_label(cls));
    // The counter is raised before use, so successive calls that share it give different names.
    name = text("auto-" + std::to_string(++named));
    return true;
}

// No exception frame is opened here, unlike in the other make functions, so an error raised during
// construction is not cleared.
InstanceSecty* MemInstanceSecty::make(ObjMethMOC& cls, const Oid& impl, std::vector<uint32_t>& ix) {
    return new (std::nothrow) MemInstanceSecty(cls, impl, ix);
}

// Only the first call does the work and uses its superior argument. Later calls return that first
// outcome, whichever superior they pass.
bool install_crate(const Oid& superior) {
    static int state = 0;  // 0 not yet, 1 installed, 2 failed
    if (state) return state == 1 || om_fail(new InvalidX("vxCrate could not be installed"));
    // Marked as failed until the end is reached, so every early return below leaves that state
    // behind. A later call then raises an error instead of repeating half of the inserts.
    state = 2;
    load();
    attr("vxCrateName");
    attr("vxCrateColour");
    attr("vxCrateSize", AK_INTEGER);
    action("vxCratePing");
    action("vxCrateDrop");
    package("vxCratePkg", {"vxCrateName", "vxCrateColour", "vxCrateSize"},
            {"vxCratePing", "vxCrateDrop"});
    oclass("vxCrate", {}, {"vxCratePkg"});

    attr_secty("vxCrate-mem", {});
    register_mem_attr("vxCrate-mem");
    attr_secty("vxCrate-attr-impl", {"vxCrateName", "vxCrateColour", "vxCrateSize"},
               {{"vxCrate-mem", {"vxCrateName", "vxCrateColour", "vxCrateSize"}}});
    plain<AttrSectyRegistry>(AttrSectyRepository::retrieve(D, "vxCrate-attr-impl"));
    // Only vxCratePing is routed to leaf-act. vxCrateDrop is taken as input but has no output, the
    // same arrangement as vxDbUnrouted in load().
    action_secty("vxCrate-act-impl", {"vxCratePing", "vxCrateDrop"},
                 {{"leaf-act", {"vxCratePing"}}});
    plain<ActionSectyRegistry>(ActionSectyRepository::retrieve(D, "vxCrate-act-impl"));
    InstanceSectyRepository* inst = instance_secty("vxCrate-instances");
    if (inst) new InstanceSectyRegistry(inst->oid_value(), &MemInstanceSecty::make, nullptr);
    impl("vxCrate-impl", "vxCrate-attr-impl", "vxCrate-act-impl", {}, {"vxCrate-instances"});
    // Composition finds the class and the implementation by identifier, so both must have been
    // inserted above under the labels that these keys repeat.
    if (!ObjMethMOC::compose_oc(oid("c.vxCrate"), oid("i.vxCrate-impl"))) return false;

    // The superior class as the binding names it: by its entry in the class registry,
    // made here when no module has registered the class.
    if (!OCRepository::retrieve(superior)) OCRepository::insert(D, "vxCrateSuperior", superior, 0);
    if (!OCRegistry::retrieve(superior)) {
        OCRepository* def = OCRepository::retrieve(superior);
        LabelRepositoryElem* le = def ? def->alias().fiq() : nullptr;
        // The class registry entry is made from a document name and a label, so a superior without
        // a label cannot be entered.
        if (!le) return om_fail(new InvalidX("no name for the superior class"));
        new OCRegistry(le->doc_name(), le->label_name(), superior, 0, 0, nullptr);
    }
    // Places vxCrate objects under the superior class, named by vxCrateName. The flags permit
    // creation, creation with an automatic name, and deletion.
    NBRepository* nb = NBRepository::insert(
        D, "vxCrate-nb", oid("n.vxCrate-nb"), superior, oid("c.vxCrate"), oid("a.vxCrateName"),
        NBP_CREATE_OK | NBP_CREATE_WITH_AUTO_NAMING | NBP_DELETE_OK);
    // A missing binding raises a resource error here; when load_impl fails, false is returned
    // without adding another error.
    if (!nb || !nb->load_impl()) return nb ? false : om_fail(new ResourceLimX);
    state = 1;
    return true;
}

namespace {
// The (document, label) names of the attributes and actions of a class, its superclasses'
// included, each once.
void members(OCRepository* c, std::vector<InfoReference>& attrs, std::vector<InfoReference>& acts,
             std::set<std::string>& seen, int depth) {
    // The limit also ends the recursion if the superclass references form a loop; levels beyond it
    // are left out without an error.
    if (depth > kMdrMaxNesting) return;
    // Superclasses are visited before the class's own packages, so inherited members come first in
    // both lists.
    for (InfoRepository* s = c->ocinfo.fiq(); s; s = c->ocinfo.niq(s))
        if (OCRepository* sc = OCRepository::retrieve(s->doc_name(), s->label_name()))
            members(sc, attrs, acts, seen, depth + 1);
    auto pkg = [&](InfoRepository* r) {
        PackageRepository* p = PackageRepository::retrieve(r->doc_name(), r->label_name());
        if (!p) return;
        for (AttributeInfoRepository* a = p->attrinfo.fiq(); a; a = p->attrinfo.niq(a)) {
            AttributeRepository* d = AttributeRepository::retrieve(a->doc_name(), a->label_name());
            // The set is shared by the whole recursion, and insert reports true only the first
            // time, so an attribute found in two packages is listed once, under the first
            // reference met. The "a" and "x" prefixes keep attribute and action identifiers apart
            // in the one set.
            if (d && seen.insert("a" + om_dotted(d->oid_value())).second)
                attrs.emplace_back(a->doc_name(), a->label_name());
        }
        for (ActionInfoRepository* a = p->actioninfo.fiq(); a; a = p->actioninfo.niq(a)) {
            ActionRepository* d = ActionRepository::retrieve(a->doc_name(), a->label_name());
            if (d && seen.insert("x" + om_dotted(d->oid_value())).second)
                acts.emplace_back(a->doc_name(), a->label_name());
        }
    };
    for (InfoRepository* r = c->pkginfo.fiq(); r; r = c->pkginfo.niq(r)) pkg(r);
    // Conditional packages are included as well, so their members get routed whether or not a
    // given object has the package.
    for (OptPackageInfoRepository* r = c->optpkginfo.fiq(); r; r = c->optpkginfo.niq(r)) pkg(r);
}

// Does nothing if the class is already registered. Otherwise the entry is made from the first
// label of its definition, and a class without a definition or label is an error.
bool register_superior(const Oid& superior) {
    if (OCRegistry::retrieve(superior)) return true;
    OCRepository* def = OCRepository::retrieve(superior);
    LabelRepositoryElem* le = def ? def->alias().fiq() : nullptr;
    if (!le) return om_fail(new InvalidX("no name for the superior class %s", om_dotted(superior).c_str()));
    new OCRegistry(le->doc_name(), le->label_name(), superior, 0, 0, nullptr);
    return true;
}
}  // namespace

// Gives a class the same kind of set-up as install_crate, but from its definition: one in-memory
// secretary serves all its attributes and leaf-act serves all its actions. A class already
// installed returns true at once.
bool install_fetched(const Oid& cls) {
    static std::set<std::string> done;
    const std::string key = om_dotted(cls);
    if (done.count(key)) return true;
    // Needed before the routing below, which refers to leaf-act.
    load();
    OCRepository* def = OCRepository::retrieve(cls);
    // The retrieval is tried only when the repository does not hold the class yet.
    if (!def) def = MdrAccess::mdr_retrieve(cls);
    if (!def) return false;
    LabelRepositoryElem* le = def->alias().fiq();
    // The dotted identifier stands in for a missing label, so the names built from it still differ
    // from class to class.
    const std::string label = le && le->label_name() ? le->label_name() : key;
    std::vector<InfoReference> attrs, acts;
    std::set<std::string> seen;
    members(def, attrs, acts, seen, 0);

    // All entries take their names from the class label: a class "foo" gets foo-mem,
    // foo-attr-impl, foo-act-impl, foo-instances and foo-impl. The same strings form the keys for
    // oid(), so a changed suffix must reach both the insert and the later lookup.
    const std::string mem = label + "-mem", ai = label + "-attr-impl", xi = label + "-act-impl",
                      inst = label + "-instances", impl_label = label + "-impl";
    attr_secty(mem.c_str(), {});
    register_mem_attr(mem.c_str());
    AttrSectyInfoRepositoryArray in;
    in.alloc(attrs.size());
    OCImplElementArray out;
    out.alloc(1);
    out[0].secty.set(D, mem.c_str());
    out[0].attrs.alloc(attrs.size());
    // Input and output are filled with the same references, so every attribute is routed to the
    // in-memory secretary. Each keeps its own document name, which need not be D.
    for (size_t k = 0; k < attrs.size(); ++k) {
        in[k].name = attrs[k];
        out[0].attrs[k] = attrs[k];
    }
    AttrSectyRepository* a = AttrSectyRepository::insert(D, ai.c_str(), oid("s." + ai), in, out);
    if (!a) return false;
    plain<AttrSectyRegistry>(a);
    ActionSectyInfoRepositoryArray xin;
    xin.alloc(acts.size());
    OCImplElementArray xout;
    // A class without actions gets no output element. The filling loop below then runs zero times,
    // so xout[0] is not touched.
    xout.alloc(acts.empty() ? 0 : 1);
    if (!acts.empty()) {
        xout[0].secty.set(D, "leaf-act");
        xout[0].attrs.alloc(acts.size());
    }
    for (size_t k = 0; k < acts.size(); ++k) {
        xin[k].name = acts[k];
        xout[0].attrs[k] = acts[k];
    }
    ActionSectyRepository* x = ActionSectyRepository::insert(D, xi.c_str(), oid("s." + xi), xin, xout);
    if (!x) return false;
    plain<ActionSectyRegistry>(x);
    InstanceSectyRepository* is = instance_secty(inst.c_str());
    if (is) new InstanceSectyRegistry(is->oid_value(), &MemInstanceSecty::make, nullptr);
    if (!impl(impl_label.c_str(), ai.c_str(), xi.c_str(), {}, {inst.c_str()})) return false;
    // The identifier is the one impl() got for the same label just above, so this has to come
    // after it.
    if (!ObjMethMOC::compose_oc(cls, oid("i." + impl_label))) return false;

    OidRepository_hash& table = NBRepository::_hash();
    // Goes through all name bindings in the repository and loads those that have this class as the
    // inferior. The superior is registered before its binding is loaded, and the first failure
    // ends the installation.
    for (size_t i = 0; i < table.entries(); ++i) {
        auto* nb = static_cast<NBRepository*>(table.at(i));
        if (cmpOid(&nb->inferior_oc, const_cast<Oid*>(&cls)) != 0) continue;
        if (!register_superior(nb->superior_oc) || !nb->load_impl()) return false;
    }
    // Recorded only after everything has succeeded, so a call that failed can be tried again.
    done.insert(key);
    return true;
}

// Numbers start at 700001 and rise by one for the whole process, so objects created one after
// another get different identifiers.
LocalMOIPuid next_puid() {
    static uint32_t n = 700000;
    return LocalMOIPuid(LocalMOIUnid(POBJ_TYPE_MOI, ++n));
}

// The length is passed along with the bytes, so zero bytes inside the string are encoded too.
Asn1Value text(const std::string& s) {
    Asn1Value v;
    v.encode_octets(TAG_OCTSTR, reinterpret_cast<const unsigned char*>(s.data()), s.size());
    return v;
}

std::string text_of(const Asn1Value& v) {
    if (!v) return "<none>";
    DataUnit d;
    Asn1Value c = v;
    if (!c.decode_octets(d)) return "<?>";
    const unsigned char* p = d;
    // Octets of length zero may come with a null pointer; the result is then an empty string and
    // the pointer is not read.
    return std::string(p ? reinterpret_cast<const char*>(p) : "", p ? d.size() : 0);
}

}  // namespace om
