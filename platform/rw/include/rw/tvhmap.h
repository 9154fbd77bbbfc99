// RWTValHashMap: a hash map from keys to values with unique keys, hashed by a caller-chosen
// function, and its iterator. RWTHasher wraps a hash function given as a plain function
// pointer; without one it uses the key's own hash() member or std::hash.
#pragma once

#include <functional>
#include <stdexcept>
#include <unordered_map>

template <class K>
class RWTHasher {
  public:
    using Function = unsigned (*)(const K&);

    RWTHasher(Function f = nullptr) : f_(f) {}

    unsigned operator()(const K& k) const {
        if (f_) return f_(k);
        if constexpr (requires { k.hash(); })
            return static_cast<unsigned>(k.hash());
        else
            return static_cast<unsigned>(std::hash<K>{}(k));
    }

  private:
    Function f_;
};

template <class K, class V, class H, class EQ>
class RWTValHashMapIterator;

template <class K, class V, class H = RWTHasher<K>, class EQ = std::equal_to<K>>
class RWTValHashMap {
    struct Hash {
        H h;
        size_t operator()(const K& k) const { return static_cast<size_t>(h(k)); }
    };
    using Map = std::unordered_map<K, V, Hash, EQ>;

  public:
    explicit RWTValHashMap(const H& h = H(), size_t buckets = 64) : map_(buckets, Hash{h}) {}
    explicit RWTValHashMap(size_t buckets) : map_(buckets, Hash{H()}) {}

    // Adds the pair when the key is new; false (and the map unchanged) when it is present.
    bool insert(const K& k, const V& v) { return map_.emplace(k, v).second; }
    bool insertKeyAndValue(const K& k, const V& v) { return insert(k, v); }

    bool contains(const K& k) const { return map_.find(k) != map_.end(); }
    // Copies the value of the key into v; false when the key is absent.
    bool findValue(const K& k, V& v) const {
        auto it = map_.find(k);
        if (it == map_.end()) return false;
        v = it->second;
        return true;
    }
    bool find(const K& k, V& v) const { return findValue(k, v); }
    bool findKeyAndValue(const K& k, K& kr, V& vr) const {
        auto it = map_.find(k);
        if (it == map_.end()) return false;
        kr = it->first;
        vr = it->second;
        return true;
    }
    // The value of the key, added default-constructed when absent.
    V& operator[](const K& k) { return map_[k]; }

    bool remove(const K& k) { return map_.erase(k) != 0; }
    void clear() { map_.clear(); }
    size_t entries() const { return map_.size(); }
    bool isEmpty() const { return map_.empty(); }
    void resize(size_t buckets) { map_.rehash(buckets); }

    auto begin() { return map_.begin(); }
    auto end() { return map_.end(); }
    auto begin() const { return map_.begin(); }
    auto end() const { return map_.end(); }

  private:
    friend class RWTValHashMapIterator<K, V, H, EQ>;
    Map map_;
};

// Walks a map in hash order: each operator() moves to the next pair and is false past the last.
template <class K, class V, class H = RWTHasher<K>, class EQ = std::equal_to<K>>
class RWTValHashMapIterator {
  public:
    explicit RWTValHashMapIterator(RWTValHashMap<K, V, H, EQ>& m) : map_(&m) {}

    bool operator()() {
        if (!started_) {
            cur_ = map_->map_.begin();
            started_ = true;
        } else if (cur_ != map_->map_.end()) {
            ++cur_;
        }
        return cur_ != map_->map_.end();
    }
    const K& key() const { return current().first; }
    V& value() const { return current().second; }
    void reset() { started_ = false; }

  private:
    auto& current() const {
        if (!started_ || cur_ == map_->map_.end())
            throw std::out_of_range("RWTValHashMapIterator: no current pair");
        return *cur_;
    }

    RWTValHashMap<K, V, H, EQ>* map_;
    typename RWTValHashMap<K, V, H, EQ>::Map::iterator cur_{};
    bool started_ = false;
};
