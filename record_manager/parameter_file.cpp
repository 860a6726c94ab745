// File-set open and close: reads the parameter file (a stream of blank-separated
// fields), starts the engine with its capacities, creates or opens every data and
// index file in file order, and fills the record layer's index lists and key layouts.
// It reads CRV.P through the one reading of its groups (read_parameter_groups),
// with its own steps, because each file is created or opened as soon as its group
// is read, so that every status comes in the order of the file.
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

// The file-set open as steps of the one reading of CRV.P: each file is created or
// opened as soon as its group is read, so that every status comes in the order
// of the file. A step that fails reports its own failure (step_stopped).
class SetOpening {
   public:
    explicit SetOpening(int16_t mode) : mode_(mode) {}

    // The order of the rules and of the opens. Opening an existing set checks the
    // record length and the key length against the nodes as creating would, since
    // the set's files are created and repaired with them; creating leaves both to
    // dat_create and idx_create. A negative key number is refused by the index
    // layer's open, and nothing is stored or named for it before that.
    ParameterSteps order() {
        using namespace parameter_step;
        const bool existing = mode_ == OPEN_EXISTING;
        ParameterSteps steps;
        steps.header = {step(&SetOpening::start_engine)};
        steps.data_group = {step(&SetOpening::check_mode), name};
        if (existing) steps.data_group.push_back(record_length);
        steps.data_group.push_back(step(&SetOpening::open_data));
        steps.index_group = {step(&SetOpening::store_key_layout),
                             step(&SetOpening::name_valid_key)};
        if (existing) steps.index_group.push_back(step(&SetOpening::key_fits_nodes));
        steps.index_group.push_back(step(&SetOpening::open_index));
        steps.index_group.push_back(step(&SetOpening::store_segments));
        steps.data_group_end = {step(&SetOpening::end_index_list)};
        return steps;
    }

   private:
    ParameterStep step(ParameterFault (SetOpening::*member)(ParameterPlace&)) {
        return [this, member](ParameterPlace& at) { return (this->*member)(at); };
    }

    ParameterFault start_engine(ParameterPlace& at) {
        const ParameterSet& h = at.set;
        rm.set_data_files = h.data_file_count;
        rm.share_mode = h.share_mode;
        const int16_t code = rm_start(h.buffers, h.index_files, h.node_units, h.data_file_count);
        if (code == 0) return {};
        // Capacities the engine refuses: the fault with the count that is wrong.
        if (ParameterFault f = parameter_step::capacities(at); f.status == code) return f;
        return step_stopped(rm_set_status(code, 0));
    }
    ParameterFault check_mode(ParameterPlace&) {
        if (mode_ != OPEN_CREATE && mode_ != OPEN_EXISTING)
            return step_stopped(rm_set_status(MODE_ERR, mode_));
        return {};
    }
    ParameterFault open_data(ParameterPlace& at) {
        const int16_t file = at.file;
        const ParameterDataFile& g = *at.data;
        std::snprintf(rm.data_file_names[file], sizeof rm.data_file_names[file], "%s",
                      g.path.c_str());
        const int16_t code = open_data_file(file, g, mode_);
        if (code != 0)
            return step_stopped(report_file_failure(code, FailureFile::data_file, file, g.path));
        // The record length segments are checked against: the parameter file's when
        // creating, the file's own header when opening.
        record_length_ = mode_ == OPEN_CREATE ? g.record_length : dat_control(file)->record_length;
        return {};
    }
    ParameterFault store_key_layout(ParameterPlace& at) {
        const ParameterIndex& g = *at.index;
        if (g.key_number < 0) return {};
        rm.index_lists[at.file][at.position] = g.key_number;
        KeyLayout& layout = rm.key_layouts[g.key_number];
        layout.null_byte = uint8_t(g.null_byte);
        layout.suppress_null = g.suppress_null;
        layout.duplicates = g.duplicates;
        return {};
    }
    // Two names of one file would make two entries write one file.
    ParameterFault name_valid_key(ParameterPlace& at) {
        return at.index->key_number < 0 ? ParameterFault{} : parameter_step::name(at);
    }
    ParameterFault key_fits_nodes(ParameterPlace& at) {
        if (at.index->key_number < 0) return {};
        return parameter_step::key_length_for_nodes(at);
    }
    ParameterFault open_index(ParameterPlace& at) {
        const ParameterIndex& g = *at.index;
        const int16_t code = open_index_file(g, mode_);
        if (code != 0)
            return step_stopped(
                report_file_failure(code, FailureFile::index_file, g.key_number, g.path));
        if (g.key_number < 0) return step_stopped(rm_set_status(INUM_ERR, g.key_number));
        return {};
    }
    ParameterFault store_segments(ParameterPlace& at) {
        if (ParameterFault f = at.in.read_segments(record_length_, at.index)) return f;
        const ParameterIndex& g = *at.index;
        KeyLayout& layout = rm.key_layouts[g.key_number];
        const int16_t count = int16_t(g.segments.size());
        for (int16_t s = 0; s < count; ++s) {
            layout.segment_offset[s] = g.segments[s].offset;
            layout.segment_length[s] = g.segments[s].length;
        }
        if (count < MAX_SEGMENTS) layout.segment_offset[count] = -1;
        return {};
    }
    ParameterFault end_index_list(ParameterPlace& at) {
        if (at.data->index_count < MAX_KEYS_PER_FILE)
            rm.index_lists[at.file][at.data->index_count] = -1;
        return {};
    }

    int16_t mode_;
    int16_t record_length_ = 0;
};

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

// Lists each file of a parameter file as its group is read, an index before its
// segment groups.
ParameterSteps listing_order(std::vector<SetFile>* files) {
    return ParameterSteps{
        {},
        {[files](ParameterPlace& at) {
            files->push_back({false, at.file, at.data->path});
            return ParameterFault{};
        }},
        {[files](ParameterPlace& at) {
             files->push_back({true, at.index->key_number, at.index->path});
             return ParameterFault{};
         },
         parameter_step::segments},
        {},
        {},
    };
}

// The files a parameter file lists, as far as it can be read: the fault that
// ends the list, or none.
ParameterFault list_files(std::FILE* stream, std::vector<SetFile>* files) {
    ParameterReader in(stream);
    ParameterNames names;
    ParameterSet set;
    return read_parameter_groups(in, names, set, listing_order(files));
}

// The names of the files a parameter file lists, as far as it can be read; a
// fault ends the list without a word (the reading that uses the set reports it).
std::vector<std::string> names_listed(std::FILE* stream) {
    std::vector<SetFile> files;
    list_files(stream, &files);
    std::vector<std::string> names;
    for (SetFile& file : files) names.push_back(std::move(file.name));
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

// The files an open that failed had opened or created, closed again: their opens
// and creates leave nothing a close would have to finish (no node in the pool,
// no flagged header), so nothing is written, and the statuses and failures stay
// as the failure set them. Only the tables of the open's own start are looked at.
void close_what_the_open_opened() {
    for (int16_t k = 0; k < rm.data_file_count; ++k) {
        DataFileControl& control = rm.data_files[k];
        if (control.open_flag != OPEN_FLAG_OPEN) continue;
        control.open_flag = OPEN_FLAG_CLOSED;
        blk_close(control.handle, rm.share_mode);
    }
    for (int16_t k = 0; k < rm.index_file_count; ++k) {
        IndexFileControl& control = rm.index_files[k];
        if (control.open_flag != OPEN_FLAG_OPEN) continue;
        control.open_flag = OPEN_FLAG_CLOSED;
        idx_drop_buffers(k);
        blk_close(control.handle, rm.share_mode);
    }
}

int16_t open_set(const char* path, int16_t mode) {
    ParameterStream stream(path);
    if (stream.get() == nullptr) return rm_set_status(PFOPEN_ERR, 0);
    ParameterReader in(stream.get());
    ParameterNames names;
    names.add_parameter_file(stream.get());
    SetOpening opening(mode);
    ParameterSet set;
    if (ParameterFault f = read_parameter_groups(in, names, set, opening.order()))
        return f.reported ? f.status : report(f, path);
    free_record_locks();
    return 0;
}

}  // namespace

int16_t isam_open_set(const char* path, int16_t mode) {
    if (!lock_the_set(path)) return rm_set_status(PFOPEN_ERR, 0);
    const uint32_t generation = rm.generation;
    const int16_t status = open_set(path, mode);
    if (status == 0) return 0;
    // A failure after the open started the engine: what it opened is closed.
    if (rm.generation != generation) close_what_the_open_opened();
    return unlock_the_set(status);
}

int16_t isam_set_files(const char* path, std::vector<SetFile>* files) {
    files->clear();
    ParameterStream stream(path);
    if (stream.get() == nullptr) return rm_set_status(PFOPEN_ERR, 0);
    if (ParameterFault f = list_files(stream.get(), files)) return report(f, path);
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
