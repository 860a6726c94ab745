// The index check's comparison of keys with the data file: each leaf key against
// the record it names, each keyed record against the leaves, and the keys of the
// records a rebuild takes in, with the keys kept in flat arrays.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "tools/crvcheck/index_tree.h"

namespace check {
namespace {

// Room for the longest key built (the record number included); a longer one is
// not built, and no record is keyed by it.
constexpr std::size_t KEY_ROOM = MAX_KEY_LENGTH + RECORD_NUMBER_BYTES + 256;

std::size_t built_key_length(const raw::IndexGroup& g) {
    std::size_t n = g.duplicates == 1 ? RECORD_NUMBER_BYTES : 0;
    for (const raw::Segment& s : g.segments) n += std::size_t(s.length);
    return n;
}

// The records' keys (kept with the data file's image), and how often a matching
// leaf key names each record.
struct DataKeys {
    explicit DataKeys(const RecordKeys& keys) : record_keys(keys), length(keys.length) {}
    const RecordKeys& record_keys;
    std::size_t length;
    std::vector<uint8_t> keyed;    // 1 when record r is live and its key is not suppressed
    std::vector<uint32_t> found;   // leaf keys that match record r's key
    std::size_t keyed_count = 0;

    const uint8_t* key(uint32_t r) const { return record_keys.key(r); }
};

DataKeys build_data_keys(const RecordKeys& keys, const DataImage& data) {
    DataKeys d(keys);
    const std::size_t records = std::size_t(data.last_record) + 1;
    d.keyed.assign(records, 0);
    d.found.assign(records, 0);
    for (uint32_t r = data.first_record; r <= data.last_record; ++r) {
        if (!data.live(r) || !keys.keyed[r]) continue;
        d.keyed[r] = 1;
        ++d.keyed_count;
    }
    return d;
}

// Each record's key against the leaves, in the order of the records' keys: a key
// that several records share, a record without a key, a record with several.
void check_records_keyed(const DataKeys& d, const DataImage& data, const std::string& data_name,
                         Repair repair, FileReport& report) {
    std::vector<uint32_t> order;
    order.reserve(d.keyed_count);
    for (uint32_t r = data.first_record; r <= data.last_record; ++r)
        if (d.keyed[r]) order.push_back(r);
    // Records of equal keys stay in record order, the lower number first.
    std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
        return std::memcmp(d.key(a), d.key(b), d.length) < 0;
    });
    for (std::size_t i = 0; i < order.size();) {
        std::size_t group_end = i + 1;
        while (group_end < order.size() &&
               std::memcmp(d.key(order[i]), d.key(order[group_end]), d.length) == 0)
            ++group_end;
        const uint32_t r = order[i];
        if (group_end - i > 1) {
            report.add("shared_key",
                       "records " + num(r) + " and " + num(order[i + 1]) +
                           " have the same key, which an index without duplicates holds once",
                       Repair::none);
        } else if (d.found[r] == 0) {
            report.add("key_missing", "record " + num(r) + " of " + data_name + " has no key",
                       repair);
        } else if (d.found[r] > 1) {
            report.add("key_duplicate", "record " + num(long(r)) + " has " +
                                            num(long(d.found[r])) + " keys",
                       repair);
        }
        i = group_end;
    }
}

}  // namespace

void size_record_keys(const raw::IndexGroup& g, uint32_t last, RecordKeys& keys) {
    keys.length = built_key_length(g);
    const std::size_t records = std::size_t(last) + 1;
    keys.keys.assign(keys.length > KEY_ROOM ? 0 : records * keys.length, 0);
    keys.keyed.assign(records, 0);
}

// The key as the record layer assembles it; none for a suppressed null key.
void take_record_key(const raw::IndexGroup& g, const uint8_t* record, uint32_t r,
                     RecordKeys& keys) {
    if (keys.length > KEY_ROOM) return;
    uint8_t* key = keys.keys.data() + std::size_t(r) * keys.length;
    std::size_t n = 0;
    for (const raw::Segment& s : g.segments) {
        std::memcpy(key + n, record + s.offset, std::size_t(s.length));
        n += std::size_t(s.length);
    }
    if (g.suppress_null == 1) {
        bool all_null = true;
        for (std::size_t i = 0; i < n; ++i) all_null = all_null && key[i] == uint8_t(g.null_byte);
        if (all_null) return;
    }
    if (g.duplicates == 1) put_record_tail(key + n, uint16_t(r));
    keys.keyed[r] = 1;
}

void check_against_data(const RecordKeys& keys, int key_type, const LeafEntries& entries,
                        const DataImage& data, const std::string& data_name, Repair repair,
                        FileReport& report) {
    DataKeys d = build_data_keys(keys, data);
    // When every leaf key matches its record, the leaf keys ascend strictly in the
    // index's order and every keyed record is matched, no two records share a key
    // and each has exactly one: the per-record pass has nothing to find.
    bool all_matched = true;
    bool ascending = true;
    std::size_t matched = 0;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const uint16_t record = entries.records[i];
        const auto at = [&] { return "key in node " + num(entries.node_numbers[i]); };
        if (i > 0 && ascending &&
            raw::compare_keys(entries.key(i - 1), entries.key(i), int(entries.key_length),
                              key_type) >= 0)
            ascending = false;
        if (!data.in_range(record)) {
            report.add("key_outside",
                       at() + " points to record " + num(record) +
                           ", which is not a record of " + data_name,
                       repair);
        } else if (!data.live(record)) {
            report.add("key_released", at() + " points to released record " + num(record),
                       repair);
        } else if (!d.keyed[record]) {
            report.add("null_key", at() + " is the suppressed null key of record " + num(record),
                       repair);
        } else if (d.length != entries.key_length ||
                   std::memcmp(d.key(record), entries.key(i), d.length) != 0) {
            report.add("key_mismatch",
                       at() + " points to record " + num(record) + " but does not match its key",
                       repair);
        } else {
            ++d.found[record];
            ++matched;
            continue;
        }
        all_matched = false;
    }
    if (all_matched && ascending && matched == d.keyed_count) return;
    check_records_keyed(d, data, data_name, repair, report);
}

void check_keys_taken_in(const raw::IndexGroup& g, const DataImage& data, const RecordKeys& keys,
                         FileReport& report) {
    if (!data.usable || g.duplicates == 1 || data.rebuilt_last_record <= data.last_record) return;
    const std::size_t length = keys.length;
    if (length == 0 || length > KEY_ROOM) return;
    // The records in the order of their keys (the keys kept with the image).
    std::vector<uint32_t> records;
    for (uint32_t r = data.first_record; r <= data.rebuilt_last_record; ++r)
        if (data.live_after_rebuild(r) && keys.keyed[r]) records.push_back(r);
    std::vector<std::size_t> order(records.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    const auto key_of = [&](std::size_t i) { return keys.key(records[i]); };
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return std::memcmp(key_of(a), key_of(b), length) < 0;
    });
    for (std::size_t i = 0; i + 1 < order.size(); ++i) {
        const uint32_t first = records[order[i]], second = records[order[i + 1]];
        if (std::memcmp(key_of(order[i]), key_of(order[i + 1]), length) != 0 ||
            std::max(first, second) <= data.last_record)
            continue;
        report.add("shared_key",
                   "records " + num(first) + " and " + num(second) +
                       " will have the same key once MENDALL's rebuild counts the records after "
                       "last_record, and an index without duplicates holds it once",
                   Repair::none);
    }
}

}  // namespace check
