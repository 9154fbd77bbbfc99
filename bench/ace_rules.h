// The access rules of the benchmarks that run with access control on: a table as a site
// might keep it, tens of rules (named users, operations refused, two subtrees kept apart,
// other classes), that permits the benchmarks' M-GETs to a requester who is no one (a
// plain association names no one). A search below an object of `container_class` is
// checked object by object; objects of `object_class` may be read by anyone except
// below the two subtrees, rules on the object's name that are asked of every object.
// Names start with the system "sys" (systemId); `name_attr` names the objects below it.
#pragma once

#include <string>

namespace benchace {

inline std::string rules(const std::string& object_class, const std::string& container_class,
                         const std::string& name_attr) {
    const std::string sys = "/2.9.3.2.7.4=sys/" + name_attr + "=";
    std::string t = "# access rules of the benchmarks with access control on\n";
    for (const char* user : {"alice", "bob", "carol", "dave", "erin", "frank", "grace", "heidi",
                             "ivan", "judy", "mallory", "oscar"})
        t += std::string(user) + " * " + object_class + " " + sys + user + " 4\n";
    for (const char* user : {"alice", "bob", "carol", "dave"})
        t += std::string(user) + " action " + object_class + " * 4\n";
    t += "mallory * * * 2\n";
    t += "* delete " + object_class + " " + sys + "keep 1\n";
    t += "* set " + object_class + " " + sys + "keep 1\n";
    t += "* action " + object_class + " * 1\n";
    t += "* cancel-get * * 1\n";
    t += "* event-report * * 4\n";
    for (const char* cls : {"2.9.3.2.3.4", "2.9.3.2.3.5", "2.9.3.2.3.6", "2.9.3.2.3.9",
                            "2.9.3.2.3.14", "1.3.6.1.4.1.32473.2.2.2.1.3.7"})
        t += std::string("* get ") + cls + " * 1\n";
    t += "* get " + object_class + " " + sys + "secret 0\n";
    t += "* get " + object_class + " " + sys + "private 1\n";
    t += "* get " + container_class + " * 5\n";
    t += "* get " + object_class + " * 4\n";
    t += "* set " + object_class + " * 4\n";
    t += "* create * * 4\n";
    t += "* delete * * 4\n";
    return t;
}

}  // namespace benchace
