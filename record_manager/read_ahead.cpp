// Read-ahead of a file that is walked more than it is written (MENDALL's link
// check): the file's bytes, up to its length when read-ahead began, are held in
// chunks, each read with one positioned read the first time a block in it is
// wanted; later reads inside them are served from memory. Every write to the
// handle updates the bytes it covers once it has reached the file, so that the
// reader sees its own writes; a write that fails ends the read-ahead.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/file_io.h"
#include "record_manager/engine.h"

namespace {

// As large as one run of the rebuild's record scans.
constexpr std::size_t CHUNK_BYTES = 128 * 1024;

struct ReadAhead {
    int16_t handle = -1;
    uint64_t length = 0;
    std::vector<uint8_t> bytes;
    std::vector<uint8_t> loaded;  // per chunk: 1 once read
};

// A walk reads a few files; a small table is searched faster than anything else.
std::vector<ReadAhead> aheads;

ReadAhead* ahead_of(int16_t handle) {
    for (ReadAhead& a : aheads)
        if (a.handle == handle) return &a;
    return nullptr;
}

bool read_exactly(int16_t handle, uint8_t* bytes, std::size_t count, uint64_t position) {
    std::size_t done = 0;
    while (done < count) {
        const int64_t n = platform::read_at(handle, bytes + done, count - done, position + done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += std::size_t(n);
    }
    return true;
}

bool load_chunk(ReadAhead& a, std::size_t chunk) {
    if (a.loaded[chunk]) return true;
    const uint64_t at = uint64_t(chunk) * CHUNK_BYTES;
    const std::size_t count = std::size_t(std::min<uint64_t>(CHUNK_BYTES, a.length - at));
    if (!read_exactly(a.handle, a.bytes.data() + at, count, at)) return false;
    a.loaded[chunk] = 1;
    return true;
}

}  // namespace

int16_t blk_read_ahead(int16_t handle) {
    if (ahead_of(handle) != nullptr) return 0;
    uint64_t length = 0;
    if (!platform::file_size(handle, &length)) return rm_set_io_status(READ_ERR);
    ReadAhead a;
    a.handle = handle;
    a.length = length;
    a.bytes.resize(std::size_t(length));
    a.loaded.assign(std::size_t((length + CHUNK_BYTES - 1) / CHUNK_BYTES), 0);
    aheads.push_back(std::move(a));
    return 0;
}

bool blk_ahead_read(int16_t handle, uint64_t position, void* buffer, std::size_t count) {
    ReadAhead* a = ahead_of(handle);
    if (a == nullptr || count == 0 || position + count > a->length) return false;
    const std::size_t first = std::size_t(position / CHUNK_BYTES);
    const std::size_t last = std::size_t((position + count - 1) / CHUNK_BYTES);
    for (std::size_t chunk = first; chunk <= last; ++chunk)
        if (!load_chunk(*a, chunk)) return false;  // read directly, as without read-ahead
    std::memcpy(buffer, a->bytes.data() + position, count);
    return true;
}

void blk_ahead_wrote(int16_t handle, uint64_t position, const void* bytes, std::size_t count) {
    ReadAhead* a = ahead_of(handle);
    if (a == nullptr || position >= a->length) return;
    const std::size_t held = std::size_t(std::min<uint64_t>(count, a->length - position));
    std::memcpy(a->bytes.data() + position, bytes, held);
}

void blk_end_read_ahead(int16_t handle) {
    aheads.erase(std::remove_if(aheads.begin(), aheads.end(),
                                [&](const ReadAhead& a) { return a.handle == handle; }),
                 aheads.end());
}

void blk_drop_read_aheads() {
    aheads.clear();
}
