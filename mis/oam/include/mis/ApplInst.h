// Application instances, for object-class code that follows the platform's
// applications: which user runs an application instance, what its connection
// information says, and callbacks on the creation and deletion of instances.
//
//   DataUnit user("operator");
//   ApplInst::register_app_user(17, user);
//   DataUnit who;
//   ApplInst::get_app_user(17, who);           // "operator"; unchanged when unknown
//
//   DataUnit t[7]; Asn1Value rest; unsigned err = 0; DataUnit why;
//   if (!ApplInst::parse_connection_info(info, t[0], t[1], t[2], t[3], t[4], t[5], t[6],
//                                        rest, err, why))
//       ...;                                   // err 17, why "Parsing of connection info failed"
//
// All operations are static. The user registry guards itself; the rest runs on the
// server's scheduler thread.
#pragma once

#include <cstdint>

#include "mis/AppInstFilter.h"
#include "pmi/Asn1Value.h"
#include "pmi/DataUnit.h"

class ApplInst {
  public:
    // The error code and text of a connection information that cannot be parsed.
    static constexpr unsigned kParseError = 17;
    static constexpr const char* kParseErrorText = "Parsing of connection info failed";

    // Stores a copy of `user` for the instance `id`, replacing an earlier one. True.
    static bool register_app_user(uint32_t id, const DataUnit& user);
    // Forgets the user of `id`, if any. True.
    static bool remove_app_user(uint32_t id);
    // Sets `user` to the registered name of `id` (up to its first NUL byte) when there is
    // a non-empty one; otherwise leaves `user` unchanged. True: the caller tests `user`.
    static bool get_app_user(uint32_t id, DataUnit& user);

    // Connection information: a SEQUENCE of six GraphicStrings and at least one more
    // component. The first five become text1 to text5; the sixth is split at its first
    // dot into text6 (before) and text7 (after, empty without a dot); the seventh
    // component is returned as it is; later ones are ignored. Any other shape, or a
    // string that cannot be read, answers false with `error` 17 and `error_text`
    // "Parsing of connection info failed", and leaves the outputs unchanged. Never
    // throws, whatever the value holds.
    static bool parse_connection_info(const Asn1Value& info, DataUnit& text1, DataUnit& text2,
                                      DataUnit& text3, DataUnit& text4, DataUnit& text5,
                                      DataUnit& text6, DataUnit& text7, Asn1Value& seventh,
                                      unsigned& error, DataUnit& error_text);

    // The creation and deletion callbacks of the application-instance filter
    // (appInstFilter), passed on unchanged.
    static bool register_cr_cb(appInstFilter::CreateCb cb, void* user);
    static bool unregister_cr_cb(appInstFilter::CreateCb cb, void* user);
    static bool register_del_cb(int instance, appInstFilter::DeleteCb cb, void* user);
    static bool unregister_del_cb(int instance, appInstFilter::DeleteCb cb, void* user);
    static bool exec_cr_cb(Asn1Value& info, unsigned long flags, unsigned& error,
                           DataUnit& error_text);
};
