// Sorts items by a number each carries, keeping the order of items of one number (a
// stable sort): one pass of counts per octet of the numbers, without the passes of octets
// every number shares (the numbers of one walk differ in their low octets only). A walk
// over a million rows sorts in a few passes instead of twenty comparisons a row.
//
//   std::vector<Row> rows, room;   // room: kept between calls, to spare allocations
//   sort_by_number(rows, [](const Row& r) { return r.page; }, room);
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

template <class T, class Key>
void sort_by_number(std::vector<T>& items, Key key, std::vector<T>& room) {
    auto digit = [&](const T& t, int shift) {
        // Negative numbers first: the sign bit turned, the number read unsigned.
        const uint64_t k = static_cast<uint64_t>(static_cast<int64_t>(key(t))) ^ (1ULL << 63);
        return static_cast<size_t>((k >> shift) & 0xFF);
    };
    if (items.size() < 2) return;
    room.resize(items.size());
    for (int shift = 0; shift < 64; shift += 8) {
        size_t count[256] = {};
        for (const T& t : items) ++count[digit(t, shift)];
        if (count[digit(items.front(), shift)] == items.size()) continue;
        size_t at = 0;
        for (size_t& c : count) {
            const size_t n = c;
            c = at;
            at += n;
        }
        for (const T& t : items) room[count[digit(t, shift)]++] = t;
        items.swap(room);
    }
}
