// The "omf" debug command.
#include "mis/OmDebug.h"

#include <cstdio>
#include <string>
#include <vector>

#include "mis/DebugLines.h"
#include "mis/InitConf.h"
#include "mis/ObjMethMOC.h"
#include "mis/Repository.h"
#include "pmi/DebugCommand.h"
#include "pmi/DebugPort.h"
#include "pmi/PMIException.h"

namespace {

using dbglines::fmt;
using dbglines::send;

// Only sends the answer; the caller still has to return by itself.
void error(DbgProtoArgv& args, const char* text) {
    DbgProto::respond(args, DataUnit(text), DbgProto::Error);
}

// Document and label names may be null, and a null pointer must not reach a %s.
const char* debug_str(const char* s) {
    return s ? s : "";
}

const char* flag(bool b) {
    return b ? "TRUE" : "FALSE";
}

// The first name of a repository entry, or null.
LabelRepositoryElem* first_name(const Repository* r) {
    // Accepting null lets callers pass the result of a retrieve straight in; an unknown oid and an
    // entry without names then look the same to them.
    return r ? r->alias().fiq() : nullptr;
}

// The class named by word 2, or null after answering why not.
ManagedObjectClass* find_class(DbgProtoArgv& args, const char* usage) {
    // The command word counts too: "omf oc 1.2.3" has three words, with the oid in words[2].
    if (args.argc != 3) {
        error(args, usage);
        return nullptr;
    }
    const char* word = args.words[2];
    Oid id;
    bool valid = word && *word && get_oid_format(word) == OID_FORMAT_NUMERIC;
    if (valid) {
        // Building the Oid can fail by throwing or by raising an error into the frame. Both, and
        // an empty result, lead to the same answer. The thrown object is deleted here, and the
        // frame is cleared because the answer already reports the problem.
        PMIException frame;
        try {
            id = Oid(word);
        } catch (ExceptionType* e) {
            delete e;
            valid = false;
        }
        if (frame.get() || !id.size()) valid = false;
        frame.set(nullptr);
    }
    if (!valid) {
        error(args, "Invalid OID");
        return nullptr;
    }
    ManagedObjectClass* c = ManagedObjectClass::find_class(id);
    if (!c) error(args, "Unable to find object class");
    return c;
}

// Formats into a buffer that grows 16 times after each raised error: 4096, then 65536, then
// 1048576 characters. After three failures the text is empty, so a type that cannot be shown does
// not stop the rest of the listing.
std::string type_text(const Asn1Type& t) {
    std::vector<char> buf(4096);
    for (int tries = 0; tries < 3; ++tries) {
        char* p = buf.data();
        unsigned long room = buf.size();
        PMIException frame;
        bool ok = t.format_type(p, room, 0, EXPLICIT_TAGGING, DataUnit(), 0);
        bool failed = frame.get() != nullptr;
        frame.set(nullptr);
        // format_type moves p forward as it writes, so the length is the distance from the start
        // of the buffer; no terminating null is needed.
        if (ok && !failed) return std::string(buf.data(), static_cast<size_t>(p - buf.data()));
        // A false result without an error is not taken as lack of room, so no larger buffer is
        // tried.
        if (!failed) return "";
        buf.resize(buf.size() * 16);
    }
    return "";
}

// Retries with the same growing buffer as type_text. Here the text is read up to its terminating
// null, as print reports no length, and a raised error is the only sign of failure.
std::string value_text(const Asn1Value& v, unsigned long indent) {
    std::vector<char> buf(4096);
    for (int tries = 0; tries < 3; ++tries) {
        PMIException frame;
        v.print(buf.data(), buf.size(), indent);
        bool failed = frame.get() != nullptr;
        frame.set(nullptr);
        if (!failed) return std::string(buf.data());
        buf.resize(buf.size() * 16);
    }
    return "";
}

// The lookup function is a parameter because each kind of secretary has its own repository, while
// the printed form is the same. An oid without an entry, or with an entry that has no name, is
// listed as not registered.
void print_sectyreg_list(DbgProtoArgv& args, const char* title, const std::vector<Oid>& oids,
                         Repository* (*lookup)(const Oid&)) {
    send(args, fmt("%s List: %d elements ...\n", title, int(oids.size())));
    for (size_t i = 0; i < oids.size(); ++i) {
        std::string s = fmt("[%d]\tOid ", int(i)) + om_dotted(oids[i]);
        if (LabelRepositoryElem* le = first_name(lookup(oids[i])))
            s += fmt("\n\tRegistered As:\n\t\tDocument '%s'\n\t\tLabel '%s'\n", debug_str(le->doc_name()),
                     debug_str(le->label_name()));
        else
            s += "\nNOT REGISTERED IN MDR\n";
        send(args, s);
    }
    send(args, "\n");
}

// Gives the repository's retrieve the plain signature that print_sectyreg_list expects of its
// lookup argument; instance_def does the same for instance secretaries.
Repository* contain_def(const Oid& o) {
    return ContainSectyRepository::retrieve(o);
}
Repository* instance_def(const Oid& o) {
    return InstanceSectyRepository::retrieve(o);
}

}  // namespace

DataUnit ObjMethDebug::usage() {
    return DataUnit("Usage incorrect\n");
}

// The number in brackets is the position in the map; Local is the number stored in the entry.
void ObjMethDebug::print_attrsectyreg(DbgProtoArgv& args, const AttrSectyRegistry& reg) {
    send(args, "Attribute Secty Registry:\nOid\t" + om_dotted(reg.oid) +
                   fmt("\nAttribute Map:\t%d elements ...\n", int(reg.map.size())));
    for (size_t i = 0; i < reg.map.size(); ++i) {
        const AttrSectyInfoMap* m = reg.map[i];
        send(args, fmt("[%d]\tLocal %d\n\t\tDocument '%s' \n\t\tLabel '%s'\n", int(i),
                       int(m->local), m->doc.c_str(), m->label.c_str()));
    }
}

// Prints one template in full: its key, registration, registry map, parameters and a short list of
// subordinates. It then calls itself for each subordinate, so the output goes through the tree
// depth first. A template with an empty key gets no Key line.
void ObjMethDebug::print_attrsectytmpl(DbgProtoArgv& args, const AttrSectyTmpl& t) {
    std::string s = "\nAttribute Secty Template:";
    if (!t.key.empty()) {
        s += "\nKey:\t";
        // Dots go between the numbers only: a key of 2, 0, 1 prints as 2.0.1.
        for (size_t i = 0; i < t.key.size(); ++i)
            s += fmt(i + 1 < t.key.size() ? "%d." : "%d", int(t.key[i]));
    }
    s += "\nOid:\t" + om_dotted(t.oid);
    AttrSectyRepository* def = AttrSectyRepository::retrieve(t.oid);
    // Two cases are kept apart here: an oid the repository does not know, and an entry that exists
    // but has no name.
    if (!def)
        s += "\nNOT IN ATTR SECTY REPOSITORY!\n";
    else if (LabelRepositoryElem* le = first_name(def))
        s += "\nRegistered As:" + fmt("\n\tDocument '%s'\n\tLabel '%s'\n", debug_str(le->doc_name()),
                                      debug_str(le->label_name()));
    else
        s += "UNNAMED!\n";
    send(args, s);
    print_attrsectyreg(args, t.registry);

    const OidAttrSectyInfoHdict& d = t.super_dict;
    send(args, fmt("Parameter Table:\t%d elements ...\n", int(d.num_elems())));
    for (uint32_t i = 0; i < d.num_elems(); ++i) {
        const AttrSectyInfo& e = d[i];
        std::string p = fmt("[%d]\tLocal %d\n\tSub Index Secty %d,  Sub Index Attr %d\n\tOid ",
                            int(i), int(e.local), int(e.sub_index), int(e.attr_index)) +
                        om_dotted(e.oid) + "\n\tRegistered As:";
        if (LabelRepositoryElem* le = first_name(AttributeRepository::retrieve(e.oid)))
            p += fmt("\n\t\tDocument '%s' \n\t\tLabel '%s'", debug_str(le->doc_name()),
                     debug_str(le->label_name()));
        else
            p += "UNREGISTERED";
        // Input names are matched by parameter position, so parameters beyond the end of the list
        // print without one.
        if (i < t.ref.input_list.size) {
            const InfoReference& n = t.ref.input_list[i].name;
            p += fmt("\n\tInput Parameter:\n\t\tDocument '%s' \n\t\tLabel '%s'", debug_str(n.doc_name()),
                     debug_str(n.label_name()));
        }
        // Output names are matched by subordinate number instead, since a routed parameter is
        // handled by the subordinate at sub_index.
        if (e.routed() && e.sub_index < t.ref.output_list.size) {
            const InfoReference& o = t.ref.output_list[e.sub_index].secty;
            p += fmt("\n\tOutput Parameter:\n\t\tDocument '%s' \n\t\tLabel '%s'",
                     debug_str(o.doc_name()), debug_str(o.label_name()));
            // The key shown is this template's key with the subordinate's number added: key 2, 0
            // with sub_index 1 gives 2.0.1. With an empty key only the 1 is printed.
            p += "\n\t\tKey:\t";
            for (uint32_t k : t.key) p += fmt("%d.", int(k));
            p += fmt("%d", int(e.sub_index));
            p += fmt("\n\t\tIndex:\t%d", int(e.attr_index));
        }
        send(args, p + "\n");
    }

    send(args, fmt("Subordinate List: %d elements ...\n", int(t.sub.size())));
    for (size_t i = 0; i < t.sub.size(); ++i) {
        std::string p = fmt("[%d]\tOid ", int(i)) + om_dotted(t.sub[i]->oid) + "\n";
        if (LabelRepositoryElem* le = first_name(AttrSectyRepository::retrieve(t.sub[i]->oid)))
            p += "\tRegistered As:\n" + fmt("\t\tDocument '%s'\n\t\tLabel '%s'\n",
                                             debug_str(le->doc_name()), debug_str(le->label_name()));
        send(args, p);
    }
    if (t.sub.empty()) send(args, "\n");
    // The details follow only after the whole short list, so a reader sees the set of subordinates
    // before the first nested template.
    for (const AttrSectyTmpl* s : t.sub) print_attrsectytmpl(args, *s);
}

// Shows how a class is composed: its attribute template tree, then its containment and instance
// secretaries. A class without an impl_oid is refused.
void ObjMethDebug::omoc(DbgProtoArgv& args) {
    ManagedObjectClass* c = find_class(args, "Usage:  omf omoc <oid>");
    if (!c) return;
    if (!c->impl_oid.size()) return error(args, "Object class is not OMF-based");
    // The cast can give null even when an impl_oid is present. The command then reports no
    // template and prints two empty lists instead of failing.
    auto* m = dynamic_cast<ObjMethMOC*>(c);
    send(args, fmt("Object class %s, Annotation ", args.words[2]) + om_dotted(c->impl_oid) +
                   "\n\n");
    if (m && m->attr_tmpl)
        print_attrsectytmpl(args, *m->attr_tmpl);
    else
        send(args, "No attribute secty template\n");
    std::vector<Oid> contain, instance;
    if (m) {
        for (ContainSectyRegistry* r : m->contain_regs) contain.push_back(r->oid);
        for (InstanceSectyRegistry* r : m->instance_regs) instance.push_back(r->oid);
    }
    print_sectyreg_list(args, "Containment Secty", contain, &contain_def);
    print_sectyreg_list(args, "Instance Secty", instance, &instance_def);
}

// Accepts any LocalMOC, whether composed or not. The values that exist only in ObjMethMOC fall
// back to FALSE for remote and 0 for the standard events when m is null.
void ObjMethDebug::oc(DbgProtoArgv& args) {
    ManagedObjectClass* mc = find_class(args, "Usage:  omf oc <oid>");
    if (!mc) return;
    auto* c = dynamic_cast<LocalMOC*>(mc);
    if (!c) return error(args, "Unable to find object class");
    auto* m = dynamic_cast<ObjMethMOC*>(c);
    send(args, fmt("Object class %s", args.words[2]) + "\n\n" +
                   fmt("Supports Atomic:\t%s\n", flag(c->atomic)) +
                   fmt("Is Remote:\t\t%s\n", flag(m && m->remote)) +
                   fmt("Standard Events: 0x%x\n", m ? m->std_events : 0u));

    send(args, fmt("Package Dictionary: %d elements ...\n", int(c->packages.count)));
    for (uint32_t i = 0; i < c->packages.count; ++i) {
        const PackageInfo& p = c->packages.elems[i];
        std::string s = fmt("[%d]\t", int(i));
        if (p.oid.size()) {
            s += "Oid " + om_dotted(p.oid);
            if (LabelRepositoryElem* le = first_name(PackageRepository::retrieve(p.oid)))
                s += "\n\tRegistered As:" + fmt("\n\t\tDocument '%s'\n\t\tLabel '%s'",
                                                debug_str(le->doc_name()), debug_str(le->label_name()));
            else
                s += "\n\tOid not registered!";
        } else {
            s += "Package does not have an oid";
        }
        s += fmt("\n\tMandatory:  %s", flag(p.mandatory));
        s += fmt("\n\tAttribute Dictionary: %d elements ...", int(p.attrs.count));
        if (p.attrs.count) {
            for (uint32_t k = 0; k < p.attrs.count; ++k)
                s += fmt("\n\t\t[%d]\t%d", int(k), int(p.attrs.elems[k]));
            s += "\n";
        }
        send(args, s);
    }

    send(args, fmt("\nAttribute Dictionary: %d elements ...\n", int(c->attrs.count)));
    for (uint32_t i = 0; i < c->attrs.count; ++i) {
        const AttributeInfo& a = c->attrs.elems[i];
        // An attribute without a template is still listed, with an empty oid and no syntax text.
        Oid id = a.tmpl ? a.tmpl->id : Oid();
        std::string s = fmt("[%d]\t", int(i)) + "Attribute Template:" + "\n\tOid " +
                        om_dotted(id) + "\n\tRegistered As:";
        if (LabelRepositoryElem* le = first_name(AttributeRepository::retrieve(id)))
            s += fmt("\n\t\tDocument '%s'\n\t\tLabel '%s'", debug_str(le->doc_name()),
                     debug_str(le->label_name()));
        else
            s += "\n\tNOT REGISTERED!";
        s += "\n\tSyntax:\n" + (a.tmpl ? type_text(a.tmpl->syntax) : std::string());
        s += fmt("\n\tProperties:\t0x%x", a.flags);
        if (!!a.default_val) s += "\n\tDefault Value:\n" + value_text(a.default_val, 16);
        if (!!a.initial_val) s += "\n\tInitial Value:\n" + value_text(a.initial_val, 16);
        s += fmt("\n\tPackage Index Dictionary: %d elements ...", int(a.packages.count));
        if (a.packages.count) {
            for (uint32_t k = 0; k < a.packages.count; ++k)
                s += fmt("\n\t\t[%d]\t%d", int(k), int(a.packages.elems[k]));
            s += "\n";
        }
        send(args, s);
    }

    // Prints the package positions in both directions. With positions 1, -1, 0 for packages 0, 1,
    // 2, to_lex is 1, -1, 0. Two packages have a position, so to_pkg has two entries and becomes
    // 2, 0. A negative position means the package has none and is left out of the reverse map.
    std::vector<int> to_lex(c->packages.count), to_pkg;
    for (uint32_t i = 0; i < c->packages.count; ++i) to_lex[i] = int(c->pkg_position(i));
    for (uint32_t i = 0; i < c->packages.count; ++i)
        if (to_lex[i] >= 0) to_pkg.push_back(0);
    // The size check guards the write: positions with gaps could point past the end of to_pkg,
    // which is only as long as the number of placed packages.
    for (uint32_t i = 0; i < c->packages.count; ++i)
        if (to_lex[i] >= 0 && size_t(to_lex[i]) < to_pkg.size()) to_pkg[size_t(to_lex[i])] = int(i);
    std::string s;
    send(args, fmt("Package -> Lex Map: %d elements ...\n", int(to_lex.size())));
    for (size_t i = 0; i < to_lex.size(); ++i) s += fmt("[%d]\t%d\n", int(i), to_lex[i]);
    send(args, s);
    s.clear();
    send(args, fmt("Lex -> Package Map: %d elements ...\n", int(to_pkg.size())));
    for (size_t i = 0; i < to_pkg.size(); ++i) s += fmt("[%d]\t%d\n", int(i), to_pkg[i]);
    send(args, s);
}

// Lists names grouped by document, then by kind. Each table is scanned in full for every document,
// and an entry with names in two documents appears under both.
void ObjMethDebug::sectylist(DbgProtoArgv& args) {
    if (args.argc != 2) return error(args, "Usage:  omf sectylist");
    struct Kind {
        const char* name;
        LabelKind lk;
    };
    const Kind kinds[] = {{"Attr Secty", LK_ATTRSECTY},
                          {"Action Secty", LK_ACTIONSECTY},
                          {"Contain Secty", LK_CONTAINSECTY},
                          {"Instance Secty", LK_INSTANCESECTY}};
    MdrTable<DocRepository>& docs = DocRepository::_hash();
    for (size_t d = 0; d < docs.entries(); ++d) {
        DocRepository* doc = docs.at(d);
        for (const Kind& k : kinds) {
            // Every entry of the kind with a name in this document, in table order.
            OidRepository_hash* table = nullptr;
            switch (k.lk) {
                case LK_ATTRSECTY: table = &AttrSectyRepository::_hash(); break;
                case LK_ACTIONSECTY: table = &ActionSectyRepository::_hash(); break;
                case LK_CONTAINSECTY: table = &ContainSectyRepository::_hash(); break;
                // Only LK_INSTANCESECTY from the kinds table is left to arrive here; a new kind
                // needs its own case, or it would list instance secretaries.
                default: table = &InstanceSectyRepository::_hash(); break;
            }
            for (size_t i = 0; i < table->entries(); ++i) {
                Repository* r = table->at(i);
                // An entry can carry several names, so the whole alias queue is walked and each
                // name in this document gives a line.
                for (LabelRepositoryElem* le = r->alias().fiq(); le; le = r->alias().niq(le)) {
                    if (std::string(debug_str(le->doc_name())) != doc->doc_name()) continue;
                    send(args, fmt("%s/%s/%s\n", k.name, doc->doc_name(), debug_str(le->label_name())));
                }
            }
        }
    }
}

// Chooses the subcommand by the second word. A missing word becomes an empty string, which matches
// no subcommand and so ends in the usage error.
void ObjMethDebug::handler(void*, void* a) {
    DbgProtoArgv& args = *static_cast<DbgProtoArgv*>(a);
    // The error framing of the port adds the line end. Every answer, the usage text
    // included, ends the exchange.
    std::string word = args.argc < 2 ? std::string() : args.words[1];
    if (word == "omoc")
        omoc(args);
    else if (word == "oc")
        oc(args);
    else if (word == "sectylist")
        sectylist(args);
    else
        DbgProto::respond(args, DataUnit("Usage incorrect"), DbgProto::Error);
    // Runs after every branch, so the subcommands can return early after an error answer and must
    // not release the connection themselves.
    DbgConnection::release(args.connid);
}

// Registers handler under the command word omf. A thrown exception, a zero result and a null node
// all count as failure, and false comes with an error set.
bool ObjMethDebug::init() {
    DbgProtoNode* node = nullptr;
    bool ok = false;
    try {
        ok = DbgProtoNode::new_node(&ObjMethDebug::handler, DataUnit("omf"), node) != 0;
    } catch (ExceptionType* e) {
        delete e;
        ok = false;
    }
    if (!ok || !node) {
        // An error already raised by new_node says more about the cause, so the general one is
        // added only when there is none.
        if (!om_error_current())
            om_fail(new InvalidX(
                "Failed \"DbgProtoNode::new_node((CallbackHandler)ObjMethDebug::handler, "
                "DataUnit((const char *)\\\"omf\\\"), node)\" in %s line %d",
                "objmeth/omdebug", __LINE__));
        return false;
    }
    return true;
}

namespace {
// Turns the result into the char that a start-up step returns: 1 for success, 0 for failure.
char omdebug_step(void*) {
    return ObjMethDebug::init() ? 1 : 0;
}
}  // namespace

// A namespace-scope object, so it is constructed during static initialization and hands
// omdebug_step to InitConf without a call from elsewhere in this code.
InitConf ObjMethDebugInit(&omdebug_step, nullptr, "OM Framework Debug", 2,
                          INIT_KEY_OM_FRAMEWORK_DEBUG);
