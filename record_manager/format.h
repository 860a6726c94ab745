// The on-disk format of the record manager's files, each fact once: the
// little-endian codecs, the header fields of data and index files at their
// offsets, the node layout and the formulas of a file's geometry (header area,
// node capacities and their validity, slot addresses), and the pure functions
// over key bytes (record-number tail, key order, sort image). The engine, the
// board layer, the programs and the tools' raw readers all take them from here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

// ---------------------------------------------------------------------------
// Little-endian field access. Every on-disk integer goes through these.
// ---------------------------------------------------------------------------
constexpr uint16_t get_u16(const uint8_t* p) {
    return uint16_t(p[0] | (p[1] << 8));
}
constexpr int16_t get_i16(const uint8_t* p) {
    return int16_t(get_u16(p));
}
constexpr uint32_t get_u32(const uint8_t* p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
constexpr void put_u16(uint8_t* p, uint16_t v) {
    p[0] = uint8_t(v & 0xFF);
    p[1] = uint8_t(v >> 8);
}
constexpr void put_u32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

// ---------------------------------------------------------------------------
// Values stored in the files.
// ---------------------------------------------------------------------------
// Written into every new header. An index open compares the whole word; a data
// open compares only DATA_SIGNATURE_BITS of byte 0.
constexpr uint16_t ENGINE_SIGNATURE = 0x0011;
constexpr uint8_t DATA_SIGNATURE_BITS = 0x11;
constexpr uint8_t UPDATE_FLAG_SET = 0xFF;  // changed since opened; 0 = closed properly
constexpr uint8_t DELETED_MARK = 0xFF;     // byte 0 of a released data record
constexpr uint32_t MAX_RECORD_NUMBER = 65535;
constexpr uint32_t MAX_NODE_NUMBER = 65535;
// A header is read as the first 128 bytes of its file: the data header area is
// at least that long, and node 0 is a whole node of at least 128 bytes.
constexpr int HEADER_BLOCK_SIZE = 128;
// Index nodes are sized in units: a file set of U node units makes nodes of
// U × NODE_UNIT_BYTES bytes.
constexpr int32_t NODE_UNIT_BYTES = 128;
constexpr int32_t idx_node_size(int32_t node_units) {
    return node_units * NODE_UNIT_BYTES;
}

// Key types (byte 17 of an index header).
constexpr uint8_t KEY_STRING = 0;        // bytes first to last, unsigned
constexpr uint8_t KEY_BINARY = 1;        // unsigned little-endian number: last byte first
constexpr uint8_t KEY_BINARY_RECNO = 2;  // as KEY_BINARY, then a big-endian record number

// Key order. A key's first key_reversed_bytes bytes are a little-endian number,
// compared from its last byte; the bytes after them (all of a KEY_STRING key, the
// big-endian record number of a KEY_BINARY_RECNO key) are compared first to last.
// Any other key type compares as KEY_STRING here; the engine refuses it.
constexpr int32_t key_reversed_bytes(int32_t key_length, uint8_t key_type) {
    if (key_type == KEY_BINARY) return key_length;
    if (key_type == KEY_BINARY_RECNO) return key_length >= 2 ? key_length - 2 : 0;
    return 0;
}
// Negative, zero or positive as a orders before, equal to or after b: the
// difference of the first bytes, in that order, that differ.
constexpr int key_compare(const uint8_t* a, const uint8_t* b, int32_t key_length,
                          uint8_t key_type) {
    const int32_t reversed = key_reversed_bytes(key_length, key_type);
    for (int32_t i = reversed - 1; i >= 0; --i)
        if (a[i] != b[i]) return int(a[i]) - int(b[i]);
    for (int32_t i = reversed; i < key_length; ++i)
        if (a[i] != b[i]) return int(a[i]) - int(b[i]);
    return 0;
}
// The key's bytes in the order key_compare reads them, so that comparing two
// images byte by byte (memcmp) orders their keys as key_compare does.
constexpr void key_sort_image(const uint8_t* key, int32_t key_length, uint8_t key_type,
                              uint8_t* image) {
    const int32_t reversed = key_reversed_bytes(key_length, key_type);
    for (int32_t i = 0; i < reversed; ++i) image[i] = key[reversed - 1 - i];
    for (int32_t i = reversed; i < key_length; ++i) image[i] = key[i];
}

constexpr int16_t MAX_KEY_LENGTH = 48;      // record-number bytes included
constexpr int16_t RECORD_NUMBER_BYTES = 2;  // a pointer word, or the tail of a key with duplicates
constexpr int16_t MIN_BRANCH_ENTRIES = 3;   // fewer in a branch node and an index cannot be made

// ---------------------------------------------------------------------------
// Data file header: the first 11 bytes of the header area. A line a field:
// its offset, then its width in bytes and what it holds.
// ---------------------------------------------------------------------------
namespace data_header {
constexpr int signature = 0;       // 2  ENGINE_SIGNATURE
constexpr int record_length = 2;   // 2  signed, at least 3
constexpr int free_head = 4;       // 2  most recently released record, 0 = none
constexpr int active_records = 6;  // 2  records in use
constexpr int last_record = 8;     // 2  highest record number handed out
constexpr int update_flag = 10;    // 1  0 or UPDATE_FLAG_SET
constexpr int size = 11;
}  // namespace data_header

// A data file's header decoded whole.
struct DataHeaderFields {
    uint16_t signature;
    int16_t record_length;
    uint16_t free_head;
    uint16_t active_records;
    uint16_t last_record;
    uint8_t update_flag;
};
constexpr DataHeaderFields decode_data_header(const uint8_t* p) {
    using namespace data_header;
    return DataHeaderFields{get_u16(p + signature),   get_i16(p + record_length),
                            get_u16(p + free_head),   get_u16(p + active_records),
                            get_u16(p + last_record), p[update_flag]};
}

// Records 0 .. H-1 of a data file form its header area and are never handed
// out: H = (record_length + 127) / record_length (0 for a length below 1).
constexpr uint16_t dat_header_records(int32_t record_length) {
    if (record_length <= 0) return 0;
    return uint16_t((record_length + int32_t(HEADER_BLOCK_SIZE) - 1) / record_length);
}

// The last record number among the whole records a file of file_size bytes
// holds: never below the header area's last (H - 1), never above
// MAX_RECORD_NUMBER, whose record is the last one a file can have.
constexpr uint32_t dat_file_last_record(uint64_t file_size, int32_t record_length) {
    const uint64_t whole = file_size / uint64_t(record_length);
    uint64_t last = whole > 0 ? whole - 1 : 0;
    const uint64_t header_last = uint64_t(dat_header_records(record_length)) - 1;
    if (last < header_last) last = header_last;
    if (last > MAX_RECORD_NUMBER) last = MAX_RECORD_NUMBER;
    return uint32_t(last);
}

// The last record a reader of the file looks at: the header's last_record, held
// within the header area's last and the file's last whole record, so that a
// damaged header never sends a reader past the file or into the header area.
constexpr uint32_t dat_examined_last_record(uint16_t last_record, uint64_t file_size,
                                            int32_t record_length) {
    const uint32_t header_last = uint32_t(dat_header_records(record_length)) - 1;
    const uint32_t file_last = dat_file_last_record(file_size, record_length);
    if (last_record < header_last) return header_last;
    return last_record > file_last ? file_last : last_record;
}

// ---------------------------------------------------------------------------
// Index file header: the first 19 bytes of node 0, a line a field as above.
// ---------------------------------------------------------------------------
namespace index_header {
constexpr int signature = 0;        // 2  ENGINE_SIGNATURE
constexpr int leaf_capacity = 2;    // 2  signed, slot of a leaf's high key
constexpr int branch_capacity = 4;  // 2  signed, entries of a branch node
constexpr int key_length = 6;       // 2  signed, 1 to MAX_KEY_LENGTH
constexpr int node_size = 8;        // 2  signed, bytes per node
constexpr int root_node = 10;       // 2  0 = empty index
constexpr int last_node = 12;       // 2  highest node number allocated
constexpr int key_count = 14;       // 2  keys in the leaves
constexpr int update_flag = 16;     // 1  0 or UPDATE_FLAG_SET
constexpr int key_type = 17;        // 1  KEY_STRING, KEY_BINARY or KEY_BINARY_RECNO
constexpr int duplicates = 18;      // 1  1 = the record number ends every key
constexpr int size = 19;
}  // namespace index_header

// ---------------------------------------------------------------------------
// Index node (node 1 onwards): a 7-byte head, then the entries from slot 1.
// A branch entry is a child number and a key; a leaf entry a record number and
// a key, or the key alone in the packed leaves of an index with duplicates.
// ---------------------------------------------------------------------------
namespace node_layout {
constexpr int entry_count = 0;  // 2  signed, live entries
constexpr int right_link = 2;   // 2  next node on the level, 0 = rightmost
constexpr int left_link = 4;    // 2  previous leaf, 0 = leftmost (0 in branch nodes)
constexpr int leaf_flag = 6;    // 1  1 = leaf, 0 = branch
constexpr int entries = 7;
}  // namespace node_layout

// The record number that ends every key of an index with duplicates (its last
// RECORD_NUMBER_BYTES bytes), high byte first, unlike every other field, so that
// keys equal up to it sort in record-number order byte by byte.
constexpr uint16_t get_record_tail(const uint8_t* tail) {
    return uint16_t((tail[0] << 8) | tail[1]);
}
constexpr void put_record_tail(uint8_t* tail, uint16_t record_no) {
    tail[0] = uint8_t(record_no >> 8);
    tail[1] = uint8_t(record_no & 0xFF);
}

// Bytes of one entry: the key alone in a packed leaf, else a pointer word first.
constexpr int32_t idx_entry_size(int32_t key_length, bool packed) {
    return packed ? key_length : key_length + RECORD_NUMBER_BYTES;
}

// Offset in the node of slot i (from 1): its pointer word, or its key when packed.
constexpr int32_t idx_slot_offset(int32_t i, int32_t key_length, bool packed) {
    return node_layout::entries + (i - 1) * idx_entry_size(key_length, packed);
}

// Entries of a branch node.
constexpr int32_t idx_branch_capacity(int32_t node_size, int32_t key_length) {
    return (node_size - node_layout::entries) / idx_entry_size(key_length, false);
}

// Slots of a leaf, its high key's slot included: keys alone with duplicates,
// else as many as a branch node.
constexpr int32_t idx_leaf_capacity(int32_t node_size, int32_t key_length, bool duplicates) {
    return (node_size - node_layout::entries) / idx_entry_size(key_length, duplicates);
}

// The capacities an index of this node size and key length has, or what stops it
// from having any, judged in this order: a key shorter than one byte (than its
// record number, with duplicates), fewer than MIN_BRANCH_ENTRIES branch entries in
// a node, a key longer than MAX_KEY_LENGTH. The engine's create and open, and
// crvcheck's header check, judge a header by it.
enum class CapacityFault { none, key_too_short, too_few_branch_entries, key_too_long };
struct IndexCapacities {
    CapacityFault fault;
    int32_t branch;  // 0 unless fault is none
    int32_t leaf;
};
constexpr IndexCapacities idx_capacities(int32_t node_size, int32_t key_length, bool duplicates) {
    if (key_length < (duplicates ? RECORD_NUMBER_BYTES : 1))
        return {CapacityFault::key_too_short, 0, 0};
    const int32_t branch = idx_branch_capacity(node_size, key_length);
    if (branch < MIN_BRANCH_ENTRIES) return {CapacityFault::too_few_branch_entries, 0, 0};
    if (key_length > MAX_KEY_LENGTH) return {CapacityFault::key_too_long, 0, 0};
    return {CapacityFault::none, branch, idx_leaf_capacity(node_size, key_length, duplicates)};
}
// Whether a header's capacities are the ones its node size and key length give.
constexpr bool idx_capacities_match(int32_t node_size, int32_t key_length, bool duplicates,
                                    int32_t leaf_capacity, int32_t branch_capacity) {
    const IndexCapacities c = idx_capacities(node_size, key_length, duplicates);
    return c.fault == CapacityFault::none && c.branch == branch_capacity && c.leaf == leaf_capacity;
}

// ---------------------------------------------------------------------------
// Judging an index header. The engine's open, MENDALL's examination and
// crvcheck's header check all take the verdict from judge_index_header, so that
// the order of the tests and what each fault leads to are written once; each
// then acts on it in its own way (a status, a repair, a finding).
// ---------------------------------------------------------------------------
struct IndexHeaderFields {
    uint16_t signature;
    int16_t leaf_capacity, branch_capacity, key_length, node_size;
    uint16_t root_node, last_node;
    uint16_t key_count;  // a 16-bit count: an index can hold up to 65535 keys
    uint8_t update_flag, key_type, duplicates;
};
constexpr IndexHeaderFields decode_index_header(const uint8_t* p) {
    using namespace index_header;
    return IndexHeaderFields{get_u16(p + signature),
                             get_i16(p + leaf_capacity),
                             get_i16(p + branch_capacity),
                             get_i16(p + key_length),
                             get_i16(p + node_size),
                             get_u16(p + root_node),
                             get_u16(p + last_node),
                             get_u16(p + key_count),
                             p[update_flag],
                             p[key_type],
                             p[duplicates]};
}

// The first fault of a header, in the order the tests are made.
enum class IndexHeaderFault : uint8_t {
    none,
    node_size_above_limit,  // larger than the file set's node units make a node
    foreign_signature,      // not ENGINE_SIGNATURE
    key_length_outside,     // below 1 or above MAX_KEY_LENGTH
    left_open,              // update flag set: changed and not closed
    key_below_tail,         // duplicates, and a key shorter than its record number
    capacities_differ,      // not the capacities node size and key length give
};
// What a repair makes of the header. One left open or with another signature
// still describes the index and is reconciled with CRV.P field by field; one
// whose sizes cannot be trusted is made again from CRV.P.
enum class IndexHeaderRepair : uint8_t { none, reconcile, remake };
struct IndexHeaderVerdict {
    IndexHeaderFault fault;
    IndexHeaderRepair repair;
};
constexpr IndexHeaderRepair index_header_repair(IndexHeaderFault fault) {
    switch (fault) {
        case IndexHeaderFault::none:
            return IndexHeaderRepair::none;
        case IndexHeaderFault::foreign_signature:
        case IndexHeaderFault::left_open:
            return IndexHeaderRepair::reconcile;
        case IndexHeaderFault::node_size_above_limit:
        case IndexHeaderFault::key_length_outside:
        case IndexHeaderFault::key_below_tail:
        case IndexHeaderFault::capacities_differ:
            break;
    }
    return IndexHeaderRepair::remake;
}
// node_size_limit is the node size the file set's node units give. The update
// flag is judged before the capacities, so that an index left open is always
// reported as left open (and rebuilt) whatever its capacities say.
constexpr IndexHeaderVerdict judge_index_header(const IndexHeaderFields& h,
                                                int32_t node_size_limit) {
    IndexHeaderFault fault = IndexHeaderFault::none;
    if (h.node_size > node_size_limit)
        fault = IndexHeaderFault::node_size_above_limit;
    else if (h.signature != ENGINE_SIGNATURE)
        fault = IndexHeaderFault::foreign_signature;
    else if (h.key_length < 1 || h.key_length > MAX_KEY_LENGTH)
        fault = IndexHeaderFault::key_length_outside;
    else if (h.update_flag != 0)
        fault = IndexHeaderFault::left_open;
    else {
        const IndexCapacities c = idx_capacities(h.node_size, h.key_length, h.duplicates == 1);
        if (c.fault == CapacityFault::key_too_short)
            fault = IndexHeaderFault::key_below_tail;
        else if (c.fault != CapacityFault::none || c.branch != h.branch_capacity ||
                 c.leaf != h.leaf_capacity)
            fault = IndexHeaderFault::capacities_differ;
    }
    return {fault, index_header_repair(fault)};
}

// A hash of a key's bytes for the open-addressing tables that find repeated keys
// (UPLEVEL's load, MENDALL's rebuild): eight bytes at a time, mixed after each.
inline uint64_t key_hash(const uint8_t* key, std::size_t length) {
    uint64_t h = 0x9E3779B97F4A7C15ull;
    for (std::size_t at = 0; at < length; at += 8) {
        uint64_t word = 0;
        std::memcpy(&word, key + at, length - at < 8 ? length - at : 8);
        h = (h ^ word) * 0xFF51AFD7ED558CCDull;
        h ^= h >> 29;
    }
    return h;
}
