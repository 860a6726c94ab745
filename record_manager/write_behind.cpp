// Write-behind of a file being loaded from scratch, a layer of file_layers.h:
// block writes that continue one another are gathered in memory and reach the
// file as one large write, handed to the layers below as one transfer. The
// gathered run is written before every sync of the file, every read that touches
// it, every length query, every close, and whenever a write does not continue
// it. The file's syncs are left to its owner's one sync at the end of the load.
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "engine.h"
#include "file_layers.h"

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

// The run goes down the layers below as one transfer, which logs each gathered
// block write it holds once the run is stored. A failure is 37 from the call that
// caused it (a later write, a read, a sync or the close); the run is gone then.
int16_t write_run(const FileLayer& below, Gathering& g) {
    if (g.run.empty()) return 0;
    FileTransfer t;
    t.write = true;
    t.shape = TransferShape::gathered;
    t.handle = g.handle;
    t.block_no = g.writes.front().block_no;
    t.block_size = g.writes.front().block_size;
    t.position = g.start;
    t.bytes = g.run.data();
    t.count = g.run.size();
    t.pieces = &g.writes;
    const int16_t status = below.transfer(t);
    g.run.clear();
    g.writes.clear();
    return status;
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

// A write to a gathering handle taken into its run: 0, or the failure of writing
// out the run it did not continue.
int16_t gather(const FileLayer& below, Gathering& g, const FileTransfer& t) {
    const uint64_t end = uint64_t(g.start) + g.run.size();
    if (!g.run.empty() && t.position >= g.start && t.position + t.count <= end) {
        // A block of the run written again (a header, a record released by an undo).
        std::memcpy(g.run.data() + (t.position - g.start), t.bytes, t.count);
        note_rewrite(g, t.block_no, t.block_size, uint16_t(t.count),
                     std::size_t(t.position - g.start));
        return 0;
    }
    if (!g.run.empty() && (t.position != end || g.run.size() + t.count > RUN_LIMIT)) {
        if (int16_t status = write_run(below, g)) return status;
    }
    if (g.run.empty()) g.start = uint32_t(t.position);
    const std::size_t offset = g.run.size();
    g.run.insert(g.run.end(), t.bytes, t.bytes + t.count);
    g.writes.push_back({t.block_no, t.block_size, uint16_t(t.count), offset});
    return 0;
}

}  // namespace

int16_t WriteBehindLayer::transfer(FileTransfer& t) const {
    Gathering* g = gathering_of(t.handle);
    if (!t.write) {
        // A read that touches the run sees it on the file.
        if (g != nullptr && !g->run.empty() && t.position < uint64_t(g->start) + g->run.size() &&
            t.position + t.count > g->start) {
            if (int16_t status = write_run(below_, *g)) return status;
        }
        return below_.transfer(t);
    }
    if (t.shape == TransferShape::run) {
        if (t.count > BLK_RUN_WRITE_MAX)
            return blk_transfer_failure(WRITE_ERR, t, t.count, 0, EFBIG);
        // Whatever the handle has gathered goes out first, so that writes keep their order.
        if (int16_t status = flush(t.handle)) return status;
        return below_.transfer(t);
    }
    if (g != nullptr && t.fault == blk_seam::Fault::none) {
        const int16_t status = gather(below_, *g, t);
        // Counted as stored: the run that holds them reaches the file later.
        t.moved = status == 0 ? int64_t(t.count) : 0;
        return status;
    }
    // A write the seam fails is never gathered: the run goes out before it.
    if (int16_t status = flush(t.handle)) return status;
    return below_.transfer(t);
}

int16_t WriteBehindLayer::flush(int16_t handle) const {
    Gathering* g = gathering_of(handle);
    if (g != nullptr) {
        if (int16_t status = write_run(below_, *g)) return status;
    }
    return below_.flush(handle);
}

// A sync of a file under write-behind only writes its run out.
int16_t WriteBehindLayer::sync(int16_t handle) const {
    if (Gathering* g = gathering_of(handle)) return write_run(below_, *g);
    return below_.sync(handle);
}

bool WriteBehindLayer::length(int16_t handle, uint64_t* size) const {
    if (flush(handle) != 0) return false;
    return below_.length(handle, size);
}

// The run written out, the handle no longer gathering, then the close below.
int16_t WriteBehindLayer::close(int16_t handle) const {
    int16_t status = 0;
    for (std::size_t i = 0; i < rm.gatherings.size(); ++i) {
        if (rm.gatherings[i].handle != handle) continue;
        status = write_run(below_, rm.gatherings[i]);
        rm.gatherings.erase(rm.gatherings.begin() + long(i));
        break;
    }
    const int16_t closed = below_.close(handle);
    return status != 0 || closed != 0 ? -1 : 0;
}

int16_t blk_write_behind(int16_t handle) {
    if (handle < 0) return rm_set_io_status(WRITE_ERR);
    if (gathering_of(handle) != nullptr) return 0;
    Gathering g;
    g.handle = handle;
    g.run.reserve(RUN_LIMIT);
    rm.gatherings.push_back(std::move(g));
    return 0;
}

void blk_drop_gatherings() {
    rm.gatherings.clear();
}
