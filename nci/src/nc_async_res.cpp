// The results of an asynchronous start.
#include "nci/NcApi.h"
#include "nci/NcAsyncRes.h"
#include "nci_helpers.h"

// Keeps the outcome of asynchronous requests in one table per MIS, each mapping a request handle
// to its status datum. Tables are keyed by the handle text without its connection hierarchy, so
// the client's and the server's form of a handle reach the same entry. A reference-counted body
// owns the tables and passes a status change to the table whose MIS the handle names. The
// iterators go table by table, then entry by entry.
const std::string null_string;

namespace {

using ncihelp::text;

}  // namespace

// ---------------------------------------------------------------------------
// One MIS

std::string NCAsyncResByMis::key(const DataUnit& handle) {
    return text(strip_nc_obj(handle));
}

// A handle already present keeps its first datum. order_ grows only when the emplace succeeds, so
// a key is listed once.
void NCAsyncResByMis::insert(const DataUnit& handle, const NCTopoInfoElem& elem) {
    std::string k = key(handle);
    if (map_.emplace(k, Entry(handle.copy(), NCAsyncResDatum(elem))).second) order_.push_back(k);
}

// The iterator gets copies of the entries in insertion order, so later changes to the table do not
// show in it. The caller owns it.
NCAsyncResByMis::Iterator* NCAsyncResByMis::create_iterator() const {
    std::vector<Entry> items;
    items.reserve(order_.size());
    for (const std::string& k : order_) items.push_back(map_.at(k));
    return new Iterator(std::move(items));
}

bool NCAsyncResByMis::get_res_datum(const DataUnit& handle, NCAsyncResDatum& out) const {
    auto it = map_.find(key(handle));
    if (it == map_.end()) return false;
    out = it->second.second;
    return true;
}

void NCAsyncResByMis::update_res_datum(const DataUnit& handle, const NCAsyncResDatum& d) {
    std::string k = key(handle);
    auto it = map_.find(k);
    if (it != map_.end()) {
        it->second.second = d;
        return;
    }
    map_.emplace(k, Entry(handle.copy(), d));
    order_.push_back(k);
}

bool NCAsyncResByMis::get_request_status(const DataUnit& handle, NCAsyncReqStatus& out) const {
    auto it = map_.find(key(handle));
    if (it == map_.end()) return false;
    out = it->second.second.get_status();
    return true;
}

void NCAsyncResByMis::set_request_status(const DataUnit& handle, NCAsyncReqStatus s,
                                         const std::string& why) {
    NCAsyncResDatum d;
    // Works on a copy of the datum. The handle was found here, so the write-back below replaces
    // that entry and adds none.
    if (!get_res_datum(handle, d))
        throw NCException(
            ("Setting the status of a non-existent request handle" + text(handle)).c_str());
    d.set_status(s);
    if (s == NC_ASYNC_REQ_FAILED) d.set_error_reason(why);
    update_res_datum(handle, d);
}

unsigned NCAsyncResByMis::hash_request_handle(const DataUnit& handle) {
    DataUnit h = handle;
    return static_cast<unsigned>(DataUnit::hash(&h));
}

// ---------------------------------------------------------------------------
// The body and its handle

void NCAsyncResImpl::destroy(NCAsyncResImpl* body) {
    if (body && --body->count == 0) delete body;
}

NCAsyncResImpl::~NCAsyncResImpl() {
    for (NCAsyncResByMis* r : by_mis_) delete r;
}

bool NCAsyncResImpl::match(const NCAsyncResByMis* r, const void* mis) {
    // Both names lose their hierarchy first, so a MIS matches whichever form either side uses.
    return r && mis &&
           text(strip_nc_obj(r->get_mis_name())) ==
               text(strip_nc_obj(DataUnit(static_cast<const char*>(mis))));
}

void NCAsyncResImpl::set_request_status(const DataUnit& handle, NCAsyncReqStatus s,
                                        const std::string& why) {
    NCParsedReqHandle parsed(handle);
    const std::string& mis = parsed.get_mis_name();
    for (NCAsyncResByMis* r : by_mis_)
        if (match(r, mis.c_str())) return r->set_request_status(handle, s, why);
    throw NCException(("No such request launch (" + text(handle) + ") was made").c_str());
}

NCAsyncRes& NCAsyncRes::operator=(const NCAsyncRes& o) {
    if (p_ == o.p_) return *this;
    ++o.p_->count;
    NCAsyncResImpl::destroy(p_);
    p_ = o.p_;
    return *this;
}

// ---------------------------------------------------------------------------
// Iterators

NCAsyncResByMis* NCAsyncResByMisIterator::operator()() {
    if (!res_ || next_ >= res_->by_mis().size()) return nullptr;
    return res_->by_mis()[next_++];
}

NCAsyncResIterator::NCAsyncResIterator(void* ref) : NCAsyncResByMisIterator(ref) {
    current_ = NCAsyncResByMisIterator::operator()();
    if (current_) entries_.reset(current_->create_iterator());
}

bool NCAsyncResIterator::operator++() {
    // The loop passes over empty tables: with tables of 2, 0 and 1 entries, the third call reaches
    // the last table and the fourth returns false.
    while (current_) {
        if ((*entries_)()) {
            handle_ = entries_->key().first;
            datum_ = entries_->key().second;
            return true;
        }
        current_ = NCAsyncResByMisIterator::operator()();
        entries_.reset(current_ ? current_->create_iterator() : nullptr);
    }
    return false;
}

// Starts again at the current table's first entry, whatever this iterator has already read.
NCAsyncResByMis::Iterator* NCAsyncResIterator::get_res_datum_iterator() const {
    return current_ ? current_->create_iterator() : nullptr;
}
