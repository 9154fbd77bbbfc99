// Scoped operations on an album: one M-GET, M-SET, M-ACTION or M-DELETE over the objects
// that the album's derivation names.
#include <string>

#include "album_internal.h"
#include "pmi/Asn1Registry.h"
#include "pmi/Asn1Tag.h"

namespace {

std::string str(const DataUnit& d) {
    return hi_str(d);
}

// The line is the caller's __LINE__, so the exception points at the encoding step that failed and
// not at this helper.
[[noreturn]] void failed(int line) {
    throw hi_not_encoded("The scoped request", "libsrc/pmi/hi_d3/album_ops.cpp", line);
}

// The request's class, instance, scope and filter; InvalidX (text `missing`) without a
// derivation.
void prepare(D3AlbumData* a, ScopedReqMess* m, int missing) {
    // One lock covers all the copies, so that class, base, scope and filter are read together.
    VXMutexLock l(a->count_mutex);
    if (a->base.size() == 0) throw hi_exc<InvalidX>(missing);
    m->oc = a->actual_class ? a->actual_class : actualClass;
    m->oi = Asn1Value(a->base);
    m->scope = a->scope;
    if (a->filter) m->filter = a->filter;
    // With error reporting on, a text left by an earlier request would otherwise be raised by the
    // last reply of this one (d3_album_interpret).
    a->set_userdata(DataUnit("VX_ALBUM_PREVIOUS_ERROR"), DataUnit());
}

// The message passes to d3_album_send for good. The record comes back with a reference for this
// caller; giving it up may free the record, so the waiter is copied first.
Waiter send(D3AlbumData* a, D3AlbumOp::Kind kind, MessagePtr& own, const Callback& cb) {
    D3AlbumOp* op = d3_album_send(a, kind, own.release(), cb);
    Waiter w = op->waiter;
    op->release();
    return w;
}

// A refused modifier: the detailed text goes to the album and the modifier.
[[noreturn]] void refuse(D3AlbumData* a, AttrModifier* mod, const char* detail, int short_text) {
    DataUnit d(detail);
    {
        VXMutexLock l(a->count_mutex);
        // The text stands in a buffer on the caller's stack, so the album keeps a copy of its own.
        a->last_error = d.copy();
    }
    mod->set_error(d);
    mod->error_flag = 1;
    throw hi_exc<InvalidX>(short_text);
}

}  // namespace

// An empty array of names leaves attr_id_list out, which in CMIS asks for all attributes. An empty
// first name sends an empty set, which asks for none. Otherwise each name must resolve to an
// identifier.
Waiter D3AlbumData::start_m_get(HiDUArray names, const Callback& cb) {
    auto* m = new GetReq;
    // Frees the request if a step before send throws.
    MessagePtr own(m);
    prepare(this, m, 561);
    if (names.size) {
        Asn1Value set;
        if (!set.start_construct(TAG_SET, 0)) failed(__LINE__);
        if (!(names.size >= 1 && names[0].size() == 0)) {
            for (unsigned long i = 0; i < names.size; ++i) {
                Oid oid;
                // One unknown name refuses the whole request before it is sent; the name is found
                // in the album's last_error, not in the exception.
                if (!OidNameRegistry::find_oid_by_name(names[i], oid) || oid.size() == 0) {
                    char text[512];
                    snprintf(text, sizeof text, hi_text(153), str(names[i]).c_str());
                    VXMutexLock l(count_mutex);
                    last_error = DataUnit(text).copy();
                    throw hi_exc<InvalidX>(146);
                }
                Asn1Value id;
                if (!id.encode_oid(TAG_CONT(0), oid)) failed(__LINE__);
                if (!set.add_component(id)) failed(__LINE__);
            }
        }
        m->attr_id_list = set;
    }
    return send(this, D3AlbumOp::MGET, own, cb);
}

// Each modifier becomes one SEQUENCE of the list, in queue order. The first one with a bad
// operator, value or name refuses the request, so nothing is sent.
Waiter D3AlbumData::start_m_set(AttrModifierQueue& mods, const Callback& cb, const DataUnit&) {
    auto* m = new SetReq;
    MessagePtr own(m);
    prepare(this, m, 562);
    Asn1Value list;
    if (!list.start_construct(TAG_CONT(12), 0)) failed(__LINE__);
    for (AttrModifier* mod = mods.fiq(); mod; mod = mods.niq(mod)) {
        std::string op = str(mod->get_operator());
        std::string name = str(mod->get_name());
        // The numbers are those of the CMIP modify operator; -1 marks an operator name that is not
        // known.
        long code = op == "ADD" ? 1 : op == "REMOVE" ? 2 : op == "SET_TO_DEFAULT" ? 3 : op == "REPLACE" ? 0 : -1;
        char text[1024];
        if (code < 0) {
            snprintf(text, sizeof text, hi_text(565), name.c_str());
            refuse(this, mod, text, 566);
        }
        Morf value = mod->get_value();
        D3MorfData* vb = d3_morf(value);
        if (code != 3 && !(vb && vb->octets.size())) {
            snprintf(text, sizeof text, hi_text(567), op.c_str(), name.c_str());
            refuse(this, mod, text, 568);
        }
        Oid oid;
        if (!OidNameRegistry::find_oid_by_name(mod->get_name(), oid) || oid.size() == 0) {
            snprintf(text, sizeof text, hi_text(600), op.c_str(), name.c_str());
            refuse(this, mod, text, 570);
        }
        Asn1Value seq, comp, id;
        if (!seq.start_construct(TAG_SEQ, 0)) failed(__LINE__);
        // REPLACE (0) is the protocol's default and is left out. So ADD gives { [2] 1, [0] id,
        // value }, REPLACE gives { [0] id, value } and SET_TO_DEFAULT, which takes no value, gives
        // { [2] 3, [0] id }.
        if (code > 0) {
            if (!comp.encode_int(TAG_CONT(2), code)) failed(__LINE__);
            if (!seq.add_component(comp)) failed(__LINE__);
        }
        if (!id.encode_oid(TAG_CONT(0), oid)) failed(__LINE__);
        if (!seq.add_component(id)) failed(__LINE__);
        if (code != 3) {
            Asn1Value v(vb->octets);
            if (!v || !seq.add_component(v)) failed(__LINE__);
        }
        if (!list.add_component(seq)) failed(__LINE__);
    }
    m->mod_list = list;
    return send(this, D3AlbumOp::MSET, own, cb);
}

namespace {

// The action type ([2], global form) and the registered type of its argument.
Asn1Value action_type(const DataUnit& action, Asn1Type& arg_type) {
    Oid oid;
    if (!OidNameRegistry::find_oid_by_name(action, oid) || oid.size() == 0)
        throw hi_exc<NoSuchX>(175, str(action).c_str());
    Asn1Value id;
    // The identifier is encoded twice: as a universal OID for the look-up of the argument type,
    // and as [2] for the request. Callers must test arg_type, since an action may have no
    // registered argument.
    if (!id.encode_oid(TAG_OID, oid)) failed(__LINE__);
    arg_type = Asn1Type::lookup_type(DataUnit("actionInfoArg"), DataUnit("actionType"), id);
    Asn1Value t;
    if (!t.encode_oid(TAG_CONT(2), oid)) failed(__LINE__);
    return t;
}

Asn1Value tagged(const Asn1Type& type, const DataUnit& octets) {
    Asn1Value v(octets);
    if (!v) failed(__LINE__);
    Asn1Value t = type.add_tags(v, false);
    if (!t) failed(__LINE__);
    return t;
}

}  // namespace

Waiter D3AlbumData::start_m_action(const DataUnit& action, const DataUnit& arg, const Callback& cb,
                                   const DataUnit&) {
    auto* m = new ActionReq;
    MessagePtr own(m);
    prepare(this, m, 563);
    Asn1Type type;
    m->action_type = action_type(action, type);
    // The argument is text, encoded through a syntax made from the registered type. NONE, or an
    // action without such a type, sends no action_info.
    if (type && !(arg == duNONE)) {
        Syntax s(new D3SyntaxData(platform, type, DataUnit()));
        Morf v(new D3MorfData(s));
        Morf set = v.set(arg, 0);
        D3MorfData* vb = d3_morf(set);
        // Text that gives no encoded value ends the call here, before anything is sent.
        if (!set || !vb || vb->octets.size() == 0) throw hi_exc<ProcessFailX>(571, str(arg).c_str());
        m->action_info = tagged(type, vb->octets);
    }
    return send(this, D3AlbumOp::MACT, own, cb);
}

Waiter D3AlbumData::start_m_action_raw(const DataUnit& action, Morf arg, const Callback& cb,
                                       const DataUnit&) {
    auto* m = new ActionReq;
    MessagePtr own(m);
    prepare(this, m, 563);
    Asn1Type type;
    m->action_type = action_type(action, type);
    D3MorfData* vb = d3_morf(arg);
    // The value comes encoded already. The type of its own syntax gives the tags, and the
    // registered type serves only when there is no such syntax; without a registered type no
    // action_info is sent.
    if (type && arg && vb && vb->octets.size()) {
        D3SyntaxData* sb = d3_syntax(arg.get_syntax(), "start_m_action_raw");
        m->action_info = tagged(sb ? sb->type : type, vb->octets);
    }
    return send(this, D3AlbumOp::MACT, own, cb);
}

Waiter D3AlbumData::start_m_delete(const Callback& cb) {
    auto* m = new DeleteReq;
    MessagePtr own(m);
    // A delete carries only what prepare copies.
    prepare(this, m, 564);
    return send(this, D3AlbumOp::MDEL, own, cb);
}
