// Diagnostic dumps of the repository onto a debug category. Nothing is written while the
// category is off.
#include <algorithm>
#include <vector>

#include "meta_internal.h"
#include "mis/MdrServerVariant.h"
#include "mis/Repository.h"
#include "pmi/Asn1Module.h"
#include "pmi/Debug.h"

// Writes entries as text, from a single one up to all tables. Repository::print gives the part
// common to the kinds, the OID and a line per name; the prints for object classes and name
// bindings call it first and add details only for a level above 0. One printall sorts a table by
// OID before printing, so the order does not depend on the table's; the other calls the kinds in
// turn. printone starts from an OID in text form.
void Repository::print(const Debug& d, int) const {
    if (!d.is_on()) return;
    oid_.print(d);
    for (LabelRepositoryElem* n = names_.fiq(); n; n = names_.niq(n))
        d.print("%s : %s\n", n->doc_name(), n->label_name());
}

// The three headings appear even when their lists are empty. References are printed by name only
// and are not followed.
void OCRepository::print(const Debug& d, int level) const {
    if (!d.is_on()) return;
    Repository::print(d, level);
    if (level <= 0) return;
    d.print("ocinfo:\n");
    for (InfoRepository* r = ocinfo.fiq(); r; r = ocinfo.niq(r))
        d.print("\t%s : %s\n", mdr::s(r->doc_name()), r->label_name());
    d.print("pkginfo:\n");
    for (InfoRepository* r = pkginfo.fiq(); r; r = pkginfo.niq(r))
        d.print("\t%s : %s\n", mdr::s(r->doc_name()), r->label_name());
    d.print("optpkginfo:\n");
    for (OptPackageInfoRepository* r = optpkginfo.fiq(); r; r = optpkginfo.niq(r))
        d.print("\t%s : %s\n", mdr::s(r->doc_name()), r->label_name());
}

// Prints both the names and the OIDs, because a name binding is inserted with one or the other;
// the unset half is printed as well.
void NBRepository::print(const Debug& d, int level) const {
    if (!d.is_on()) return;
    Repository::print(d, level);
    if (level <= 0) return;
    d.print("\tSUPERIOR OC %s : %s\n", mdr::s(superior.doc_name()), mdr::s(superior.label_name()));
    superior_oc.print(d);
    d.print("\tINFERIOR OC %s : %s\n", mdr::s(inferior.doc_name()), mdr::s(inferior.label_name()));
    inferior_oc.print(d);
    d.print("\tNAMING ATTR %s : %s\n", mdr::s(naming.doc_name()), mdr::s(naming.label_name()));
    naming_attr.print(d);
}

void Repository::printall(OidRepository_hash& table, const Debug& d, int level) {
    if (!d.is_on()) return;
    std::vector<std::pair<Oid, Repository*>> entries;
    entries.reserve(table.entries());
    for (size_t i = 0; i < table.entries(); ++i)
        entries.emplace_back(table.at(i)->oid_, table.at(i));
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
        // cmpOid takes non-const pointers, hence the casts. A negative result puts a before b.
        return cmpOid(const_cast<Oid*>(&a.first), const_cast<Oid*>(&b.first)) < 0;
    });
    for (auto& e : entries) e.second->print(d, level);
}

// The order of the calls fixes the order of the dump. Documents, ASN.1 references and modules are
// not part of it; they have their own functions below.
void Repository::printall(const Debug& d, int level) {
    OIDRepository::printall_d(d, level);
    OCRepository::printall_d(d, level);
    NBRepository::printall_d(d, level);
    AttributeRepository::printall_d(d, level);
    AttributeGroupRepository::printall_d(d, level);
    ActionRepository::printall_d(d, level);
    BehaviourRepository::printall_d(d, level);
    NotificationRepository::printall_d(d, level);
    PackageRepository::printall_d(d, level);
    ParameterRepository::printall_d(d, level);
    // The metadata repository server holds no implementation definitions.
    if (mdr_server_variant_selected()) return;
    AttrSectyRepository::printall_d(d, level);
    ActionSectyRepository::printall_d(d, level);
    ContainSectyRepository::printall_d(d, level);
    InstanceSectyRepository::printall_d(d, level);
    OCImplRepository::printall_d(d, level);
}

// A null text, a text that is no OID, an unknown OID and an OID without a definition all print
// nothing.
void Repository::printone(const char* dotted_oid, const Debug& d, int level) {
    if (!d.is_on() || !dotted_oid) return;
    Oid oid;
    try {
        // The constructor reports bad text by throwing a pointer, so the handler has to delete the
        // object.
        oid = Oid(dotted_oid);
    } catch (ExceptionType* e) {
        delete e;  // not an identifier: no entry has it
        return;
    }
    OIDRepository* on = OIDRepository::retrieve(oid);
    if (on && on->get_meta()) on->get_meta()->print(d, level);
}

// Prints in table order, without sorting, and ignores the level.
void DocRepository::printall_d(const Debug& d, int) {
    if (!d.is_on()) return;
    MdrTable<DocRepository>& docs = _hash();
    for (size_t i = 0; i < docs.entries(); ++i) d.print("%s\n", docs.at(i)->doc_name());
}

void Asn1RefRepository::printall_d(const Debug& d, int) {
    if (!d.is_on()) return;
    MdrTable<Asn1RefRepository>& refs = _hash();
    for (size_t i = 0; i < refs.entries(); ++i) d.print("%s\n", refs.at(i)->name());
}

// Walks the chain of modules until a module tests as false.
void print_asn1_modules(const Debug& d, int) {
    if (!d.is_on()) return;
    for (Asn1Module m = Asn1Module::first_module(); m; m = Asn1Module::next_module(m))
        d.print("%s\n", m.name().chp());
}
