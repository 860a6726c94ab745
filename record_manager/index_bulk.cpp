// Index bulk build: grows a whole tree at once from keys that come sorted. Leaves
// are filled left to right, each level as full as an ascending load in split mode
// 1 leaves its nodes, the levels numbered one after another from the leaves up,
// and every node is written once, in runs of whole nodes (none where the file
// holds the same tree already).
#include <algorithm>
#include <cstring>

#include "engine.h"

namespace {

// Nodes are assembled in rm.bulk_run and written a run at a time, as many whole
// nodes as one write moves: in the engine state, because the engine allocates
// nothing after rm_start; a node is at most 32767 bytes.
constexpr std::size_t RUN_BYTES = BLK_RUN_WRITE_MAX;
static_assert(sizeof EngineState::bulk_run == RUN_BYTES);

// A tree has at most as many levels as a branch fill of 3 gives 65535 nodes.
constexpr int MAX_LEVELS = 16;

struct Level {
    uint32_t nodes = 0;       // nodes of the level
    uint32_t first_node = 0;  // node number of its leftmost node
    uint32_t fill = 0;        // entries of each node but the rightmost
    uint32_t entries = 0;     // entries of the whole level: keys, or nodes of the level below
};

struct Shape {
    Level levels[MAX_LEVELS];
    int count = 0;  // levels; 0 for an empty index
    uint32_t nodes = 0;
};

// Key i of the tree is keys[entries[i]] (keys[i] without entries), its record
// number records[entries[i]].
struct Source {
    const IndexFileControl* control;
    const uint8_t* keys;
    const uint16_t* records;
    const uint32_t* entries;
    uint32_t count;

    uint32_t at(uint32_t i) const { return entries != nullptr ? entries[i] : i; }
    const uint8_t* key(uint32_t i) const {
        return keys + std::size_t(at(i)) * std::size_t(control->key_length);
    }
    uint16_t record(uint32_t i) const { return records[at(i)]; }
};

// What a split in mode 1 leaves in the left node: six sevenths of a full node,
// counted as idx_insert_entry counts (the entry that overflows included).
uint32_t leaf_fill(const IndexFileControl* control) {
    return uint32_t(control->leaf_capacity) * 6 / 7;
}
uint32_t branch_fill(const IndexFileControl* control) {
    return (uint32_t(control->branch_capacity) + 1) * 6 / 7;
}

// The header's capacities must address slots inside the node, a leaf must keep
// room for its high key, and a branch fill below 2 would never reach a root.
bool capacities_addressable(const IndexFileControl* control) {
    const bool packed = control->duplicates == 1;
    return control->leaf_capacity >= 2 && control->branch_capacity >= MIN_BRANCH_ENTRIES &&
           control->key_length >= (packed ? RECORD_NUMBER_BYTES : 1) &&
           control->key_length <= MAX_KEY_LENGTH &&
           idx_slot_offset(control->leaf_capacity + 1, control->key_length, packed) <=
               control->node_size &&
           idx_slot_offset(control->branch_capacity + 1, control->key_length, false) <=
               control->node_size;
}

// 0 when the keys can make a tree: record numbers not 0, each key above the one
// before it, and with duplicates each key ending in its record number. Keys that
// idx_sort_entries put in order and that the caller made distinct ascend already;
// only their record numbers are checked then.
int16_t check_source(const Source& source, BulkKeyOrder order) {
    const IndexFileControl* control = source.control;
    const bool compare = order != BulkKeyOrder::sorted_distinct;
    for (uint32_t i = 0; i < source.count; ++i) {
        if (source.record(i) == 0) return KRECZ_ERR;
        if (control->duplicates == 1) {
            const uint8_t* tail = source.key(i) + control->key_length - RECORD_NUMBER_BYTES;
            if (get_record_tail(tail) != source.record(i)) return KEYREC_ERR;
        }
        if (compare && i > 0 && idx_compare_keys(source.key(i - 1), source.key(i), control) >= 0)
            return DUPKEY_ERR;
    }
    return 0;
}

uint32_t ceil_div(uint32_t a, uint32_t b) {
    return (a + b - 1) / b;
}

int16_t plan_shape(const IndexFileControl* control, uint32_t count, Shape& shape) {
    uint32_t entries = count;
    uint32_t fill = leaf_fill(control);
    uint32_t next_node = 1;
    while (entries > 0) {
        if (shape.count == MAX_LEVELS) return IFULL_ERR;
        Level& level = shape.levels[shape.count++];
        level.entries = entries;
        level.fill = fill;
        level.nodes = ceil_div(entries, fill);
        level.first_node = next_node;
        next_node += level.nodes;
        if (next_node - 1 > MAX_NODE_NUMBER) return IFULL_ERR;
        if (level.nodes == 1) break;
        entries = level.nodes;
        fill = branch_fill(control);
    }
    shape.nodes = next_node - 1;
    return 0;
}

// Index of the largest key under node j of a level: its last child's, down to a leaf.
uint32_t last_key_under(const Shape& shape, int level, uint32_t j) {
    for (;;) {
        const Level& l = shape.levels[level];
        const uint32_t last_entry = std::min((j + 1) * l.fill, l.entries) - 1;
        if (level == 0) return last_entry;
        j = last_entry;
        --level;
    }
}

// The high key of node j: the largest key below it, all 0xFF on the rightmost.
void copy_high_key(const Source& source, const Shape& shape, int level, uint32_t j, uint8_t* to) {
    const int16_t length = source.control->key_length;
    if (j + 1 == shape.levels[level].nodes) {
        std::memset(to, 0xFF, std::size_t(length));
    } else {
        std::memcpy(to, source.key(last_key_under(shape, level, j)), std::size_t(length));
    }
}

void put_head(uint8_t* image, uint32_t entries, uint16_t right, uint16_t left, NodeKind kind) {
    put_u16(image + node_layout::entry_count, uint16_t(entries));
    put_u16(image + node_layout::right_link, right);
    put_u16(image + node_layout::left_link, left);
    image[node_layout::leaf_flag] = uint8_t(kind);
}

// Node j of a level as it goes to the file; unused bytes are zeros.
void assemble_node(const Source& source, const Shape& shape, int level, uint32_t j,
                   uint8_t* image) {
    const IndexFileControl* control = source.control;
    const int16_t length = control->key_length;
    const Level& l = shape.levels[level];
    std::memset(image, 0, std::size_t(control->node_size));
    const uint32_t first = j * l.fill;
    const uint32_t n = std::min(l.fill, l.entries - first);
    const uint16_t right = j + 1 < l.nodes ? uint16_t(l.first_node + j + 1) : 0;
    if (level == 0) {
        const bool packed = control->duplicates == 1;
        const int32_t pointer = packed ? 0 : RECORD_NUMBER_BYTES;
        put_head(image, n, right, j > 0 ? uint16_t(l.first_node + j - 1) : 0, NodeKind::leaf);
        for (uint32_t i = 0; i < n; ++i) {
            uint8_t* slot = image + idx_slot_offset(int32_t(i + 1), length, packed);
            if (!packed) put_u16(slot, source.record(first + i));
            std::memcpy(slot + pointer, source.key(first + i), std::size_t(length));
        }
        copy_high_key(source, shape, 0, j,
                      image + idx_slot_offset(control->leaf_capacity, length, packed) + pointer);
        return;
    }
    const Level& below = shape.levels[level - 1];
    put_head(image, n, right, 0, NodeKind::branch);
    for (uint32_t i = 0; i < n; ++i) {
        uint8_t* slot = image + idx_slot_offset(int32_t(i + 1), length, false);
        put_u16(slot, uint16_t(below.first_node + first + i));
        copy_high_key(source, shape, level - 1, first + i, slot + RECORD_NUMBER_BYTES);
    }
}

// The runs of nodes go out in node-number order. While the file still holds,
// run after run, exactly the bytes the new tree puts there (the same keys built
// before), a run is only read and compared; from the first run that differs on,
// each is written. Before the first write the flagged header is made durable.
class NodeWriter {
   public:
    NodeWriter(IndexFileControl* control, bool flag_durable)
        : control_(control), flag_durable_(flag_durable) {
        const int32_t length = blk_length(control->handle);
        held_nodes_ = length < 0 ? 0 : uint32_t(length) / uint32_t(control->node_size);
    }

    int16_t put_run(uint32_t first_node, const uint8_t* nodes, uint32_t count) {
        const uint16_t node_size = uint16_t(control_->node_size);
        if (comparing_ && first_node + count <= held_nodes_ &&
            blk_transfer_run(Transfer::read, control_->handle, first_node, node_size,
                             rm.bulk_compare, count) == 0 &&
            std::memcmp(rm.bulk_compare, nodes, std::size_t(count) * node_size) == 0)
            return 0;
        comparing_ = false;
        if (!flag_durable_) {
            if (int16_t status = blk_sync(control_->handle)) return status;
            flag_durable_ = true;
        }
        nodes_written_ += count;
        return blk_transfer_run(Transfer::write, control_->handle, first_node, node_size,
                                const_cast<uint8_t*>(nodes), count);
    }

    uint32_t nodes_written() const { return nodes_written_; }

   private:
    IndexFileControl* control_;
    bool flag_durable_;
    bool comparing_ = true;
    uint32_t held_nodes_ = 0;
    uint32_t nodes_written_ = 0;
};

// Every node in node-number order, as many whole nodes a run as one write moves.
int16_t write_nodes(const Source& source, const Shape& shape, NodeWriter& writer) {
    const uint16_t node_size = uint16_t(source.control->node_size);
    const uint32_t per_run = uint32_t(RUN_BYTES / node_size);
    uint32_t in_run = 0;
    uint32_t run_start = 1;
    for (int level = 0; level < shape.count; ++level) {
        for (uint32_t j = 0; j < shape.levels[level].nodes; ++j) {
            assemble_node(source, shape, level, j, rm.bulk_run + std::size_t(in_run) * node_size);
            if (++in_run < per_run) continue;
            if (int16_t status = writer.put_run(run_start, rm.bulk_run, in_run)) return status;
            run_start += in_run;
            in_run = 0;
        }
    }
    if (in_run == 0) return 0;
    return writer.put_run(run_start, rm.bulk_run, in_run);
}

}  // namespace

int16_t idx_bulk_build(int16_t file, const uint8_t* keys, const uint16_t* records,
                       uint32_t count, uint32_t* nodes_written, BulkKeyOrder order) {
    return idx_bulk_build_of_entries(file, keys, records, nullptr, count, nodes_written, order);
}

int16_t idx_bulk_build_of_entries(int16_t file, const uint8_t* keys, const uint16_t* records,
                                  const uint32_t* entries, uint32_t count,
                                  uint32_t* nodes_written, BulkKeyOrder order) {
    if (nodes_written != nullptr) *nodes_written = 0;
    IndexFileControl* control = idx_control(file);
    if (control == nullptr) return io_status();
    if (!capacities_addressable(control)) return rm_set_io_status(KMIN_ERR);
    if (count > MAX_RECORD_NUMBER) return rm_set_io_status(IFULL_ERR);
    const Source source{control, keys, records, entries, count};
    if (int16_t status = check_source(source, order)) return rm_set_io_status(status);
    Shape shape;
    if (int16_t status = plan_shape(control, count, shape)) return rm_set_io_status(status);

    // A flag the caller set may not be durable yet: the writer syncs it before the
    // first node it writes.
    const bool flag_durable = control->update_flag != UPDATE_FLAG_SET;
    if (int16_t status = idx_set_update_flag(control)) return status;
    // The old tree is gone: none of its nodes may be served or written back later.
    idx_drop_buffers(file);
    control->root_node = 0;
    control->last_node = 0;
    control->key_count = 0;
    control->current_node = 0;
    control->current_slot = 0;
    control->walk_moves = 0;
    NodeWriter writer(control, flag_durable);
    const int16_t status = write_nodes(source, shape, writer);
    if (nodes_written != nullptr) *nodes_written = writer.nodes_written();
    if (status != 0) return status;
    control->last_node = uint16_t(shape.nodes);
    control->root_node = uint16_t(shape.nodes);  // the top level is numbered last
    control->key_count = int16_t(uint16_t(count));
    return 0;
}
