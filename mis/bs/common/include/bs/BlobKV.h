// Keyed blob storage as the backing stores use it: rows of a byte-string key
// and a byte-string value, optionally with a second key shared by many rows
// (for example the children of one parent), by which rows are listed and
// removed together.
//
// Implemented by the page-file store (PageFileBlobStore) and by the database
// blob tables (TableBlobStore); both behave alike.
#pragma once

#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

namespace vxbs {

struct Bytes {
    const unsigned char* data = nullptr;
    size_t size = 0;

    Bytes() = default;
    Bytes(const void* d, size_t n) : data(static_cast<const unsigned char*>(d)), size(n) {}
    Bytes(std::string_view s)  // NOLINT: implicit on purpose, keys are often texts
        : data(reinterpret_cast<const unsigned char*>(s.data())), size(s.size()) {}

    Bytes(const std::string& s)  // NOLINT
        : data(reinterpret_cast<const unsigned char*>(s.data())), size(s.size()) {}
    Bytes(const char* s)  // NOLINT
        : data(reinterpret_cast<const unsigned char*>(s)), size(std::strlen(s)) {}

    bool null() const { return data == nullptr; }
    std::string_view view() const { return {reinterpret_cast<const char*>(data), size}; }
    bool operator==(const Bytes& o) const {
        return size == o.size && (size == 0 || std::memcmp(data, o.data, size) == 0);
    }
};

// Results of the operations.
enum : int {
    kBsOk = 0,
    kBsNotFound = 100,  // no such row, or the end of an iteration
    kBsFailed = -1,     // failure of the store itself (bad argument, I/O, corrupt data)
    kBsExists = -239,   // insert of a key that is already stored
};

class BlobKV {
  public:
    virtual ~BlobKV() = default;

    // True for a store whose rows carry a second key.
    virtual bool has_key2() const = 0;

    // Stores a row of a one-key store. replace 0 refuses an existing key with
    // kBsExists; otherwise an existing row gets the new value. Keys and values
    // must not be empty.
    virtual int store(Bytes key, Bytes value, int replace) = 0;
    // Stores a row of a second-key store. Replacing an existing row keeps its
    // second key and changes only its value.
    virtual int store(Bytes key, Bytes key2, Bytes value, int replace) = 0;

    // kBsOk with the value, kBsNotFound, or a failure. Returned bytes stay
    // valid until the next operation on the store.
    virtual int fetch(Bytes key, Bytes& value) = 0;
    virtual int destroy(Bytes key) = 0;

    // Iteration over all keys: kBsOk with a key, kBsNotFound at the end.
    virtual int firstkey(Bytes& key) = 0;
    virtual int nextkey(Bytes& key) = 0;

    // Rows whose second key equals key2 (not merely hashes alike).
    virtual int first_key2_val(Bytes key2, Bytes& value) = 0;
    virtual int next_key2_val(Bytes& value) = 0;
    // 1 when a row with that second key exists, 0 when none, negative on failure.
    virtual int row_exists(Bytes key2) = 0;
    // Removes every row with that second key: kBsOk, kBsNotFound when there was none.
    virtual int destroy_key2(Bytes key2) = 0;
};

}  // namespace vxbs
