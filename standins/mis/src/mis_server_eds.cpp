// The server's side of the event distribution module: the requests to "EDRManager", the
// AE titles of the associations, the switch to a backup destination.
#include <rw/cstring.h>

#include "mis/EdsMsg.h"
#include "mis_server.h"
#include "pmi/AETGlobals.h"
#include "pmi/Debug.h"
#include "pmi/PMIException.h"

namespace mis {

extern Debug mis_info;

namespace {

// The AE title of an application association, as the application's own library makes it:
// the title of its application type on this host, with its tag as the instance.
std::string platform_aetitle(const AppAssoc& a) {
    static int ready = 0;  // 0 not tried, 1 ready, 2 failed
    try {
        if (ready == 0) {
            ready = AETGlobals::vx_version_set || AETGlobals::init(AETGlobals::INIT_ON_SERVER_HOST) ? 1 : 2;
            if (ready == 2)
                mis_info.print("mis: AE titles unknown (AETGlobals::init failed): no event distribution delivery\n");
        }
        if (ready != 1) return "";
        Oid title;
        if (!AETGlobals::make_up_aetitle(RWCString(a.application.c_str()), static_cast<int>(a.tag), title))
            return "";
        return ber(oid_value(TAG_OID, title));
    } catch (ExceptionType* x) {
        delete x;
        return "";
    }
}

}  // namespace

std::function<std::string(const AppAssoc&)> Server::aetitle_of = platform_aetitle;

bool Server::serve_eds(AppAssoc* from, MessagePtr& m, const Name& name) {
    if (m->type() != MessType::ActionReq || !EdsTable::is_manager(name)) return false;
    auto& r = static_cast<ActionReq&>(*m);
    const bool confirmed = r.mode == CONFIRMED;
    auto answer = [&](MessType t) {
        if (!confirmed) return;
        MessagePtr p(Message::new_message(t));
        if (!p) return;
        p->id = r.id;
        auto* res = static_cast<ResMess*>(p.get());
        res->oc = r.oc;
        res->oi = r.oi;
        if (t == MessType::NoSuchAction) static_cast<NoSuchAction*>(p.get())->action_type = r.action_type;
        if (t == MessType::ActionRes) static_cast<ActionRes*>(p.get())->action_type = r.action_type;
        from->deliver(std::move(p));
    };
    if (EDSMessageIf::message_type(&r) == EDS_OTHER_MSG) {
        if (confirmed)
            answer(MessType::NoSuchAction);
        else
            ++eds.other_actions;
        return true;
    }
    // An entry makes the server send events to its destination: only the ZUZ server, or a
    // privileged association, may make one.
    if (from->application != "vx_zuz" && !from->privileged) {
        ++eds.foreign;
        mis_info.print("mis: an event distribution message from tag %ld (application %s, user %s) dropped\n",
                       from->tag, from->application.c_str(), from->login_user.c_str());
        answer(MessType::AccessDenied);
        return true;
    }
    std::string why;
    if (!eds.apply(r, why)) {
        mis_info.print("mis: an event distribution message from tag %ld not applied: %s\n", from->tag,
                       why.c_str());
        answer(MessType::ProcessFailure);
        return true;
    }
    answer(MessType::ActionRes);
    return true;
}

std::string Server::eds_switch(const std::string& efd, long n) {
    MessagePtr report;
    std::string why;
    if (!eds.switch_backup(efd, n, report, why)) return "eds switch: " + why + "\n";
    distribute(static_cast<EventReq&>(*report), nullptr);
    return "switched " + efd + " to backup " + std::to_string(n) + "\n";
}

}  // namespace mis
