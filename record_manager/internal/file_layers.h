// Block I/O as layers over one file interface. A transfer (blk_transfer,
// blk_transfer_run), a sync, a length query and a close each make one call into
// the top layer, and each layer does its part and passes the call on:
//
//   the test seam      counts the transfer, ends the process at a crash point,
//                      fails the transfer it was armed to fail (block_seam.cpp)
//   the write-behind   gathers the writes of a loading file into runs and writes
//                      a run out before anything that must see it (write_behind.cpp)
//   the read-ahead     serves reads from the chunks it holds and keeps them up to
//                      date with every write that reached the file (read_ahead.cpp)
//   the logs           put every write and sync that reaches the file in both the
//                      seam's event log and the file-level test log, at the same
//                      moment (block_io.cpp)
//   the system file    one pread, pwrite or fdatasync per call, and the failure
//                      made where a call failed (block_io.cpp)
//
// The layers hold no state of their own: each keeps its part in EngineState
// (layer_state.h). block_io.cpp assembles the stack.
#pragma once

#ifndef CRV_RECORD_MANAGER_INTERNALS
#error "file_layers.h is the record manager's own"
#endif

#include <cstddef>
#include <cstdint>
#include <vector>

#include "layer_state.h"
#include "record_manager/block_io_seam.h"

// What a transfer moves, for the rules that differ between them.
enum class TransferShape : uint8_t {
    block,     // blk_transfer: one block, or count bytes at a block
    run,       // blk_transfer_run: whole blocks, every byte or nothing
    gathered,  // the write-behind writing out a run of gathered block writes
};

// One transfer on its way down to the file.
struct FileTransfer {
    bool write = false;
    TransferShape shape = TransferShape::block;
    int16_t handle = -1;
    uint32_t block_no = 0;  // where it starts, in blocks of block_size (for the logs
    uint16_t block_size = 0;  // and the failure's words)
    uint64_t position = 0;  // byte position in the file
    uint8_t* bytes = nullptr;
    std::size_t count = 0;     // bytes to move
    std::size_t required = 0;  // a block read succeeds once this many came
    // The fault the seam chose for this transfer: a read that delivers nothing,
    // a write that stores half its bytes; never gathered or served from memory.
    blk_seam::Fault fault = blk_seam::Fault::none;
    // The gathered writes a run holds, each logged as its own block write.
    const std::vector<GatheredWrite>* pieces = nullptr;
    // Filled on the way back: bytes moved (-1 when the call failed), errno.
    int64_t moved = 0;
    int error = 0;
};

class FileLayer {
   public:
    // Moves the transfer's bytes: 0, or 35, 36 or 37 with the failure made
    // where it happened (rm_fail).
    virtual int16_t transfer(FileTransfer& t) const = 0;
    // Makes what the layers hold of the handle reach the file: 0 or 37.
    virtual int16_t flush(int16_t handle) const = 0;
    // Makes the handle's data durable: 0 or 37; a handle under write-behind
    // only writes its run out (its owner syncs it once at the end).
    virtual int16_t sync(int16_t handle) const = 0;
    // The file's length once what is held reached it; false when it cannot be told.
    virtual bool length(int16_t handle, uint64_t* size) const = 0;
    // Ends what the layers hold of the handle (a run is written out first) and
    // closes it: 0, or -1 when a run could not be written or the close failed.
    virtual int16_t close(int16_t handle) const = 0;
    // A read straight from the file, for a layer that fills its own memory (the
    // read-ahead's chunks): the bytes read, or -1 with errno; no failure is made.
    virtual int64_t read_bytes(int16_t handle, void* bytes, std::size_t count,
                               uint64_t position) const = 0;

   protected:
    ~FileLayer() = default;
};

// A layer that passes every call to the one below it, for layers to override
// what they take part in.
class PassingLayer : public FileLayer {
   public:
    constexpr explicit PassingLayer(const FileLayer& below) : below_(below) {}
    int16_t transfer(FileTransfer& t) const override { return below_.transfer(t); }
    int16_t flush(int16_t handle) const override { return below_.flush(handle); }
    int16_t sync(int16_t handle) const override { return below_.sync(handle); }
    bool length(int16_t handle, uint64_t* size) const override {
        return below_.length(handle, size);
    }
    int16_t close(int16_t handle) const override { return below_.close(handle); }
    int64_t read_bytes(int16_t handle, void* bytes, std::size_t count,
                       uint64_t position) const override {
        return below_.read_bytes(handle, bytes, count, position);
    }

   protected:
    ~PassingLayer() = default;
    const FileLayer& below_;
};

class SeamLayer final : public PassingLayer {
   public:
    using PassingLayer::PassingLayer;
    int16_t transfer(FileTransfer& t) const override;
};

class WriteBehindLayer final : public PassingLayer {
   public:
    using PassingLayer::PassingLayer;
    int16_t transfer(FileTransfer& t) const override;
    int16_t flush(int16_t handle) const override;
    int16_t sync(int16_t handle) const override;
    bool length(int16_t handle, uint64_t* size) const override;
    int16_t close(int16_t handle) const override;
};

class ReadAheadLayer final : public PassingLayer {
   public:
    using PassingLayer::PassingLayer;
    int16_t transfer(FileTransfer& t) const override;
    int16_t close(int16_t handle) const override;
};

class LogLayer final : public PassingLayer {
   public:
    using PassingLayer::PassingLayer;
    int16_t transfer(FileTransfer& t) const override;
    int16_t sync(int16_t handle) const override;
};

class SystemFile final : public FileLayer {
   public:
    int16_t transfer(FileTransfer& t) const override;
    int16_t flush(int16_t) const override { return 0; }
    int16_t sync(int16_t handle) const override;
    bool length(int16_t handle, uint64_t* size) const override;
    int16_t close(int16_t handle) const override;
    int64_t read_bytes(int16_t handle, void* bytes, std::size_t count,
                       uint64_t position) const override;
};

// The top of the stack, through which every public block operation goes
// (block_io.cpp).
const FileLayer& blk_files();

// The failure of a transfer that went wrong, made from what it was and what
// moved (block_io.cpp): code 35, 36 or 37.
int16_t blk_transfer_failure(int16_t code, const FileTransfer& t, std::size_t wanted,
                             int64_t moved, int error);
