// Queries and dumps of the metadata repository server, in process, over a generated
// schema (300 object classes in a DERIVED FROM chain of fours, 100 packages, 600
// attributes, 200 name bindings) and the server's own description:
//  - Query/<kind>: one M-ACTION's work through the action table, per second;
//  - Dump/<kind>: one repository dump, per second;
//  - DumpEverything: every class, package, attribute, binding and action dumped once;
//  - CacheBaseline/*: the repository look-ups the queries build on (OCRepository::retrieve
//    with get_processed_info, MdrSubr::get_derived_sup_nb), as mdr_schema_bench measures;
//  - Self/InProcess/<kind> and Self/Loopback/<kind>: the same query or dump of the server's
//    own description in this process and over one loopback association to a vx_mdr
//    process, per second; Self/Loopback/DumpEverything dumps each of its classes,
//    packages, bindings and actions once;
//  - X721/Loopback/DumpEverything and X721/Loopback/dump/<kind>: every X.721 definition
//    (loaded with vx_mdr_load from a copy that repairs the collection's damaged
//    spelling) dumped once over the association, with the median time of one dump.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <memory>
#include <string>
#include <vector>

#include "HookKern.h"
#include "host_process.h"
#include "mdr_bench_process.h"
#include "MdrActions.h"
#include "MdrOid.h"
#include "mis/MdrServerVariant.h"
#include "mis/MdrSubr.h"
#include "mis/MetaFlags.h"
#include "mis/Repository.h"
#include "pmi/Asn1Module.h"

namespace {

// The sizes interlock: 100 packages of six attributes use up the 600 attributes exactly, so each
// generated attribute lands in one package. With 200 bindings the inferior classes run from 50 to
// 249 without repeating. Changing one count alone alters how the schema is shared and what the
// fixed sample indexes below stand for.
constexpr unsigned kClasses = 300, kPackages = 100, kAttributes = 600, kBindings = 200;
constexpr const char* kDoc = "bench-query";

// The kind picks the subtree: 3 for classes, 4 for packages, 6 for bindings and 7 for attributes,
// which keeps equal indexes of different kinds apart. One is added so that index 0 does not give a
// zero arc: arc(3, 250) ends in .3.251.
Oid arc(unsigned kind, unsigned i) {
    return Oid(
        ("1.3.6.1.4.1.4242.10." + std::to_string(kind) + "." + std::to_string(i + 1)).c_str());
}
std::string label(const char* kind, unsigned i) {
    return kind + std::to_string(i);
}

// Fills the process-wide repositories that the in-process benchmarks share. Each of them calls
// this first, since a filter may select any one alone; the static flag keeps a later call from
// inserting the same definitions again.
void load() {
    static bool loaded = false;
    if (loaded) return;
    loaded = true;
    mdr_server_variant_select(&remember_shortname);
    init_oidname(nullptr);
    init_actions_map();
    metaobj_init();
    // The module is registered before the attributes, whose InfoReference names it and its
    // BenchType.
    Asn1Module m(DataUnit("Bench-Query-Module"), Oid("1.3.6.1.4.1.4242.10.99"), IMPLICIT_TAGGING);
    m.add_type(DataUnit("BenchType"), Asn1Type(AK_OCTET_STRING));
    Asn1Module::add_module(m);
    for (unsigned i = 0; i < kAttributes; ++i)
        AttributeRepository::insert(kDoc, label("attr", i).c_str(), arc(7, i),
                                    InfoReference("Bench-Query-Module", "BenchType"), NAMED_SYNTAX,
                                    F_EQUALITY);
    for (unsigned i = 0; i < kPackages; ++i) {
        PackageRepository* p = PackageRepository::insert(kDoc, label("pkg", i).c_str(), arc(4, i));
        // Package i takes attributes 6i to 6i + 5, so pkg10 holds attr60 to attr65. The modulo
        // wraps only if the packages come to need more attributes than exist.
        for (unsigned k = 0; k < 6; ++k)
            p->insert_attrinfo(kDoc, label("attr", (i * 6 + k) % kAttributes).c_str(),
                               AP_GET | AP_REPLACE, Asn1Value(), Asn1Value(), Asn1Type(),
                               Asn1Type());
    }
    for (unsigned i = 0; i < kClasses; ++i) {
        OCRepository* c =
            OCRepository::insert(kDoc, label("class", i).c_str(), arc(3, i), STD_ENROL);
        // Class 0 is the root and class i derives from (i - 1) / 4, always a lower index, so the
        // superclass is entered before its subclasses. Class 250 climbs through 62, 15 and 3 to 0.
        if (i) c->insert_derived_from(kDoc, label("class", (i - 1) / 4).c_str());
        c->insert_manda_pkg(kDoc, label("pkg", i % kPackages).c_str());
    }
    // Superiors cycle through classes 0 to 49 and inferiors start at 50, so no binding joins a
    // class to itself. Binding 60 puts class 110 under class 10, named by attr60, and as a
    // multiple of ten it also admits classes derived from the inferior.
    for (unsigned i = 0; i < kBindings; ++i)
        NBRepository::insert(kDoc, label("nb", i).c_str(), arc(6, i), arc(3, i % 50),
                             arc(3, 50 + i % 250), arc(7, i % kAttributes),
                             i % 10 ? 0u : static_cast<uint32_t>(NBP_INFERIOR_DERIVED_CLASSES));
}

// The caller picks the tag because the actions expect different ones: the get queries here take a
// plain OID, the dumps take the OID under context tag 1.
Asn1Value oid_value(const Asn1Tag& tag, const Oid& oid) {
    Asn1Value v;
    v.encode_oid(tag, oid);
    return v;
}

// Shared body of the in-process query and dump benchmarks. It makes one untimed call to check that
// the request works, then repeats the same call in the timed loop. The untimed call also absorbs
// work that is done only on first use.
void query(benchmark::State& state, const Oid& type, const Asn1Value& info) {
    load();
    {
        PMIException frame;
        Asn1Value rv;
        MdrSetTransaction::perform_mdr_action(type, info, rv);
        // The failure answer is three bytes long: tag 0x80, a length and the value. Only the size
        // and the tag are compared, so any three-byte answer under that tag counts as failed.
        DataUnit d = rv;
        // A failed query answers [0] 1: a benchmark of that would measure nothing.
        if (d.size() == 3 && static_cast<const unsigned char*>(d)[0] == 0x80) {
            state.SkipWithError("the query fails");
            return;
        }
    }
    // The exception frame and the result are made anew on each pass, so nothing carries over from
    // the call before; their construction and destruction are part of the measured time.
    for (auto _ : state) {
        PMIException frame;
        Asn1Value rv;
        MdrSetTransaction::perform_mdr_action(type, info, rv);
        benchmark::DoNotOptimize(static_cast<DataUnit>(rv).size());
    }
    state.SetItemsProcessed(state.iterations());
}

// Fixed samples from the generated schema. Class 250 lies four derivations below the root, attr10
// belongs to pkg1, and nb3 places class 53 under class 3. They are built during static
// initialisation, before load() runs, which works because arc() needs nothing from the
// repositories.
const Oid kDeepClass = arc(3, 250), kAttr = arc(7, 10), kPkg = arc(4, 10), kNb = arc(6, 3);

void BM_QueryObjectClass(benchmark::State& s) {
    query(s, MDROid::OID_Mdr_getObjectClass, oid_value(TAG_OID, kDeepClass));
}
void BM_QueryPackage(benchmark::State& s) {
    query(s, MDROid::OID_Mdr_getPackage, oid_value(TAG_OID, kPkg));
}
void BM_QueryAttribute(benchmark::State& s) {
    query(s, MDROid::OID_Mdr_getAttribute, oid_value(TAG_OID, kAttr));
}
void BM_QueryPackagesByOC(benchmark::State& s) {
    query(s, MDROid::OID_Mdr_getPackagesByOC, oid_value(TAG_OID, kDeepClass));
}
void BM_QueryNB(benchmark::State& s) {
    query(s, MDROid::OID_Mdr_getNB, oid_value(TAG_OID, arc(3, 5)));
}
void BM_QuerySupNB(benchmark::State& s) {
    query(s, MDROid::OID_Mdr_getSupNB, oid_value(TAG_OID, kDeepClass));
}
void BM_QueryOidName(benchmark::State& s) {
    query(s, MDROid::OID_Mdr_getOidName, oid_value(TAG_OID, kAttr));
}
// The argument is a sequence of two names and the OID of an action, added in that order. The
// lengths 13 and 10 are the character counts of the literals without the terminating null and must
// change with them.
void BM_QueryAnyType(benchmark::State& s) {
    Asn1Value seq;
    seq.start_construct(TAG_SEQ, 0);
    Asn1Value a, b;
    a.encode_octets(TAG_PRINTSTR, reinterpret_cast<const unsigned char*>("actionInfoArg"), 13);
    b.encode_octets(TAG_PRINTSTR, reinterpret_cast<const unsigned char*>("actionType"), 10);
    seq.add_component(a);
    seq.add_component(b);
    seq.add_component(oid_value(TAG_OID, MDROid::OID_Mdr_getObjectClass));
    query(s, MDROid::OID_Mdr_getAnyType, seq);
}
void BM_DumpClass(benchmark::State& s) {
    query(s, MDROid::OID_Mdr_get_oc_rep, oid_value(TAG_CONT(1), kDeepClass));
}
void BM_DumpPackage(benchmark::State& s) {
    query(s, MDROid::OID_Mdr_get_pack_rep, oid_value(TAG_CONT(1), kPkg));
}
void BM_DumpAttribute(benchmark::State& s) {
    query(s, MDROid::OID_Mdr_get_attr_rep, oid_value(TAG_CONT(1), kAttr));
}
void BM_DumpBindings(benchmark::State& s) {
    query(s, MDROid::OID_Mdr_get_nb_rep, oid_value(TAG_CONT(1), kDeepClass));
}
void BM_DumpBinding(benchmark::State& s) {
    query(s, MDROid::OID_Mdr_get_nb_info, oid_value(TAG_CONT(1), kNb));
}
// load() enters no action of its own, so the sample here is one of the server's actions rather
// than a generated definition.
void BM_DumpAction(benchmark::State& s) {
    query(s, MDROid::OID_Mdr_get_action_rep, oid_value(TAG_CONT(1), MDROid::OID_Mdr_getOid));
}

void BM_DumpEverything(benchmark::State& state) {
    load();
    // The requests are encoded once, before timing starts, so the loop measures only the dumps.
    // The pairs keep pointers to the MDROid constants, not copies. The tables are read whole, so
    // the server's own description is dumped along with the generated schema.
    std::vector<std::pair<const Oid*, Asn1Value>> all;
    auto add = [&](const Oid& type, OidRepository_hash& table) {
        for (size_t i = 0; i < table.entries(); ++i)
            all.emplace_back(&type, oid_value(TAG_CONT(1), table.at(i)->oid_value()));
    };
    add(MDROid::OID_Mdr_get_oc_rep, OCRepository::_hash());
    add(MDROid::OID_Mdr_get_pack_rep, PackageRepository::_hash());
    add(MDROid::OID_Mdr_get_attr_rep, AttributeRepository::_hash());
    add(MDROid::OID_Mdr_get_nb_info, NBRepository::_hash());
    add(MDROid::OID_Mdr_get_action_rep, ActionRepository::_hash());
    for (auto _ : state) {
        for (auto& d : all) {
            PMIException frame;
            Asn1Value rv;
            MdrSetTransaction::perform_mdr_action(*d.first, d.second, rv);
            benchmark::DoNotOptimize(static_cast<DataUnit>(rv).size());
        }
    }
    state.counters["definitions"] = static_cast<double>(all.size());
}

void BM_CacheBaselineClassInfo(benchmark::State& state) {
    load();
    for (auto _ : state) {
        OCRepository* c = OCRepository::retrieve(kDeepClass);
        benchmark::DoNotOptimize(c ? c->get_processed_info() : nullptr);
    }
    state.SetItemsProcessed(state.iterations());
}

// The two arrays are created inside the loop, so each pass starts with empty results and the time
// includes filling and freeing them.
void BM_CacheBaselineSupNb(benchmark::State& state) {
    load();
    for (auto _ : state) {
        OidArray nb, nm;
        MdrSubr::get_derived_sup_nb(kDeepClass, nb, nm);
        benchmark::DoNotOptimize(nb.size);
    }
    state.SetItemsProcessed(state.iterations());
}

// ---------------------------------------------------------------------------
// The server's own description, in process and over a loopback association

// vx_mdr with nothing loaded but its own description, started once; main ends it.
struct Remote {
    mdrbench::MdrProcess mdr;
    bool ok = false;
    // Both ends are needed: the server process must have started and the manager in this process
    // must be usable.
    Remote() { ok = mdr.start() && hosttest::Manager::get().ok(); }
};
std::unique_ptr<Remote> the_remote;
// Starts the server on first use, so a run that selects no Self/Loopback benchmark launches none.
// A failed start is kept as well: later callers see ok as false and skip instead of trying again.
Remote& remote() {
    if (!the_remote) the_remote = std::make_unique<Remote>();
    return *the_remote;
}

// Builds a new confirmed request for each exchange, addressed to the server's metaMgr object.
// Confirmed mode is what makes the server answer, and the callers count on that reply. In the
// timed loops the cost of building the message is included.
ActionReq* action(const Oid& type, const Asn1Value& info) {
    auto* a = static_cast<ActionReq*>(Message::new_message(MessType::ActionReq));
    a->oc.encode_oid(TAG_CONT(0), MDROid::OID_Mdr_metaMgr);
    a->oi = mdrbench::metamgr_instance();
    a->mode = CONFIRMED;
    a->action_type.encode_oid(TAG_CONT(2), type);
    a->action_info = info;
    return a;
}

struct SelfRequest {
    const char* kind;
    const Oid* type;
    Asn1Value info;
};
// The table is rebuilt on every call, and main and the benchmarks refer to its rows by index, so
// the order must be the same each time. A row added here gets both an in-process and a loopback
// benchmark without further changes.
std::vector<SelfRequest> self_requests() {
    const Oid& cls = MDROid::OID_Mdr_metaMgr;
    auto text = [](const Asn1Tag& tag, const char* t) {
        Asn1Value v;
        v.encode_octets(tag, reinterpret_cast<const unsigned char*>(t), std::strlen(t));
        return v;
    };
    // Names a definition by document and label instead of by OID. The package dump uses this form
    // under context tag 2, where the OID form uses tag 1.
    auto doc_label = [&](const Asn1Tag& outer, const Asn1Tag& inner, const char* label) {
        Asn1Value v;
        v.start_construct(outer, 0);
        v.add_component(text(inner, "VX MDR"));
        v.add_component(text(inner, label));
        return v;
    };
    return {
        {"getAttribute", &MDROid::OID_Mdr_getAttribute, oid_value(TAG_OID, MDROid::OID_Mdr_metaName)},
        {"getNB", &MDROid::OID_Mdr_getNB, oid_value(TAG_OID, cls)},
        {"getOidName", &MDROid::OID_Mdr_getOidName, oid_value(TAG_OID, MDROid::OID_Mdr_metaName)},
        {"getAnyType", &MDROid::OID_Mdr_getAnyType,
         [&] {
             Asn1Value v;
             v.start_construct(TAG_SEQ, 0);
             v.add_component(text(TAG_PRINTSTR, "actionInfoArg"));
             v.add_component(text(TAG_PRINTSTR, "actionType"));
             v.add_component(oid_value(TAG_OID, MDROid::OID_Mdr_getObjectClass));
             return v;
         }()},
        {"dump/class", &MDROid::OID_Mdr_get_oc_rep, oid_value(TAG_CONT(1), cls)},
        {"dump/package", &MDROid::OID_Mdr_get_pack_rep, doc_label(TAG_CONT(2), TAG_GRAPHSTR, "metaMgrPackage")},
        {"dump/bindingsOfClass", &MDROid::OID_Mdr_get_nb_rep, oid_value(TAG_CONT(1), cls)},
        {"dump/action", &MDROid::OID_Mdr_get_action_rep, oid_value(TAG_CONT(1), MDROid::OID_Mdr_getOid)},
    };
}

// query() calls load(), so the repositories searched here also hold the generated schema, while
// the remote server holds only its own description. Keep that in mind when comparing the two
// times.
void BM_SelfInProcess(benchmark::State& state, size_t i) {
    SelfRequest r = self_requests()[i];
    query(state, *r.type, r.info);
}

void BM_SelfLoopback(benchmark::State& state, size_t i) {
    Remote& rem = remote();
    if (!rem.ok) {
        state.SkipWithError("vx_mdr did not start");
        return;
    }
    hosttest::Manager& mgr = hosttest::Manager::get();
    SelfRequest r = self_requests()[i];
    // Brief mode is off for the trial exchange because the failure check below reads the reply
    // text, and on again for the timed loop. The manager is shared by all loopback benchmarks, so
    // each sets the mode it needs before its loop.
    mgr.set_brief(false);
    auto first = mgr.exchange(rem.mdr.address(), action(*r.type, r.info));
    // A failed query answers [0] 1, which the manager prints as the OID 0.1.
    const std::string failed = " reply=0.1";
    // The text must end in the ten characters of the failure mark; a reply ending in 0.12 does not
    // match. The length test comes first because the subtraction would wrap round on a shorter
    // reply.
    if (first.replies.size() != 1 || (first.replies[0].size() >= failed.size() &&
                                      first.replies[0].compare(first.replies[0].size() - failed.size(),
                                                               failed.size(), failed) == 0)) {
        state.SkipWithError(("the query fails: " + (first.replies.empty() ? "" : first.replies[0])).c_str());
        return;
    }
    mgr.set_brief(true);
    for (auto _ : state) {
        if (mgr.exchange(rem.mdr.address(), action(*r.type, r.info)).replies.size() != 1) {
            state.SkipWithError("no single reply");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_SelfLoopbackDumpEverything(benchmark::State& state) {
    Remote& rem = remote();
    if (!rem.ok) {
        state.SkipWithError("vx_mdr did not start");
        return;
    }
    // This process holds the same description the server does: its OIDs are the server's.
    load();
    std::vector<std::pair<const Oid*, Asn1Value>> all;
    // Keeps only definitions the remote server also has. Those from the generated schema carry
    // another document name and are left out, as are entries with no OID, which this form of
    // request cannot name, or with no alias to read a document from.
    auto add = [&](const Oid& type, OidRepository_hash& table) {
        for (size_t i = 0; i < table.entries(); ++i)
            if (table.at(i)->oid_value().size() && table.at(i)->alias().fiq() &&
                std::string(table.at(i)->alias().fiq()->doc_name()) == "VX MDR")
                all.emplace_back(&type, oid_value(TAG_CONT(1), table.at(i)->oid_value()));
    };
    add(MDROid::OID_Mdr_get_oc_rep, OCRepository::_hash());
    add(MDROid::OID_Mdr_get_pack_rep, PackageRepository::_hash());
    add(MDROid::OID_Mdr_get_nb_info, NBRepository::_hash());
    add(MDROid::OID_Mdr_get_action_rep, ActionRepository::_hash());
    hosttest::Manager& mgr = hosttest::Manager::get();
    mgr.set_brief(true);
    for (auto _ : state)
        for (auto& d : all) mgr.exchange(rem.mdr.address(), action(*d.first, d.second));
    state.counters["definitions"] = static_cast<double>(all.size());
}

// X.721 loaded into a second vx_mdr; the dump request of each of its definitions.
struct X721 {
    mdrbench::MdrProcess mdr;
    bool ok = false;
    // The kind is an owned string because it is cut from a listing line that is gone once the
    // constructor ends; the type points to an MDROid constant and stays valid.
    struct Dump {
        std::string kind;
        const Oid* type;
        Asn1Value info;
    };
    std::vector<Dump> dumps;
    // Each step depends on the one before: copy the ASN.1 files into the server's folder, start
    // it, load the document, list what it holds, and turn the listing into requests. A failing
    // step returns early with ok still false, and the benchmarks then skip.
    X721() {
        namespace fs = std::filesystem;
        if (mdr.root.empty()) return;
        fs::create_directories(mdr.root / "data/ASN1");
        for (auto& e : fs::directory_iterator(VX_BENCH_MDR_ASN1))
            if (e.is_regular_file() && e.path().filename().string()[0] != '.')
                fs::copy_file(e.path(), mdr.root / "data/ASN1" / e.path().filename());
        if (!mdr.start() || !hosttest::Manager::get().ok()) return;
        // The same string names the document to the loader and selects its lines in the listing,
        // so both uses must stay identical. It contains spaces and a bar, hence the single quotes
        // in the shell command.
        const std::string doc = "Rec. X.721 | ISO/IEC 10165-2 : 1992";
        std::string load = std::string(VX_BENCH_BIN_DIR "/vx_mdr_load -to 127.0.0.1:") + std::to_string(mdr.port) +
                           " -d '" + doc + "' " + (fs::path(VX_BENCH_STANDARDS) / "X.721.gdmo").string() +
                           " >/dev/null 2>&1";
        if (std::system(load.c_str()) != 0) return;
        FILE* p = popen((VX_BENCH_BIN_DIR "/vx_mdr_listing " + mdr.root.string() + " 2>/dev/null").c_str(), "r");
        if (!p) return;
        std::string listing;
        char buf[4096];
        // The output is gathered whole before it is split, since a line may straddle two reads.
        for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) listing.append(buf, n);
        pclose(p);
        // Maps the first word of a listing line to the action that dumps that kind of definition.
        // Lines starting with any other word are passed over.
        const std::map<std::string, const Oid*> types = {
            {"class", &MDROid::OID_Mdr_get_oc_rep},         {"package", &MDROid::OID_Mdr_get_pack_rep},
            {"attribute", &MDROid::OID_Mdr_get_attr_rep},   {"namebinding", &MDROid::OID_Mdr_get_nb_info},
            {"action", &MDROid::OID_Mdr_get_action_rep},    {"notification", &MDROid::OID_Mdr_get_notif_rep}};
        std::istringstream lines(listing);
        for (std::string l; std::getline(lines, l);) {
            std::string kind = l.substr(0, l.find(' '));
            size_t at = l.find(" oid=");
            // The quoted document name must begin one space after the kind, so a line that
            // mentions the document only further along is not taken.
            if (!types.count(kind) || l.find("\"" + doc + "\"") != kind.size() + 1 || at == std::string::npos) continue;
            // The value starts five characters after the match, the length of " oid=", and runs to
            // the next space. With the match at 20 and the next space at 30 it is the five
            // characters from 25. If no space follows, substr stops at the end of the line.
            std::string oid = l.substr(at + 5, l.find(' ', at + 5) - at - 5);
            // A dash stands for a definition without an OID, which cannot be requested by one.
            if (oid == "-") continue;
            dumps.push_back({kind, types.at(kind), oid_value(TAG_CONT(1), Oid(oid.c_str()))});
        }
        ok = !dumps.empty();
    }
};
std::unique_ptr<X721> the_x721;

// Loads X.721 on first use and keeps the outcome, so the benchmarks of the different kinds share
// one server and one list of requests. The kind "every" turns the filter off.
void BM_X721Dumps(benchmark::State& state, const std::string& kind) {
    if (!the_x721) the_x721 = std::make_unique<X721>();
    if (!the_x721->ok) {
        state.SkipWithError("X.721 could not be loaded into vx_mdr");
        return;
    }
    hosttest::Manager& mgr = hosttest::Manager::get();
    mgr.set_brief(true);
    // Samples from all passes are collected together, while count restarts with each pass. Ten
    // definitions over three passes give thirty samples but a definitions counter of 10.
    std::vector<double> each;
    size_t count = 0;
    for (auto _ : state) {
        count = 0;
        for (auto& d : the_x721->dumps) {
            if (kind != "every" && d.kind != kind) continue;
            ++count;
            auto t = std::chrono::steady_clock::now();
            mgr.exchange(the_x721->mdr.address(), action(*d.type, d.info));
            each.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t).count());
        }
    }
    if (count == 0) {
        state.SkipWithError("the document defines none of this kind");
        return;
    }
    if (!each.empty()) {
        // Only the middle element has to be in its sorted place, so a full sort is not needed.
        // With an even number of samples this is the upper of the two middle values: the third
        // smallest of four.
        std::nth_element(each.begin(), each.begin() + each.size() / 2, each.end());
        state.counters["median_us"] = each[each.size() / 2];
    }
    state.counters["definitions"] = static_cast<double>(count);
}

}  // namespace

BENCHMARK(BM_QueryObjectClass)->Name("Query/getObjectClass");
BENCHMARK(BM_QueryPackage)->Name("Query/getPackage");
BENCHMARK(BM_QueryAttribute)->Name("Query/getAttribute");
BENCHMARK(BM_QueryPackagesByOC)->Name("Query/getPackagesByOC");
BENCHMARK(BM_QueryNB)->Name("Query/getNB");
BENCHMARK(BM_QuerySupNB)->Name("Query/getSupNB");
BENCHMARK(BM_QueryOidName)->Name("Query/getOidName");
BENCHMARK(BM_QueryAnyType)->Name("Query/getAnyType");
BENCHMARK(BM_DumpClass)->Name("Dump/class");
BENCHMARK(BM_DumpPackage)->Name("Dump/package");
BENCHMARK(BM_DumpAttribute)->Name("Dump/attribute");
BENCHMARK(BM_DumpBindings)->Name("Dump/bindingsOfClass");
BENCHMARK(BM_DumpBinding)->Name("Dump/binding");
BENCHMARK(BM_DumpAction)->Name("Dump/action");
BENCHMARK(BM_DumpEverything)->Name("DumpEverything")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CacheBaselineClassInfo)->Name("CacheBaseline/retrieveProcessedInfo");
BENCHMARK(BM_CacheBaselineSupNb)->Name("CacheBaseline/derivedSupNb");
BENCHMARK(BM_SelfLoopbackDumpEverything)->Name("Self/Loopback/DumpEverything")->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    // Set before any benchmark runs, so that this process and the programs it launches see the
    // same setting.
    setenv("VX_ACE_PERMIT_ALL", "TRUE", 1);
    // These are registered at run time because their names come from the table. Only the index is
    // stored, and building the table does not start a server.
    for (size_t i = 0; i < self_requests().size(); ++i) {
        std::string kind = self_requests()[i].kind;
        benchmark::RegisterBenchmark(("Self/InProcess/" + kind).c_str(), BM_SelfInProcess, i);
        benchmark::RegisterBenchmark(("Self/Loopback/" + kind).c_str(), BM_SelfLoopback, i);
    }
    benchmark::RegisterBenchmark("X721/Loopback/DumpEverything", BM_X721Dumps, std::string("every"))
        ->Unit(benchmark::kMillisecond);
    // Each kind of definition X.721 holds (it defines no action).
    for (const char* kind : {"class", "package", "attribute", "namebinding", "notification"})
        benchmark::RegisterBenchmark((std::string("X721/Loopback/dump/") + kind).c_str(), BM_X721Dumps,
                                     std::string(kind))
            ->Unit(benchmark::kMillisecond);
    // Initialize removes the options it knows from argv, so anything left over is a mistake and
    // ends the run before a server is started.
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    the_remote.reset();  // kills vx_mdr and removes its folder
    // Done here rather than left to static destruction after main. The pointer is null if no X721
    // benchmark ran, and reset then does nothing.
    the_x721.reset();
    return 0;
}
