// File-set open and close: reads the parameter file (a stream of blank-separated
// fields), starts the engine with its capacities, creates or opens every data and
// index file in file order, and fills the record layer's index lists and key layouts.
// It reads CRV.P itself, by the shared rules of parameter_rules.h, because each
// file is created or opened as soon as its group is read, so that every status
// comes in the order of the file.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/file_io.h"
#include "platform/open_failure.h"
#include "platform/regular_file.h"
#include "platform/set_lock.h"
#include "engine.h"
#include "record_manager/parameter_rules.h"

namespace {

// Holds the parameter file open for the reading; closed on every way out.
class ParameterStream {
   public:
    explicit ParameterStream(const char* path) {
        stream_ = platform::open_regular_stream(path ? path : "");
    }
    ~ParameterStream() {
        if (stream_) std::fclose(stream_);
    }
    ParameterStream(const ParameterStream&) = delete;
    ParameterStream& operator=(const ParameterStream&) = delete;

    std::FILE* get() const { return stream_; }

   private:
    std::FILE* stream_ = nullptr;
};

// A fault of a group of the parameter file at `path`, as the record layer's failure.
int16_t report(const ParameterFault& f, const char* path) {
    return rm_set_failure(parameter_failure(f, path));
}

int16_t open_data_file(int16_t file, const ParameterDataFile& g, int16_t mode) {
    if (mode == OPEN_CREATE) return dat_create(file, g.path.c_str(), g.record_length);
    return dat_open(file, g.path.c_str(), rm.share_mode);
}

int16_t open_index_file(const ParameterIndex& g, int16_t mode) {
    if (mode == OPEN_CREATE)
        return idx_create(g.key_number, g.path.c_str(), g.key_length, g.key_type, g.duplicates);
    return idx_open(g.key_number, g.path.c_str(), rm.share_mode);
}

// A refusal of the lower layer for the file of a group: its failure, named by the
// group's path where the lower layer could not name it (a number it refused).
int16_t report_file_failure(int16_t code, FailureFile kind, int16_t number,
                            const std::string& path) {
    Failure failure = rm_failure_for(code, number);
    if (failure.named[0] == '\0') failure.in_file(kind, number, path.c_str());
    if (code == INUM_ERR && number < 0 && failure.detail[0] == '\0')
        failure.with_detail("key number " + std::to_string(number) + " in CRV.P is negative");
    failure.number = number;  // isam_status_file: the group's number, as always
    rm_set_failure(failure);
    return code;
}

// Stores the segments read into the key layout of the index.
void store_segments(const ParameterIndex& g) {
    KeyLayout& layout = rm.key_layouts[g.key_number];
    int16_t count = int16_t(g.segments.size());
    for (int16_t s = 0; s < count; ++s) {
        layout.segment_offset[s] = g.segments[s].offset;
        layout.segment_length[s] = g.segments[s].length;
    }
    if (count < MAX_SEGMENTS) layout.segment_offset[count] = -1;
}

int16_t open_index_group(const char* path, ParameterReader& in, ParameterNames& names, int16_t file,
                         int16_t position, int16_t mode, int16_t record_length) {
    ParameterIndex g;
    if (auto f = in.read_index_group(position, rm.index_file_count, &g)) return report(f, path);
    // A negative key number is refused by the index layer below; nothing may be
    // stored for it before that.
    if (g.key_number >= 0) {
        rm.index_lists[file][position] = g.key_number;
        KeyLayout& layout = rm.key_layouts[g.key_number];
        layout.null_byte = uint8_t(g.null_byte);
        layout.suppress_null = g.suppress_null;
        layout.duplicates = g.duplicates;
        // Two names of one file would make two entries write one file.
        if (auto f = names.add(g.path, g.key_number)) return report(f, path);
    }
    // Every index is checked as creating it would be: its key must fit the keys
    // and nodes of the set that the parameter file describes.
    if (g.key_number >= 0 && mode == OPEN_EXISTING)
        if (auto f = check_key_length_for_nodes(g, rm.node_units)) return report(f, path);
    int16_t code = open_index_file(g, mode);
    if (code != 0) return report_file_failure(code, FailureFile::index_file, g.key_number, g.path);
    if (g.key_number < 0) return rm_set_status(INUM_ERR, g.key_number);
    if (auto f = in.read_segments(record_length, &g)) return report(f, path);
    store_segments(g);
    return 0;
}

int16_t open_data_group(const char* path, ParameterReader& in, ParameterNames& names, int16_t file,
                        int16_t mode) {
    ParameterDataFile g;
    if (auto f = in.read_data_group(file, &g)) return report(f, path);
    if (mode != OPEN_CREATE && mode != OPEN_EXISTING) return rm_set_status(MODE_ERR, mode);
    if (auto f = names.add(g.path, file)) return report(f, path);
    // dat_create refuses a short record itself; opening checks it the same way,
    // since the set's files are created and repaired with this length.
    if (mode == OPEN_EXISTING)
        if (auto f = check_record_length(file, g)) return report(f, path);
    std::snprintf(rm.data_file_names[file], sizeof rm.data_file_names[file], "%s", g.path.c_str());
    int16_t code = open_data_file(file, g, mode);
    if (code != 0) return report_file_failure(code, FailureFile::data_file, file, g.path);
    // The record length segments are checked against: the parameter file's when
    // creating, the file's own header when opening.
    int16_t record_length =
        mode == OPEN_CREATE ? g.record_length : dat_control(file)->record_length;
    for (int16_t j = 0; j < g.index_count; ++j) {
        code = open_index_group(path, in, names, file, j, mode, record_length);
        if (code != 0) return code;
    }
    if (g.index_count < MAX_KEYS_PER_FILE) rm.index_lists[file][g.index_count] = -1;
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

// The names of the files a parameter file lists, as far as it can be read; a
// fault ends the list without a word (the reading that uses the set reports it).
std::vector<std::string> names_listed(std::FILE* stream) {
    std::vector<std::string> names;
    ParameterReader in(stream);
    ParameterSet h;
    if (in.read_header(&h)) return names;
    for (int16_t i = 0; i < h.data_file_count; ++i) {
        ParameterDataFile data;
        if (in.read_data_group(i, &data)) return names;
        names.push_back(data.path);
        for (int16_t j = 0; j < data.index_count; ++j) {
            ParameterIndex index;
            if (in.read_index_group(j, h.index_files, &index)) return names;
            names.push_back(index.path);
            if (in.read_segments(data.record_length, &index)) return names;
        }
    }
    return names;
}

// One round of the set's locks: the parameter file through the descriptor its
// names are then read from, so that what is read is what is locked.
bool lock_round(const std::string& path, const std::string& base) {
    const int fd = platform::open_regular(path, platform::Access::read, base);
    if (fd < 0) return false;
    if (platform::lock_open_file(fd, path) == platform::LockResult::refused) {
        platform::close_file(fd);
        return false;
    }
    std::FILE* stream = platform::reading_stream(fd);
    if (stream == nullptr) {
        platform::close_file(fd);
        return false;
    }
    const std::vector<std::string> names = names_listed(stream);
    std::fclose(stream);
    for (const std::string& name : names)
        if (platform::lock_file(name, base) == platform::LockResult::refused) return false;
    return true;
}

// A parameter file replaced by rename while it was being locked: the new one is
// locked and read in its turn, a few times at most.
constexpr int LOCK_ROUNDS = 4;

}  // namespace

int16_t isam_lock_set(const char* path, const char* base) {
    const std::string name = path ? path : "";
    const std::string from = base ? base : "";
    const bool held_before = platform::set_lock_held();
    for (int round = 0; round < LOCK_ROUNDS; ++round) {
        if (!lock_round(name, from)) break;
        if (platform::names_locked_file(name, from)) {
            platform::clear_open_failure();
            return 0;
        }
        if (round + 1 == LOCK_ROUNDS)
            platform::record_open_failure({platform::OpenReason::locked, name, "", 0, ""});
    }
    if (!held_before) {
        // The facts of the refusal outlive the locks given up.
        const platform::OpenFailure failure = platform::last_open_failure();
        platform::release_set_lock();
        platform::record_open_failure(failure);
    }
    return PFOPEN_ERR;
}

bool isam_lock_set_for_reading(const char* path, const char* base) {
    if (isam_lock_set(path, base) == 0) return true;
    return platform::last_open_failure().reason != platform::OpenReason::locked;
}

namespace {

// The lock a set open makes when its caller has none (platform/set_lock.h):
// exclusive, the open's own, ended by the close or by a failed open. A process
// that ends with the set open leaves it to the system, which drops the locks
// (ending it among the other objects of the exit could come after the listings
// it uses).
platform::SetLock* lock_of_open = nullptr;

void end_lock_of_open() {
    delete lock_of_open;
    lock_of_open = nullptr;
}

// The set is locked before its parameter file is read for use and any of its
// files opened; a lock its caller took first spans more than the open and stays.
bool lock_the_set(const char* path) {
    if (platform::run_lock() == nullptr)
        lock_of_open = new platform::SetLock(platform::LockKind::exclusive);
    const bool held_before = platform::set_lock_held();
    if (isam_lock_set(path) != 0) {
        end_lock_of_open();
        return false;
    }
    rm.set_lock_taken_by_open = !held_before;
    return true;
}

// Gives up a lock that the open took (no caller goes on after a failed open).
int16_t unlock_the_set(int16_t status) {
    if (rm.set_lock_taken_by_open) platform::release_set_lock();
    rm.set_lock_taken_by_open = false;
    end_lock_of_open();
    return status;
}

int16_t open_set(const char* path, int16_t mode) {
    ParameterStream stream(path);
    if (stream.get() == nullptr) return rm_set_status(PFOPEN_ERR, 0);
    ParameterReader in(stream.get());

    ParameterSet h;
    if (auto f = in.read_header(&h)) return report(f, path);

    rm.set_data_files = h.data_file_count;
    rm.share_mode = h.share_mode;
    int16_t code = rm_start(h.buffers, h.index_files, h.node_units, h.data_file_count);
    if (code != 0) return rm_set_status(code, 0);

    ParameterNames names;
    names.add_parameter_file(stream.get());
    for (int16_t i = 0; i < h.data_file_count; ++i) {
        code = open_data_group(path, in, names, i, mode);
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

int16_t isam_set_files(const char* path, std::vector<SetFile>* files) {
    files->clear();
    ParameterStream stream(path);
    if (stream.get() == nullptr) return rm_set_status(PFOPEN_ERR, 0);
    ParameterReader in(stream.get());
    ParameterSet h;
    if (auto f = in.read_header(&h)) return report(f, path);
    for (int16_t i = 0; i < h.data_file_count; ++i) {
        ParameterDataFile data;
        if (auto f = in.read_data_group(i, &data)) return report(f, path);
        files->push_back({false, i, data.path});
        for (int16_t j = 0; j < data.index_count; ++j) {
            ParameterIndex index;
            if (auto f = in.read_index_group(j, h.index_files, &index)) return report(f, path);
            files->push_back({true, index.key_number, index.path});
            if (auto f = in.read_segments(data.record_length, &index)) return report(f, path);
        }
    }
    return 0;
}

int16_t isam_set_file_names(const char* path, std::vector<std::string>* names) {
    std::vector<SetFile> files;
    const int16_t status = isam_set_files(path, &files);
    names->clear();
    for (SetFile& file : files) names->push_back(std::move(file.name));
    return status;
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
            // A half-built index is left as a crash leaves it: flagged, not closed.
            const bool built = isam_build_loaded_index(key) == 0;
            if (!built || idx_close(key, rm.share_mode) != 0) {
                std::printf("\nCould not close index file %d. Error %d.", key, io_status());
                note_close_failure(&result, key);
            }
        }
    }
    isam_end_load();
    if (rm_stop() != 0) {
        std::printf("\nCould not release memory");
        if (result == 0) result = MEM_ERR;
    }
    return unlock_the_set(result);
}
