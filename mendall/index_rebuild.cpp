// Index rebuild, the examination: judges an index by how idx_open fails, repairs or
// reconciles its header, and when needed empties it in place and has its keys
// loaded from its data file (index_load.cpp).
#include <cstdio>
#include <cstring>
#include <vector>

#include "mendall/index_rebuild.h"
#include "platform/code_page.h"
#include "record_manager/repair.h"

namespace {

bool key_length_usable(int16_t key_length) {
    return key_length >= 1 && key_length <= MAX_KEY_LENGTH;
}

// Nodes are read and written whole through the engine's node buffers.
bool node_size_usable(int16_t node_size) {
    return node_size > 0 && node_size <= int16_t(idx_node_size(rm_node_units()));
}

// An index cut short no longer holds the nodes its header counts; searching it
// would fail at the first missing node, so it is rebuilt as a damaged index is.
bool holds_every_node(const IndexFileControl& control) {
    return !file_cut_short(control.handle, uint32_t(control.last_node) + 1, control.node_size,
                           "Index");
}

// An index that idx_open refused for its signature, its node size, a short or a
// useless header is repaired by rewriting it; when its first word is not this
// record manager's signature it may be no index at all, and it is rewritten only
// on the operator's yes. An empty file holds nothing to lose.
int16_t ask_before_overwriting(const IndexFileControl& control, const char* index_path) {
    const int32_t length = blk_length(control.handle);
    if (length == 0) return 0;
    uint8_t word[2] = {0, 0};
    const bool read = length >= 2;
    // A word that is there but cannot be read is a failure of the disk, not a
    // foreign file.
    if (read && blk_transfer(0, control.handle, 0, 2, word, 0) != 0) {
        const int16_t status = io_status();
        blk_close(control.handle, 0);
        return status;
    }
    const uint16_t signature = get_u16(word);
    if (read && signature == ENGINE_SIGNATURE) return 0;
    std::printf("\nIndex file %s was not written by this record manager",
                platform::terminal_text(index_path).c_str());
    if (read) std::printf(" (signature 0x%04X)", unsigned(signature));
    std::printf(":\n\tDo you wish to continue? If so, it is overwritten and ");
    std::printf("\n\trebuilt from its data file. (Y/N)? ");
    if (ask_yes_no()) return 0;
    blk_close(control.handle, 0);
    return ISIG_ERR;
}

void header_from_parameters(IndexFileControl& control, int16_t key_length, int16_t key_type,
                            int16_t duplicates) {
    control.node_size = int16_t(idx_node_size(rm_node_units()));
    control.key_length = key_length;
    control.key_type = uint8_t(key_type);
    control.duplicates = uint8_t(duplicates);
    control.signature = ENGINE_SIGNATURE;
}

}  // namespace

void EndIndexRebuild::operator()(IndexRebuild* rebuild) const {
    delete rebuild;
}

// Decides by the outcome of idx_open and its verdict on the header; returns 0
// with rebuild_needed set, or a status.
int16_t IndexRebuild::open_and_decide(int16_t key, const char* index_path, int16_t key_length,
                                      int16_t key_type, int16_t duplicates, bool& rebuild_needed) {
    IndexFileControl& control = *idx_repair_control(key);
    found_flagged = false;
    IndexHeaderVerdict verdict{};
    const int16_t opened = idx_open_judged(key, index_path, 0, &verdict);
    if (opened == 0) {
        if (!key_length_usable(key_length)) return KLEN_ERR;
        bool kept = false;
        if (int16_t stop = reconcile_index_header(control, key_length, key_type, duplicates, &kept))
            return stop;
        if (kept && run.data_rebuilt == 0 && idx_key_count(key) != 0 && holds_every_node(control)) {
            rebuild_needed = false;
        }
    } else if (opened == IOPEN_ERR) {
        if (idx_create(key, index_path, key_length, key_type, duplicates) != 0) {
            return io_status();
        }
    } else if (verdict.repair == IndexHeaderRepair::reconcile) {
        if (idx_open_for_repair(key, index_path) != 0) return IOPEN_ERR;
        if (int16_t refused = ask_before_overwriting(control, index_path)) return refused;
        if (idx_read_header(&control) != 0) return io_status();
        found_flagged = control.update_flag != 0;
        if (!key_length_usable(key_length)) return KLEN_ERR;
        bool kept = false;
        if (int16_t stop = reconcile_index_header(control, key_length, key_type, duplicates, &kept))
            return stop;
    } else if (verdict.repair == IndexHeaderRepair::remake || opened == READ_ERR) {
        // A header too short to read whole is as useless as one whose sizes
        // cannot be trusted: it is made again from CRV.P.
        if (idx_open_for_repair(key, index_path) != 0) return IOPEN_ERR;
        if (int16_t refused = ask_before_overwriting(control, index_path)) return refused;
        if (!key_length_usable(key_length)) return KLEN_ERR;
        header_from_parameters(control, key_length, key_type, duplicates);
        if (set_index_capacities(control) == KMIN_ERR) return KMIN_ERR;
    } else {
        return io_status();
    }
    if (!rebuild_needed) return 0;
    // A damaged header that was kept may still carry a key length no key buffer
    // holds, a node size no node buffer holds, or capacities that do not fit its
    // node: the tree is regrown from empty, so its capacities follow from the rest.
    if (!key_length_usable(control.key_length)) return KLEN_ERR;
    if (!node_size_usable(control.node_size)) return NSIZE_ERR;
    return set_index_capacities(control);
}

// Empties the index in place and marks it on disk as being changed.
int16_t IndexRebuild::rebuild_index_file(int16_t key, int16_t data_file, const char* data_path) {
    std::printf("\n\nRebuilding index file ");
    // Flagged before the first node of the new tree can be written; the bulk
    // build makes the flag durable before it writes a node, and writes none
    // where the file holds the new tree already.
    if (idx_restart_tree(key) != 0) return set_run_status(run, io_status(), key);

    const int16_t status = load_index_keys(key, data_file, data_path);
    if (status != 0) return status;
    // The count is shown unsigned: up to 65535 records can carry a key.
    std::printf("\nIndex file rebuild complete (%ld entries).", long(uint16_t(idx_key_count(key))));
    return 0;
}

// The new tree durable (and whatever a run cut short left unsynced), then the clean
// header, which idx_close then finds written.
// The header is not synced: should it be lost, the index reads as flagged and the
// next run rebuilds it again, so nothing waits for it.
int16_t IndexRebuild::finish_index_rebuild(IndexFileControl& control) {
    if ((nodes_built != 0 || found_flagged) && blk_sync(control.handle) != 0) return io_status();
    control.update_flag = 0;
    if (idx_write_header(&control) != 0) return io_status();
    return 0;
}

int16_t IndexRebuild::examine(int16_t data_file, const char* data_path, int16_t key,
                              const char* index_path, int16_t key_length, int16_t key_type,
                              int16_t duplicates) {
    std::printf("\n\nExamining index file %s.", platform::terminal_text(index_path).c_str());
    bool rebuild_needed = true;
    const int16_t status =
        open_and_decide(key, index_path, key_length, key_type, duplicates, rebuild_needed);
    if (status != 0) return set_run_status(run, status, key);

    if (!rebuild_needed) {
        std::printf("\nNo index file rebuild necessary.");
    } else if (rebuild_index_file(key, data_file, data_path) != 0) {
        return run.run_status;
    } else if (int16_t status = finish_index_rebuild(*idx_repair_control(key))) {
        // As idx_close leaves an index whose clean header could not be written.
        idx_abandon(key);
        return set_run_status(run, status, key);
    }
    return set_run_status(run, idx_close(key, 0), key);
}

int16_t IndexRebuild::reconcile_index_header(IndexFileControl& control, int16_t key_length,
                                             int16_t key_type, int16_t duplicates, bool* kept) {
    const int a =
        reconcile_word(control.node_size, int16_t(idx_node_size(rm_node_units())), "node size");
    const int b = reconcile_word(control.key_length, key_length, "key length");
    const int c = reconcile_byte(control.key_type, key_type, "key type");
    const int d = reconcile_byte(control.duplicates, duplicates, "duplicate flag");
    *kept = a == 1 && b == 1 && c == 1 && d == 1;
    if (!*kept && set_index_capacities(control) == KMIN_ERR) return KMIN_ERR;
    if (control.signature != ENGINE_SIGNATURE) {
        control.signature = ENGINE_SIGNATURE;
        *kept = false;
    }
    return 0;
}

// Leaves the capacities alone (and returns KLEN_ERR) for a key length no key
// buffer holds; the caller refuses the index then.
int16_t IndexRebuild::set_index_capacities(IndexFileControl& control) {
    if (!key_length_usable(control.key_length)) return KLEN_ERR;
    control.branch_capacity = int16_t(idx_branch_capacity(control.node_size, control.key_length));
    if (control.branch_capacity < MIN_BRANCH_ENTRIES) {
        std::printf("\n\nKey length too long for node size. Error #20 (KMIN_ERR)");
        run.stopped = true;
        return KMIN_ERR;
    }
    control.leaf_capacity =
        int16_t(idx_leaf_capacity(control.node_size, control.key_length, control.duplicates == 1));
    return 0;
}

int16_t examine_index_file(MendallRun& run, int16_t data_file, const char* data_path, int16_t key,
                           const char* index_path, int16_t key_length, int16_t key_type,
                           int16_t duplicates) {
    if (run.index_rebuild == nullptr) run.index_rebuild.reset(new IndexRebuild(run));
    return run.index_rebuild->examine(data_file, data_path, key, index_path, key_length, key_type,
                                      duplicates);
}

