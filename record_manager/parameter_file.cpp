// File-set open and close: reads the parameter file (a stream of blank-separated
// fields), starts the engine with its capacities, creates or opens every data and
// index file in file order, and fills the record layer's index lists and key layouts.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/regular_file.h"
#include "platform/set_lock.h"
#include "record_manager/engine.h"

namespace {

// A field is a run of non-blank characters; names are limited to 63, and a
// longer field of any kind is refused rather than cut, so nothing overflows.
constexpr int FIELD_SIZE = MAX_PATH_LENGTH + 1;

enum class FieldResult { ok, end_of_file, too_long };

class ParameterReader {
   public:
    explicit ParameterReader(const char* path) {
        stream_ = platform::open_regular_stream(path ? path : "");
    }
    ~ParameterReader() {
        if (stream_) std::fclose(stream_);
    }
    ParameterReader(const ParameterReader&) = delete;
    ParameterReader& operator=(const ParameterReader&) = delete;

    bool is_open() const { return stream_ != nullptr; }

    // Reads the next field into out (NUL-terminated). A field longer than 63
    // characters is consumed and reported as too_long.
    FieldResult read_field(char (&out)[FIELD_SIZE]) {
        int c = skip_blanks();
        if (c == EOF) return FieldResult::end_of_file;
        int length = 0;
        bool too_long = false;
        while (c != EOF && !is_blank(c)) {
            if (length < FIELD_SIZE - 1) {
                out[length++] = char(c);
            } else {
                too_long = true;
            }
            c = std::getc(stream_);
        }
        out[length] = '\0';
        return too_long ? FieldResult::too_long : FieldResult::ok;
    }

    // Reads a signed decimal number that fits 16 bits; anything else (a word,
    // trailing letters, a value out of range, the end of the file) fails.
    bool read_number(int16_t* value) {
        char field[FIELD_SIZE];
        if (read_field(field) != FieldResult::ok) return false;
        return parse_number(field, value);
    }

    bool read_name(char (&out)[FIELD_SIZE]) { return read_field(out) == FieldResult::ok; }

   private:
    static bool is_blank(int c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
    }

    int skip_blanks() {
        int c = std::getc(stream_);
        while (c != EOF && is_blank(c)) c = std::getc(stream_);
        return c;
    }

    static bool parse_number(const char* field, int16_t* value) {
        const char* p = field;
        bool negative = false;
        if (*p == '+' || *p == '-') negative = (*p++ == '-');
        if (*p == '\0') return false;
        int32_t magnitude = 0;
        for (; *p; ++p) {
            if (*p < '0' || *p > '9') return false;
            magnitude = magnitude * 10 + (*p - '0');
            if (magnitude > 32768) return false;
        }
        int32_t result = negative ? -magnitude : magnitude;
        if (result > INT16_MAX) return false;
        *value = int16_t(result);
        return true;
    }

    std::FILE* stream_ = nullptr;
};

struct HeaderGroup {
    int16_t buffers, index_files, node_units, data_files, share_mode;
};

struct DataGroup {
    char path[FIELD_SIZE];
    int16_t record_length;
    int16_t index_count;
};

struct IndexGroup {
    int16_t key;
    char path[FIELD_SIZE];
    int16_t key_length, key_type, duplicates, suppress_null, null_byte, segment_count;
};

bool read_header_group(ParameterReader& in, HeaderGroup* g) {
    return in.read_number(&g->buffers) && in.read_number(&g->index_files) &&
           in.read_number(&g->node_units) && in.read_number(&g->data_files) &&
           in.read_number(&g->share_mode);
}

bool read_data_group(ParameterReader& in, DataGroup* g) {
    return in.read_name(g->path) && in.read_number(&g->record_length) &&
           in.read_number(&g->index_count);
}

bool read_index_group(ParameterReader& in, IndexGroup* g) {
    return in.read_number(&g->key) && in.read_name(g->path) && in.read_number(&g->key_length) &&
           in.read_number(&g->key_type) && in.read_number(&g->duplicates) &&
           in.read_number(&g->suppress_null) && in.read_number(&g->null_byte) &&
           in.read_number(&g->segment_count);
}

int16_t open_data_file(int16_t file, const DataGroup& g, int16_t mode) {
    if (mode == OPEN_CREATE) return dat_create(file, g.path, g.record_length);
    return dat_open(file, g.path, rm.share_mode);
}

int16_t open_index_file(const IndexGroup& g, int16_t mode) {
    if (mode == OPEN_CREATE)
        return idx_create(g.key, g.path, g.key_length, g.key_type, g.duplicates);
    return idx_open(g.key, g.path, rm.share_mode);
}

bool is_key_type(int16_t type) {
    return type == KEY_STRING || type == KEY_BINARY || type == KEY_BINARY_RECNO;
}

// A segment must lie inside the record: key assembly copies it straight out of
// the caller's record buffer, which holds exactly record_length bytes.
bool segment_fits_record(int16_t offset, int16_t length, int16_t record_length) {
    return offset >= 0 && length >= 0 && int32_t(offset) + length <= record_length;
}

// Reads the segment groups of one index into its key layout and checks that
// their lengths add up to the key length (2 less with duplicates).
int16_t read_segments(ParameterReader& in, const IndexGroup& g, int16_t record_length) {
    KeyLayout& layout = rm.key_layouts[g.key];
    int32_t remaining = g.key_length;
    int16_t count = g.segment_count;
    for (int16_t s = 0; s < count; ++s) {
        int16_t offset = 0, length = 0;
        if (!in.read_number(&offset) || !in.read_number(&length))
            return rm_set_status(PFSEG_ERR, g.key);
        if (!segment_fits_record(offset, length, record_length))
            return rm_set_status(PFSEG_ERR, g.key);
        layout.segment_offset[s] = offset;
        layout.segment_length[s] = length;
        remaining -= length;
    }
    int32_t expected = g.duplicates == 1 ? 2 : 0;
    if (remaining != expected) return rm_set_status(KSUM_ERR, g.key);
    // Key assembly writes into 48-byte work areas; in create mode idx_create has
    // refused longer keys already, in open mode the file header governs instead.
    if (g.key_length > MAX_KEY_LENGTH) return rm_set_status(KLEN_ERR, g.key);
    if (count < MAX_SEGMENTS) layout.segment_offset[count] = -1;
    return 0;
}

int16_t open_index_group(ParameterReader& in, int16_t file, int16_t position, int16_t mode,
                         int16_t record_length) {
    IndexGroup g;
    if (!read_index_group(in, &g)) return rm_set_status(PFILINE_ERR, position);
    // The key type is stored when creating and only compared with later: a type the
    // comparison does not know would stop the first program that searches the index.
    if (mode == OPEN_CREATE && !is_key_type(g.key_type))
        return rm_set_status(PFILINE_ERR, position);
    if (g.key >= rm.index_file_count) return rm_set_status(PFINUM_ERR, position);
    if (g.segment_count < 0 || g.segment_count > MAX_SEGMENTS)
        return rm_set_status(PFSEGS_ERR, g.key);
    // A negative key number is refused by the index layer below; nothing may be
    // stored for it before that.
    if (g.key >= 0) {
        rm.index_lists[file][position] = g.key;
        KeyLayout& layout = rm.key_layouts[g.key];
        layout.null_byte = uint8_t(g.null_byte);
        layout.suppress_null = g.suppress_null;
        layout.duplicates = g.duplicates;
    }
    int16_t code = open_index_file(g, mode);
    if (code != 0) return rm_set_status(code, g.key);
    if (g.key < 0) return rm_set_status(INUM_ERR, g.key);
    return read_segments(in, g, record_length);
}

int16_t open_data_group(ParameterReader& in, int16_t file, int16_t mode) {
    DataGroup g;
    if (!read_data_group(in, &g)) return rm_set_status(PFDLINE_ERR, file);
    if (g.index_count < 0 || g.index_count > MAX_KEYS_PER_FILE)
        return rm_set_status(PFKEYS_ERR, file);
    if (mode != OPEN_CREATE && mode != OPEN_EXISTING) return rm_set_status(MODE_ERR, mode);
    int16_t code = open_data_file(file, g, mode);
    if (code != 0) return rm_set_status(code, file);
    // The record length segments are checked against: the parameter file's when
    // creating, the file's own header when opening.
    int16_t record_length =
        mode == OPEN_CREATE ? g.record_length : dat_control(file)->record_length;
    int16_t count = g.index_count;
    for (int16_t j = 0; j < count; ++j) {
        code = open_index_group(in, file, j, mode, record_length);
        if (code != 0) return code;
    }
    if (count < MAX_KEYS_PER_FILE) rm.index_lists[file][count] = -1;
    return 0;
}

void free_record_locks() {
    for (RecordLockEntry& entry : rm.locks) {
        entry.data_file = -1;
        entry.record_no = 0;
    }
}

// Keeps the first failure of the close as its result; later ones are only printed.
void note_close_failure(int16_t* result, int16_t file) {
    if (*result != 0) return;
    *result = io_status();
    rm_set_status(io_status(), file);
}

}  // namespace

namespace {

// The set is locked before its parameter file is read and any of its files opened.
bool lock_the_set(const char* path) {
    const platform::LockResult locked =
        platform::lock_set(path ? path : "", platform::LockKind::exclusive);
    if (locked == platform::LockResult::refused) return false;
    rm.set_lock_taken_by_open = locked == platform::LockResult::taken;
    return true;
}

// Gives up a lock that the open took (no caller goes on after a failed open).
int16_t unlock_the_set(int16_t status) {
    if (rm.set_lock_taken_by_open) platform::release_set_lock();
    rm.set_lock_taken_by_open = false;
    return status;
}

int16_t open_set(const char* path, int16_t mode) {
    ParameterReader in(path);
    if (!in.is_open()) return rm_set_status(PFOPEN_ERR, 0);

    HeaderGroup h;
    if (!read_header_group(in, &h)) return rm_set_status(PFHEAD_ERR, 0);
    if (h.data_files > MAX_DATA_FILES) return rm_set_status(PFDATA_ERR, 0);
    if (h.index_files > MAX_INDEX_FILES) return rm_set_status(PFINDEX_ERR, 0);

    rm.set_data_files = h.data_files;
    rm.share_mode = h.share_mode;
    int16_t code = rm_start(h.buffers, h.index_files, h.node_units, h.data_files);
    if (code != 0) return rm_set_status(code, 0);

    for (int16_t i = 0; i < h.data_files; ++i) {
        code = open_data_group(in, i, mode);
        if (code != 0) return code;
    }
    free_record_locks();
    return 0;
}

}  // namespace

int16_t isam_open_set(const char* path, int16_t mode) {
    if (!lock_the_set(path)) return rm_set_status(PFOPEN_ERR, 0);
    const int16_t status = open_set(path, mode);
    return status == 0 ? 0 : unlock_the_set(status);
}

int16_t isam_set_file_names(const char* path, std::vector<std::string>* names) {
    names->clear();
    ParameterReader in(path);
    if (!in.is_open()) return rm_set_status(PFOPEN_ERR, 0);
    HeaderGroup h;
    if (!read_header_group(in, &h)) return rm_set_status(PFHEAD_ERR, 0);
    for (int16_t i = 0; i < h.data_files; ++i) {
        DataGroup data;
        if (!read_data_group(in, &data)) return rm_set_status(PFDLINE_ERR, i);
        names->push_back(data.path);
        for (int16_t j = 0; j < data.index_count; ++j) {
            IndexGroup index;
            if (!read_index_group(in, &index)) return rm_set_status(PFILINE_ERR, j);
            names->push_back(index.path);
            for (int16_t s = 0; s < index.segment_count; ++s) {
                int16_t offset = 0, length = 0;
                if (!in.read_number(&offset) || !in.read_number(&length))
                    return rm_set_status(PFSEG_ERR, index.key);
            }
        }
    }
    return 0;
}

int16_t isam_close_set() {
    int16_t result = 0;
    for (int16_t i = 0; i < rm.set_data_files; ++i) {
        if (dat_close(i, rm.share_mode) != 0) {
            std::printf("\nCould not close data file %d. Error %d.", i, io_status());
            note_close_failure(&result, i);
        }
        int16_t keys = isam_index_count(i);
        for (int16_t j = 0; j < keys; ++j) {
            int16_t key = rm.index_lists[i][j];
            if (idx_close(key, rm.share_mode) != 0) {
                std::printf("\nCould not close index file %d. Error %d.", key, io_status());
                note_close_failure(&result, key);
            }
        }
    }
    if (rm_stop() != 0) {
        std::printf("\nCould not release memory");
        if (result == 0) result = MEM_ERR;
    }
    return unlock_the_set(result);
}
