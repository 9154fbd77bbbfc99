// Action templates, poll rates, severities, conditions and action instances over the
// generic image and album handles.
#include <cstring>
#include <memory>
#include <string>

#include "pmi/Boogie.h"
#include "nci/NcClasses.h"
#include "pmi/Asn1Tag.h"
#include "nci_helpers.h"

namespace {

// Shared by the Create, Store and Delete of action templates and by nci_store_changes when it
// refuses a rename, so these refusals all carry the same text.
constexpr const char* kNotImplemented = "FEATURE NOT IMPLEMENTED.\n";

using ncihelp::text;

// Runs f; an error the API throws is dropped (the caller reads its result as "none").
template <class F>
void quietly(F f) {
    // The API throws pointers to heap objects, so the handler must delete what it catches. Only
    // ExceptionType* is absorbed; anything else passes through to the caller. Because a throw
    // leaves f half done, callers give their result variable its "none" value before calling.
    try {
        f();
    } catch (ExceptionType* e) {
        delete e;
    }
}

using ncihelp::read_str;

// With pending set, this reads the value put into the image by a setter; otherwise it reads the
// image's current value. A read that throws gives 0, so callers cannot tell a missing attribute
// from a stored zero. NC_PollRate::validate relies on that to refuse both with one test.
long read_long(Image& i, const char* attr, bool pending) {
    long v = 0;
    quietly([&] {
        GenInt g = pending ? i.get_set_gint(DataUnit(attr)) : i.get_gint(DataUnit(attr));
        v = static_cast<long>(g);
    });
    return v;
}

// Null until nci_set_in_use_check installs a hook; while it is null, nci_in_use answers false for
// everything.
NCInUseCheck in_use_check = nullptr;

// The element of a MIS for creating an object in it: the environment's (made when
// missing), else the element under construction.
NCEnvElem* elem_for(const DataUnit& mis, DataUnit& err) {
    NCEnvElem* e = nullptr;
    try {
        if (NCDefines::pNCIEnv)
            e = NCDefines::pNCIEnv->getMISEnvElem(mis, NCEnv::NC_ENV_CREATE);
        else
            e = nci_find_elem(mis);
    } catch (const NCException& x) {
        err = DataUnit(x.what());
        return nullptr;
    } catch (ExceptionType* x) {
        err = DataUnit::printf("%s", nci_api_reason(*x).c_str());
        delete x;
        return nullptr;
    }
    // Every failing path here fills err before returning null. The create functions rely on that:
    // on a null element they return 0 at once and add no text of their own.
    if (!e) err = nci_error_reason;
    return e;
}

// The failure of an M-SET: the attribute errors, else the image's last error.
DataUnit store_failure(NC_GenericImage& o) {
    Image i = o.image();
    DataUnit attrs = o.format_attr_errors();
    if (attrs.size()) return attrs;
    DataUnit last = i.get_last_error();
    // The fixed text covers a refusal for which neither source gave a reason, so that the caller
    // still has something to show.
    return last.size() ? last : DataUnit("The object was not stored.");
}

// Creates the object below a container of its MIS and includes it there.
char create_in(NC_GenericImage& o, NCEnvElem* elem, NCContainerSlot slot, double timeout,
               DataUnit& err) {
    NC_GenericAlbum* c = elem ? elem->container(slot) : nullptr;
    if (!c) return 0;
    Image i = o.image();
    Image ref;
    if (!i.create_within(c->get_fdn(), ref, timeout)) {
        err = i.get_last_error();
        return 0;
    }
    // Inclusion comes last, after create_within has succeeded, so a refused create leaves the
    // container's membership as it was. The err text is then the image's last error.
    c->include(&o);
    return 1;
}

// The handle a container gives out: a copy of the object of record.
template <class H>
H handle_of(NC_GenericImage* record) {
    // A null record, as from a failed look-up, becomes an empty handle, which callers test like
    // any other handle. Otherwise the handle is built from the record's image and not from the
    // record pointer.
    if (!record) return H();
    Image i = record->image();
    return H(i);
}

// A new object of the class holding `self`'s image: shared or, with `mode`, copied.
template <class T>
NC_GenericOps* clone_of(T& self, int mode) {
    // The caller owns the returned object. The Dup methods hold it in a unique_ptr until a handle
    // has been made from it.
    auto* t = new T;
    t->copy(&self, mode);
    return t;
}

// Mode zero goes through plain assignment, while a nonzero mode passes the mode on to
// copy_generic_image. A null source leaves self unchanged.
template <class T>
void copy_from(T& self, T* other, int mode) {
    if (!other) return;
    if (mode)
        self.copy_generic_image(other, mode);
    else
        self = *other;
}

// A new member named `name`, described by `descr`; the empty handle without both.
template <class H>
H create_member(NC_GenericAlbum& c, const char* name, const char* descr,
                NC_GenericAlbum::NameFactory factory) {
    if (!name || !descr) return H();
    return handle_of<H>(c.create_new_generic_image(name, descr, factory));
}

template <class H>
long count_members(NC_GenericAlbum& c) {
    DataElemQueue q(kQueueUnlocked);
    c.get_all(q);
    long n = 0;
    // The elements taken off the queue belong to this function, so each one is deleted as soon as
    // it has been counted.
    while (DataElem* e = q.deq()) {
        ++n;
        delete e;
    }
    return n;
}

}  // namespace

// Replaces the hook installed before; passing null switches the check off again.
void nci_set_in_use_check(NCInUseCheck check) {
    in_use_check = check;
}

// Without a hook the answer is false and user is left untouched, so a Delete goes ahead. With one,
// user is the hook's to fill, and the Delete methods quote it in their refusal.
bool nci_in_use(const DataUnit& mis, NCObjectType kind, const char* name, DataUnit& user) {
    return in_use_check && in_use_check(mis, kind, name, user);
}

// Shared last step of the Store methods. The order decides the outcome: a rename is refused, an
// unchanged object succeeds without an M-SET, and only then is the image stored. When the store
// fails, attribute errors win over an exception, and an exception wins over a plain refusal. The
// callback turns the exception into text, so each class can word its own message.
char nci_store_changes(NC_GenericImage& o, const std::function<DataUnit(const ExceptionType&)>& caught,
                       DataUnit& err) {
    PMIException frame;
    // Tested before has_changed, so a rename fails even when no other attribute differs instead of
    // being reported as a successful store with nothing to do.
    if (o.has_name_changed()) {
        o.feature_not_implemented();
        err = DataUnit(kNotImplemented);
        return 0;
    }
    if (!o.has_changed()) {
        ncapi_debug.print("No change made to attributes.\n");
        return 1;
    }
    char stored = 0;
    Image i = o.image();
    try {
        stored = i.store(NCEnv::get_timeout());
    } catch (ExceptionType* x) {
        // The exception is parked in the frame rather than reported at once, because the attribute
        // errors read next are more specific and take precedence over it.
        frame.set(x);
    }
    unsigned long attr_errors = 0;
    // This read may itself throw; the count then stays 0 and the code falls through to the
    // exception or refusal handling.
    quietly([&] { attr_errors = i.get_attr_numerrors(); });
    if (attr_errors) {
        err = o.format_attr_errors();
        ncapi_debug.print("%s", err.chp());
        return 0;
    }
    if (const ExceptionType* x = frame.get()) {
        err = caught(*x);
        return 0;
    }
    if (!stored) {
        // A refused M-SET is a failure, with the server's reasons.
        err = store_failure(o);
        ncapi_debug.print("%s", err.chp());
        return 0;
    }
    return 1;
}

// ---------------------------------------------------------------------------
// Action templates

const char* const NC_ATmpl::ATMPL_NAME = "actionTemplateName";
const char* const NC_ATmpl::ATMPL_DESCR = "actionTemplateDesc";
const char* const NC_ATmpl::ATMPL_USAGE = "actionTemplateUsage";
const char* const NC_ATmpl::ATMPL_FORMATS = "actionTemplateFormats";
const char* const NC_ATmpl::ATMPL_MANAGER = "actionTemplateManager";

namespace {

// The components of a constructed value; false for a primitive or undecodable one.
bool components(const Asn1Value& v, Asn1ValueArray& out) {
    // A value of size zero is turned away before decoding. When get_components throws, ok stays
    // false, and callers must then ignore whatever is in out.
    if (!v || !v.size()) return false;
    bool ok = false;
    quietly([&] { ok = v.get_components(out); });
    return ok;
}

}  // namespace

// Returns -1 when the value is absent or cannot be split into components, which keeps that case
// apart from a real count of zero or more.
long nci_format_count(const Asn1Value& formats) {
    Asn1ValueArray elems;
    if (!components(formats, elems)) return -1;
    return static_cast<long>(elems.size);
}

// Returns false when the formats cannot be decoded, leaving err alone, or when the index is out of
// range, setting err. A true result may still come with an empty out. With two formats, index 1
// and part 0 give the syntax of the second one; index 2 fails with the range text; index 1 and
// part 5 return true with an empty text.
bool nci_format_part(const Asn1Value& formats, long index, long part, DataUnit& out,
                     DataUnit& err) {
    out = DataUnit();
    long n = nci_format_count(formats);
    if (n < 0) return false;
    if (index < 0 || index >= n) {
        err = DataUnit("Index out of range with numargs.");
        return false;
    }
    ncapi_debug.print("# of Formats :%ld\n", n);
    Asn1ValueArray elems;
    if (!components(formats, elems) || static_cast<unsigned long>(index) >= elems.size)
        return false;
    Asn1ValueArray comps;
    // A format is a SEQUENCE {syntax, description} or a list of the two: either way its
    // components in order; a missing one is an empty text.
    if (!components(elems[index], comps) || part < 0 ||
        static_cast<unsigned long>(part) >= comps.size)
        return true;
    DataUnit t;
    // Octets that cannot be decoded leave out empty, and the function still returns true, just as
    // for a missing component.
    quietly([&] {
        if (comps[part].decode_octets(t)) out = t.copy();
    });
    return true;
}

// A missing image, a failed read and an attribute without a value all give an empty value, which
// nci_format_count then turns into -1.
Asn1Value NC_ATmpl::formats() {
    Asn1Value v;
    if (!im) return v;
    quietly([&] {
        Morf m = im.get_raw(DataUnit(ATMPL_FORMATS));
        if (m && m.has_value()) v = m.get_value();
    });
    return v;
}

NC_GenericOps* NC_ATmpl::clone(int mode) {
    return clone_of(*this, mode);
}

// Only the name and description are kept in the handle's data. The usage and the formats are read
// from the image on each call to usage() and formats(), so there is nothing to refresh for them
// here.
char NC_ATmpl::image2data(Image& i) {
    DataUnit err;
    DataUnit n = read_str(i, ATMPL_NAME), d = read_str(i, ATMPL_DESCR);
    if (GenericData* b = dataptr()) {
        b->set_name(n, err);
        b->set_descr(d, err);
    }
    return 1;
}

// Action templates cannot be created, stored or deleted through this class: all three operations
// refuse with the same text and leave the image alone. Templates come in through the container's
// include callback or its nc_create_new.
char NC_ATmpl::Create(const DataUnit&, DataUnit& err) {
    feature_not_implemented();
    err = DataUnit(kNotImplemented);
    return 0;
}

char NC_ATmpl::Store(DataUnit& err) {
    feature_not_implemented();
    err = DataUnit(kNotImplemented);
    return 0;
}

char NC_ATmpl::Delete(DataUnit& err) {
    feature_not_implemented();
    err = DataUnit(kNotImplemented);
    return 0;
}

DataUnit NC_ATmpl::usage() {
    return im ? read_str(im, ATMPL_USAGE) : DataUnit();
}

long NC_ATmpl::num_args() {
    if (!im) return -1;
    return nci_format_count(formats());
}

// num_args() is -1 when there is no image or the formats cannot be decoded, so the upper test then
// rejects every index. With three arguments, 0 to 2 are valid.
char NC_ATmpl::is_index_valid(long index) {
    return index >= 0 && index < num_args();
}

// The success flag of nci_format_part is dropped. Callers see an empty text in every failing case,
// and err is set only when the index is out of range.
DataUnit NC_ATmpl::extract(long index, long part, DataUnit& err) {
    DataUnit out;
    nci_format_part(formats(), index, part, out, err);
    return out;
}

// Checks a text value against the syntax of one argument by letting the platform parse it. An
// empty value is accepted before the syntax is looked at, so an argument that is left blank
// passes.
char NC_ATmpl::validate_atmpl(long index, DataUnit value, DataUnit& err) {
    DataUnit syn = syntax(index, err);
    if (value.size() == 0) return 1;
    if (syn.size() == 0) return 0;  // the index's own text stays
    PMIException frame;
    char ok = 0;
    try {
        if (syn.size()) {
            Syntax s(NCEnv::getNCEnvPlatform(), syn);
            if (s) {
                // The value is valid if the Morf of this syntax accepts the text and ends up
                // holding a value. A syntax the platform does not know skips this block and leaves
                // ok at 0, which gives the plain failure text below.
                Morf m(s);
                Morf r = m.set(value, 4);
                ok = r && r.has_value() ? 1 : 0;
            }
        }
    } catch (ExceptionType* e) {
        frame.set(e);
    }
    // On failure an exception from the platform is quoted by name and reason; a parse that simply
    // yielded no value gets the short text.
    if (ok) return 1;
    if (const ExceptionType* e = frame.get())
        err = DataUnit::printf("Validation Failed:%s: %s", e->name(), nci_api_reason(*e).c_str());
    else
        err = DataUnit("Validation Failed.");
    return 0;
}

// The copy's object of record lives on the heap, as every object of record does; the
// handle returned shares it.
NC_ATmpl NC_ATmpl::Dup() {
    std::unique_ptr<NC_GenericOps> record(clone(1));
    NC_ATmpl* t = record ? record->castToATmpl() : nullptr;
    if (!t || !*t) return NC_ATmpl();
    NC_ATmpl h(*t);
    // Released only once h exists. On the early return above, the unique_ptr still owns the clone
    // and frees it.
    record.release();
    return h;
}

void NC_ATmpl::copy(NC_ATmpl* other, int mode) {
    copy_from(*this, other, mode);
}

NC_ATmplContainer::NC_ATmplContainer(const DataUnit& name, const DataUnit& fdn, const DataUnit& oc)
    : NC_GenericAlbum(NC_ATMPL_CONTAINER_TYPE, name, fdn, oc) {
    register_event_cbs();
}

NC_ATmpl NC_ATmplContainer::find(const char* name) {
    return handle_of<NC_ATmpl>(NC_GenericAlbum::find(name));
}

NC_ATmpl NC_ATmplContainer::nc_create_new(Image& i) {
    return handle_of<NC_ATmpl>(create_new_generic_image(i, &new_cpy_atmpl));
}

NC_ATmpl NC_ATmplContainer::nc_create_new(const char* name, const char* descr) {
    return create_member<NC_ATmpl>(*this, name, descr, &new_atmpl);
}

// This and the copying factory below are static members, so their addresses can be passed to
// create_new_generic_image as plain function pointers.
NC_GenericImage* NC_ATmplContainer::new_atmpl(DataUnit objname, DataUnit objclass) {
    return new NC_ATmpl(objname, objclass);
}

NC_GenericImage* NC_ATmplContainer::new_cpy_atmpl(Image& i) {
    return new NC_ATmpl(i);
}

// Resolves the syntax of each argument to a platform type and enters the template in the action
// registry under its name. True also covers the cases with nothing to register: the template named
// "CONDITION", and one whose formats cannot be decoded, where n is -1. A false result comes before
// the registry is touched, so a template is never registered with only some of its types.
bool NC_ATmplContainer::register_template(NC_ATmpl& t) {
    long n = t.num_args();
    if (std::strcmp(t.name(), "CONDITION") == 0 || n < 0) return true;
    Asn1TypeArray types(static_cast<unsigned long>(n));
    for (long k = 0; k < n; ++k) {
        DataUnit err;
        DataUnit syn = t.syntax(k, err);
        if (syn.size() == 0) {
            ncapi_debug.print("Unable to add action to ActionTemplate.\n");
            return false;
        }
        Asn1Type type;
        std::string why;
        // The constructor may throw or may yield an empty type. Both end in the same test below;
        // only a throw supplies a reason, and the exception's name stands in when the reason is
        // empty.
        try {
            type = Asn1Type(DataUnit(), syn.chp(), 0);
        } catch (ExceptionType* e) {
            why = nci_api_reason(*e);
            if (why.empty()) why = e->name();
            delete e;
        }
        // Trailing newlines and blanks are stripped because the reason is appended to the end of a
        // one-line message: "bad syntax \n" becomes "bad syntax".
        if (!type) {
            while (!why.empty() && (why.back() == '\n' || why.back() == ' ')) why.pop_back();
            // An error is set only when none is current, so an earlier one is not overwritten.
            // Arguments are numbered from 1 in the text: a failure at k = 0 is reported as
            // argument 1.
            if (cur_except == NoException)
                PMIException::top()->set(hi_exc_text<InvalidX>(
                    std::string("Action template ") + t.name() + ": the syntax of argument " + std::to_string(k + 1) +
                    " (\"" + syn.chp() + "\") is no type the platform knows" + (why.empty() ? "" : ": " + why)));
            return false;
        }
        types[k] = type;
    }
    // The last inclusion wins: a template of that name already registered takes the new
    // types (the registry keeps its entry); else a new one, which the registry owns.
    DataUnit name(t.name());
    if (NCEActionTemplate* known = NCEActionTemplate::find(name)) {
        known->changeArgs(types);
        known->changeResult(nc_no_type);
    } else {
        new NCEActionTemplate(name, types, nc_no_type);
    }
    return true;
}

// Takes an arriving template in: the record is made from the image and filled from it, then its
// types are registered, and last the include callbacks run. Callbacks may therefore rely on the
// name being filled in and the registration having been done. A failed registration stops before
// the callbacks, but the record made above is not removed here.
void NC_ATmplContainer::image_included_cb(CurrentEvent& ev) {
    Image i = ev.get_image(0);
    ncapi_debug.print("New action template image include %s\n", i.get_objname().chp());
    NC_GenericImage* rec = create_new_generic_image(i, &new_cpy_atmpl);
    if (!rec) return;
    if (!rec->image2data(i)) ncapi_debug.print("Can't perform image2data in image_included_cb.");
    NC_ATmpl t(i);
    // A template whose types do not resolve stays out of the registry; its error is
    // reported here instead of failing whatever fetch brought the template in.
    bool registered;
    {
        // The frame receives the error that register_template sets on the top frame. It sits in
        // its own block so that it is gone before the include callbacks run.
        PMIException frame;
        registered = register_template(t);
        if (const ExceptionType* e = frame.get())
            ncapi_error.print("Action template %s: %s", t.name(), nci_api_reason(*e).c_str());
    }
    if (!registered) return;
    exec_include_callbacks(*rec);
}

void NC_ATmplContainer::image_excluded_cb(CurrentEvent& ev) {
    Image i = ev.get_image(0);
    drop_member(i);
}

// Returns at once when debug output is off, so the album is not walked for nothing. Images that
// have no object attached are left out of the list.
char NC_ATmplContainer::Dump() {
    if (!ncapi_debug.is_on()) return 1;
    ncapi_debug.print("LIST OF ACTION TEMPLATES.\n");
    for (AlbumImage c = ca.first_image(); c; c = c.next_image()) {
        Image i = c;
        if (NC_GenericImage* o = NC_GenericImage::instanceptr(i))
            ncapi_debug.print("%s\n", o->name());
    }
    return 1;
}

// ---------------------------------------------------------------------------
// Poll rates

const char* const NC_PollRate::POLL_RATE_NAME = "pollRateName";
const char* const NC_PollRate::POLL_INTERVAL = "pollInterval";

NC_GenericOps* NC_PollRate::clone(int mode) {
    return clone_of(*this, mode);
}

void NC_PollRate::copy(NC_PollRate* other, int mode) {
    copy_from(*this, other, mode);
}

// Compares the interval set on the image with the current one: with 30 set and 60 current, the
// rate counts as changed. Store depends on this, because it skips the M-SET when the answer is 0.
char NC_PollRate::has_changed() {
    if (!im) return 0;
    return read_long(im, POLL_INTERVAL, true) != read_long(im, POLL_INTERVAL, false);
}

// The name held in the handle's data is compared with the naming attribute in the image; a
// difference makes Store refuse.
char NC_PollRate::has_name_changed() {
    if (!im) return 0;
    return text(read_str(im, POLL_RATE_NAME)) != name();
}

// Only the name goes into the handle's data. The interval stays in the image, where rate() and
// set_rate() work on it directly.
char NC_PollRate::image2data(Image& i) {
    DataUnit err, n = read_str(i, POLL_RATE_NAME);
    if (GenericData* b = dataptr()) b->set_name(n, err);
    return 1;
}

// Looks at the interval that is about to be sent, not the current one. Since a failed read also
// gives 0, an interval that was never given is refused like an explicit zero.
char NC_PollRate::validate(DataUnit& err) {
    if (!im || read_long(im, POLL_INTERVAL, true) == 0) {
        err = DataUnit("Poll interval must not be zero.");
        return 0;
    }
    return 1;
}

// Reads the current interval, not the pending one, and gives 0 when there is no image or the read
// fails.
unsigned long NC_PollRate::rate() {
    return im ? static_cast<unsigned long>(read_long(im, POLL_INTERVAL, false)) : 0;
}

// Changes the local image only; Create or Store sends the value. A zero is not refused here but
// later by validate, which both of them call first.
char NC_PollRate::set_rate(unsigned long r) {
    if (!im) return 0;
    GenInt g(r);
    char ok = 0;
    quietly([&] { ok = im.set_gint(DataUnit(POLL_INTERVAL), g, duREPLACE); });
    return ok;
}

namespace {

// The common steps of creating a poll rate or a severity.
template <class Obj>
char create_named(Obj& o, const char* naming, const char* word, NCContainerSlot slot,
                  double timeout, const DataUnit& mis, DataUnit& err) {
    // Cleared first, so that text left in err by an earlier call is not taken for the result of
    // this one.
    err = NCDefines::null_du;
    PMIException frame;
    if (!o.image() || is_noname(o.name())) {
        err = DataUnit("Name not given yet.");
        return 0;
    }
    // The checks on name and contents come before anything is written to the image or any element
    // is looked up, so an incomplete object fails early with its own message.
    if (!o.validate(err)) return 0;
    char ok = 0;
    try {
        Image i = o.image();
        // The naming attribute must be in the image before create_in sends it. It is taken from
        // the name in the handle's data.
        if (!i.set_str(DataUnit(naming), DataUnit(o.name()), duREPLACE, 0)) {
            err = DataUnit::printf("Unable to set name of %s.", word);
            ncapi_debug.print("%s", err.chp());
            return 0;
        }
        // elem_for has already put its reason in err when it returns null, so nothing is added
        // here.
        NCEnvElem* e = elem_for(mis, err);
        if (!e) return 0;
        ok = create_in(o, e, slot, timeout, err);
    } catch (ExceptionType* x) {
        frame.set(x);
    }
    if (const ExceptionType* x = frame.get()) {
        err = DataUnit::printf("Exception %s caught in %s Create:\n\t%s\n", x->name(), word,
                               nci_api_reason(*x).c_str());
        return 0;
    }
    return ok;
}

// Common Store of poll rates and severities. A handle without an image fails without a text; a
// validation failure returns the text that validate supplied. Everything after that, including the
// refusal of renames, is left to nci_store_changes.
template <class Obj>
char store_named(Obj& o, const char* store_word, DataUnit& err) {
    if (!o.image()) return 0;
    if (!o.validate(err)) return 0;
    return nci_store_changes(
        o,
        [&](const ExceptionType& x) {
            return DataUnit::printf("Exception %s caught in %s:\n\t%s\n", x.name(), store_word,
                                    nci_api_reason(x).c_str());
        },
        err);
}

// Common Delete of poll rates and severities. The order matters: existence, then use by a
// template, then the container look-up, then the destroy, and only after its success the exclusion
// from the container. A refusal at any step leaves the object in its container.
template <class Obj>
char delete_named(Obj& o, NCObjectType kind, const char* word, NCContainerSlot slot,
                  DataUnit& err) {
    PMIException frame;
    Image i = o.image();
    if (!i) return 0;
    DataUnit mis = NCUtilities::getMISFdn(i);
    char ok = 0;
    try {
        if (!i.exists()) {
            // Put into the frame directly, so that a missing object is reported through the same
            // text as an exception thrown by the API.
            frame.set(new InvalidX("Object does not exist. (in %s line %d)", __FILE__, __LINE__));
        } else {
            DataUnit user;
            if (nci_in_use(mis, kind, o.name(), user)) {
                err = DataUnit::printf("%s '%s' is being used by atleast one template (%s)\n", word,
                                       o.name(), user.chp());
                return 0;
            }
            NC_GenericAlbum* c = nullptr;
            // nci_find_elem is used here and not elem_for, so a delete does not create an
            // environment element. Without an element or a container, the object is still
            // destroyed and only the exclusion is skipped.
            if (NCEnvElem* e = nci_find_elem(mis)) c = e->container(slot);
            if (!i.destroy(NCEnv::get_timeout())) {
                err = i.get_last_error();
                return 0;
            }
            if (c) c->exclude(&o);
            ok = 1;
        }
    } catch (ExceptionType* x) {
        frame.set(x);
    }
    if (const ExceptionType* x = frame.get()) {
        err = DataUnit::printf("Exception %s caught in %s Delete:\n\t%s\n", x->name(), word,
                               nci_api_reason(*x).c_str());
        return 0;
    }
    return ok;
}

// Common include step of poll rates and severities: make the record with the given factory, fill
// it from the image, then run the callbacks. A failed image2data is only logged, and the callbacks
// still run. Without a record nothing further happens.
template <class Container, class Factory>
void include_member(Container& c, CurrentEvent& ev, const char* word, Factory f) {
    Image i = ev.get_image(0);
    ncapi_debug.print("New %s image included %s\n", word, i.get_objname().chp());
    NC_GenericImage* rec = c.create_new_generic_image(i, f);
    if (!rec) return;
    if (!rec->image2data(i)) ncapi_debug.print("Can't perform image2data in image_included_cb.");
    c.exec_include_callbacks(*rec);
}

void exclude_member(NC_GenericAlbum& c, CurrentEvent& ev, const char* word) {
    Image i = ev.get_image(0);
    ncapi_debug.print("%s image Excluded %s\n", word, i.get_objname().chp());
    c.drop_member(i);
}

}  // namespace

char NC_PollRate::Create(const DataUnit& mis, DataUnit& err) {
    return create_named(*this, POLL_RATE_NAME, "PollRate", NC_SLOT_POLL_RATES, NCEnv::get_timeout(),
                        mis, err);
}

char NC_PollRate::Store(DataUnit& err) {
    return store_named(*this, "PollRate Store", err);
}

char NC_PollRate::Delete(DataUnit& err) {
    return delete_named(*this, NC_POLL_RATE_TYPE, "PollRate", NC_SLOT_POLL_RATES, err);
}

NC_PollRateContainer::NC_PollRateContainer(const DataUnit& name, const DataUnit& fdn,
                                           const DataUnit& oc)
    : NC_GenericAlbum(NC_POLL_RATE_CONTAINER_TYPE, name, fdn, oc) {
    register_event_cbs();
}

void NC_PollRateContainer::image_included_cb(CurrentEvent& ev) {
    include_member(*this, ev, "PollRate", &new_cpy_poll_rate);
}

void NC_PollRateContainer::image_excluded_cb(CurrentEvent& ev) {
    exclude_member(*this, ev, "PollRate");
}

NC_PollRate NC_PollRateContainer::find(const char* name) {
    return handle_of<NC_PollRate>(NC_GenericAlbum::find(name));
}

NC_PollRate NC_PollRateContainer::nc_create_new(const char* name, const char* descr) {
    return create_member<NC_PollRate>(*this, name, descr, &new_poll_rate);
}

NC_GenericImage* NC_PollRateContainer::new_poll_rate(DataUnit objname, DataUnit objclass) {
    return new NC_PollRate(objname, objclass);
}

NC_GenericImage* NC_PollRateContainer::new_cpy_poll_rate(Image& i) {
    return new NC_PollRate(i);
}

long NC_PollRateContainer::count() {
    return count_members<NC_PollRate>(*this);
}

// ---------------------------------------------------------------------------
// Severities

const char* const NC_Severity::SEVERITY_NAME = "severityName";
const char* const NC_Severity::SEVERITY_VALUE = "severityValue";
const char* const NC_Severity::SEVERITY_COLOR = "severityColor";

NC_GenericOps* NC_Severity::clone(int mode) {
    return clone_of(*this, mode);
}

void NC_Severity::copy(NC_Severity* other, int mode) {
    copy_from(*this, other, mode);
}

// The number is compared first, and the colour is read only when the numbers agree. Either
// difference is enough for Store to send the image.
char NC_Severity::has_changed() {
    if (!im) return 0;
    if (read_long(im, SEVERITY_VALUE, true) != read_long(im, SEVERITY_VALUE, false)) return 1;
    DataUnit pending;
    quietly([&] { pending = im.get_set_str(DataUnit(SEVERITY_COLOR), 0); });
    return pending != read_str(im, SEVERITY_COLOR);
}

char NC_Severity::has_name_changed() {
    if (!im) return 0;
    return text(read_str(im, SEVERITY_NAME)) != name();
}

// As with poll rates, only the name is kept in the handle's data; value() and color() read the
// image each time.
char NC_Severity::image2data(Image& i) {
    DataUnit err, n = read_str(i, SEVERITY_NAME);
    if (GenericData* b = dataptr()) b->set_name(n, err);
    return 1;
}

unsigned long NC_Severity::value() {
    return im ? static_cast<unsigned long>(read_long(im, SEVERITY_VALUE, false)) : 0;
}

DataUnit NC_Severity::color() {
    return im ? read_str(im, SEVERITY_COLOR) : DataUnit();
}

// Touches the local image only, as set_color does; nothing reaches the agent until Create or
// Store.
char NC_Severity::set_severity(unsigned long v) {
    if (!im) return 0;
    GenInt g(v);
    char ok = 0;
    quietly([&] { ok = im.set_gint(DataUnit(SEVERITY_VALUE), g, duREPLACE); });
    return ok;
}

char NC_Severity::set_color(DataUnit c) {
    if (!im) return 0;
    char ok = 0;
    quietly([&] { ok = im.set_str(DataUnit(SEVERITY_COLOR), c, duREPLACE, 0); });
    return ok;
}

char NC_Severity::Create(const DataUnit& mis, DataUnit& err) {
    return create_named(*this, SEVERITY_NAME, "Severity", NC_SLOT_SEVERITIES, NCEnv::get_timeout(), mis,
                        err);
}

char NC_Severity::Store(DataUnit& err) {
    return store_named(*this, "Severity Store ", err);
}

char NC_Severity::Delete(DataUnit& err) {
    return delete_named(*this, NC_SEVERITY_TYPE, "Severity", NC_SLOT_SEVERITIES, err);
}

NC_SeverityContainer::NC_SeverityContainer(const DataUnit& name, const DataUnit& fdn,
                                           const DataUnit& oc)
    : NC_GenericAlbum(NC_SEVERITY_CONTAINER_TYPE, name, fdn, oc) {
    register_event_cbs();
}

void NC_SeverityContainer::image_included_cb(CurrentEvent& ev) {
    include_member(*this, ev, "Severity", &new_cpy_severity);
}

void NC_SeverityContainer::image_excluded_cb(CurrentEvent& ev) {
    exclude_member(*this, ev, "Severity");
}

NC_Severity NC_SeverityContainer::find(const char* name) {
    return handle_of<NC_Severity>(NC_GenericAlbum::find(name));
}

NC_Severity NC_SeverityContainer::nc_create_new(const char* name, const char* descr) {
    return create_member<NC_Severity>(*this, name, descr, &new_severity);
}

NC_GenericImage* NC_SeverityContainer::new_severity(DataUnit objname, DataUnit objclass) {
    return new NC_Severity(objname, objclass);
}

NC_GenericImage* NC_SeverityContainer::new_cpy_severity(Image& i) {
    return new NC_Severity(i);
}

long NC_SeverityContainer::count() {
    return count_members<NC_Severity>(*this);
}

// ---------------------------------------------------------------------------
// Conditions

const char* const NC_Cond::COND_NAME = "conditionName";
const char* const NC_Cond::COND_DESCR = "conditionDesc";
const char* const NC_Cond::COND_EXPR = "conditionExpression";
const char* const NC_Cond::COND_EXPR_AEXPR = "attrExpr";

// A value tagged as ASN.1 PrintableString, universal tag 19, is decoded from its octets, so the
// expression comes back exactly as written. This is the form data2image writes. Any other type
// falls back to the Morf's own text. If decoding a tagged value fails, the result is empty and the
// fallback is not tried.
DataUnit nci_condition_text(Morf& value) {
    if (!value || !value.has_value()) return DataUnit();
    Asn1Value v = value.get_value();
    if (v && v.tag() == TAG_UNIV(19)) {
        DataUnit t;
        if (v.decode_octets(t)) return t.copy();
        return DataUnit();
    }
    return value.get(0);
}

NC_CondData::NC_CondData() {
    Boogie depth;
    next_id();
}

// The parser is duplicated, not shared, because each object deletes its own. The symbol tables are
// not taken over; they are filled again when parse_expr(err) runs on the copy. The copy also gets
// an id of its own.
NC_CondData::NC_CondData(const NC_CondData& o)
    : CountedData<NC_CondData>(o),
      parser_(o.parser_ ? new NCConditionParser(*o.parser_) : nullptr) {
    Boogie depth;
    next_id();
}

NC_CondData& NC_CondData::operator=(const NC_CondData& o) {
    Boogie depth;
    // Without this test, assigning an object to itself would delete the parser and then copy from
    // the deleted one.
    if (this == &o) return *this;
    delete parser_;
    parser_ = o.parser_ ? new NCConditionParser(*o.parser_) : nullptr;
    // The tables describe the expression that was just replaced, so they are emptied. The id is
    // reset and drawn anew, so the target does not keep its old one.
    defs_.destroy();
    globals_.destroy();
    nn_id_ = 0;
    next_id();
    return *this;
}

NC_CondData::~NC_CondData() {
    Boogie depth;
    delete parser_;
}

GenericData* NC_CondData::clone(int mode) {
    Boogie depth;
    auto* d = new NC_CondData;
    d->copy(this, mode);
    return d;
}

// Mode zero is the plain assignment, which also draws a new id. A nonzero mode copies the generic
// part in that mode, duplicates the parser, empties the symbol tables and keeps the id.
void NC_CondData::copy(NC_CondData* other, int mode) {
    Boogie depth;
    if (!other) return;
    if (!mode) {
        *this = *other;
        return;
    }
    copy_generic_data(other, mode);
    delete parser_;
    parser_ = other->parser_ ? new NCConditionParser(*other->parser_) : nullptr;
    defs_.destroy();
    globals_.destroy();
}

// The text is handed to the parser before it is parsed and stays there when parsing fails. expr()
// can therefore return an expression that is not valid, which image2data relies on to show what
// was read.
char NC_CondData::set_expr(const DataUnit& t, DataUnit& err) {
    Boogie depth;
    if (!parser_)
        parser_ = new NCConditionParser(t);
    else
        parser_->set_cond(t);
    return parse_expr(err);
}

// Parses the held expression into the object's own tables, which is_variable_used searches
// afterwards. Returns 0 when there is no expression. An error the parser already holds from taking
// in the text is reported first, without a parse and with the tables left alone.
char NC_CondData::parse_expr(DataUnit& err) {
    Boogie depth;
    if (!parser_) return 0;
    PMIException frame;
    err = parser_->get_prev_error();
    if (err.size()) return 0;
    defs_.destroy();
    globals_.destroy();
    // parse_exprn signals success with 0. Starting at 1 means that a throw cannot be mistaken for
    // a successful parse.
    int r = 1;
    try {
        r = parser_->parse_exprn(&defs_, &globals_, 1);
    } catch (ExceptionType* e) {
        frame.set(e);
    }
    if (r != 0 && !frame.get()) {
        err = parser_->get_prev_error();
        return 0;
    }
    return frame.get() ? 0 : 1;
}

// Parses into the caller's tables and leaves defs_ and globals_ alone, so is_variable_used does
// not see what is found here. Unlike the other overload, a missing expression counts as success,
// since there is nothing to parse. The parser's stack is flushed first, so that nothing from an
// earlier run is carried into this one.
char NC_CondData::parse_expr(DefnSymTab* defs, DefnSymTab* globals, DataUnit& err) {
    Boogie depth;
    if (!parser_) return 1;
    PMIException frame;
    parser_->flushstk();
    int r = 1;
    try {
        r = parser_->parse_exprn(defs, globals, 0);
    } catch (ExceptionType* e) {
        frame.set(e);
    }
    if (r != 0 && !frame.get()) {
        err = parser_->get_prev_error();
        return 0;
    }
    return frame.get() ? 0 : 1;
}

// The table is keyed by ASN.1 values, so the name is wrapped as an OCTET STRING, universal tag 4,
// before the look-up. Only names found by the last parse_expr(err) can match.
char NC_CondData::is_variable_used(const DataUnit& name) {
    Boogie depth;
    Asn1Value key;
    key.encode_octets(TAG_UNIV(4), name);
    return defs_.lookup(key) != nullptr;
}

// Null means that no expression has been set. The pointer comes from the parser, so it should not
// be kept across a set_expr, copy or assignment.
const char* NC_CondData::expr() const {
    Boogie depth;
    return parser_ ? parser_->get_cond() : nullptr;
}

// Writes the description and the expression into the image but not the name, which Create sets
// separately. Nothing is sent to the agent here.
char NC_CondData::data2image(Image& i, DataUnit& err) {
    Boogie depth;
    PMIException frame;
    char ok = 0;
    try {
        if (!i.set_str(DataUnit(NC_Cond::COND_DESCR), DataUnit(descr()), duREPLACE, 0)) {
            err = i.get_last_error();
            return 0;
        }
        Syntax s(DataUnit(NC_Cond::COND_EXPR), NCEnv::getNCEnvPlatform());
        Morf m(s);
        const char* e = expr();
        Asn1Value v;
        // Encoded with the tag that nci_condition_text looks for, so the text survives a round
        // trip unchanged. A missing expression is written as an empty string of length 0.
        v.encode_octets(TAG_UNIV(19), reinterpret_cast<const unsigned char*>(e ? e : ""),
                        e ? std::strlen(e) : 0);
        m.set_value(v);
        ok = i.set_raw(DataUnit(NC_Cond::COND_EXPR), m, duREPLACE);
    } catch (ExceptionType* x) {
        frame.set(x);
    }
    if (const ExceptionType* x = frame.get()) {
        err = DataUnit::printf("%s: %s", x->name(), nci_api_reason(*x).c_str());
        return 0;
    }
    return ok;
}

NC_GenericOps* NC_Cond::clone(int mode) {
    Boogie depth;
    return clone_of(*this, mode);
}

void NC_Cond::copy(NC_Cond* other, int mode) {
    Boogie depth;
    copy_from(*this, other, mode);
}

// Works like NC_ATmpl::Dup: the clone is held by the unique_ptr until a handle has been made from
// it, and an empty or failed clone is freed and gives an empty handle.
NC_Cond NC_Cond::Dup() {
    Boogie depth;
    std::unique_ptr<NC_GenericOps> record(clone(1));
    NC_Cond* c = record ? record->castToCond() : nullptr;
    if (!c || !*c) return NC_Cond();
    NC_Cond h(*c);
    record.release();
    return h;
}

char NC_Cond::set_expr(const DataUnit& t, DataUnit& err) {
    Boogie depth;
    NC_CondData* b = body();
    if (!b) return 0;
    DataUnit copy = t.copy();
    return b->set_expr(copy, err);
}

const char* NC_Cond::expr() {
    Boogie depth;
    NC_CondData* b = body();
    return b ? b->expr() : nullptr;
}

char NC_Cond::parse_expr(DefnSymTab* defs, DefnSymTab* globals, DataUnit& err) {
    Boogie depth;
    NC_CondData* b = body();
    return b ? b->parse_expr(defs, globals, err) : 0;
}

char NC_Cond::is_variable_used(const DataUnit& n) {
    Boogie depth;
    NC_CondData* b = body();
    return b ? b->is_variable_used(n) : 0;
}

// Reads the expression from the image, while expr() returns the one held in the handle's data.
// After a set_expr the two can differ until the data is written to the image and stored.
DataUnit NC_Cond::get_condition_text() {
    Boogie depth;
    DataUnit v;
    if (im) quietly([&] { v = im.get(DataUnit(COND_EXPR), 0); });
    return v;
}

DataUnit NC_Cond::get_description() {
    Boogie depth;
    DataUnit v;
    if (im) quietly([&] { v = im.get(DataUnit(COND_DESCR), 0); });
    return v;
}

char NC_Cond::image2data(Image& i) {
    Boogie depth;
    PMIException frame;
    DataUnit err;
    DataUnit n = read_str(i, COND_NAME), d = read_str(i, COND_DESCR);
    DataUnit t;
    quietly([&] {
        Morf m = i.get_raw(DataUnit(COND_EXPR));
        t = nci_condition_text(m);
    });
    // An expression that could not be read arrives as an empty text and replaces the old one, so
    // the data does not keep an expression the image no longer has. The parse result is ignored on
    // purpose of the note below.
    if (NC_CondData* b = body()) {
        b->set_name(n, err);
        b->set_descr(d, err);
        b->set_expr(t, err);  // an expression that does not parse is still read
    }
    return frame.get() ? 0 : 1;
}

char NC_Cond::has_name_changed() {
    Boogie depth;
    if (!im) return 0;
    return text(read_str(im, COND_NAME)) != name();
}

// Edits to a condition are held in the handle's data and not as pending image values, so the
// image's description and expression are compared with that data. A missing expression counts as
// equal to an empty one.
char NC_Cond::has_changed() {
    Boogie depth;
    if (!im) return 0;
    if (text(read_str(im, COND_DESCR)) != descr()) return 1;
    DataUnit current;
    quietly([&] {
        Morf m = im.get_raw(DataUnit(COND_EXPR));
        current = nci_condition_text(m);
    });
    const char* e = expr();
    return text(current) != (e ? e : "");
}

char NC_Cond::Create(const DataUnit& mis, DataUnit& err) {
    Boogie depth;
    err = NCDefines::null_du;
    PMIException frame;
    if (!im || is_noname(name())) {
        err = DataUnit("Name not given yet.");
        return 0;
    }
    if (!validate(err)) return 0;
    char ok = 0;
    try {
        if (!im.set_str(DataUnit(COND_NAME), DataUnit(name()), duREPLACE, 0)) {
            err = DataUnit("Unable to set name of condition.");
            return 0;
        }
        DataUnit why;
        // Brings the description and expression from the handle's data into the image, which is
        // what create_in sends. The name was set just above because data2image does not write it.
        if (!data2image(why)) {
            err = catenate(DataUnit("Unable to set image data."), why);
            return 0;
        }
        NCEnvElem* e = elem_for(mis, err);
        if (!e) return 0;
        ok = create_in(*this, e, NC_SLOT_CONDS, NCEnv::get_timeout(), err);
    } catch (ExceptionType* x) {
        frame.set(x);
    }
    if (const ExceptionType* x = frame.get()) {
        err = nci_caught_text(x, "Condition Create");
        return 0;
    }
    return ok;
}

char NC_Cond::Store(DataUnit& err) {
    Boogie depth;
    if (!im || !validate(err)) return 0;
    DataUnit why;
    // Must come before nci_store_changes: the edits live in the handle's data, and store() sends
    // only what is in the image.
    if (!data2image(why)) {
        err = catenate(DataUnit("Unable to set data in condition."), why);
        return 0;
    }
    return nci_store_changes(
        *this, [](const ExceptionType& x) { return nci_caught_text(&x, "Storing Condition"); }, err);
}

// Follows the same order as delete_named, with the use check before the destroy and the exclusion
// after it, but without asking first whether the object exists. A missing object shows up as a
// failed destroy or an exception.
char NC_Cond::Delete(DataUnit& err) {
    Boogie depth;
    PMIException frame;
    if (!im) return 0;
    DataUnit mis = NCUtilities::getMISFdn(im);
    DataUnit user;
    if (nci_in_use(mis, NC_COND_TYPE, name(), user)) {
        err = DataUnit::printf("Condition '%s' is being used by atleast one template (%s)\n",
                               name(), user.chp());
        return 0;
    }
    char ok = 0;
    try {
        // Looked up before the destroy. A null container does not stop the deletion; it only means
        // there is nothing to exclude from.
        NC_GenericAlbum* c = nullptr;
        if (NCEnvElem* e = nci_find_elem(mis)) c = e->container(NC_SLOT_CONDS);
        if (!im.destroy(NCEnv::get_timeout())) {
            err = im.get_last_error();
            return 0;
        }
        if (c) c->exclude(this);
        ok = 1;
    } catch (ExceptionType* x) {
        frame.set(x);
    }
    if (const ExceptionType* x = frame.get()) {
        err = nci_caught_text(x, "Condition Delete");
        return 0;
    }
    return ok;
}

NC_CondContainer::NC_CondContainer(const DataUnit& name, const DataUnit& fdn, const DataUnit& oc)
    : NC_GenericAlbum(NC_COND_CONTAINER_TYPE, name, fdn, oc) {
    register_event_cbs();
}

void NC_CondContainer::image_included_cb(CurrentEvent& ev) {
    Image i = ev.get_image(0);
    NC_GenericImage* rec = create_new_generic_image(i, &new_cpy_cond);
    if (!rec) return;
    if (!rec->image2data(i)) ncapi_debug.print("Can't perform image2data in image_included_cb.");
    exec_include_callbacks(*rec);
}

void NC_CondContainer::image_excluded_cb(CurrentEvent& ev) {
    PMIException frame;
    Image i = ev.get_image(0);
    drop_member(i);
}

char NC_CondContainer::Dump() {
    if (!ncapi_debug.is_on()) return 1;
    ncapi_debug.print("LIST OF CONDITIONS.\n");
    for (AlbumImage c = ca.first_image(); c; c = c.next_image()) {
        Image i = c;
        if (NC_GenericImage* o = NC_GenericImage::instanceptr(i))
            ncapi_debug.print("%s\n", o->name());
    }
    return 1;
}

NC_Cond NC_CondContainer::find(const char* name) {
    return handle_of<NC_Cond>(NC_GenericAlbum::find(name));
}

NC_Cond NC_CondContainer::nc_create_new(const char* name, const char* descr) {
    // Unlike the other containers, this one accepts a null description and passes it on. It does
    // refuse to create anything while an exception is current, and returns an empty handle.
    if (!name || cur_except != NoException) return NC_Cond();
    return handle_of<NC_Cond>(create_new_generic_image(name, descr, &new_cond));
}

NC_GenericImage* NC_CondContainer::new_cond(DataUnit objname, DataUnit objclass) {
    return new NC_Cond(objname, objclass);
}

NC_GenericImage* NC_CondContainer::new_cpy_cond(Image& i) {
    return new NC_Cond(i);
}

char get_req() {
    return 1;
}

// ---------------------------------------------------------------------------
// Look-ups by name

namespace {

// C must be the container class that is kept in the given slot, because the static_cast is not
// checked at run time. A new look-up has to pair the two as the callers below do, for example
// NC_CondContainer with NC_SLOT_CONDS.
template <class H, class C>
H find_in(const char* name, const DataUnit& mis, NCContainerSlot slot) {
    NCEnvElem* e = nci_find_elem(mis);
    if (!e) return H();
    auto* c = static_cast<C*>(e->container(slot));
    return c ? c->find(name) : H();
}

}  // namespace

// An empty handle can mean that the MIS has no element, that the element has no such container, or
// that no condition has this name. The two look-ups below behave the same way.
NC_Cond ncCond_Find(const char* name, const DataUnit& mis) {
    Boogie depth;
    return find_in<NC_Cond, NC_CondContainer>(name, mis, NC_SLOT_CONDS);
}

NC_PollRate ncPollRate_Find(const char* name, const DataUnit& mis) {
    Boogie depth;
    return find_in<NC_PollRate, NC_PollRateContainer>(name, mis, NC_SLOT_POLL_RATES);
}

NC_Severity ncSeverity_Find(const char* name, const DataUnit& mis) {
    Boogie depth;
    return find_in<NC_Severity, NC_SeverityContainer>(name, mis, NC_SLOT_SEVERITIES);
}
