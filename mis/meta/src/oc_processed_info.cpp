// Processed object-class information: the flattened view of a class.
#include <cstring>

#include "meta_internal.h"
#include "mis/OCProcessedInfo.h"

namespace {
// Flattens an object class into lists of the attributes, actions, attribute groups, behaviours and
// notifications that its own and inherited packages bring. NewOCProcessedInfo creates the object
// and runs ProcessOC, which recurses into the superclasses first and then hands the class's
// mandatory and conditional packages to ProcessPackage. The first of several equal references
// wins, so the order of the walk decides both the order of the lists and whose properties are
// kept. The caller's slot is filled only after a walk without errors.
#define MDR_FILE "../meta/oc_processed_info"

// Two references are the same when their documents and labels are equal.
bool same(const InfoRepository* a, const InfoRepository* b) {
    // Compares text, not pointers, because two packages can name one attribute through separate
    // reference objects. Properties are not compared.
    return std::strcmp(mdr::s(a->doc_name()), mdr::s(b->doc_name())) == 0 &&
           std::strcmp(a->label_name(), b->label_name()) == 0;
}

// 'document':'label' of the class's first name.
std::string class_name(const OCRepository& oc) {
    LabelRepositoryElem* n = oc.alias().fiq();
    return std::string("'") + (n ? n->doc_name() : "") + "':'" + (n ? n->label_name() : "") + "'";
}

// Appends e unless an entry with the same names is already listed; true when appended.
template <class T>
bool add_unless_present(RWTPtrSlist<T>& list, T* e) {
    for (T* x : list)
        if (same(x, e)) return false;
    list.append(e);
    return true;
}
}  // namespace

bool OCProcessedInfo::ProcessOC(OCRepository& oc) {
    if (done_.count(&oc)) return true;  // a common ancestor adds nothing a second time
    // active_ holds the classes on the current path, so a refused insert means the walk has come
    // back to one of them. This return must precede leave, whose destructor would erase the entry
    // the outer call still relies on.
    if (!active_.insert(&oc).second) {
        mdr_raise(mdr::exact<InvalidX>("Class " + class_name(oc) + " is derived from itself"));
        return false;
    }
    struct Leave {
        OCProcessedInfo* self;
        OCRepository* oc;
        ~Leave() {
            self->active_.erase(oc);
            --self->depth_;
        }
    } leave{this, &oc};
    // The starting class counts too: a path of exactly MDR_MAX_DERIVATION_DEPTH classes passes,
    // one more fails.
    if (++depth_ > MDR_MAX_DERIVATION_DEPTH) {
        mdr_raise(mdr::exact<InvalidX>("Class " + class_name(oc) +
                                       " is derived through more than " +
                                       std::to_string(MDR_MAX_DERIVATION_DEPTH) + " classes"));
        return false;
    }

    // Superclasses are looked up by name during the walk, so one that is absent shows up here as
    // an error.
    for (InfoRepository* r = oc.ocinfo.fiq(); r; r = oc.ocinfo.niq(r)) {
        OCRepository* nr = OCRepository::retrieve(r->doc_name(), r->label_name());
        if (!nr) {
            mdr_raise(new MdrStringErrorX(MDR_ERR_ABSENT, r->doc_name(), r->label_name()));
            return false;
        }
        if (!ProcessOC(*nr)) {
            // An error raised deeper stays pending, so this reason only appears if there was none.
            MDR_FAILED(InvalidX, "ProcessOC(*nr)");
            return false;
        }
    }
    for (InfoRepository* r = oc.pkginfo.fiq(); r; r = oc.pkginfo.niq(r)) {
        PackageRepository* npr = PackageRepository::retrieve(r->doc_name(), r->label_name());
        if (!npr) {
            mdr_raise(new MdrStringErrorX(MDR_ERR_ABSENT, r->doc_name(), r->label_name()));
            return false;
        }
        if (!ProcessPackage(*npr, true)) {
            MDR_FAILED(InvalidX, "ProcessPackage(*npr, TRUE)");
            return false;
        }
    }
    for (OptPackageInfoRepository* r = oc.optpkginfo.fiq(); r; r = oc.optpkginfo.niq(r)) {
        PackageRepository* npr = PackageRepository::retrieve(r->doc_name(), r->label_name());
        if (!npr) {
            mdr_raise(new MdrStringErrorX(MDR_ERR_ABSENT, r->doc_name(), r->label_name()));
            return false;
        }
        if (!ProcessPackage(*npr, false)) {
            MDR_FAILED(InvalidX, "ProcessPackage(*npr, FALSE)");
            return false;
        }
    }
    // Marked only after full success; until then a repeated visit is caught through active_.
    done_.insert(&oc);
    return true;
}

// A mandatory attribute that is new to manda_attrs_ is also offered to attrs_, so each mandatory
// name is present in both lists. If a conditional package brought the name earlier, attrs_ keeps
// that entry while manda_attrs_ gets the mandatory one.
bool OCProcessedInfo::ProcessPackage(PackageRepository& pkg, bool mandatory) {
    for (AttributeInfoRepository* a = pkg.attrinfo.fiq(); a; a = pkg.attrinfo.niq(a)) {
        if (mandatory) {
            if (add_unless_present(manda_attrs_, a)) add_unless_present(attrs_, a);
        } else {
            add_unless_present(attrs_, a);
        }
    }
    // From here on mandatory plays no part: conditional packages contribute in the same way.
    for (ActionInfoRepository* a = pkg.actioninfo.fiq(); a; a = pkg.actioninfo.niq(a))
        add_unless_present(actions_, a);
    for (AttributeGroupInfoRepository* g = pkg.attrgroupinfo.fiq(); g; g = pkg.attrgroupinfo.niq(g))
        add_unless_present(attrgroups_, g);
    for (InfoRepository* b = pkg.behaviourinfo.fiq(); b; b = pkg.behaviourinfo.niq(b))
        add_unless_present(behaviours_, b);
    for (NotificationInfoRepository* n = pkg.notifinfo.fiq(); n; n = pkg.notifinfo.niq(n))
        add_unless_present(notifs_, n);
    return true;
}

bool OCProcessedInfo::NewOCProcessedInfo(OCRepository& oc, OCProcessedInfo*& slot) {
    if (slot) {
        MDR_FAILED(ProcessFailX, "!p");
        return false;
    }
    OCProcessedInfo* ocp;
    try {
        ocp = new OCProcessedInfo;
    } catch (std::bad_alloc&) {
        mdr_raise(new ResourceLimX);
        return false;
    }
    {
        PMIException scope;
        bool ok = false;
        try {
            ok = ocp->ProcessOC(oc);
        } catch (std::bad_alloc&) {
            mdr_raise(new ResourceLimX);
        }
        if (!ok) MDR_FAILED(ProcessFailX, "ocp->ProcessOC(r)");
        // Tests the scope instead of ok, as it holds the error of a refused walk and of exhausted
        // memory alike. The partial object is deleted before the error is passed on, and slot
        // stays null.
        if (static_cast<ExceptionValue>(scope) != NoException) {
            delete ocp;
            mdr_reraise(scope);
            return false;
        }
    }
    // The walk's bookkeeping is of no use once the information is built.
    ocp->active_ = {};
    ocp->done_ = {};
    slot = ocp;
    return true;
}

// This file's macros end with it: its library compiles several sources as one unit.
#undef MDR_FILE
