// Block I/O: every byte the record manager moves goes through blk_transfer (one
// block, or a count of bytes at a block) or blk_transfer_run (a run of whole
// blocks), one positioned system call per transfer (or, for a file whose writes
// are gathered, one per run: write_behind.cpp). Also the thin file and memory
// wrappers, the lock hooks (no-ops in this single-user system) and the test seam.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/dos_path.h"
#include "platform/durable.h"
#include "platform/file_io.h"
#include "platform/interrupt.h"
#include "platform/open_failure.h"
#include "platform/regular_file.h"
#include "platform/test_seam.h"
#include "record_manager/block_io_seam.h"
#include "engine.h"

namespace {

blk_seam::Fault fault_from_name(const std::string& name) {
    if (name == "seek") return blk_seam::Fault::seek;
    if (name == "read") return blk_seam::Fault::short_read;
    if (name == "write") return blk_seam::Fault::short_write;
    return blk_seam::Fault::none;
}

void write_counts_at_exit() {
    const char* path = platform::test_seam("CRV_BLK_COUNTS");
    if (path == nullptr) return;
    if (FILE* out = std::fopen(path, "w")) {
        std::fprintf(out,
                     "transfers %u\nreads %u\nwrites %u\nbytes_read %llu\nbytes_written %llu\n"
                     "syncs %u\n",
                     rm.seam.transfers, rm.seam.reads, rm.seam.writes,
                     static_cast<unsigned long long>(rm.seam.bytes_read),
                     static_cast<unsigned long long>(rm.seam.bytes_written), rm.seam.syncs);
        std::fprintf(out, "headers reads %u writes %u\n", rm.seam.headers.reads, rm.seam.headers.writes);
        for (const SizeCount& size : rm.seam.by_size) {
            if (size.block_size == 0) break;
            std::fprintf(out, "block_size %u reads %u writes %u bytes_read %llu bytes_written %llu\n",
                         size.block_size, size.reads, size.writes,
                         static_cast<unsigned long long>(size.bytes_read),
                         static_cast<unsigned long long>(size.bytes_written));
        }
        std::fclose(out);
    }
}

// Program tests arm the seam of a real binary through the environment.
void read_environment() {
    rm.seam.environment_read = true;
    if (const char* setting = platform::test_seam("CRV_BLK_FAIL")) {
        std::string text = setting;
        std::size_t colon = text.find(':');
        if (colon != std::string::npos) {
            bool sticky = !text.empty() && text.back() == '+';
            blk_seam::Fault fault = fault_from_name(text.substr(0, colon));
            unsigned long n = std::strtoul(text.c_str() + colon + 1, nullptr, 10);
            if (fault != blk_seam::Fault::none && n > 0)
                blk_seam::fail_transfer(uint32_t(n), fault, sticky);
        }
    }
    if (const char* setting = platform::test_seam("CRV_BLK_CRASH_AT_WRITE")) {
        unsigned long n = std::strtoul(setting, nullptr, 10);
        if (n > 0) blk_seam::crash_at_write(uint32_t(n));
    }
    if (const char* setting = platform::test_seam("CRV_BLK_INTERRUPT_AT_WRITE")) {
        char* end = nullptr;
        unsigned long n = std::strtoul(setting, &end, 10);
        if (n > 0) {
            rm.seam.interrupt_at_write = uint32_t(n);
            if (std::strcmp(end, ":stop") == 0) rm.seam.interrupt_stops = true;
            rm.seam.armed = true;
        }
    }
    if (platform::test_seam("CRV_BLK_COUNTS") != nullptr) {
        rm.seam.counting_sizes = true;
        std::atexit(write_counts_at_exit);
    }
}

// Sizes beyond the table's slots are not counted by size; a file set has few.
SizeCount* count_of_size(uint32_t block_no, uint16_t block_size) {
    if (block_no == 0) return &rm.seam.headers;
    for (SizeCount& size : rm.seam.by_size) {
        if (size.block_size != 0 && size.block_size != block_size) continue;
        size.block_size = block_size;
        return &size;
    }
    return nullptr;
}

void count_by_size(uint32_t block_no, uint16_t block_size, bool write) {
    if (SizeCount* size = count_of_size(block_no, block_size)) ++(write ? size->writes : size->reads);
}

// Bytes moved, overall and (when the counts are dumped) by block size.
void count_bytes(uint32_t block_no, uint16_t block_size, bool write, int64_t moved) {
    if (moved <= 0) return;
    (write ? rm.seam.bytes_written : rm.seam.bytes_read) += uint64_t(moved);
    if (!rm.seam.counting_sizes) return;
    if (SizeCount* size = count_of_size(block_no, block_size))
        (write ? size->bytes_written : size->bytes_read) += uint64_t(moved);
}

// Counts the transfer and tells whether the seam makes it fail.
blk_seam::Fault seam_fault_for(bool write, uint32_t block_no, uint16_t block_size) {
    if (!rm.seam.environment_read) read_environment();
    ++rm.seam.transfers;
    if (rm.seam.counting_sizes) count_by_size(block_no, block_size, write);
    if (write) {
        ++rm.seam.writes;
    } else {
        ++rm.seam.reads;
    }
    if (!rm.seam.armed) return blk_seam::Fault::none;
    if (write && rm.seam.crash_at_write != 0 && rm.seam.writes == rm.seam.crash_at_write)
        platform::exit_now(99);
    if (write && rm.seam.interrupt_at_write != 0 && rm.seam.writes == rm.seam.interrupt_at_write)
        platform::raise_interrupt(rm.seam.interrupt_stops);
    if (rm.seam.fail_at != 0 &&
        (rm.seam.transfers == rm.seam.fail_at || (rm.seam.sticky && rm.seam.transfers > rm.seam.fail_at)))
        return rm.seam.fault;
    return blk_seam::Fault::none;
}

bool is_positioning_error(int error) {
    return error == ESPIPE || error == EINVAL || error == EBADF;
}

HandleEntry* entry_of(int16_t handle) {
    for (HandleEntry& entry : rm.handles)
        if (entry.handle == handle) return &entry;
    return nullptr;
}

void copy_text(char* to, std::size_t size, const char* from) {
    std::snprintf(to, size, "%s", from);
}

void remember_handle(int16_t handle, const char* named) {
    if (handle < 0) return;
    HandleEntry* entry = entry_of(handle);
    if (entry == nullptr) entry = entry_of(-1);
    if (entry == nullptr) return;
    *entry = HandleEntry{};
    entry->handle = handle;
    copy_text(entry->named, sizeof entry->named, named);
    const platform::ResolvedPath resolved = platform::resolve_dos_name(named, "");
    if (resolved.ok) copy_text(entry->found, sizeof entry->found, resolved.path.c_str());
}

void forget_handle(int16_t handle) {
    if (HandleEntry* entry = entry_of(handle)) *entry = HandleEntry{};
}

// Which file of the engine's tables holds the handle, when the data or index
// layer has not said so: an open entry with that handle.
void find_in_tables(int16_t handle, HandleFile* file) {
    for (int16_t k = 0; k < rm.data_file_count; ++k)
        if (rm.data_files[k].open_flag == OPEN_FLAG_OPEN && rm.data_files[k].handle == handle) {
            file->kind = FailureFile::data_file;
            file->number = k;
            return;
        }
    for (int16_t k = 0; k < rm.index_file_count; ++k)
        if (rm.index_files[k].open_flag == OPEN_FLAG_OPEN && rm.index_files[k].handle == handle) {
            file->kind = FailureFile::index_file;
            file->number = k;
            return;
        }
}

// A block of the file in words: a data file's record, an index's node, or the header.
std::string block_text(const HandleFile& file, uint32_t block_no) {
    if (block_no == 0) return "the header";
    if (file.kind == FailureFile::data_file) return "record " + std::to_string(block_no);
    if (file.kind == FailureFile::index_file) return "node " + std::to_string(block_no);
    return "block " + std::to_string(block_no);
}

// The failure of a transfer, made where it failed: the file the handle is, the
// block, how many bytes moved and the system's errno.
int16_t transfer_failure(int16_t code, int16_t handle, uint32_t block_no, uint16_t block_size,
                         std::size_t wanted, int64_t moved, int error, bool run = false) {
    HandleFile file{"", "", FailureFile::none, 0};
    blk_handle_file(handle, &file);
    Failure failure(code);
    failure.in_file(file.kind, file.number, file.named).found_as(file.found).with_error(error);
    std::string detail = (run ? "the run of blocks from " : "") + block_text(file, block_no) +
                         " (" + std::to_string(block_size) + "-byte blocks)";
    if (code != SEEK_ERR) {
        detail += ": " + std::to_string(moved > 0 ? moved : 0) + " of " + std::to_string(wanted) +
                  " bytes " + (code == READ_ERR ? "read" : "written");
        if (code == READ_ERR && error == 0) detail += ", the file ends before them";
        if (code == WRITE_ERR && error == 0) detail += ", is the disk full?";
    }
    return rm_fail(failure.with_detail(detail));
}

}  // namespace

bool blk_handle_file(int16_t handle, HandleFile* file) {
    const HandleEntry* entry = handle < 0 ? nullptr : entry_of(handle);
    if (entry == nullptr) {
        find_in_tables(handle, file);
        return false;
    }
    file->named = entry->named;
    file->found = entry->found;
    file->kind = entry->kind;
    file->number = entry->number;
    if (file->kind == FailureFile::none) find_in_tables(handle, file);
    return true;
}

void blk_note_file(int16_t handle, FailureFile kind, int16_t number) {
    if (HandleEntry* entry = handle < 0 ? nullptr : entry_of(handle)) {
        entry->kind = kind;
        entry->number = number;
    }
}

namespace blk_seam {

void fail_transfer(uint32_t n, Fault fault, bool sticky) {
    rm.seam.environment_read = true;
    rm.seam.fail_at = rm.seam.transfers + n;
    rm.seam.fault = fault;
    rm.seam.sticky = sticky;
    rm.seam.armed = true;
}

void crash_at_write(uint32_t n) {
    rm.seam.environment_read = true;
    rm.seam.crash_at_write = rm.seam.writes + n;
    rm.seam.armed = true;
}

void start_log() {
    rm.seam.logging = true;
    rm.seam.log.clear();
}

const std::vector<Event>& log() {
    return rm.seam.log;
}

void reset() {
    bool environment_read = rm.seam.environment_read;
    bool counting_sizes = rm.seam.counting_sizes;
    rm.seam = BlockSeam{};
    rm.seam.environment_read = environment_read;
    rm.seam.counting_sizes = counting_sizes;
}

uint32_t transfer_count() {
    return rm.seam.transfers;
}
uint32_t read_count() {
    return rm.seam.reads;
}
uint32_t write_count() {
    return rm.seam.writes;
}
int32_t allocated_blocks() {
    return rm.allocated_blocks;
}

}  // namespace blk_seam

int16_t blk_transfer(int write, int16_t handle, uint32_t block_no, uint16_t block_size,
                     void* buffer, uint16_t count) {
    // Block numbers come from 16-bit record and node numbers; the byte position
    // is their 32-bit product with the block size.
    uint32_t position = block_no * uint32_t(block_size);
    if (count == 0) count = block_size;

    blk_seam::Fault fault = seam_fault_for(write != 0, block_no, block_size);
    if (fault == blk_seam::Fault::seek)
        return transfer_failure(SEEK_ERR, handle, block_no, block_size, count, 0, ESPIPE);
    if (write != 0) {
        if (rm.seam.logging)
            rm.seam.log.push_back({blk_seam::Event::write, handle, block_no, block_size});
    }

    if (write == 0) {
        if (int16_t status = blk_flush_overlapping(handle, position, count)) return status;
        std::size_t wanted = fault == blk_seam::Fault::none ? count : 0;
        int64_t got = 0;
        if (wanted != 0 && blk_ahead_read(handle, position, buffer, wanted))
            got = int64_t(wanted);
        else if (wanted != 0)
            got = platform::read_at(handle, buffer, wanted, position);
        // A failure the seam makes stands for a read the device refused.
        const int error = got < 0 ? errno : fault != blk_seam::Fault::none ? EIO : 0;
        if (got < 0 && is_positioning_error(error))
            return transfer_failure(SEEK_ERR, handle, block_no, block_size, count, 0, error);
        uint16_t required = count < block_size ? count : block_size;
        count_bytes(block_no, block_size, false, got);
        if (got < int64_t(required))
            return transfer_failure(READ_ERR, handle, block_no, block_size, required, got, error);
        return 0;
    }

    if (fault == blk_seam::Fault::none) {
        int16_t status = 0;
        if (blk_gathered_write(handle, position, block_no, block_size, buffer, count, &status)) {
            // Counted as stored: the run that holds them reaches the file later.
            if (status == 0) count_bytes(block_no, block_size, true, count);
            return status;
        }
    } else if (int16_t status = blk_flush(handle)) {
        return status;
    }
    // A short write stores part of the block, as a full disk would.
    std::size_t wanted = fault == blk_seam::Fault::none ? count : count / 2;
    int64_t put = platform::write_at(handle, buffer, wanted, position);
    const int error = put < 0 ? errno : fault != blk_seam::Fault::none ? ENOSPC : 0;
    if (put < 0 && is_positioning_error(error))
        return transfer_failure(SEEK_ERR, handle, block_no, block_size, count, 0, error);
    count_bytes(block_no, block_size, true, put);
    if (put != int64_t(count)) {
        if (put > 0) platform::log_partial_write(handle, block_no, block_size);
        blk_end_read_ahead(handle);
        return transfer_failure(WRITE_ERR, handle, block_no, block_size, count, put, error);
    }
    blk_ahead_wrote(handle, position, buffer, count);
    platform::log_block_write(handle, block_no, block_size, buffer, count);
    return 0;
}

namespace {

// A positioned transfer may move fewer bytes than asked (a signal, a full disk); a
// run goes on from where the call stopped until every byte moved or the file ended.
int64_t move_all(bool write, int16_t handle, uint8_t* bytes, std::size_t count, uint64_t position) {
    std::size_t done = 0;
    while (done < count) {
        int64_t moved =
            write ? platform::write_at(handle, bytes + done, count - done, position + done)
                  : platform::read_at(handle, bytes + done, count - done, position + done);
        if (moved < 0 && errno == EINTR) continue;
        if (moved < 0) return done == 0 ? moved : int64_t(done);
        if (moved == 0) break;
        done += std::size_t(moved);
    }
    return int64_t(done);
}

}  // namespace

int16_t blk_transfer_run(int write, int16_t handle, uint32_t block_no, uint16_t block_size,
                         void* buffer, uint32_t blocks) {
    // The same 32-bit positions as blk_transfer: block numbers come from 16-bit
    // record and node numbers.
    const uint32_t position = block_no * uint32_t(block_size);
    const std::size_t count = std::size_t(blocks) * block_size;
    auto* bytes = static_cast<uint8_t*>(buffer);

    blk_seam::Fault fault = seam_fault_for(write != 0, block_no, block_size);
    if (fault == blk_seam::Fault::seek)
        return transfer_failure(SEEK_ERR, handle, block_no, block_size, count, 0, ESPIPE, true);
    if (write == 0) {
        if (int16_t status = blk_flush_overlapping(handle, position, uint32_t(count))) return status;
        int64_t got = 0;
        if (fault == blk_seam::Fault::none)
            got = blk_ahead_read(handle, position, bytes, count)
                      ? int64_t(count)
                      : move_all(false, handle, bytes, count, position);
        const int error = got < 0 ? errno : fault != blk_seam::Fault::none ? EIO : 0;
        if (got < 0 && is_positioning_error(error))
            return transfer_failure(SEEK_ERR, handle, block_no, block_size, count, 0, error, true);
        count_bytes(block_no, block_size, false, got);
        if (got != int64_t(count))
            return transfer_failure(READ_ERR, handle, block_no, block_size, count, got, error,
                                    true);
        return 0;
    }

    if (count > BLK_RUN_WRITE_MAX)
        return transfer_failure(WRITE_ERR, handle, block_no, block_size, count, 0, EFBIG, true);
    // Whatever the handle has gathered goes out first, so that writes keep their order.
    if (int16_t status = blk_flush(handle)) return status;
    if (rm.seam.logging) rm.seam.log.push_back({blk_seam::Event::write, handle, block_no, block_size});
    // A short write stores part of the run, as a full disk would.
    const std::size_t wanted = fault == blk_seam::Fault::none ? count : count / 2;
    int64_t put = move_all(true, handle, bytes, wanted, position);
    const int error = put < 0 ? errno : fault != blk_seam::Fault::none ? ENOSPC : 0;
    if (put < 0 && is_positioning_error(error))
        return transfer_failure(SEEK_ERR, handle, block_no, block_size, count, 0, error, true);
    const std::size_t stored = put > 0 ? std::size_t(put) : 0;
    count_bytes(block_no, block_size, true, put);
    if (stored != count) {
        if (stored > 0) platform::log_partial_write(handle, block_no, block_size);
        blk_end_read_ahead(handle);
        return transfer_failure(WRITE_ERR, handle, block_no, block_size, count, put, error, true);
    }
    blk_ahead_wrote(handle, position, bytes, count);
    // One line for the run, as for every transfer: a sweep ends a run at its n-th write.
    platform::log_block_write(handle, block_no, block_size, bytes, uint16_t(count));
    return 0;
}

namespace {

int16_t as_handle(int fd) {
    if (fd < 0) return -1;
    if (fd > INT16_MAX) {
        platform::close_file(fd);
        return -1;
    }
    return int16_t(fd);
}

}  // namespace

namespace {

// A file that may be emptied to make a new data or index file: one of this record
// manager's own (both kinds of header begin with its signature). Anything else that
// is not empty is some other program's file and is left alone.
bool is_record_manager_file(int fd, uint64_t size) {
    static_assert(data_header::signature == 0 && index_header::signature == 0);
    uint8_t signature[2];
    if (size < sizeof signature) return false;
    if (platform::read_at(fd, signature, sizeof signature, 0) != int64_t(sizeof signature))
        return false;
    return get_u16(signature) == ENGINE_SIGNATURE;
}

int16_t no_name() {
    platform::record_system_failure("", "", ENOENT);
    return -1;
}

}  // namespace

int16_t blk_open(const char* path) {
    if (path == nullptr || *path == '\0') return no_name();
    const int16_t handle = as_handle(platform::open_regular(path, platform::Access::read_write));
    remember_handle(handle, path);
    return handle;
}

int16_t blk_create(const char* path) {
    if (path == nullptr || *path == '\0') return no_name();
    const int16_t handle = as_handle(platform::create_regular(path, is_record_manager_file));
    remember_handle(handle, path);
    return handle;
}

int16_t blk_close(int16_t handle, int16_t /*mode*/) {
    const int16_t gathered = blk_end_gathering(handle);
    blk_end_read_ahead(handle);
    forget_handle(handle);
    if (!platform::close_file(handle) || gathered != 0) return -1;
    return 0;
}

void blk_close_every_handle() {
    for (const HandleEntry& entry : rm.handles)
        if (entry.handle >= 0) blk_close(entry.handle, 0);
}

int16_t blk_sync(int16_t handle) {
    if (int16_t status = blk_flush(handle)) return status;
    if (blk_sync_deferred(handle)) return 0;
    if (rm.seam.logging) rm.seam.log.push_back({blk_seam::Event::sync, handle, 0, 0});
    ++rm.seam.syncs;
    if (!platform::sync_handle(handle)) {
        const int error = errno;
        HandleFile file{"", "", FailureFile::none, 0};
        blk_handle_file(handle, &file);
        Failure failure(WRITE_ERR);
        failure.in_file(file.kind, file.number, file.named).found_as(file.found).with_error(error);
        return rm_fail(failure.with_detail("what was written could not be made durable"));
    }
    return 0;
}

int32_t blk_length(int16_t handle) {
    if (blk_flush(handle) != 0) return -1;
    uint64_t size = 0;
    if (!platform::file_size(handle, &size) || size > uint64_t(INT32_MAX)) return -1;
    return int32_t(size);
}

void* blk_alloc(uint16_t count, uint16_t size) {
    uint32_t bytes = uint32_t(count) * uint32_t(size);
    if (bytes > 0xFFFF) return nullptr;
    void* block = std::calloc(bytes == 0 ? 1 : bytes, 1);
    if (block != nullptr) ++rm.allocated_blocks;
    return block;
}

void blk_free(void* block) {
    if (block != nullptr) --rm.allocated_blocks;
    std::free(block);
}

int16_t blk_lock_record(uint16_t, DataFileControl*) {
    return 0;
}
void blk_unlock_record(uint16_t, DataFileControl*) {}
void blk_lock_node(uint16_t, IndexFileControl*) {}
void blk_unlock_node(uint16_t, IndexFileControl*) {}
int16_t blk_start_hook() {
    return 0;
}
int16_t blk_stop_hook() {
    return 0;
}
