// The rebuild phase's own reading of CRV.P: starts the engine and examines each data
// file as soon as its group is read, then each of its indexes once that index's
// segment groups are read. The first failure ends the phase with the run's status.
#include <cstdio>
#include <cstring>
#include <memory>

#include "mendall/mendall.h"
#include "platform/regular_file.h"
#include "platform/set_lock.h"
#include "record_manager/format.h"

namespace {

struct HeaderGroup {
    int buffers, index_files, node_units, data_files, share_mode;
};

struct DataGroup {
    char path[PATH_TEXT_SIZE + 1];
    int record_length, index_count;
};

struct IndexGroup {
    int key, key_length, key_type, duplicates, suppress_null, null_byte, segment_count;
    char path[PATH_TEXT_SIZE + 1];
};

// A name of 64 characters or more is read whole enough to be noticed and refused:
// the path texts hold at most 63.
bool path_fits(const char* path) {
    return std::strlen(path) <= std::size_t(MAX_PATH_LENGTH);
}

bool read_header_group(std::FILE* f, HeaderGroup& g) {
    return std::fscanf(f, "%d %d %d %d %d", &g.buffers, &g.index_files, &g.node_units,
                       &g.data_files, &g.share_mode) == 5;
}

bool read_data_group(std::FILE* f, DataGroup& g) {
    return std::fscanf(f, "%64s %d %d", g.path, &g.record_length, &g.index_count) == 3 &&
           path_fits(g.path);
}

bool read_index_group(std::FILE* f, IndexGroup& g) {
    return std::fscanf(f, "%d %64s %d %d %d %d %d %d", &g.key, g.path, &g.key_length, &g.key_type,
                       &g.duplicates, &g.suppress_null, &g.null_byte, &g.segment_count) == 8 &&
           path_fits(g.path);
}

// A segment must lie inside the data record: the key is cut out of the record
// buffer, and bytes beyond the record would be stale or outside the buffer.
bool segment_inside_record(int offset, int length, int record_length) {
    return offset >= 0 && length >= 0 && offset + length <= record_length;
}

// Reads the segment groups of one index into its key layout; returns 0 or the status.
int16_t read_segments(std::FILE* f, const IndexGroup& g, int record_length) {
    KeyLayout& layout = mend.key_layouts[g.key];
    int remaining = g.key_length;
    int s = 0;
    for (; s < g.segment_count; ++s) {
        int offset = 0, length = 0;
        if (std::fscanf(f, "%d %d", &offset, &length) != 2) return PFSEG_ERR;
        if (!segment_inside_record(offset, length, record_length)) return PFSEG_ERR;
        layout.segment_offset[s] = int16_t(offset);
        layout.segment_length[s] = int16_t(length);
        remaining -= length;
    }
    if (remaining != (g.duplicates == 1 ? 2 : 0)) return KSUM_ERR;
    if (s < MAX_SEGMENTS) layout.segment_offset[s] = -1;
    return 0;
}

int16_t examine_index_group(std::FILE* f, int16_t data_file, const DataGroup& data,
                            int16_t position, int index_files) {
    IndexGroup g{};
    if (!read_index_group(f, g)) return set_run_status(PFILINE_ERR, position);
    if (g.key >= index_files) return set_run_status(PFINUM_ERR, position);
    const int16_t key = int16_t(g.key);
    if (g.segment_count > MAX_SEGMENTS) return set_run_status(PFSEGS_ERR, key);
    if (g.key < 0) return set_run_status(INUM_ERR, key);

    KeyLayout& layout = mend.key_layouts[g.key];
    layout.null_byte = uint8_t(g.null_byte);
    layout.suppress_null = int16_t(g.suppress_null);
    layout.duplicates = int16_t(g.duplicates);

    const int16_t status = read_segments(f, g, data.record_length);
    if (status != 0) return set_run_status(status, key);

    return examine_index_file(data_file, data.path, key, g.path, int16_t(g.key_length),
                              int16_t(g.key_type), int16_t(g.duplicates));
}

int16_t examine_data_group(std::FILE* f, int16_t file, int index_files) {
    DataGroup data{};
    if (!read_data_group(f, data)) return set_run_status(PFDLINE_ERR, file);
    if (data.index_count > MAX_KEYS_PER_FILE) return set_run_status(PFKEYS_ERR, file);
    if (data.record_length > RECORD_BUFFER_SIZE) return set_run_status(PFRECLEN_ERR, file);

    if (examine_data_file(file, data.path, int16_t(data.record_length)) != 0) {
        return mend.run_status;
    }
    for (int j = 0; j < data.index_count; ++j) {
        if (examine_index_group(f, file, data, int16_t(j), index_files) != 0) {
            return mend.run_status;
        }
    }
    return 0;
}

// Reads the groups of an open parameter file and examines each file in turn.
int16_t rebuild_from(std::FILE* f) {
    HeaderGroup header{};
    if (!read_header_group(f, header)) return set_run_status(PFHEAD_ERR, 0);
    if (header.data_files > MAX_DATA_FILES) return set_run_status(PFDATA_ERR, 0);
    if (header.index_files > MAX_INDEX_FILES) return set_run_status(PFINDEX_ERR, 0);

    if (rm_start(int16_t(header.buffers), int16_t(header.index_files), int16_t(header.node_units),
                 int16_t(header.data_files)) != 0) {
        return set_run_status(io_status(), 0);
    }

    for (int i = 0; i < header.data_files; ++i) {
        if (examine_data_group(f, int16_t(i), header.index_files) != 0) return mend.run_status;
    }
    return 0;
}

}  // namespace

int16_t rebuild_file_set(const char* path) {
    mend.batch_area = static_cast<uint8_t*>(blk_alloc(BATCH_AREA_SIZE, 1));
    if (mend.batch_area == nullptr) return set_run_status(BATCHMEM_ERR, 0);

    // Closed on every way out, also when a fatal error unwinds an in-process run.
    // The set is locked before any of its files is opened, for the rest of the run.
    if (platform::lock_set(path, platform::LockKind::exclusive) == platform::LockResult::refused)
        return set_run_status(PFOPEN_ERR, 0);
    const std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(platform::open_regular_stream(path),
                                                            &std::fclose);
    if (f == nullptr) return set_run_status(PFOPEN_ERR, 0);
    return rebuild_from(f.get());
}

// Nothing uses the rebuild phase's tables or batch area afterwards, and the link
// check starts the engine afresh, which would otherwise lose them.
void release_rebuild_storage() {
    rm_stop();
    blk_free(mend.batch_area);
    mend.batch_area = nullptr;
}
