// The kernel class vxKernel and the kernel instance: the server itself as an X.723
// subsystem named subsystemId "VX-ZUZ" below the system, with the server's version and
// the management domain it belongs to.
#include <cstring>
#include <new>

#include "mis/GmiReg.h"
#include "mis/InitConf.h"
#include "mis/Kernel.h"
#include "mis/ObjMethMOC.h"
#include "mis/ObjMethMOI.h"
#include "mis/Pxact.h"
#include "mis/Repository.h"
#include "pmi/Asn1Type.h"
#include "pmi/Config.h"

// The first line of the server's version file, cut at 127 characters; the program's
// start-up fills it before the kernel is made.
char version[128] = "";

ManagedObjectInstance* kernelMOI = nullptr;
Asn1Value kernel_domain;

namespace {

const char* const kDefaultDomain =
    "distinguishedName: { { { { 1 3 6 1 4 1 32473 2 2 2 1 7 5 }, OBJECT IDENTIFIER: { 1 2 3 1 } } } }";
const char* const kKernelName = "VX-ZUZ";

// Positions in the class's OID-ordered attribute table.
constexpr uint32_t kDomainPos = 0, kVersionPos = 1, kSubsystemIdPos = 6, kAttrCount = 7;

const GmiAttr kKernelAttrs[] = {{GMI_DOC, "subsystemId"}, {DOC_VX_GMI, "vxDomainName"}, {DOC_VX_GMI, "vxVersion"}};

// The kernel instance: entered below the system as soon as it is built.
using KernelMOI = RegisteredMOI;

// Parses the domain's text with the syntax of vxDomainName; 0 with the reason as the
// current error when it is no valid value of that syntax.
char read_domain(const AttributeInfo& domai, const char* domstr) {
    const Asn1Type& syntax = domai.tmpl->syntax;
    try {
        kernel_domain = syntax.parse_value(DataUnit(), domstr, 9);
        if (om_error_current()) return 0;
        if (!kernel_domain)
            return gmi_fail("kernel_domain = domai.attr->syntax.parse_value(DataUnit(), domstr)", __FILE__,
                            __LINE__);
        kernel_domain = syntax.determine_real_val(kernel_domain, false, 9);
        if (om_error_current()) return 0;
        if (!kernel_domain)
            return gmi_fail("kernel_domain = domai.attr->syntax.determine_real_val(kernel_domain)", __FILE__,
                            __LINE__);
    } catch (ExceptionType* e) {
        kernel_domain = Asn1Value();
        if (!om_error_current()) PMIException::top()->set(e);
        else delete e;
        return 0;
    }
    return 1;
}

// Writes and stores one value through the class's access functions, as a create does.
char put(KernelMOI* made, const AttributeInfo& a, const Asn1Value& value) {
    if (a.afs.write) a.afs.write(made, a, value);
    if (om_error_current()) return 0;
    if (a.afs.store) a.afs.store(made, a, Callback());
    return om_error_current() ? 0 : 1;
}

}  // namespace

char KernelInitialize(void*) {
    static const GmiClass kernel{"vxKernel", vxKernel_MOC, kKernelAttrs, 3, false};
    return gmi_register_and_compose(kernel);
}

char vxKernel_bootstrap(void*) {
    // A name that cannot be built (no system, no subsystemId or subsystem-system) fails
    // the step like any other call.
    GMI_CHECK(ManagedObjectInstance::systemMOI);
    Asn1Value kernelfdn = ManagedObjectInstance::systemMOI->fdn().copy();
    ObjMethMOC* cls;
    GMI_CHECK(cls = dynamic_cast<ObjMethMOC*>(ManagedObjectClass::find_class(Oid(vxKernel_MOC))));
    GMI_CHECK(cls->attrs.count == kAttrCount);
    OIDRepository* id_entry;
    GMI_CHECK(id_entry = OIDRepository::retrieve(GMI_DOC, "subsystemId"));
    Asn1Value rdn, ava, attrid, attrval;
    GMI_CHECK(rdn.start_construct(TAG_SET, 0));
    GMI_CHECK(ava.start_construct(TAG_SEQ, 0));
    GMI_CHECK(attrid.encode_oid(TAG_OID, id_entry->oid_value()));
    GMI_CHECK(ava.add_component(attrid));
    GMI_CHECK(attrval.encode_octets(TAG_GRAPHSTR, reinterpret_cast<const unsigned char*>(kKernelName),
                                    std::strlen(kKernelName)));
    GMI_CHECK(ava.add_component(attrval));
    GMI_CHECK(rdn.add_component(ava));
    GMI_CHECK(kernelfdn.add_component(rdn));

    const char* text = version;
    size_t text_len = strnlen(text, 127);
    Asn1Value version_value;
    GMI_CHECK(version_value.encode_octets(TAG_GRAPHSTR, reinterpret_cast<const unsigned char*>(text), text_len));

    const char* domstr = vx_config.fetch("vxDomainName", nullptr);
    if (!domstr) domstr = kDefaultDomain;
    if (!read_domain(cls->attrs.elems[kDomainPos], domstr)) return 0;

    NBRepository* nb;
    GMI_CHECK(nb = NBRepository::retrieve(GMI_DOC, "subsystem-system"));
    // One byte per package with an identifier, in identifier order (the kernel's own
    // package has none): packagesPackage present, allomorphicPackage absent.
    const unsigned char bytes[2] = {1, 0};
    DataUnit pack = DataUnit(2, bytes).copy();
    LocalMOIUnid unid(POBJ_TYPE_MOI, 5);
    KernelMOI* made = nullptr;
    PMIException frame;
    [&]() -> char {
        DataUnit xid;
        if (!(xid = PxactTm::mgr().ap_start()).size())
            return gmi_fail("xid = PxactTm::mgr().ap_start()", __FILE__, __LINE__);
        GMI_CHECK(made = new (std::nothrow) KernelMOI(*cls, kernelfdn, ava,
                                                      ManagedObjectInstance::systemMOI->puid(),
                                                      nb->oid_value(), *cls, pack, LocalMOIPuid(unid)));
        if (om_error_current()) return 0;
        const AttributeInfo* attrs = cls->attrs.elems;
        if (!put(made, attrs[kSubsystemIdPos], attrval) || !put(made, attrs[kDomainPos], kernel_domain) ||
            !put(made, attrs[kVersionPos], version_value))
            return 0;
        if (!PxactTm::mgr().ap_end(xid)) return gmi_fail("PxactTm::mgr().ap_end(xid)", __FILE__, __LINE__);
        return 1;
    }();
    if (static_cast<ExceptionValue>(frame) != NoException) {
        if (made) {
            made->unregister_self();
            delete made;
        }
        om_pass_on(frame);
        return 0;
    }
    kernelMOI = made;
    return 1;
}

namespace {
InitConf VxKernelObject(&KernelInitialize, nullptr, "vxKernel object", 7, INIT_KEY_VXKERNEL_OBJECT);
InitConf VxKernelBootstrapInstance(&vxKernel_bootstrap, nullptr, "vxKernel Bootstrap Instance", 8,
                                   INIT_KEY_VXKERNEL_BOOTSTRAP_INSTANCE);
}  // namespace
