// Index search: the search inside one node, the descent from the root with
// moves to the right past a node's high key, the exact and at-least searches
// built on it, and sequential retrieval from the index's current position.
#include <cstring>

#include "engine.h"

namespace {

const IndexFileControl* owner_of(const NodeBuffer* buffer) {
    return &rm.index_files[buffer->owner_file];
}

int16_t compare_with_slot(NodeBuffer* buffer, const uint8_t* key, int16_t slot) {
    return idx_compare_keys(key, idx_slot_address(buffer, slot), owner_of(buffer));
}

constexpr NodeSearchResult BEYOND{NodeSearchOutcome::beyond, 0, 1};

// Above a leaf's high key, or above the last entry of a branch node (its high
// key), the key belongs to a node further right.
bool above_high_key(NodeBuffer* buffer, const uint8_t* key) {
    if (buffer->leaf_flag == 1) return compare_with_slot(buffer, key, buffer->capacity) > 0;
    int16_t high = buffer->entry_count;
    return high > 0 && compare_with_slot(buffer, key, high) > 0;
}

// An at-least search that finds no key at least the key in this node goes on to
// the right neighbour, if there is one.
bool continues_right(const NodeBuffer* buffer, NodeSearchMode mode) {
    return mode == NodeSearchMode::at_least && buffer->right_link != 0;
}

void set_position(IndexFileControl* control, uint16_t node, int16_t slot) {
    control->current_node = node;
    control->current_slot = slot;
}

// A position taken by a search, first or last starts a new walk.
void start_position(IndexFileControl* control, uint16_t node, int16_t slot) {
    set_position(control, node, slot);
    control->walk_moves = 0;
}

// The way a walk of idx_next and idx_prev moves along the leaves; walk_moves
// counts right moves up and left moves down.
enum class Walk { right, left };

// Counts one leaf move of a walk in the given direction.
// Walking one way, a sound chain ends before it has visited every node, so a
// walk that goes on longer, or a link to a node number above last_node, runs
// through damaged links: LINK_ERR, and the position stays where it was.
bool walk_admits(IndexFileControl* control, uint16_t node, Walk walk) {
    const int32_t direction = walk == Walk::right ? 1 : -1;
    if (control->walk_moves * direction < 0) control->walk_moves = 0;
    control->walk_moves += direction;
    int32_t moves = control->walk_moves * direction;
    if (node <= control->last_node && moves <= int32_t(control->last_node)) return true;
    control->walk_moves -= direction;
    rm_set_io_status(LINK_ERR);
    return false;
}

// Fetches the next node of a leaf chain; null with LINK_ERR when the link is
// damaged, or with the read's code.
NodeBuffer* follow_leaf_link(uint16_t node, LinkBound* bound, IndexFileControl* control) {
    if (!bound->admits(node)) {
        rm_set_io_status(LINK_ERR);
        return nullptr;
    }
    return idx_node_get(node, control);
}

uint16_t deliver(NodeBuffer* buffer, int16_t slot, uint8_t* keyout, IndexFileControl* control) {
    std::memcpy(keyout, idx_slot_address(buffer, slot), size_t(control->key_length));
    return idx_slot_record(buffer, slot);
}

uint16_t not_found(uint8_t* keyout) {
    keyout[0] = 0;
    return 0;
}

enum class End { first, last };

// The node a descent to the given end of the index goes on to. Towards the last
// key, a branch node's right neighbour comes before its own last child.
uint16_t child_toward(NodeBuffer* buffer, End end) {
    if (end == End::first) return idx_slot_child(buffer, 1);
    if (buffer->right_link != 0) return buffer->right_link;
    // A rightmost branch node without entries has no last child.
    if (buffer->entry_count < 1) rm_fatal_in(FATAL_LAST_NODE_ZERO, buffer->owner_file);
    return idx_slot_child(buffer, buffer->entry_count);
}

// An emptied leaf at the end is passed over for its neighbour.
bool leaf_passed_over(const NodeBuffer* buffer, End end) {
    // A leaf's count below 0 is damage, as idx_prev finds it.
    if (end == End::last && buffer->entry_count < 0)
        rm_fatal_in(FATAL_PREV_NEGATIVE_COUNT, buffer->owner_file);
    return buffer->entry_count == 0;
}

// idx_first and idx_last: down the outermost children to a leaf, then along
// the leaf chain past emptied leaves to the first or last key.
uint16_t end_entry(int16_t file, uint8_t* keyout, End end) {
    const int16_t fatal = end == End::first ? FATAL_FIRST_NODE_ZERO : FATAL_LAST_NODE_ZERO;
    IndexFileControl* control = idx_control(file);
    if (control == nullptr) return not_found(keyout);
    uint16_t node = control->root_node;
    if (node == 0) {
        start_position(control, 0, 0);
        return not_found(keyout);
    }
    LinkBound descent(control);
    if (!descent.admits(node)) rm_fatal_in(fatal, file);
    NodeBuffer* buffer = nullptr;
    for (;;) {
        buffer = idx_node_get(node, control);
        if (buffer == nullptr) return not_found(keyout);
        if (buffer->leaf_flag == 1) break;
        node = child_toward(buffer, end);
        if (!descent.admits(node)) rm_fatal_in(fatal, file);
    }
    LinkBound chain(control);
    while (leaf_passed_over(buffer, end)) {
        node = end == End::first ? buffer->right_link : buffer->left_link;
        if (node == 0) {
            start_position(control, 0, 0);
            return not_found(keyout);
        }
        buffer = follow_leaf_link(node, &chain, control);
        if (buffer == nullptr) return not_found(keyout);
    }
    const int16_t slot = end == End::first ? 1 : buffer->entry_count;
    start_position(control, node, slot);
    return deliver(buffer, slot, keyout, control);
}

}  // namespace

NodeSearchResult idx_search_node(NodeBuffer* buffer, const uint8_t* key, NodeSearchMode mode) {
    int16_t low = 1;
    int16_t high = buffer->entry_count;
    if (above_high_key(buffer, key)) return BEYOND;
    if (high == 0) {
        if (buffer->leaf_flag == 1 && continues_right(buffer, mode)) return BEYOND;
        return {NodeSearchOutcome::none, 0, -1};
    }
    // Bisect down to at most three candidates, then scan them.
    while (high - low + 1 > 3) {
        int16_t middle = int16_t(low + (high - low + 1) / 2);
        int16_t result = compare_with_slot(buffer, key, middle);
        if (result > 0)
            low = int16_t(middle + 1);
        else if (result == 0)
            return {NodeSearchOutcome::slot, middle, 0};
        else
            high = middle;
    }
    if (low > high) rm_fatal_in(FATAL_EMPTY_SEARCH_RANGE, buffer->owner_file);
    int16_t result = 0;
    for (int16_t slot = low; slot <= high; ++slot) {
        result = compare_with_slot(buffer, key, slot);
        if (result < 0 && mode == NodeSearchMode::exact)
            return {NodeSearchOutcome::none, slot, result};
        if (result <= 0) return {NodeSearchOutcome::slot, slot, result};
    }
    if (continues_right(buffer, mode)) return BEYOND;
    return {NodeSearchOutcome::none, int16_t(high + 1), result};
}

namespace {

// True when the node's keys ascend strictly: then its search for any key gives the
// first slot whose key is at least the key, and every key above the slot's left
// neighbour and up to the slot's own key goes down the same way.
bool keys_ascend(NodeBuffer* buffer, const IndexFileControl* control) {
    for (int16_t i = 1; i < buffer->entry_count; ++i)
        if (idx_compare_keys(idx_slot_address(buffer, i),
                             idx_slot_address(buffer, int16_t(i + 1)), control) >= 0)
            return false;
    return true;
}

// True when the finger holds a way down from the index's root that the key takes.
bool finger_leads(const SearchFinger& finger, const IndexFileControl* control,
                  const uint8_t* key) {
    if (finger.file != control->file_number || finger.levels == 0 ||
        finger.root != control->root_node)
        return false;
    for (int level = 0; level < finger.levels; ++level) {
        if (finger.has_low[level] && idx_compare_keys(key, finger.low[level], control) <= 0)
            return false;
        if (idx_compare_keys(key, finger.high[level], control) > 0) return false;
    }
    return true;
}

// idx_descend without a path, through the finger: the same nodes fetched and
// admitted in the same order, the same fatal stops; where the finger leads, a
// branch node is passed through to the child it names instead of being searched.
// A descent that searched notes its way in the finger for the next one.
NodeBuffer* descend_walking(IndexFileControl* control, const uint8_t* key, DescentFatals fatals,
                            SearchFinger* finger) {
    const bool follow = finger_leads(*finger, control, key);
    SearchFinger& kept = *finger;
    if (!follow) {
        kept.clear();
        kept.file = control->file_number;
        kept.root = control->root_node;
    }
    bool noting = !follow;  // this descent's way is noted, level by level
    uint16_t node = control->root_node;
    LinkBound descent(control);
    if (!descent.admits(node)) rm_fatal(fatals.bad_link);
    for (int level = 0;; ++level) {
        NodeBuffer* buffer = idx_node_get(node, control);
        if (buffer == nullptr || buffer->leaf_flag == 1) {
            if (follow && level != kept.levels) kept.clear();
            return buffer;
        }
        if (follow && level < kept.levels && kept.node[level] == node) {
            node = kept.child[level];
        } else {
            if (follow) kept.clear();  // a way that no longer holds is not kept
            NodeSearchResult where = idx_search_node(buffer, key, NodeSearchMode::locate);
            if (where.outcome == NodeSearchOutcome::beyond) {
                noting = false;
                node = buffer->right_link;
            } else if (where.outcome == NodeSearchOutcome::none) {
                rm_fatal(fatals.no_slot);
            } else {
                const uint16_t child = idx_slot_child(buffer, where.slot);
                if (noting && level < SEARCH_FINGER_LEVELS &&
                    (kept.ascending[level] == node || keys_ascend(buffer, control))) {
                    kept.ascending[level] = node;
                    const std::size_t length = std::size_t(control->key_length);
                    kept.node[level] = node;
                    kept.child[level] = child;
                    kept.has_low[level] = where.slot > 1;
                    if (where.slot > 1)
                        std::memcpy(kept.low[level], idx_slot_address(buffer, int16_t(where.slot - 1)),
                                    length);
                    std::memcpy(kept.high[level], idx_slot_address(buffer, where.slot), length);
                    kept.levels = level + 1;
                } else {
                    noting = false;
                }
                node = child;
            }
        }
        if (!noting && !follow) kept.clear();
        if (!descent.admits(node)) rm_fatal(fatals.bad_link);
    }
}

// The at-least search of the leaf the finger noted, from its slot: true, with the
// slot idx_search_node gives, when the leaf is the one noted, the key is above
// the entry before that slot and not above the leaf's last entry.
bool leaf_finger_finds(const SearchFinger& finger, NodeBuffer* leaf, const uint8_t* key,
                       NodeSearchResult* where) {
    if (finger.leaf == 0 || finger.leaf != leaf->node_number) return false;
    const int16_t count = leaf->entry_count;
    int16_t slot = finger.leaf_slot;
    if (slot < 1 || slot > count || compare_with_slot(leaf, key, count) > 0) return false;
    if (slot > 1 && compare_with_slot(leaf, key, int16_t(slot - 1)) <= 0) return false;
    for (;; ++slot) {
        const int16_t result = compare_with_slot(leaf, key, slot);
        if (result <= 0) {
            *where = {NodeSearchOutcome::slot, slot, result};
            return true;
        }
    }
}

// Notes the leaf where the search found its key, when the finger may search it
// from that slot next time.
void note_leaf(SearchFinger* finger, NodeBuffer* leaf, const NodeSearchResult& where,
               const IndexFileControl* control) {
    finger->leaf = 0;
    if (where.outcome != NodeSearchOutcome::slot || leaf->entry_count < 1) return;
    if (!keys_ascend(leaf, control) ||
        idx_compare_keys(idx_slot_address(leaf, leaf->entry_count),
                         idx_slot_address(leaf, leaf->capacity), control) > 0)
        return;
    finger->leaf = leaf->node_number;
    finger->leaf_slot = where.slot;
}

// idx_search (at least) through a walk's finger.
SearchHit search_walking(IndexFileControl* control, const uint8_t* key, SearchFinger* finger) {
    rm.found_key[0] = 0;
    if (control->root_node == 0) return {0, 0, 0};
    NodeBuffer* buffer = descend_walking(control, key,
                                         {FATAL_SEARCH_NODE_ZERO, FATAL_SEARCH_NO_SLOT}, finger);
    if (buffer == nullptr) return {0, 0, 0};
    NodeSearchResult where;
    if (leaf_finger_finds(*finger, buffer, key, &where)) {
        finger->leaf_slot = where.slot;
    } else {
        where = idx_search_node(buffer, key, NodeSearchMode::at_least);
        note_leaf(finger, buffer, where, control);
    }
    return idx_search_from(control, buffer, key, NodeSearchMode::at_least, where);
}

}  // namespace

SearchHit idx_search(IndexFileControl* control, const uint8_t* key, NodeSearchMode mode) {
    rm.found_key[0] = 0;
    if (control->root_node == 0) return {0, 0, 0};
    NodeBuffer* buffer =
        idx_descend(control, key, {FATAL_SEARCH_NODE_ZERO, FATAL_SEARCH_NO_SLOT}, false);
    return idx_search_from_leaf(control, buffer, key, mode);
}

SearchHit idx_search_from_leaf(IndexFileControl* control, NodeBuffer* buffer, const uint8_t* key,
                               NodeSearchMode mode) {
    if (buffer == nullptr) return {0, 0, 0};
    return idx_search_from(control, buffer, key, mode, idx_search_node(buffer, key, mode));
}

SearchHit idx_search_from(IndexFileControl* control, NodeBuffer* buffer, const uint8_t* key,
                          NodeSearchMode mode, NodeSearchResult where) {
    LinkBound chain(control);
    while (where.outcome == NodeSearchOutcome::beyond) {
        buffer = follow_leaf_link(buffer->right_link, &chain, control);
        if (buffer == nullptr) return {0, 0, 0};
        where = idx_search_node(buffer, key, mode);
    }
    if (where.outcome == NodeSearchOutcome::none) return {0, 0, 0};
    std::memcpy(rm.found_key, idx_slot_address(buffer, where.slot), size_t(control->key_length));
    return {idx_slot_record(buffer, where.slot), buffer->node_number, where.slot};
}

NodeBuffer* idx_descend(IndexFileControl* control, const uint8_t* key, DescentFatals fatals,
                        bool remember_path) {
    uint16_t node = control->root_node;
    // Every node of the descent is admitted once, so the path (one entry per
    // level) never outgrows its 65536 entries.
    LinkBound descent(control);
    if (!descent.admits(node)) rm_fatal_in(fatals.bad_link, control->file_number);
    for (;;) {
        NodeBuffer* buffer = idx_node_get(node, control);
        if (buffer == nullptr || buffer->leaf_flag == 1) return buffer;
        NodeSearchResult where = idx_search_node(buffer, key, NodeSearchMode::locate);
        if (where.outcome == NodeSearchOutcome::beyond) {
            node = buffer->right_link;
        } else if (where.outcome == NodeSearchOutcome::none) {
            rm_fatal_in(fatals.no_slot, control->file_number);
        } else {
            if (remember_path) rm.descent_path[++rm.path_depth] = node;
            node = idx_slot_child(buffer, where.slot);
        }
        if (!descent.admits(node)) rm_fatal_in(fatals.bad_link, control->file_number);
    }
}

NodeBuffer* idx_move_right(const uint8_t* key, IndexFileControl* control, NodeBuffer* buffer,
                           NodeSearchResult* where) {
    LinkBound chain(control);
    while (buffer != nullptr) {
        *where = idx_search_node(buffer, key, NodeSearchMode::locate);
        if (where->outcome != NodeSearchOutcome::beyond) break;
        uint16_t left = buffer->node_number;
        uint16_t right = buffer->right_link;
        if (!chain.admits(right)) {
            blk_unlock_node(left, control);
            rm_set_io_status(LINK_ERR);
            return nullptr;
        }
        blk_lock_node(right, control);
        blk_unlock_node(left, control);
        buffer = idx_node_get(right, control);
    }
    return buffer;
}

uint16_t idx_find_equal(int16_t file, const uint8_t* key) {
    IndexFileControl* control = idx_control(file);
    if (control == nullptr) return 0;
    SearchHit hit = idx_search(control, key, NodeSearchMode::exact);
    if (hit.record != 0)
        start_position(control, hit.leaf, hit.slot);
    else
        start_position(control, 0, 0);
    return hit.record;
}

uint16_t idx_find_ge(int16_t file, const uint8_t* key, uint8_t* keyout) {
    IndexFileControl* control = idx_control(file);
    if (control == nullptr) return not_found(keyout);
    SearchHit hit = idx_search(control, key, NodeSearchMode::at_least);
    if (hit.record == 0) {
        start_position(control, 0, 0);
        return not_found(keyout);
    }
    start_position(control, hit.leaf, hit.slot);
    std::memcpy(keyout, rm.found_key, size_t(control->key_length));
    return hit.record;
}

uint16_t idx_find_gt(int16_t file, const uint8_t* key, uint8_t* keyout) {
    uint16_t record = idx_find_ge(file, key, keyout);
    if (record == 0) return 0;
    if (idx_compare_keys(keyout, key, &rm.index_files[file]) == 0) return idx_next(file, keyout);
    return record;
}

uint16_t idx_find_gt_walking(int16_t file, const uint8_t* key, uint8_t* keyout,
                             SearchFinger* finger) {
    IndexFileControl* control = idx_control(file);
    if (control == nullptr) return not_found(keyout);
    // idx_find_ge through the finger.
    SearchHit hit = search_walking(control, key, finger);
    if (hit.record == 0) {
        start_position(control, 0, 0);
        return not_found(keyout);
    }
    start_position(control, hit.leaf, hit.slot);
    std::memcpy(keyout, rm.found_key, size_t(control->key_length));
    if (idx_compare_keys(keyout, key, control) == 0) return idx_next(file, keyout);
    return hit.record;
}

uint16_t idx_find_lt(int16_t file, const uint8_t* key, uint8_t* keyout) {
    uint16_t record = idx_find_ge(file, key, keyout);
    if (record != 0) return idx_prev(file, keyout);
    // A failed search is reported as it is, not replaced by the last key.
    if (io_status() != 0) return 0;
    return idx_last(file, keyout);
}

uint16_t idx_first(int16_t file, uint8_t* keyout) {
    return end_entry(file, keyout, End::first);
}

uint16_t idx_last(int16_t file, uint8_t* keyout) {
    return end_entry(file, keyout, End::last);
}

uint16_t idx_next(int16_t file, uint8_t* keyout) {
    IndexFileControl* control = idx_control(file);
    if (control == nullptr) return not_found(keyout);
    while (control->current_node != 0) {
        NodeBuffer* buffer = idx_node_get(control->current_node, control);
        if (buffer == nullptr) return not_found(keyout);
        if (control->current_slot < buffer->entry_count) {
            ++control->current_slot;
            return deliver(buffer, control->current_slot, keyout, control);
        }
        uint16_t right = buffer->right_link;
        if (right != 0 && !walk_admits(control, right, Walk::right)) return not_found(keyout);
        set_position(control, right, 0);
    }
    return not_found(keyout);
}

uint16_t idx_prev(int16_t file, uint8_t* keyout) {
    IndexFileControl* control = idx_control(file);
    if (control == nullptr) return not_found(keyout);
    if (control->current_node == 0) return not_found(keyout);
    uint16_t from = control->current_node;
    NodeBuffer* buffer = idx_node_get(from, control);
    if (buffer == nullptr) return not_found(keyout);
    // Deletions since the position was taken may have shortened the leaf; a
    // step back then lands on its last live entry, never beyond it.
    if (control->current_slot > buffer->entry_count + 1)
        control->current_slot = int16_t(buffer->entry_count + 1);
    for (;;) {
        if (control->current_slot > 1) {
            --control->current_slot;
            return deliver(buffer, control->current_slot, keyout, control);
        }
        uint16_t left = buffer->left_link;
        if (left != 0 && !walk_admits(control, left, Walk::left)) return not_found(keyout);
        control->current_node = left;
        if (control->current_node == 0) return not_found(keyout);
        buffer = idx_node_get(control->current_node, control);
        if (buffer == nullptr) return not_found(keyout);
        if (buffer->entry_count < 0) rm_fatal_in(FATAL_PREV_NEGATIVE_COUNT, control->file_number);
        if (buffer->right_link != from) {
            rm_set_io_status(LINK_ERR);
            return not_found(keyout);
        }
        control->current_slot = buffer->entry_count;
        if (control->current_slot != 0) {
            return deliver(buffer, control->current_slot, keyout, control);
        }
        from = control->current_node;
    }
}
