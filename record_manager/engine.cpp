// Engine state: the one process-wide instance, start and stop with the
// capacities of the parameter file, status reporting and the fatal-error exit.
#include "engine.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "platform/exit_status.h"
#include "record_manager/status_text.h"

EngineState rm{};

void rm_set_fatal_hook(FatalHook hook) {
    rm.fatal_hook = hook;
}

void rm_clear_state() {
    const FatalHook hook = rm.fatal_hook;
    const bool environment_read = rm.seam.environment_read;
    const bool counting_sizes = rm.seam.counting_sizes;
    std::destroy_at(&rm);
    std::construct_at(&rm);
    rm.fatal_hook = hook;
    rm.seam.environment_read = environment_read;
    rm.seam.counting_sizes = counting_sizes;
}

namespace {

void forget_allocations() {
    rm.buffers = nullptr;
    rm.index_files = nullptr;
    rm.data_files = nullptr;
    rm.node_images = nullptr;
}

// The tables of the last start, freed: by rm_stop, and by a start that finds
// them still there (a caller that started again without stopping).
void free_tables() {
    if (rm.node_images != nullptr) blk_free(rm.node_images);
    if (rm.data_files != nullptr) blk_free(rm.data_files);
    if (rm.index_files != nullptr) blk_free(rm.index_files);
    if (rm.buffers != nullptr) blk_free(rm.buffers);
    forget_allocations();
}

// Each node image holds a node of U * 128 bytes plus room for one more entry.
// The size is a 16-bit quantity; a node unit count whose image would not fit
// in 16 bits can never be allocated, so it is refused rather than wrapped.
bool node_image_size(int16_t node_units, uint16_t* size) {
    int32_t bytes = idx_node_size(node_units) + NODE_SPARE_BYTES;
    if (bytes > 0xFFFF) return false;
    *size = uint16_t(bytes);
    return true;
}

// A block of count elements of size bytes fits one 16-bit allocation.
bool fits_allocation(int32_t count, uint32_t size) {
    return uint32_t(count) * size <= 0xFFFF;
}

bool allocate_tables(int16_t buffers, int16_t index_files, int16_t data_files,
                     uint16_t image_size) {
    rm.buffers = static_cast<NodeBuffer*>(blk_alloc(uint16_t(buffers), sizeof(NodeBuffer)));
    if (rm.buffers == nullptr) return false;
    if (index_files > 0) {
        rm.index_files = static_cast<IndexFileControl*>(
            blk_alloc(uint16_t(index_files), sizeof(IndexFileControl)));
        if (rm.index_files == nullptr) return false;
    }
    if (data_files > 0) {
        rm.data_files =
            static_cast<DataFileControl*>(blk_alloc(uint16_t(data_files), sizeof(DataFileControl)));
        if (rm.data_files == nullptr) return false;
    }
    rm.node_images = static_cast<uint8_t*>(blk_alloc(uint16_t(buffers), image_size));
    return rm.node_images != nullptr;
}

void init_buffers(uint16_t image_size) {
    for (int16_t& head : rm.pool_chain_head) head = -1;
    for (int16_t k = 0; k < rm.buffer_count; ++k) {
        NodeBuffer& buffer = rm.buffers[k];
        buffer.owner_file = -1;
        buffer.chain_next = -1;
        buffer.dirty_flag = NODE_CLEAN;
        buffer.use_stamp = 0;
        buffer.image = rm.node_images + uint32_t(k) * image_size;
        buffer.key_area = buffer.image + node_layout::entries;
    }
}

}  // namespace

int16_t rm_capacity_status(int16_t buffers, int16_t index_files, int16_t node_units,
                           int16_t data_files) {
    if (buffers < MIN_BUFFERS || node_units < MIN_NODE_UNITS || index_files < 0 || data_files < 0)
        return PARM_ERR;
    uint16_t image_size = 0;
    if (!node_image_size(node_units, &image_size) ||
        !fits_allocation(buffers, sizeof(NodeBuffer)) || !fits_allocation(buffers, image_size) ||
        !fits_allocation(index_files, sizeof(IndexFileControl)) ||
        !fits_allocation(data_files, sizeof(DataFileControl)))
        return MEM_ERR;
    return 0;
}

namespace {

// A load that did not reach isam_close_set (its run ended by a failure) leaves
// nothing behind for the next start: its unwritten runs are dropped, as a process
// that stops loses them, so that a handle number used again is never taken for a
// file of the old set, and the new generation ends the record layer's load with
// its keys (set_load.cpp looks at it, so the engine never calls up into it).
void forget_load() {
    ++rm.generation;
    blk_drop_gatherings();
    blk_drop_read_aheads();
}

}  // namespace

int16_t rm_start(int16_t buffers, int16_t index_files, int16_t node_units, int16_t data_files) {
    rm.signature = ENGINE_SIGNATURE;
    free_tables();
    forget_load();
    rm.buffer_count = rm.index_file_count = rm.node_units = rm.data_file_count = 0;
    rm.io_status = 0;

    if (int16_t status = rm_capacity_status(buffers, index_files, node_units, data_files))
        return rm_set_io_status(status);

    uint16_t image_size = 0;
    if (!node_image_size(node_units, &image_size) ||
        !allocate_tables(buffers, index_files, data_files, image_size))
        return rm_set_io_status(MEM_ERR);

    rm.buffer_count = buffers;
    rm.index_file_count = index_files;
    rm.node_units = node_units;
    rm.data_file_count = data_files;
    rm.use_clock = 0;
    rm.pinned_buffer = nullptr;
    rm.path_depth = 0;
    rm.descent_path[0] = 0;

    init_buffers(image_size);
    for (int16_t k = 0; k < index_files; ++k) rm.index_files[k].open_flag = OPEN_FLAG_CLOSED;
    for (int16_t k = 0; k < data_files; ++k) rm.data_files[k].open_flag = OPEN_FLAG_CLOSED;
    return blk_start_hook();
}

int16_t rm_stop() {
    free_tables();
    forget_load();
    // With the tables gone no file number may reach them any more.
    rm.buffer_count = rm.index_file_count = rm.data_file_count = 0;
    return blk_stop_hook();
}

int16_t rm_set_status(int16_t status, int16_t file) {
    if (status != 0)
        rm.isam_failure = rm_failure_for(status, file);
    else if (!rm.isam_failure_clear)
        rm.isam_failure = Failure();
    rm.isam_failure_clear = status == 0;
    rm.isam_status = status;
    rm.isam_status_file = file;
    return status;
}

int16_t rm_set_failure(const Failure& failure) {
    rm.isam_failure_clear = false;
    rm.isam_failure = failure;
    rm.isam_status = failure.code;
    rm.isam_status_file = failure.number;
    return failure.code;
}

int16_t rm_set_io_status(int16_t code) {
    if (code != 0 || !rm.io_failure_clear) rm.io_failure = Failure(code);
    rm.io_failure_clear = code == 0;
    rm.io_status = code;
    return code;
}

int16_t rm_fail(const Failure& failure) {
    rm.io_failure_clear = false;
    rm.io_failure = failure;
    rm.io_status = failure.code;
    return failure.code;
}

namespace {

// The handle of an entry of the engine's tables, or -1 when it is not open.
int16_t open_handle(FailureFile kind, int16_t file) {
    if (kind == FailureFile::data_file && file >= 0 && file < rm.data_file_count &&
        rm.data_files[file].open_flag == OPEN_FLAG_OPEN)
        return rm.data_files[file].handle;
    if (kind == FailureFile::index_file && file >= 0 && file < rm.index_file_count &&
        rm.index_files[file].open_flag == OPEN_FLAG_OPEN)
        return rm.index_files[file].handle;
    return -1;
}

Failure file_failure(int16_t code, FailureFile kind, int16_t file) {
    Failure failure(code);
    failure.kind = kind;
    failure.number = file;
    HandleFile known{};
    const int16_t handle = open_handle(kind, file);
    if (handle >= 0 && blk_handle_file(handle, &known)) {
        failure.in_file(kind, file, known.named).found_as(known.found);
    } else if (kind == FailureFile::data_file && file >= 0 && file < MAX_DATA_FILES) {
        // The record layer's own copy of the name, kept while the set is open.
        failure.in_file(kind, file, rm.data_file_names[file]);
    }
    return failure;
}

// Which kind of file the number beside a status names.
FailureFile subject_kind(int16_t status) {
    const StatusText* text = rm_status_text(status);
    if (text == nullptr) return FailureFile::none;
    switch (text->subject) {
        case StatusSubject::parameter_file:
        case StatusSubject::data_group:
        case StatusSubject::index_group:
            return FailureFile::parameter_file;
        case StatusSubject::data_file:
            return FailureFile::data_file;
        case StatusSubject::index_file:
            return FailureFile::index_file;
        case StatusSubject::none:
        case StatusSubject::transfer:
            break;
    }
    return FailureFile::none;
}

}  // namespace

Failure rm_data_failure(int16_t code, int16_t file) {
    return file_failure(code, FailureFile::data_file, file);
}

Failure rm_index_failure(int16_t code, int16_t file) {
    return file_failure(code, FailureFile::index_file, file);
}

Failure rm_open_failure(int16_t code, FailureFile kind, int16_t file, const char* path) {
    Failure failure(code);
    failure.in_file(kind, file, path);
    const platform::OpenFailure& facts = platform::last_open_failure();
    if (facts.reason != platform::OpenReason::none) failure.opened_as(facts);
    return failure;
}

Failure rm_failure_for(int16_t status, int16_t file) {
    if (status == 0) return Failure();
    if (status == rm.io_status && status == rm.io_failure.code &&
        rm.io_failure.kind != FailureFile::none)
        return rm.io_failure;
    if (status == rm.isam_status && file == rm.isam_status_file && status == rm.isam_failure.code)
        return rm.isam_failure;
    Failure failure =
        status == rm.io_status && status == rm.io_failure.code ? rm.io_failure : Failure(status);
    const FailureFile kind = subject_kind(status);
    if (kind == FailureFile::data_file || kind == FailureFile::index_file) {
        Failure named = file_failure(status, kind, file);
        if (failure.named[0] != '\0') std::memcpy(named.named, failure.named, sizeof named.named);
        std::memcpy(named.detail, failure.detail, sizeof named.detail);
        named.error = failure.error;
        failure = named;
    } else {
        failure.kind = kind;
        failure.number = file;
    }
    if (rm_status_is_open_failure(status) && failure.open_reason == platform::OpenReason::none) {
        const platform::OpenFailure& facts = platform::last_open_failure();
        if (facts.reason != platform::OpenReason::none) failure.opened_as(facts);
    }
    return failure;
}

const Failure& rm_io_failure() {
    if (rm.io_failure.code == rm.io_status) return rm.io_failure;
    rm.plain_io_failure = Failure(rm.io_status);
    return rm.plain_io_failure;
}

const Failure& rm_isam_failure() {
    // The record layer clears isam_status by hand on entry to some operations; a
    // failure stands for it only while its code is isam_status's.
    if (rm.isam_failure.code == rm.isam_status) return rm.isam_failure;
    rm.plain_isam_failure = Failure(rm.isam_status);
    rm.plain_isam_failure.number = rm.isam_status_file;
    return rm.plain_isam_failure;
}

void rm_fatal(int16_t code) {
    std::printf("\nFatal error #%d.", code);
    if (rm.fatal_hook != nullptr) rm.fatal_hook(code);
    std::exit(platform::EXIT_FATAL);
}

void rm_fatal_in(int16_t code, int16_t file) {
    rm.fatal_file = file;
    rm_fatal(code);
}

int16_t rm_fatal_file() {
    return rm.fatal_file;
}

int16_t io_status() {
    return rm.io_status;
}
int16_t isam_status() {
    return rm.isam_status;
}
int16_t isam_status_file() {
    return rm.isam_status_file;
}

int16_t rm_buffer_count() {
    return rm.buffer_count;
}
int16_t rm_index_file_count() {
    return rm.index_file_count;
}
int16_t rm_node_units() {
    return rm.node_units;
}
int16_t rm_data_file_count() {
    return rm.data_file_count;
}
