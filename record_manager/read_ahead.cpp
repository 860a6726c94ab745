// Read-ahead of a file that is walked more than it is written (MENDALL's link
// check), a layer of file_layers.h: a few chunks of the file, up to its length when read-ahead began, are
// held, each read with one positioned read when a block in it is wanted and not
// held, the chunk used longest ago giving way; reads inside held chunks are
// served from memory. Every write to the handle updates the held bytes it covers
// once it has reached the file, so that the reader sees its own writes; a write
// that fails ends the read-ahead. A walk that jumps about the file so that most
// chunks are read for a block or two goes back to reading block by block.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "engine.h"
#include "file_layers.h"
#include "platform/file_io.h"

namespace {

// As large as one run of the rebuild's record scans.
constexpr std::size_t CHUNK_BYTES = 128 * 1024;
// After this many chunk reads, a walk that served fewer than HITS_PER_READ reads
// from each chunk on average reads block by block from then on.
constexpr uint32_t JUDGED_AFTER = 64;
constexpr uint32_t HITS_PER_READ = 8;

// A walk reads a few files: rm.read_aheads, a small table, is searched faster
// than anything else.

ReadAhead* ahead_of(int16_t handle) {
    for (auto& a : rm.read_aheads)
        if (a->handle == handle) return a.get();
    return nullptr;
}

bool read_exactly(const FileLayer& below, int16_t handle, uint8_t* bytes, std::size_t count,
                  uint64_t position) {
    std::size_t done = 0;
    while (done < count) {
        const int64_t n = below.read_bytes(handle, bytes + done, count - done, position + done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += std::size_t(n);
    }
    return true;
}

// The held chunk `number`, read into the slot used longest ago when it is not held.
ReadChunk* held_chunk(const FileLayer& below, ReadAhead& a, uint64_t number) {
    ReadChunk* oldest = &a.chunks[0];
    for (ReadChunk& c : a.chunks) {
        if (c.number == int64_t(number)) {
            c.used = ++a.clock;
            ++a.hits;
            return &c;
        }
        if (c.used < oldest->used) oldest = &c;
    }
    if (++a.chunk_reads >= JUDGED_AFTER && a.hits < uint64_t(a.chunk_reads) * HITS_PER_READ) {
        a.block_by_block = true;
        return nullptr;
    }
    if (!oldest->bytes) oldest->bytes.reset(new uint8_t[CHUNK_BYTES]);
    const uint64_t at = number * CHUNK_BYTES;
    const std::size_t count = std::size_t(std::min<uint64_t>(CHUNK_BYTES, a.length - at));
    oldest->number = -1;
    if (!read_exactly(below, a.handle, oldest->bytes.get(), count, at)) return nullptr;
    oldest->number = int64_t(number);
    oldest->used = ++a.clock;
    return oldest;
}

}  // namespace

int16_t blk_read_ahead(int16_t handle) {
    if (ahead_of(handle) != nullptr) return 0;
    uint64_t length = 0;
    if (!platform::file_size(handle, &length)) return rm_set_io_status(READ_ERR);
    auto a = std::make_unique<ReadAhead>();
    a->handle = handle;
    a->length = length;
    rm.read_aheads.push_back(std::move(a));
    return 0;
}

namespace {

// A read inside the held bytes, served from them (true); false: read the file.
bool ahead_read(const FileLayer& below, int16_t handle, uint64_t position, void* buffer,
                std::size_t count) {
    ReadAhead* a = ahead_of(handle);
    if (a == nullptr || a->block_by_block || count == 0 || position + count > a->length)
        return false;
    auto* out = static_cast<uint8_t*>(buffer);
    // A block may lie across two chunks: both are held at once (the first is the
    // most recently used when the second is read).
    const uint64_t first = position / CHUNK_BYTES;
    const uint64_t last = (position + count - 1) / CHUNK_BYTES;
    ReadChunk* chunks[2] = {nullptr, nullptr};
    for (uint64_t n = first; n <= last; ++n) {
        chunks[n - first] = held_chunk(below, *a, n);
        if (chunks[n - first] == nullptr) return false;  // read directly, as without read-ahead
    }
    const std::size_t in_first = std::size_t(std::min<uint64_t>(count, (first + 1) * CHUNK_BYTES - position));
    std::memcpy(out, chunks[0]->bytes.get() + (position - first * CHUNK_BYTES), in_first);
    if (in_first < count) std::memcpy(out + in_first, chunks[1]->bytes.get(), count - in_first);
    return true;
}

// A write that reached the file: the held bytes it covers take its bytes.
void ahead_wrote(int16_t handle, uint64_t position, const void* bytes, std::size_t count) {
    ReadAhead* a = ahead_of(handle);
    if (a == nullptr) return;
    const auto* in = static_cast<const uint8_t*>(bytes);
    for (ReadChunk& c : a->chunks) {
        if (c.number < 0) continue;
        const uint64_t start = uint64_t(c.number) * CHUNK_BYTES;
        const uint64_t end = std::min<uint64_t>(start + CHUNK_BYTES, a->length);
        const uint64_t from = std::max(start, position);
        const uint64_t to = std::min<uint64_t>(end, position + count);
        if (from < to)
            std::memcpy(c.bytes.get() + (from - start), in + (from - position), std::size_t(to - from));
    }
}

void end_read_ahead(int16_t handle) {
    rm.read_aheads.erase(std::remove_if(rm.read_aheads.begin(), rm.read_aheads.end(),
                                [&](const std::unique_ptr<ReadAhead>& a) { return a->handle == handle; }),
                 rm.read_aheads.end());
}

}  // namespace

int16_t ReadAheadLayer::transfer(FileTransfer& t) const {
    if (!t.write) {
        // A read the seam fails is never served from memory.
        if (t.fault == blk_seam::Fault::none && t.count != 0 &&
            ahead_read(below_, t.handle, t.position, t.bytes, t.count)) {
            t.moved = int64_t(t.count);
            return 0;
        }
        return below_.transfer(t);
    }
    const int16_t status = below_.transfer(t);
    if (status == 0)
        ahead_wrote(t.handle, t.position, t.bytes, t.count);
    else if (status == WRITE_ERR)
        end_read_ahead(t.handle);  // a short write: what the file holds there is unknown
    return status;
}

int16_t ReadAheadLayer::close(int16_t handle) const {
    end_read_ahead(handle);
    return below_.close(handle);
}

void blk_drop_read_aheads() {
    rm.read_aheads.clear();
}
