// The local object manager's compose table as it is on disk, for its tests.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "mis/BlobBackingStore.h"
#include "mis/LObjMgr.h"

// Key bytes to value bytes; empty while the table is not open.
inline std::map<std::string, std::string> compose_table() {
    std::map<std::string, std::string> t;
    BlobDB* db = LObjMgrSecty::composeBlobDBp;
    if (!db) return t;
    std::vector<std::string> keys;
    for (BlobDatum k = db->firstkey(); k.dptr && k.dsize; k = db->nextkey())
        keys.emplace_back(reinterpret_cast<const char*>(k.dptr), k.dsize);
    for (const std::string& k : keys) {
        BlobDatum v = db->fetch(BlobDatum(reinterpret_cast<const unsigned char*>(k.data()), k.size()));
        t[k] = v.dptr ? std::string(reinterpret_cast<const char*>(v.dptr), v.dsize) : "";
    }
    return t;
}
