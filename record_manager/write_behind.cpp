// Write-behind of a file being loaded from scratch: block writes that continue
// one another are gathered in memory and reach the file as one large write. The
// gathered run is written before every sync of the file, every read that touches
// it, every length query, every close, and whenever a write does not continue it.
// The file's syncs are left to its owner's one sync at the end of the load.
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "platform/durable.h"
#include "platform/file_io.h"
#include "engine.h"

namespace {

// The largest run held back: large enough that a whole data file goes out in a
// few dozen writes, small next to the files it serves.
constexpr std::size_t RUN_LIMIT = 256 * 1024;

// A set has a few data files: rm.gatherings, a small table, is searched faster
// than anything else.

Gathering* gathering_of(int16_t handle) {
    for (Gathering& g : rm.gatherings) {
        if (g.handle == handle) return &g;
    }
    return nullptr;
}

int16_t write_run(Gathering& g) {
    if (g.run.empty()) return 0;
    const uint8_t* bytes = g.run.data();
    std::size_t done = 0;
    while (done < g.run.size()) {
        int64_t put = platform::write_at(g.handle, bytes + done, g.run.size() - done,
                                         uint64_t(g.start) + done);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) {
            const int error = put < 0 ? errno : 0;
            const std::size_t gathered = g.run.size();
            g.run.clear();
            g.writes.clear();
            HandleFile file{"", "", FailureFile::none, 0};
            blk_handle_file(g.handle, &file);
            Failure failure(WRITE_ERR);
            failure.in_file(file.kind, file.number, file.named).found_as(file.found);
            failure.with_error(error).with_detail(
                "the gathered writes from byte " + std::to_string(g.start) + ": " +
                std::to_string(done) + " of " + std::to_string(gathered) + " bytes written");
            return rm_fail(failure);
        }
        done += std::size_t(put);
    }
    for (const GatheredWrite& w : g.writes)
        platform::log_block_write(g.handle, w.block_no, w.block_size, bytes + w.offset, w.count);
    g.run.clear();
    g.writes.clear();
    return 0;
}

// A block written again inside the run replaces its earlier write in the log.
void note_rewrite(Gathering& g, uint32_t block_no, uint16_t block_size, uint16_t count,
                  std::size_t offset) {
    for (std::size_t i = g.writes.size(); i-- > 0;) {
        GatheredWrite& w = g.writes[i];
        if (w.offset == offset && w.count == count) {
            g.writes.erase(g.writes.begin() + long(i));
            break;
        }
    }
    g.writes.push_back({block_no, block_size, count, offset});
}

}  // namespace

int16_t blk_write_behind(int16_t handle) {
    if (handle < 0) return rm_set_io_status(WRITE_ERR);
    if (gathering_of(handle) != nullptr) return 0;
    Gathering g;
    g.handle = handle;
    g.run.reserve(RUN_LIMIT);
    rm.gatherings.push_back(std::move(g));
    return 0;
}

bool blk_gathered_write(int16_t handle, uint32_t position, uint32_t block_no,
                        uint16_t block_size, const void* buffer, uint16_t count,
                        int16_t* status) {
    Gathering* g = gathering_of(handle);
    if (g == nullptr) return false;
    *status = 0;
    const uint32_t end = g->start + uint32_t(g->run.size());
    if (!g->run.empty() && position >= g->start && position + count <= end) {
        // A block of the run written again (a header, a record released by an undo).
        std::memcpy(g->run.data() + (position - g->start), buffer, count);
        note_rewrite(*g, block_no, block_size, count, position - g->start);
        return true;
    }
    if (!g->run.empty() && (position != end || g->run.size() + count > RUN_LIMIT)) {
        *status = write_run(*g);
        if (*status != 0) return true;
    }
    if (g->run.empty()) g->start = position;
    const std::size_t offset = g->run.size();
    const auto* bytes = static_cast<const uint8_t*>(buffer);
    g->run.insert(g->run.end(), bytes, bytes + count);
    g->writes.push_back({block_no, block_size, count, offset});
    return true;
}

int16_t blk_flush_overlapping(int16_t handle, uint32_t position, uint32_t count) {
    Gathering* g = gathering_of(handle);
    if (g == nullptr || g->run.empty()) return 0;
    const uint32_t end = g->start + uint32_t(g->run.size());
    if (position >= end || position + count <= g->start) return 0;
    return write_run(*g);
}

int16_t blk_flush(int16_t handle) {
    Gathering* g = gathering_of(handle);
    return g == nullptr ? 0 : write_run(*g);
}

bool blk_sync_deferred(int16_t handle) {
    return gathering_of(handle) != nullptr;
}

void blk_drop_gatherings() {
    rm.gatherings.clear();
}

int16_t blk_end_gathering(int16_t handle) {
    for (std::size_t i = 0; i < rm.gatherings.size(); ++i) {
        if (rm.gatherings[i].handle != handle) continue;
        const int16_t status = write_run(rm.gatherings[i]);
        rm.gatherings.erase(rm.gatherings.begin() + long(i));
        return status;
    }
    return 0;
}
