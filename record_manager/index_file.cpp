// Index files: header codec, create, open and close, the entries MENDALL
// repairs through (repair.h), key comparison and the update flag. The node
// pool through which every node is reached is node_pool.cpp.
#include <cstdio>
#include <cstring>
#include <string>

#include "engine.h"
#include "record_manager/repair.h"

namespace {

int16_t check_new_entry(int16_t file) {
    if (file < 0 || file >= rm.index_file_count) return rm_set_io_status(INUM_ERR);
    if (rm.index_files[file].open_flag == OPEN_FLAG_OPEN) return rm_set_io_status(IOPENED_ERR);
    return 0;
}

void decode_header(const uint8_t* p, IndexFileControl* c) {
    const IndexHeaderFields h = decode_index_header(p);
    c->signature = h.signature;
    c->leaf_capacity = h.leaf_capacity;
    c->branch_capacity = h.branch_capacity;
    c->key_length = h.key_length;
    c->node_size = h.node_size;
    c->root_node = h.root_node;
    c->last_node = h.last_node;
    c->key_count = int16_t(h.key_count);
    c->update_flag = h.update_flag;
    c->key_type = h.key_type;
    c->duplicates = h.duplicates;
}

void encode_header(const IndexFileControl* c, uint8_t* p) {
    put_u16(p + index_header::signature, c->signature);
    put_u16(p + index_header::leaf_capacity, uint16_t(c->leaf_capacity));
    put_u16(p + index_header::branch_capacity, uint16_t(c->branch_capacity));
    put_u16(p + index_header::key_length, uint16_t(c->key_length));
    put_u16(p + index_header::node_size, uint16_t(c->node_size));
    put_u16(p + index_header::root_node, c->root_node);
    put_u16(p + index_header::last_node, c->last_node);
    put_u16(p + index_header::key_count, uint16_t(c->key_count));
    p[index_header::update_flag] = c->update_flag;
    p[index_header::key_type] = c->key_type;
    p[index_header::duplicates] = c->duplicates;
}

// The status idx_open gives for a header's fault.
int16_t header_status(IndexHeaderFault fault) {
    switch (fault) {
        case IndexHeaderFault::none:
            return 0;
        case IndexHeaderFault::node_size_above_limit:
        case IndexHeaderFault::capacities_differ:
            return NSIZE_ERR;
        case IndexHeaderFault::foreign_signature:
            return ISIG_ERR;
        case IndexHeaderFault::key_length_outside:
        case IndexHeaderFault::key_below_tail:
            return KLEN_ERR;
        case IndexHeaderFault::left_open:
            break;
    }
    return IFLAG_ERR;
}

// Why idx_open refuses a header, in words.
std::string header_detail(IndexHeaderFault fault, const IndexFileControl* header) {
    const std::string key_length = std::to_string(header->key_length);
    switch (fault) {
        case IndexHeaderFault::node_size_above_limit:
            return "has the node size " + std::to_string(header->node_size) +
                   " in its header, above the " + std::to_string(idx_node_size(rm.node_units)) +
                   " bytes that the node units of CRV.P allow";
        case IndexHeaderFault::capacities_differ:
            return "has capacities in its header that are not the ones its node size and key "
                   "length give";
        case IndexHeaderFault::foreign_signature: {
            char words[120];
            std::snprintf(words, sizeof words,
                          "is not an index file of this record manager: its signature word is "
                          "0x%04X, not 0x%04X",
                          unsigned(header->signature), unsigned(ENGINE_SIGNATURE));
            return words;
        }
        case IndexHeaderFault::key_length_outside:
            return "has the key length " + key_length + " in its header" +
                   (header->key_length < 1 ? ", below 1" : ", above 48");
        case IndexHeaderFault::key_below_tail:
            return "has the key length " + key_length +
                   " in its header, below the 2 bytes of a record number that every key of an "
                   "index with duplicates ends in";
        case IndexHeaderFault::none:
        case IndexHeaderFault::left_open:
            break;
    }
    return "";
}

// Both capacities divide by the key length. A key shorter than one byte (or
// than its record number, with duplicates) has no room for its bytes and is
// refused like an over-long one (45). An over-long key that leaves room for fewer
// than 3 branch entries reports 20, not 45.
int16_t capacity_status(const IndexCapacities& c) {
    switch (c.fault) {
        case CapacityFault::none:
            return 0;
        case CapacityFault::too_few_branch_entries:
            return KMIN_ERR;
        case CapacityFault::key_too_short:
        case CapacityFault::key_too_long:
            break;
    }
    return KLEN_ERR;
}

IndexCapacities capacities_of(const IndexFileControl* control) {
    return idx_capacities(control->node_size, control->key_length, control->duplicates == 1);
}

int16_t compute_capacities(IndexFileControl* control) {
    const IndexCapacities c = capacities_of(control);
    if (int16_t status = capacity_status(c)) return status;
    control->branch_capacity = int16_t(c.branch);
    control->leaf_capacity = int16_t(c.leaf);
    return 0;
}

void clear_position(IndexFileControl* control) {
    control->current_node = 0;
    control->current_slot = 0;
    control->walk_moves = 0;
}

}  // namespace

// The number of a control that is an entry of the engine's table, else -1.
int16_t idx_table_number(const IndexFileControl* control) {
    if (rm.index_files == nullptr || control < rm.index_files ||
        control >= rm.index_files + rm.index_file_count)
        return -1;
    return int16_t(control - rm.index_files);
}

// A failure of the index file of that control, named as it was opened.
int16_t idx_fail(int16_t code, const IndexFileControl* control, const std::string& detail) {
    Failure failure(code);
    HandleFile file{"", "", FailureFile::none, 0};
    blk_handle_file(control->handle, &file);
    failure.in_file(FailureFile::index_file, idx_table_number(control), file.named)
        .found_as(file.found);
    return rm_fail(failure.with_detail(detail));
}

// ---------------------------------------------------------------------------
// Header and file operations.
// ---------------------------------------------------------------------------

int16_t idx_read_header(IndexFileControl* control) {
    if (const int16_t number = idx_table_number(control); number >= 0)
        blk_note_file(control->handle, FailureFile::index_file, number);
    int16_t status = blk_transfer(Transfer::read, control->handle, 0, TRANSFER_BUFFER_SIZE,
                                  rm.transfer_buffer, 0);
    if (status != 0) return status;
    decode_header(rm.transfer_buffer, control);
    return 0;
}

int16_t idx_write_header(IndexFileControl* control) {
    // A damaged node size below the header's length still gets a whole header.
    uint16_t size = control->node_size >= index_header::size ? uint16_t(control->node_size)
                                                             : uint16_t(index_header::size);
    std::memset(rm.header_block, 0, size);
    encode_header(control, rm.header_block);
    return blk_transfer(Transfer::write, control->handle, 0, size, rm.header_block, 0);
}

int16_t idx_create(int16_t file, const char* path, int16_t key_length, int16_t key_type,
                   int16_t duplicates) {
    rm_set_io_status(0);
    if (int16_t status = check_new_entry(file)) return status;
    IndexFileControl* control = &rm.index_files[file];
    control->node_size = int16_t(idx_node_size(rm.node_units));
    control->key_length = key_length;
    control->duplicates = uint8_t(duplicates);
    if (int16_t status = compute_capacities(control))
        return rm_fail(Failure(status).in_file(FailureFile::index_file, file, path).with_detail(
            "key length " + std::to_string(key_length) +
            (status == KMIN_ERR ? " is too long for nodes of " +
                                      std::to_string(control->node_size) + " bytes"
                                : " is outside 1 to 48 (2 to 48 with duplicates)")));
    int16_t handle = blk_create(path);
    if (handle < 0) return rm_fail(rm_open_failure(ICREAT_ERR, FailureFile::index_file, file, path));
    blk_note_file(handle, FailureFile::index_file, file);
    control->handle = handle;
    control->open_flag = OPEN_FLAG_OPEN;
    control->file_number = file;
    control->key_type = uint8_t(key_type);
    control->key_count = 0;
    control->root_node = 0;
    control->last_node = 0;
    control->update_flag = 0;
    control->signature = rm.signature;
    clear_position(control);
    return idx_write_header(control);
}

int16_t idx_open(int16_t file, const char* path, int16_t mode) {
    IndexHeaderVerdict verdict{};
    return idx_open_judged(file, path, mode, &verdict);
}

int16_t idx_open_judged(int16_t file, const char* path, int16_t mode, IndexHeaderVerdict* verdict) {
    *verdict = {IndexHeaderFault::none, IndexHeaderRepair::none};
    rm_set_io_status(0);
    if (int16_t status = check_new_entry(file)) return status;
    IndexFileControl* control = &rm.index_files[file];
    int16_t handle = blk_open(path);
    if (handle < 0) return rm_fail(rm_open_failure(IOPEN_ERR, FailureFile::index_file, file, path));
    control->handle = handle;
    int16_t status = idx_read_header(control);
    if (status == 0) {
        *verdict = judge_index_header(decode_index_header(rm.transfer_buffer),
                                      int16_t(idx_node_size(rm.node_units)));
        status = header_status(verdict->fault);
        // Made before the close, while the handle still names the file.
        if (status != 0) idx_fail(status, control, header_detail(verdict->fault, control));
    }
    if (status != 0) {
        blk_close(handle, mode);
        return status;
    }
    control->open_flag = OPEN_FLAG_OPEN;
    control->file_number = file;
    clear_position(control);
    return 0;
}

int16_t idx_close(int16_t file, int16_t mode) {
    IndexFileControl* control = idx_control(file);
    if (control == nullptr) return io_status();
    control->open_flag = OPEN_FLAG_CLOSED;
    if (int16_t status = idx_write_back_file(file, control)) return status;
    if (control->update_flag != 0) {
        // Every node durable first, then the clean header.
        control->update_flag = 0;
        if (int16_t status = blk_sync(control->handle)) return status;
        if (int16_t status = idx_write_header(control)) return status;
        if (int16_t status = blk_sync(control->handle)) return status;
    }
    if (blk_close(control->handle, mode) < 0) return rm_set_io_status(ICLOSE_ERR);
    return 0;
}

int16_t idx_open_for_repair(int16_t file, const char* path) {
    if (file < 0 || file >= rm.index_file_count) return rm_set_io_status(INUM_ERR);
    IndexFileControl& control = rm.index_files[file];
    control.handle = blk_open(path);
    return control.handle < 0 ? IOPEN_ERR : 0;
}

IndexFileControl* idx_repair_control(int16_t file) {
    return file < 0 || file >= rm.index_file_count ? nullptr : &rm.index_files[file];
}

void idx_abandon(int16_t file) {
    if (IndexFileControl* control = idx_repair_control(file))
        control->open_flag = OPEN_FLAG_CLOSED;
}

int16_t idx_restart_tree(int16_t file) {
    IndexFileControl* control = idx_repair_control(file);
    if (control == nullptr) return rm_set_io_status(INUM_ERR);
    control->open_flag = OPEN_FLAG_OPEN;
    control->file_number = file;
    control->last_node = 0;
    control->root_node = 0;
    control->key_count = 0;
    control->update_flag = UPDATE_FLAG_SET;
    clear_position(control);
    return idx_write_header(control);
}

int16_t idx_handle(int16_t file) {
    const IndexFileControl* control = idx_repair_control(file);
    return control != nullptr && control->open_flag == OPEN_FLAG_OPEN ? control->handle : -1;
}

IndexFileControl* idx_control(int16_t file) {
    rm_set_io_status(0);
    if (file < 0 || file >= rm.index_file_count) {
        rm_set_io_status(INUM_ERR);
        return nullptr;
    }
    IndexFileControl* control = &rm.index_files[file];
    if (control->open_flag != OPEN_FLAG_OPEN) {
        rm_set_io_status(INOPEN_ERR);
        return nullptr;
    }
    return control;
}

int16_t idx_key_count(int16_t file) {
    IndexFileControl* control = idx_control(file);
    return control == nullptr ? 0 : control->key_count;
}

int16_t idx_compare_keys(const uint8_t* key_a, const uint8_t* key_b,
                         const IndexFileControl* control) {
    if (control->key_type != KEY_STRING && control->key_type != KEY_BINARY &&
        control->key_type != KEY_BINARY_RECNO)
        rm_fatal_in(FATAL_KEY_TYPE, control->file_number);
    return int16_t(key_compare(key_a, key_b, control->key_length, control->key_type));
}

// The flagged header is made durable before the first node change it guards,
// so that no node can reach the disk under a header that says "closed properly".
int16_t idx_set_update_flag(IndexFileControl* control) {
    if (control->update_flag == UPDATE_FLAG_SET) return 0;
    control->update_flag = UPDATE_FLAG_SET;
    int16_t status = idx_write_header(control);
    if (status == 0) status = blk_sync(control->handle);
    // Not known to be marked on disk: keep it unmarked here too, so the next
    // change tries again and no node becomes dirty behind a clean header.
    if (status != 0) control->update_flag = 0;
    return status;
}

