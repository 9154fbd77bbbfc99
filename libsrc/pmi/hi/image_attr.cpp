// The image's attribute table: records per attribute name, the readers of the current
// and pending values, the set family, copying from a reference image and the attribute
// properties.
#include <cctype>
#include <cstring>
#include <string>

#include "pmi/HiUnsent.h"
#include "pmi/HostAddr.h"
#include "pmi/Image.h"

namespace {
std::string str(const DataUnit& d) {
    return hi_str(d);
}

// Decides whether find_attr must ask the platform for a full name: "size" passes, while the ':' in
// "docA:size" fails and that text becomes the key as it stands. Empty text passes too, since the
// loop finds nothing to reject. The cast matters because isalnum is undefined for negative char
// values.
bool plain_name(const std::string& s) {
    for (char c : s)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') return false;
    return true;
}

// The position of a word is the number kept in a record's operation field, 0 for IGNORE up to 4
// for DEFAULT. set_from_ref writes 0 and 1 as plain numbers, so reordering the table would change
// their meaning.
const DataUnit* const op_words[] = {&duIGNORE, &duREPLACE, &duINCLUDE, &duEXCLUDE, &duDEFAULT};
// Indexed by a record's trackmode. Position 0, IGNORE, is the value that makes readable() refuse
// the attribute.
const DataUnit* const attr_modes[] = {&duIGNORE, &duSNAP, &duPOLL, &duTRACK};

// The count n must match the table passed in. No match gives -1, which set_attr_prop turns into an
// exception before anything is stored.
int word_index(const DataUnit& v, const DataUnit* const* words, int n) {
    for (int i = 0; i < n; ++i)
        if (v == *words[i]) return i;
    return -1;
}

std::string trim(const std::string& s) {
    size_t b = s.find_first_not_of(" \t");
    // Text that is empty or all blanks has to leave here, because substr with npos as its start
    // would throw.
    if (b == std::string::npos) return "";
    size_t e = s.find_last_not_of(" \t");
    // For " a b " b is 1 and e is 3, so three characters, "a b", are kept; inner blanks stay.
    return s.substr(b, e - b + 1);
}

// "document:label" split at the last ':'; without one the whole text is the label.
void split_label(const std::string& s, std::string& doc, std::string& label, bool trimmed) {
    // Searching from the right makes "a:b:c" split into document "a:b" and label "c".
    size_t c = s.rfind(':');
    if (c == std::string::npos) {
        doc.clear();
        label = s;
    } else {
        doc = s.substr(0, c);
        label = s.substr(c + 1);
    }
    // Trimming follows the split so that blanks around the ':' go as well: "docA : size" becomes
    // "docA" and "size".
    if (trimmed) {
        doc = trim(doc);
        label = trim(label);
    }
}
}  // namespace

// Finds the record through the sorted index and, if create is set, adds one. Null means either
// that the platform gave no full name or that no record exists and none was asked for. The table
// keeps ownership of the returned pointer, which is valid until free_attrs deletes the record.
AttrTracker* ImageData::find_attr(const DataUnit& name, char create) {
    std::string key = str(name);
    if (plain_name(key)) {
        // A bare label cannot be turned into a key without a platform. A name that already holds
        // other characters skips this check.
        if (!platform) throw new InvalidX();
        // A name the platform does not know has no record and gets none: the look-up's
        // failure is not passed on (readers give the empty result, the set family false,
        // set_attr_prop "Attribute named %s doesn't exist"), and the name is never filed
        // under an empty key, where every unknown name would meet another's value. A
        // look-up that could not even be sent, or that got no answer within the time it
        // had, is a failure of the call: the name may well exist.
        try {
            key = str(platform.body()->get_fullname(name));
        } catch (ExceptionType* e) {
            // Rethrowing hands the exception object on to the next handler, so it must not be
            // deleted here; the failures that are swallowed are deleted, as exceptions travel as
            // heap pointers.
            if (dynamic_cast<UnsentX*>(e) || dynamic_cast<TimeoutX*>(e)) throw;
            delete e;
            key.clear();
        }
        if (key.empty()) return nullptr;
    }
    // lower_bound serves twice: it finds an exact match, or else the first greater key, which is
    // the insertion point for the list and the hint for the index.
    auto it = attr_index_.lower_bound(key);
    if (it != attr_index_.end() && it->first == key) return it->second;
    if (!create) return nullptr;
    auto* rec = new AttrTracker(hi_du(key));
    // The record is in neither the list nor the index yet, so a failure while building its values
    // can delete it and leave the table unchanged.
    try {
        Morf m(rec->name, platform);
        rec->value = m;
        rec->pending = m;
    } catch (...) {
        delete rec;
        throw;
    }
    rec->trackmode = trackmode;
    // With "a:x" and "a:z" present, adding "a:y" finds "a:z", whose record is passed to inq as the
    // anchor. The record must go into both containers: loops and free_attrs walk the list, while
    // look-ups use the index.
    if (it == attr_index_.end())
        attrs.enq(rec);
    else
        attrs.inq(it->second, rec);
    attr_index_.emplace_hint(it, key, rec);
    return rec;
}

// ---------------------------------------------------------------------------
// Readers

AttrTracker* ImageData::readable(const DataUnit& attr) {
    // MAYBE is refused as well as NO. An unknown attribute comes back as null and gives the
    // reader's empty result, whereas an ignored one (trackmode 0) raises an exception.
    if (existence != YES) throw hi_exc<NoSuchX>(94);
    AttrTracker* a = find_attr(attr, 0);
    if (a && a->trackmode == 0) throw hi_exc<InvalidX>(95);
    return a;
}

DataUnit ImageData::get(const DataUnit& attr, unsigned long flags) {
    AttrTracker* a = readable(attr);
    return a ? a->value.get(flags) : duEMPTY;
}
DataUnit ImageData::get_str(const DataUnit& attr, unsigned long flags) {
    AttrTracker* a = readable(attr);
    return a ? a->value.get_str(flags) : duEMPTY;
}
long ImageData::get_long(const DataUnit& attr) {
    AttrTracker* a = readable(attr);
    // Zero can mean a stored zero or no record at all; the result alone does not tell them apart.
    return a ? a->value.get_long() : 0;
}
GenInt ImageData::get_gint(const DataUnit& attr) {
    AttrTracker* a = readable(attr);
    return a ? a->value.get_gint() : GenInt();
}
double ImageData::get_dbl(const DataUnit& attr) {
    AttrTracker* a = readable(attr);
    return a ? a->value.get_dbl() : 0.0;
}
Morf ImageData::get_raw(const DataUnit& attr) {
    AttrTracker* a = readable(attr);
    return a ? a->value : Morf();
}

DataUnit ImageData::get_set(const DataUnit& attr, unsigned long flags) {
    // The get_set readers go to find_attr directly instead of through readable(), so pending
    // values can be read before the image exists and for attributes whose trackmode is IGNORE.
    AttrTracker* a = find_attr(attr, 0);
    return a ? a->pending.get(flags) : duEMPTY;
}
DataUnit ImageData::get_set_str(const DataUnit& attr, unsigned long flags) {
    AttrTracker* a = find_attr(attr, 0);
    return a ? a->pending.get_str(flags) : duEMPTY;
}
long ImageData::get_set_long(const DataUnit& attr) {
    AttrTracker* a = find_attr(attr, 0);
    return a ? a->pending.get_long() : 0;
}
GenInt ImageData::get_set_gint(const DataUnit& attr) {
    AttrTracker* a = find_attr(attr, 0);
    return a ? a->pending.get_gint() : GenInt();
}
double ImageData::get_set_dbl(const DataUnit& attr) {
    AttrTracker* a = find_attr(attr, 0);
    return a ? a->pending.get_dbl() : 0.0;
}
Morf ImageData::get_set_raw(const DataUnit& attr) {
    AttrTracker* a = find_attr(attr, 0);
    return a ? a->pending : Morf();
}

// ---------------------------------------------------------------------------
// The set family

namespace {
// A pending value of its own once the current value holds one.
void unshare(AttrTracker* a) {
    // A pending value that is missing or equal to the current one is replaced by a fresh Morf of
    // the same syntax. One that already differs, for instance from an earlier set, is kept, so the
    // next store works on top of it.
    if (a->value.has_value() && (!a->pending.has_value() || a->pending == a->value)) {
        Syntax s = a->value.get_syntax();
        a->pending = Morf(s);
    }
}
}  // namespace

template <class F>
char ImageData::set_pending(const DataUnit& attr, const DataUnit& op, F store) {
    // The look-up, which may ask the platform, is done before op_lock is taken. The operation is
    // recorded last, so a store that returns false or throws leaves the previous operation in
    // force.
    AttrTracker* a = find_attr(attr, 1);
    if (!a) return 0;
    VXMutexLock l(op_lock);
    unshare(a);
    if (!store(a)) return 0;
    return a->set_op(op);
}

char ImageData::set(const DataUnit& attr, const DataUnit& value, const DataUnit& op,
                    unsigned long flags) {
    // The flag selects the fixed-text exception; the other setters raise the numbered one for the
    // same states.
    check_changeable(true);
    return set_pending(attr, op, [&](AttrTracker* a) { return !!a->pending.set(value, flags); });
}

char ImageData::set_str(const DataUnit& attr, const DataUnit& value, const DataUnit& op,
                        unsigned long flags) {
    check_changeable();
    return set_pending(attr, op, [&](AttrTracker* a) {
        // An error reported in the returned Morf becomes an exception carrying its text, rather
        // than a plain false. It passes through set_pending, whose lock guard releases op_lock on
        // the way out.
        Morf r = a->pending.set_str(value, flags);
        if (r.get_error_type() != 0) throw new InvalidX("%s", r.get_error_string());
        return !!r;
    });
}

char ImageData::set_long(const DataUnit& attr, long value, const DataUnit& op) {
    check_changeable();
    return set_pending(attr, op, [&](AttrTracker* a) { return !!a->pending.set_long(value); });
}

char ImageData::set_gint(const DataUnit& attr, GenInt& value, const DataUnit& op) {
    check_changeable();
    return set_pending(attr, op, [&](AttrTracker* a) { return !!a->pending.set_gint(value); });
}

char ImageData::set_dbl(const DataUnit& attr, double value, const DataUnit& op) {
    check_changeable();
    return set_pending(attr, op, [&](AttrTracker* a) { return !!a->pending.set_dbl(value); });
}

char ImageData::set_raw(const DataUnit& attr, Morf& value, const DataUnit& op) {
    check_changeable();
    return set_pending(attr, op, [&](AttrTracker* a) {
        // The whole Morf is replaced, syntax included, so whatever unshare prepared is dropped and
        // set_op is reached for every known attribute.
        a->pending = value;
        return true;
    });
}

char ImageData::set_from_ref(Image& ref) {
    check_changeable();
    if (ref.get_state() != duUP) throw hi_exc<InvalidX>(96);
    // Decides which side of each reference record is copied below: the current values of an
    // existing object, or the pending values of one that does not exist.
    bool ref_exists = ref.exists();
    ImageData* r = imdata(ref);
    if (!attr_info_loaded) {
        // An image without a class adopts the reference's class, so that the class's attributes
        // can be loaded before the copy.
        if (objclass.size() == 0) objclass = r->get_objclass().copy();
        if (objclass.size()) {
            if (!hiclass) hiclass = HiClass(objclass, platform);
            hiclass.load_attr_info(this);
        }
    }
    // Worked out after the load attempt. Once the class's attributes are loaded, a source name
    // with no record here is skipped; otherwise records are created as the copy goes.
    char create = !attr_info_loaded;
    // Clearing the flags first makes changed mark just the attributes this copy touches.
    for (AttrTracker* a = attrs.fiq(); a; a = attrs.niq(a)) a->changed = 0;
    for (AttrTracker* src = r->attrs.fiq(); src; src = r->attrs.niq(src)) {
        AttrTracker* a = find_attr(src->name, create);
        if (!a) continue;
        if (a->pending == a->value) unshare(a);
        Morf from = ref_exists ? src->value : src->pending;
        Morf copy;
        // The value is rebuilt through its encoded form in a new Morf of the same syntax. An empty
        // source leaves copy without a value, and the operation then becomes 0 (IGNORE) instead of
        // 1 (REPLACE).
        if (from) {
            Syntax s = from.get_syntax();
            copy = Morf(s);
            Asn1Value v = from.get_value();
            copy.set_value(v);
        }
        a->pending = copy;
        a->changed = 1;
        a->operation = copy.has_value() ? 1 : 0;
    }
    return 1;
}

char ImageData::revert() {
    for (AttrTracker* a = attrs.fiq(); a; a = attrs.niq(a)) {
        // Going back to 0 (IGNORE) withdraws the operation but leaves the pending value in place,
        // so the get_set readers still return it.
        a->operation = 0;
        a->last_error = DataUnit();
    }
    return 1;
}

HiDUArray ImageData::get_attr_names(char all) {
    if (!attr_info_loaded) {
        if (!hiclass && objclass.size()) hiclass = HiClass(objclass, platform);
        hiclass.load_attr_info(this);
    }
    // The array is sized when constructed, hence a counting pass first. Both passes must apply the
    // same test, or i could run past n.
    unsigned long n = 0;
    for (AttrTracker* a = attrs.fiq(); a; a = attrs.niq(a))
        if (all || a->existence == YES) ++n;
    HiDUArray out(n);
    unsigned long i = 0;
    for (AttrTracker* a = attrs.fiq(); a; a = attrs.niq(a))
        if (all || a->existence == YES) out[i++] = a->name.copy();
    return out;
}

// ---------------------------------------------------------------------------
// Attribute properties

DataUnit ImageData::get_attr_prop(const DataUnit& attr, const DataUnit& prop) {
    AttrTracker* a = find_attr(attr, 0);
    // An empty answer equals neither YES nor NO, so attr_exists and attr_changed report false for
    // an unknown attribute.
    if (!a) return duEMPTY;
    if (prop == duCHANGED) return a->changed ? duYES : duNO;
    // The mask keeps the index inside the four-entry table.
    if (prop == duTRACKMODE) return *attr_modes[a->trackmode & 3];
    if (prop == duMOD_PENDING) return a->operation >= 0 && a->operation <= 4 ? *op_words[a->operation] : duEMPTY;
    if (prop == duIGNORE_ALLOWED) return duYES;
    if (prop == duREPLACE_ALLOWED || prop == duINCLUDE_ALLOWED || prop == duEXCLUDE_ALLOWED ||
        prop == duDEFAULT_ALLOWED)
        return duMAYBE;
    // This one property is not answered from the record: it makes a remote call and can throw.
    if (prop == duMODIFIABLE) return modifiable(attr);
    if (prop == duLAST_ERROR) return a->last_error;
    if (prop == duEXISTS) return existence_to_du(a->existence);
    return duEMPTY;
}

char ImageData::set_attr_prop(const DataUnit& attr, const DataUnit& prop, const DataUnit& value) {
    check_changeable();
    // The record is created before the property is examined, so it stays in the table even when
    // the property or value is then refused.
    AttrTracker* a = find_attr(attr, 1);
    if (!a) throw hi_exc<InvalidX>(85, str(attr).c_str());
    if (prop == duCHANGED) throw new InvalidX("You may not set CHANGED");
    if (prop == duTRACKMODE) {
        int m = word_index(value, attr_modes, 4);
        if (m < 0) throw hi_exc<InvalidX>(86, str(value).c_str());
        a->trackmode = m;
        return 1;
    }
    if (prop == duMOD_PENDING) {
        int o = word_index(value, op_words, 5);
        if (o < 0) throw hi_exc<InvalidX>(87, str(value).c_str());
        // Stored directly, without set_op and without touching the pending value.
        a->operation = o;
        return 1;
    }
    if (prop == duIGNORE_ALLOWED) throw hi_exc<InvalidX>(88);
    if (prop == duREPLACE_ALLOWED) throw hi_exc<InvalidX>(89);
    if (prop == duINCLUDE_ALLOWED) throw hi_exc<InvalidX>(90);
    if (prop == duEXCLUDE_ALLOWED) throw hi_exc<InvalidX>(91);
    if (prop == duDEFAULT_ALLOWED) throw hi_exc<InvalidX>(92);
    if (prop == duMODIFIABLE) throw hi_exc<InvalidX>(93);
    if (prop == duLAST_ERROR) {
        a->last_error = value.copy();
        return 1;
    }
    if (prop == duEXISTS) throw hi_exc<InvalidX>(82);
    throw hi_exc<InvalidX>(69, str(prop).c_str());
}

char ImageData::attr_exists(const DataUnit& attr) {
    // MAYBE counts as not existing here.
    return get_attr_prop(attr, duEXISTS) == duYES;
}
char ImageData::attr_changed(const DataUnit& attr) {
    return get_attr_prop(attr, duCHANGED) == duYES;
}
DataUnit ImageData::get_attr_trackmode(const DataUnit& attr) {
    return get_attr_prop(attr, duTRACKMODE);
}
DataUnit ImageData::get_attr_last_error(const DataUnit& attr) {
    AttrTracker* a = find_attr(attr, 0);
    return a ? a->last_error : duEMPTY;
}

// Whether the class's description in the metadata repository lets the attribute be
// replaced, added to or removed from.
DataUnit ImageData::modifiable(const DataUnit& attr) {
    std::string location = platform ? str(platform.body()->get_prop(duLOCATION)) : "";
    char host[256] = {0};
    if (!pmi_get_host(location.c_str(), host)) throw hi_exc<InvalidX>(109, location.c_str());
    // For a host "node1" the result is /systemId="node1"/metaName="MDR", the repository object on
    // the machine this image's platform runs on. The object is then addressed through the default
    // platform.
    std::string name = std::string("/systemId=\"") + host + "\"/metaName=\"MDR\"";
    Image mdr(hi_du(name), duEMPTY, Platform::default_platform());
    Syntax ps = mdr.get_param_syntax(DataUnit("getObjectClass"));
    Morf arg(ps);
    arg.set_str(get_objclass(), 0);
    Morf reply = mdr.call_raw(DataUnit("getObjectClass"), arg, kDefaultTimeout);
    if (!reply) throw hi_exc<InvalidX>(512);

    std::string doc, label;
    split_label(str(attr), doc, label, true);
    HiArray<Morf> parts = reply.split_array();
    // The attribute list is the third of four parts, and in each entry the name comes first and
    // the permitted operations last. A reply of another shape counts as not modifiable, and an
    // entry of another shape is skipped.
    if (parts.size != 4) return duNO;
    HiArray<Morf> entries = parts[2].split_array();
    for (unsigned long i = 0; i < entries.size; ++i) {
        HiArray<Morf> e = entries[i].split_array();
        if (e.size != 4) continue;
        std::string edoc, elabel;
        split_label(str(e[0].get_str(0)), edoc, elabel, false);
        // A caller's name without a document matches on the label alone, so for "size" the first
        // entry labelled "size" decides, be it "docA:size" or "docB:size". With a document given,
        // both halves must agree.
        if (elabel != label || (!doc.empty() && edoc != doc)) continue;
        HiArray<Morf> words = e[3].split_array();
        for (unsigned long w = 0; w < words.size; ++w) {
            std::string t = str(words[w].get_str(0));
            if (t == "replace" || t == "add" || t == "remove") return duYES;
        }
        return duNO;
    }
    // An attribute missing from the class description is an error, distinct from the NO given for
    // one that is listed without a modifying word.
    throw hi_exc<InvalidX>(85, str(attr).c_str());
}
