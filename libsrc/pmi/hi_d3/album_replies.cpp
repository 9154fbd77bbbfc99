// Interpretation of the replies of an album's requests: derivation replies make and fill
// the album's images; replies of the scoped operations become one event per object for
// the operation's response callback.
#include <string>
#include <vector>

#include "album_internal.h"
#include "pmi/Asn1Registry.h"
#include "pmi/Asn1Tag.h"
#include "pmi/Scheduler.h"

namespace {

// User data key for the first error text of a request: prepare in album_ops.cpp clears it,
// Reply::keep fills it, and the last reply raises it.
const DataUnit kPreviousError("VX_ALBUM_PREVIOUS_ERROR");

std::string str(const DataUnit& d) {
    return hi_str(d);
}

// The reply of one request as the interpretation reads it.
struct Reply {
    D3AlbumOp* op;
    D3AlbumData* album;
    ResMess* r;
    bool completed;
    // The album's REPORT_ANY_ERROR property; when it is off, keep stores nothing and the last
    // reply has no kept error to raise.
    bool report;
    // Outputs of a scoped operation's per-object event.
    Image image;
    DataUnit objclass, objname, action_name;
    Morf action_reply;

    bool linked() const { return r->linked; }
    // An object of the reply may be worked on.
    bool objects() const { return !completed && r->oc; }
    void keep(const char* text) {
        // The first text wins: later errors of the same request do not replace it.
        if (report && album->get_userdata(kPreviousError).size() == 0)
            album->set_userdata(kPreviousError, DataUnit(text));
    }
    Image make_image() { return Image(r->oi, r->oc, album->platform); }
    // Sets what the event will show. With need_class false, a reply without a class, as
    // NoSuchAction may be, still gives its instance; the image needs both class and instance.
    void outputs(bool need_class = true) {
        if (need_class && !objects()) return;
        if (r->oc) objclass = oc2name(r->oc);
        if (r->oi) objname = oi2fdn(r->oi);
        if (r->oc && r->oi) image = make_image();
    }
};

// A change of an image's track mode through its property, which keeps the event counts.
void set_trackmode(ImageData* ib, const DataUnit& mode) {
    // A mode other than TRACK counts as SNAP. Setting the mode that already holds is skipped, so
    // the property's work is not done again for nothing.
    if (ib->trackmode == (mode == duTRACK ? ImageData::TM_TRACK : ImageData::TM_SNAP)) return;
    ib->set_prop(duTRACKMODE, mode);
}

bool all_attr_errors(const Asn1Value& list) {
    // An item tagged [0] is an attribute error. An empty list, or a value that is no list, gives
    // false.
    std::vector<Asn1Value> items = d3_components(list);
    if (items.empty()) return false;
    for (const Asn1Value& item : items)
        if (item.tag() != TAG_CONT(0)) return false;
    return true;
}

// Existence YES and the list's items recorded (steps of a derivation's image filling).
void record(Image& image, const Asn1Value& list, bool list_error) {
    auto* ib = dynamic_cast<D3ImageData*>(ImageData::imdata(image));
    if (!ib) throw new ProcessFailX("An album member has no image of this platform");
    ib->existence = ImageData::YES;
    if (list_error && !ib->attr_info_loaded && ib->hiclass) {
        HiClassData* c = ib->hiclass.body();
        if (c) c->load_attr_info(ib);
    }
    for (Asn1Value item : d3_components(list)) {
        if (item.tag() == TAG_CONT(0)) {
            // A failed attribute is recorded as such and does not stop the rest. An item that the
            // image refuses raises a malformed reply, and the items before it stay recorded.
            if (!ib->assert_unreal_val(item)) throw hi_malformed_reply("an attribute error of a member's reply");
            continue;
        }
        std::vector<Asn1Value> inner = d3_components(item);
        // In an error list an attribute may be [1] { SEQUENCE { id, value } } or [1] { id, value
        // }. The first form is unwrapped; the second, like the attributes of a normal reply, is
        // asserted as it stands.
        if (list_error && item.tag() == TAG_CONT(1) && !inner.empty() && inner[0].tag() == TAG_SEQ) {
            if (!ib->assert_real_val(inner[0], 0)) throw hi_malformed_reply("an attribute of a member's reply");
        } else if (!ib->assert_real_val(item, 1)) {
            throw hi_malformed_reply("an attribute of a member's reply");
        }
    }
}

void up_and_tracking(Image& image) {
    ImageData* ib = ImageData::imdata(image);
    ib->state = ImageData::UP;
    set_trackmode(ib, duTRACK);
}

void fill(Reply& x, Image& image, const Asn1Value& list, bool list_error) {
    // derive_reply calls this before include, so the image joins the album already filled, UP and
    // tracking.
    record(image, list, list_error);
    up_and_tracking(image);
    Asn1Value ac;
    {
        VXMutexLock l(x.album->count_mutex);
        ac = x.album->actual_class;
    }
    if (auto* ib = dynamic_cast<D3ImageData*>(ImageData::imdata(image))) ib->actual_class = ac ? ac.copy() : Asn1Value();
}

// The image joins the album without being booted (an image already there keeps its place).
void link_plain(D3AlbumData* a, Image& image) {
    for (AlbumImage c = image.first_album(); c; c = c.next_album())
        if (c.link()->album.body() == a) {
            VXMutexLock ll(c.link()->mutex);
            // The reply named this member, so clearing the mark keeps it when the completed
            // derivation excludes the members that no reply named.
            c.link()->excludemaybe = 0;
            return;
        }
    Album self(a);
    AlbumImage link(self, image);
}

const char* kind_text(D3AlbumOp::Kind k) {
    return k == D3AlbumOp::MSET ? "SetListError response received" : "GetListError response received";
}

// The common rows: access denied, processing failure and the connection replies. True when
// the type was one of them.
bool common_rows(Reply& x, bool derive) {
    // A processing failure or connection reply that is unlinked is raised and ends the request. A
    // linked one mostly leaves the request running, and so does a denied access, linked or not.
    ResMess* r = x.r;
    switch (r->type()) {
        case MessType::AccessDenied: {
            x.keep("AccessDenied response received");
            if (!x.objects()) return true;
            if (derive) {
                // The object denied access but exists, so it becomes a member all the same: in
                // SNAP mode, with state ACCESS_DENIED, and linked without a boot.
                Image image = x.make_image();
                if (!image) return true;
                ImageData* ib = ImageData::imdata(image);
                set_trackmode(ib, duSNAP);
                ib->existence = ImageData::YES;
                ib->state = ImageData::ACCESS_DENIED;
                ib->last_error = duREQUEST_DENIED;
                link_plain(x.album, image);
            } else {
                x.outputs();
                if (x.image) {
                    ImageData* ib = ImageData::imdata(x.image);
                    ib->existence = ImageData::YES;
                    ib->last_error = duREQUEST_DENIED;
                }
            }
            return true;
        }
        case MessType::ProcessFailure: {
            DataUnit reason = handle_processing_failure(r);
            x.keep(str(reason).c_str());
            if (!x.linked()) throw new ProcessFailX("%s", str(reason).c_str());
            auto* pf = static_cast<ProcessFailure*>(r);
            if (pf->spec_err_info) {
                // Only a second component that is an INTEGER or one of the two identifiers below
                // lets the request go on. Info with a single component, or with another
                // identifier, raises ResourceLimX.
                std::vector<Asn1Value> parts = d3_components(pf->spec_err_info);
                if (parts.size() >= 2) {
                    Asn1Value info = parts[1];
                    long n;
                    if (info.tag() == TAG_INT && info.decode_int(n)) return true;
                    Oid oid;
                    if (info.decode_oid(oid) && (oid == Oid("2.9.3.2.0.0.44") || oid == Oid("2.9.3.2.0.0.5")))
                        return true;
                }
                throw new ResourceLimX();
            }
            if (!x.objects() || !r->oi) return true;
            if (derive) {
                // An object that failed still joins the album when its depth is in range, for
                // example depth 3 with a range of 2 to 4, though this reply gives it no values.
                unsigned long depth = d3_full_depth(r->oi);
                unsigned long lo, hi;
                {
                    VXMutexLock l(x.album->count_mutex);
                    lo = x.album->min_depth;
                    hi = x.album->max_depth;
                }
                if (depth >= lo && depth <= hi) {
                    Image image = x.make_image();
                    if (image) x.album->include(image);
                }
            } else {
                x.outputs();
                if (x.image) {
                    ImageData* ib = ImageData::imdata(x.image);
                    ib->existence = ImageData::YES;
                    ib->last_error = duREQUEST_FAILED;
                }
            }
            return true;
        }
        case MessType::NoSuchOI:
            // Raised even for a linked reply, unlike the connection replies below.
            throw hi_exc<NoSuchX>(186);
        case MessType::AssocReleased:
            // When linked, only the kept text remains of this reply, and the last reply raises it
            // if reporting is on.
            x.keep("Association released");
            if (!x.linked()) throw hi_exc<ProcessFailX>(187);
            return true;
        case MessType::DestUnreach:
            x.keep("Destination unreachable");
            if (!x.linked()) throw hi_exc<ProcessFailX>(188);
            return true;
        case MessType::TimedOut:
            x.keep("Timed out");
            if (!x.linked()) throw hi_exc<ProcessFailX>(189);
            return true;
        default:
            return false;
    }
}

[[noreturn]] void unexpected(ResMess* r) {
    throw hi_album_exc<ProcessFailX>(149, hi_msg_type_text(static_cast<int>(r->type())));
}

void derive_reply(Reply& x) {
    ResMess* r = x.r;
    D3AlbumData* a = x.album;
    if (r->type() == MessType::GetRes) {
        // A reply that names no object makes no member.
        if (!x.objects()) return;
        Image image = x.make_image();
        if (!image) return;
        auto* g = static_cast<GetRes*>(r);
        // Without autoimage the reply gives membership only, and its values are not recorded here.
        if (a->autoimage && g->attr_list) fill(x, image, g->attr_list, false);
        a->include(image);
    } else if (r->type() == MessType::GetListErr) {
        x.keep("GetListError response received");
        if (!x.objects()) return;
        auto* g = static_cast<GetListErr*>(r);
        // With items [0], [0] the object does not join the album; with [0], [1], or with no list
        // at all, it does.
        if (g->get_info_list && all_attr_errors(g->get_info_list)) return;
        Image image = x.make_image();
        if (!image) return;
        if (a->autoimage && g->get_info_list) fill(x, image, g->get_info_list, true);
        a->include(image);
    } else if (!common_rows(x, true)) {
        unexpected(r);
    }
}

void list_reply(Reply& x, const Asn1Value& list, bool list_error) {
    D3AlbumData* a = x.album;
    x.outputs();
    if (!x.image) return;
    // Errors alone give no value to record. With autoimage the image is still marked as existing,
    // UP and tracking; the error report further down is skipped.
    if (list_error && list && all_attr_errors(list)) {
        if (a->autoimage) {
            ImageData::imdata(x.image)->existence = ImageData::YES;
            up_and_tracking(x.image);
        }
        return;
    }
    if (a->autoimage && list) {
        record(x.image, list, list_error);
        up_and_tracking(x.image);
    }
    // Reached by an error list that has at least one value or is empty or absent; the image gets
    // the error only if the album's user data asks for it.
    if (list_error && a->get_userdata(duREPORT_GET_LIST_ERROR) == duYES) {
        std::string t = std::string(kind_text(x.op->kind)) + ".";
        x.image.set_error(1, t.c_str());
    }
}

// A reply counts only for the kind of request that it answers: a SetRes for an M-GET falls through
// to common_rows, which does not know it, and is raised as unexpected.
void scoped_reply(Reply& x) {
    ResMess* r = x.r;
    D3AlbumData* a = x.album;
    D3AlbumOp::Kind k = x.op->kind;
    MessType t = r->type();
    if ((k == D3AlbumOp::MGET && t == MessType::GetRes) || (k == D3AlbumOp::MSET && t == MessType::SetRes)) {
        Asn1Value list = t == MessType::GetRes ? static_cast<GetRes*>(r)->attr_list : static_cast<SetRes*>(r)->attr_list;
        list_reply(x, list, false);
    } else if ((k == D3AlbumOp::MGET && t == MessType::GetListErr) ||
               (k == D3AlbumOp::MSET && t == MessType::SetListErr)) {
        x.keep(kind_text(k));
        Asn1Value list = t == MessType::GetListErr ? static_cast<GetListErr*>(r)->get_info_list
                                                   : static_cast<SetListErr*>(r)->set_info_list;
        if (x.objects()) list_reply(x, list, true);
    } else if (k == D3AlbumOp::MACT && t == MessType::ActionRes) {
        x.outputs();
        if (!x.objects()) return;
        if (a->autoimage && x.image) {
            ImageData::imdata(x.image)->existence = ImageData::YES;
            up_and_tracking(x.image);
        }
        auto* ar = static_cast<ActionRes*>(r);
        Oid oid;
        if (ar->action_type && ar->action_type.decode_oid(oid)) {
            DataUnit name;
            // An action name or reply type that is not registered leaves its output empty, and the
            // event is still posted without it.
            if (OidNameRegistry::find_name_by_oid(oid, name)) x.action_name = name;
            Asn1Value id;
            id.encode_oid(TAG_OID, oid);
            Asn1Type type = Asn1Type::lookup_type(DataUnit("actionReplyInfo"), DataUnit("actionType"), id);
            if (type && ar->action_reply) {
                Platform def = Platform::default_platform();
                Syntax s(new D3SyntaxData(def ? def : a->platform, type, DataUnit()));
                x.action_reply = Morf(new D3MorfData(s, ar->action_reply));
            }
        }
    } else if (k == D3AlbumOp::MACT && t == MessType::NoSuchAction) {
        // This reply does not fail the request; the event carries whatever class and instance the
        // reply has.
        x.outputs(false);
    } else if (k == D3AlbumOp::MDEL && t == MessType::DeleteRes) {
        x.outputs();
        if (x.objects() && a->autoimage && x.image) {
            ImageData::imdata(x.image)->existence = ImageData::NO;
            up_and_tracking(x.image);
        }
    } else if (!common_rows(x, false)) {
        unexpected(r);
    }
}

// Posts the per-object event to the waiter's response callback, keeping the event alive
// until the callback has run.
struct Delivery {
    Callback cb;
    CurrentEvent ev;
};
void deliver_cb(void* data, void*) {
    // Frees the Delivery, and with it its hold on the event, also when the callback throws.
    std::unique_ptr<Delivery> d(static_cast<Delivery*>(data));
    d->cb.exec(d->ev.body());
}

void per_object_event(Reply& x, Message*& m) {
    Callback cb = x.op->waiter.body()->get_response();
    if (!cb.handler) return;  // nobody listens: the reply is freed with the others
    Platform def = Platform::default_platform();
    Platform p = def ? def : x.album->platform;
    auto* body = new D3CurrentEventData(p, m);
    m = nullptr;  // the event's now
    CurrentEvent ev(body);
    body->set_image(x.image);
    body->album = Album(x.album);
    if (x.objname.size()) ev.set_objname(x.objname);
    if (x.objclass.size()) ev.set_objclass(x.objclass);
    if (x.op->kind == D3AlbumOp::MACT) {
        body->set_info_raw(x.action_reply);
        if (x.action_name.size()) ev.set_eventtype(x.action_name);
    }
    // Posted, not called: the handler runs from the scheduler, outside the interpretation of the
    // reply.
    post_callback(Callback(&deliver_cb, new Delivery{cb, ev}), nullptr);
}

}  // namespace

bool d3_album_interpret(D3AlbumOp* op, Message*& m, bool completed) {
    if (m->type() == MessType::MistypedRes) throw hi_unreadable_reply();
    auto* r = dynamic_cast<ResMess*>(m);
    if (!r) throw hi_album_exc<ProcessFailX>(149, hi_msg_type_text(static_cast<int>(m->type())));
    auto* a = static_cast<D3AlbumData*>(op->album.body());
    // Read as its types say before anything of it is taken: a wrongly typed reply ends the
    // operation, no member made or changed by it.
    if (r->oc || r->oi || r->type() == MessType::ActionRes) {
        hi_check_reply(r, [a]() -> std::string {
            DataUnit base;
            {
                VXMutexLock l(a->count_mutex);
                base = a->base;
            }
            return base.size() ? "a member under " + str(oi2fdn(Asn1Value(base))) : std::string();
        });
    }
    Reply x{op, a, r, completed, a->get_prop(duREPORT_ANY_ERROR) == duYES, Image(), DataUnit(),
            DataUnit(), DataUnit(), Morf()};
    if (op->kind == D3AlbumOp::DERIVE)
        derive_reply(x);
    else
        scoped_reply(x);
    // Read now, since per_object_event gives the message away and r may be gone afterwards.
    bool more = r->linked;
    // Kept errors let the other replies be worked through; the first of them fails the request
    // only here, at its last reply.
    if (!more && x.report) {
        DataUnit prev = a->get_userdata(kPreviousError);
        if (prev.size()) throw new ProcessFailX("%s", str(prev).c_str());
    }
    // An unlinked reply gets no event here, so its message stays with the caller.
    if (more && op->kind != D3AlbumOp::DERIVE) per_object_event(x, m);
    return more;
}
