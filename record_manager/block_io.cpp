// Block I/O: every byte the record manager moves goes through blk_transfer (one
// block, or a count of bytes at a block) or blk_transfer_run (a run of whole
// blocks). Each is one call through the layers of file_layers.h, assembled
// here: the test seam (block_seam.cpp), the write-behind (write_behind.cpp), the
// read-ahead (read_ahead.cpp), the logs and the system file (below), which makes
// one positioned system call per transfer (or, for a file whose writes are
// gathered, one per run). Also the names of the open handles, the thin file and
// memory wrappers and the lock hooks (no-ops in this single-user system).
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine.h"
#include "file_layers.h"
#include "platform/dos_path.h"
#include "platform/durable.h"
#include "platform/file_io.h"
#include "platform/open_failure.h"
#include "platform/regular_file.h"
#include "record_manager/block_io_seam.h"

namespace {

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

// A positioned transfer may move fewer bytes than asked (a signal, a full disk); a
// run goes on from where the call stopped until every byte moved or the file
// ended. The errno of a call that failed is left in *error (0 when the file ended).
int64_t move_all(bool write, int16_t handle, uint8_t* bytes, std::size_t count, uint64_t position,
                 int* error) {
    std::size_t done = 0;
    *error = 0;
    while (done < count) {
        int64_t moved =
            write ? platform::write_at(handle, bytes + done, count - done, position + done)
                  : platform::read_at(handle, bytes + done, count - done, position + done);
        if (moved < 0 && errno == EINTR) continue;
        if (moved < 0) {
            *error = errno;
            return done == 0 ? moved : int64_t(done);
        }
        if (moved == 0) break;
        done += std::size_t(moved);
    }
    return int64_t(done);
}

// The stack, bottom up. The layers keep their state in the engine state; these
// objects only tell each layer the one below it.
const SystemFile system_file;
const LogLayer logs{system_file};
const ReadAheadLayer read_ahead{logs};
const WriteBehindLayer write_behind{read_ahead};
const SeamLayer seam{write_behind};

}  // namespace

const FileLayer& blk_files() {
    return seam;
}

int16_t blk_transfer_failure(int16_t code, const FileTransfer& t, std::size_t wanted,
                             int64_t moved, int error) {
    HandleFile file{"", "", FailureFile::none, 0};
    blk_handle_file(t.handle, &file);
    Failure failure(code);
    failure.in_file(file.kind, file.number, file.named).found_as(file.found).with_error(error);
    if (t.shape == TransferShape::gathered) {
        return rm_fail(failure.with_detail("the gathered writes from byte " +
                                           std::to_string(t.position) + ": " +
                                           std::to_string(moved > 0 ? moved : 0) + " of " +
                                           std::to_string(t.count) + " bytes written"));
    }
    std::string detail = (t.shape == TransferShape::run ? "the run of blocks from " : "") +
                         block_text(file, t.block_no) + " (" + std::to_string(t.block_size) +
                         "-byte blocks)";
    if (code != SEEK_ERR) {
        detail += ": " + std::to_string(moved > 0 ? moved : 0) + " of " + std::to_string(wanted) +
                  " bytes " + (code == READ_ERR ? "read" : "written");
        if (code == READ_ERR && error == 0) detail += ", the file ends before them";
        if (code == WRITE_ERR && error == 0) detail += ", is the disk full?";
    }
    return rm_fail(failure.with_detail(detail));
}

// ---------------------------------------------------------------------------
// The logs: a write that reaches the file is in the seam's event log (when a
// test records one) as it goes down and in the file-level log of
// platform/durable.h once it is stored, a gathered run as each block write it
// holds; a sync likewise. Nothing above them writes to either log.
// ---------------------------------------------------------------------------
int16_t LogLayer::transfer(FileTransfer& t) const {
    if (!t.write) return below_.transfer(t);
    if (rm.seam.logging) {
        if (t.pieces != nullptr) {
            for (const GatheredWrite& w : *t.pieces)
                rm.seam.log.push_back({blk_seam::Event::write, t.handle, w.block_no, w.block_size});
        } else {
            rm.seam.log.push_back({blk_seam::Event::write, t.handle, t.block_no, t.block_size});
        }
    }
    const int16_t status = below_.transfer(t);
    if (status == 0) {
        if (t.pieces != nullptr) {
            // A gathered run holds a piece for each record: the loop is skipped
            // when nothing is logged.
            if (!platform::block_writes_logged()) return status;
            for (const GatheredWrite& w : *t.pieces)
                platform::log_block_write(t.handle, w.block_no, w.block_size, t.bytes + w.offset,
                                          w.count);
        } else {
            // One line for a run, as for every transfer: a sweep ends a run at its n-th write.
            platform::log_block_write(t.handle, t.block_no, t.block_size, t.bytes,
                                      uint16_t(t.count));
        }
    } else if (t.moved > 0 && t.shape != TransferShape::gathered) {
        platform::log_partial_write(t.handle, t.block_no, t.block_size);
    }
    return status;
}

int16_t LogLayer::sync(int16_t handle) const {
    if (rm.seam.logging) rm.seam.log.push_back({blk_seam::Event::sync, handle, 0, 0});
    ++rm.seam.syncs;
    return below_.sync(handle);
}

// ---------------------------------------------------------------------------
// The system file: one pread or pwrite per block transfer, as many as a run
// needs; positioning failures give 35, short reads 36, short writes 37. A read
// the seam fails delivers nothing (EIO), a write it fails stores half its bytes
// (ENOSPC), as a device that refused it or a full disk would.
// ---------------------------------------------------------------------------
int16_t SystemFile::transfer(FileTransfer& t) const {
    const bool whole = t.shape != TransferShape::block;
    int call_error = 0;
    if (!t.write) {
        int64_t got = 0;
        if (t.fault == blk_seam::Fault::none)
            got = whole ? move_all(false, t.handle, t.bytes, t.count, t.position, &call_error)
                        : platform::read_at(t.handle, t.bytes, t.count, t.position);
        const int error = got < 0 ? errno : t.fault != blk_seam::Fault::none ? EIO : 0;
        t.moved = got;
        t.error = error;
        if (got < 0 && is_positioning_error(error))
            return blk_transfer_failure(SEEK_ERR, t, t.count, 0, error);
        const std::size_t required = whole ? t.count : t.required;
        if (whole ? got != int64_t(t.count) : got < int64_t(required))
            return blk_transfer_failure(READ_ERR, t, required, got, error);
        return 0;
    }
    const std::size_t wanted = t.fault == blk_seam::Fault::none ? t.count : t.count / 2;
    const int64_t put = whole ? move_all(true, t.handle, t.bytes, wanted, t.position, &call_error)
                              : platform::write_at(t.handle, t.bytes, wanted, t.position);
    // A gathered run names the errno of the call that stopped it, also after
    // part of the run went out.
    const int error = t.shape == TransferShape::gathered ? call_error
                      : put < 0                          ? errno
                      : t.fault != blk_seam::Fault::none ? ENOSPC
                                                         : 0;
    t.moved = put;
    t.error = error;
    if (t.shape != TransferShape::gathered && put < 0 && is_positioning_error(error))
        return blk_transfer_failure(SEEK_ERR, t, t.count, 0, error);
    if (put != int64_t(t.count)) return blk_transfer_failure(WRITE_ERR, t, t.count, put, error);
    return 0;
}

int16_t SystemFile::sync(int16_t handle) const {
    if (platform::sync_handle(handle)) return 0;
    const int error = errno;
    HandleFile file{"", "", FailureFile::none, 0};
    blk_handle_file(handle, &file);
    Failure failure(WRITE_ERR);
    failure.in_file(file.kind, file.number, file.named).found_as(file.found).with_error(error);
    return rm_fail(failure.with_detail("what was written could not be made durable"));
}

bool SystemFile::length(int16_t handle, uint64_t* size) const {
    return platform::file_size(handle, size);
}

int16_t SystemFile::close(int16_t handle) const {
    return platform::close_file(handle) ? 0 : -1;
}

int64_t SystemFile::read_bytes(int16_t handle, void* bytes, std::size_t count,
                               uint64_t position) const {
    return platform::read_at(handle, bytes, count, position);
}

// ---------------------------------------------------------------------------
// The public operations.
// ---------------------------------------------------------------------------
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

int16_t blk_transfer(int write, int16_t handle, uint32_t block_no, uint16_t block_size,
                     void* buffer, uint16_t count) {
    if (count == 0) count = block_size;
    FileTransfer t;
    t.write = write != 0;
    t.handle = handle;
    t.block_no = block_no;
    t.block_size = block_size;
    // Block numbers come from 16-bit record and node numbers; the byte position
    // is their 32-bit product with the block size.
    t.position = block_no * uint32_t(block_size);
    t.bytes = static_cast<uint8_t*>(buffer);
    t.count = count;
    t.required = count < block_size ? count : block_size;
    return blk_files().transfer(t);
}

int16_t blk_transfer_run(int write, int16_t handle, uint32_t block_no, uint16_t block_size,
                         void* buffer, uint32_t blocks) {
    FileTransfer t;
    t.write = write != 0;
    t.shape = TransferShape::run;
    t.handle = handle;
    t.block_no = block_no;
    t.block_size = block_size;
    // The same 32-bit positions as blk_transfer.
    t.position = block_no * uint32_t(block_size);
    t.bytes = static_cast<uint8_t*>(buffer);
    t.count = std::size_t(blocks) * block_size;
    t.required = t.count;
    return blk_files().transfer(t);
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
    const int16_t status = blk_files().close(handle);
    forget_handle(handle);
    return status;
}

void blk_close_every_handle() {
    for (const HandleEntry& entry : rm.handles)
        if (entry.handle >= 0) blk_close(entry.handle, 0);
}

int16_t blk_sync(int16_t handle) {
    return blk_files().sync(handle);
}

int32_t blk_length(int16_t handle) {
    uint64_t size = 0;
    if (!blk_files().length(handle, &size) || size > uint64_t(INT32_MAX)) return -1;
    return int32_t(size);
}

int16_t blk_flush(int16_t handle) {
    return blk_files().flush(handle);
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
