// The state of the record manager's lower layers, held in EngineState (engine.h)
// beside the tables: the block layer's test seam (block_seam.cpp) and handle
// names (block_io.cpp), the write-behind (write_behind.cpp), the read-ahead
// (read_ahead.cpp) and the keys of a load (set_load.cpp). Each layer's code is the
// only code that reads or writes its part; the types are here so that the one
// instance can be a field of the engine state.
#pragma once

#ifndef CRV_RECORD_MANAGER_INTERNALS
#error "layer_state.h is the record manager's own"
#endif

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "record_manager/block_io_seam.h"
#include "record_manager/failure.h"
#include "record_manager/format.h"

// ---------------------------------------------------------------------------
// Block I/O (block_io.cpp).
// ---------------------------------------------------------------------------
// Transfers of one block size, for the counter dump: the record lengths and the
// node size of a file set tell which kind of file a transfer went to. Block 0 of
// every file is its header, counted on its own.
struct SizeCount {
    uint16_t block_size = 0;
    uint32_t reads = 0;
    uint32_t writes = 0;
    uint64_t bytes_read = 0;  // what the transfers delivered and stored
    uint64_t bytes_written = 0;
};
constexpr std::size_t SIZE_COUNT_SLOTS = 16;

// The test seam: transfer counts, the fault or crash point armed, the event log.
// It counts for the whole process, across every start and stop of the engine,
// so that a transfer's number is the same whichever sets the run opened before.
struct BlockSeam {
    bool armed = false;  // anything to do beyond counting?
    uint32_t fail_at = 0;
    blk_seam::Fault fault = blk_seam::Fault::none;
    bool sticky = false;
    uint32_t crash_at_write = 0;
    uint32_t interrupt_at_write = 0;
    bool interrupt_stops = false;  // a SIGSTOP in place of the interrupt
    uint32_t transfers = 0;
    uint32_t reads = 0;
    uint32_t writes = 0;
    uint64_t bytes_read = 0;  // bytes the transfers delivered and stored, for benchmarks
    uint64_t bytes_written = 0;
    uint32_t syncs = 0;
    bool counting_sizes = false;  // only when the counts are dumped at exit
    SizeCount headers;
    SizeCount by_size[SIZE_COUNT_SLOTS] = {};
    bool environment_read = false;
    bool logging = false;
    std::vector<blk_seam::Event> log;
};

// What the layer knows of each open handle, so that a failed transfer names its
// file as it was opened. A fixed table: a set holds at most 30 files, and a
// handle the table has no room for is still served, only named less well. Like
// the descriptors, its entries outlive a stop of the engine.
struct HandleEntry {
    int16_t handle = -1;  // -1 = free
    FailureFile kind = FailureFile::none;
    int16_t number = 0;
    char named[Failure::NAME_SIZE] = {};
    char found[Failure::FOUND_SIZE] = {};
};
constexpr std::size_t HANDLE_ENTRIES = 64;

// ---------------------------------------------------------------------------
// Write-behind (write_behind.cpp).
// ---------------------------------------------------------------------------
// One block write inside the run, as the test log reports it once it is written.
struct GatheredWrite {
    uint32_t block_no;
    uint16_t block_size;
    uint16_t count;
    std::size_t offset;  // in the run
};

// The run of one handle's writes that continue one another, not yet written.
struct Gathering {
    int16_t handle = -1;
    uint32_t start = 0;  // byte position of the run's first byte
    std::vector<uint8_t> run;
    std::vector<GatheredWrite> writes;
};

// ---------------------------------------------------------------------------
// Read-ahead (read_ahead.cpp).
// ---------------------------------------------------------------------------
// Chunks held per file: 1 MB, enough for the files a walk goes through in order.
constexpr std::size_t READ_AHEAD_CHUNKS = 8;

struct ReadChunk {
    int64_t number = -1;  // -1: empty
    uint64_t used = 0;
    std::unique_ptr<uint8_t[]> bytes;
};

struct ReadAhead {
    int16_t handle = -1;
    uint64_t length = 0;
    ReadChunk chunks[READ_AHEAD_CHUNKS];
    uint64_t clock = 0;
    uint32_t chunk_reads = 0;
    uint64_t hits = 0;
    bool block_by_block = false;
};

// ---------------------------------------------------------------------------
// The keys of a load (set_load.cpp).
// ---------------------------------------------------------------------------
// The keys of a unique index collected so far, found by their bytes: open
// addressing over the entries, at most half full. A slot holds 1 + the entry
// number in its low ENTRY_BITS bits (0 = empty) and, above them, bits of the
// key's hash: a probe compares a key's bytes only with an entry whose hash bits
// are its own, so a new key is seldom compared at all. Only the entry added last
// is ever taken back; with linear probing its slot can simply be emptied, as no
// later entry probed past it.
struct KeySet {
    static constexpr unsigned ENTRY_BITS = 17;
    static constexpr uint32_t ENTRY_MASK = (uint32_t(1) << ENTRY_BITS) - 1;
    // An index holds a key of each record at most: 1 + every entry number fits.
    static_assert(MAX_RECORD_NUMBER + 1 <= ENTRY_MASK);

    std::vector<uint32_t> slots;
    uint32_t count = 0;

    static uint64_t hash(const uint8_t* key, std::size_t length) { return key_hash(key, length); }
    // The slot's value for an entry whose key has hash h.
    static uint32_t slot_value(uint64_t h, uint32_t entry) {
        return (uint32_t(h >> 32) & ~ENTRY_MASK) | (entry + 1);
    }
    void place(const std::vector<uint8_t>& bytes, std::size_t length, uint32_t entry) {
        const std::size_t mask = slots.size() - 1;
        const uint64_t h = hash(bytes.data() + std::size_t(entry) * length, length);
        std::size_t slot = h & mask;
        while (slots[slot] != 0) slot = (slot + 1) & mask;
        slots[slot] = slot_value(h, entry);
    }
    void grow(const std::vector<uint8_t>& bytes, std::size_t length) {
        resize(bytes, length, slots.empty() ? 1024 : slots.size() * 2);
    }
    void resize(const std::vector<uint8_t>& bytes, std::size_t length, std::size_t size) {
        slots.assign(size, 0);
        for (uint32_t entry = 0; entry < count; ++entry) place(bytes, length, entry);
    }
    // Room for `keys` keys in all without growing.
    void reserve(const std::vector<uint8_t>& bytes, std::size_t length, std::size_t keys) {
        std::size_t size = 1024;
        while (size < 2 * keys) size *= 2;
        if (size > slots.size()) resize(bytes, length, size);
    }
    // True when key is new: it is then recorded as entry `entry`, whose bytes the
    // caller appends next.
    bool add(const uint8_t* key, const std::vector<uint8_t>& bytes, std::size_t length,
             uint32_t entry) {
        if (2 * (std::size_t(count) + 1) > slots.size()) grow(bytes, length);
        const std::size_t mask = slots.size() - 1;
        const uint64_t h = hash(key, length);
        const uint32_t tag = uint32_t(h >> 32) & ~ENTRY_MASK;
        std::size_t slot = h & mask;
        for (; slots[slot] != 0; slot = (slot + 1) & mask) {
            if ((slots[slot] & ~ENTRY_MASK) != tag) continue;
            const std::size_t other = std::size_t((slots[slot] & ENTRY_MASK) - 1);
            if (std::memcmp(bytes.data() + other * length, key, length) == 0) return false;
        }
        slots[slot] = slot_value(h, entry);
        ++count;
        return true;
    }
    void take_back_last(const std::vector<uint8_t>& bytes, std::size_t length) {
        const uint32_t entry = --count;
        const std::size_t mask = slots.size() - 1;
        std::size_t slot = hash(bytes.data() + std::size_t(entry) * length, length) & mask;
        while ((slots[slot] & ENTRY_MASK) != entry + 1) slot = (slot + 1) & mask;
        slots[slot] = 0;
    }
};

// The keys of one index, each key_length bytes with its record number already at
// the end when the index has duplicates, and the record number of each.
struct CollectedKeys {
    bool active = false;
    int16_t key_length = 0;
    bool unique = false;  // an index without duplicates: a key may come only once
    std::vector<uint8_t> bytes;
    std::vector<uint16_t> records;
    KeySet seen;  // the keys so far, when unique
};
