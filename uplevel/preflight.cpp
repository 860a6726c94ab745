// The checks made before the first rename: everything that can be known without
// changing a byte (the twelve 3.04 files, SYSINFO's counts, the files the run will
// create, CRV.P) is known before the board is touched, so that a refusal leaves
// the directory exactly as it was.
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "board/board_layout.h"
#include "board/board_records.h"
#include "board/old_records.h"
#include "platform/dos_path.h"
#include "platform/file_io.h"
#include "platform/open_failure.h"
#include "platform/regular_file.h"
#include "platform/set_lock.h"
#include "record_manager/format.h"
#include "record_manager/parameter_rules.h"
#include "uplevel/uplevel.h"
#include "uplevel/uplevel_run.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* RENAME_MESSAGE = "Can't rename old files";
constexpr const char* SET_MESSAGE = "Can't create ISAM files";

// Indexes of the conversion list that are read, with the messages of their opens.
constexpr int CFGINFO = 0, SYSINFO = 1;
struct ReadFile {
    int index;
    const char* open_message;
};
constexpr ReadFile files_read_after_the_set[] = {
    {6, "Can't open USRDESC.OLD"}, {3, "Can't open MSGHEAD.OLD"}, {4, "Can't open MSGTEXT.OLD"},
    {9, "Can't open UDHEAD.OLD"},  {10, "Can't open UDDESC.OLD"},
};

// A failed open of the platform layer as the line after the message gives it:
// the name as found on the disk, why in words, and the layer's advice if it has one.
// A 3.04 file is looked for by its own name (named_by program), not by CRV.P.
[[noreturn]] void fail_open(const char* message,
                            platform::NamedBy named_by = platform::NamedBy::parameter_file) {
    const platform::OpenFailure& failure = platform::last_open_failure();
    const std::string advice = platform::default_advice(failure, named_by);
    fail_with(message, platform::failure_file_name(failure),
              platform::describe_open_failure(failure), advice.empty() ? nullptr : advice.c_str());
}

// One spelling per file for comparing paths: absolute, through the links of the
// part that exists, letters in upper case (names on the board match without case).
// Nothing on the disk changes during these checks, so each spelling is worked out
// once. A plain name in the current directory that is no link is the canonical
// current directory and the name, which is what the walk through the file system
// would give; any other name takes that walk. The spellings are kept by the
// checks of one run, which also hold the run's found names.
struct Checks {
    UplevelRun& run;
    std::map<std::string, std::string> spellings;
    std::optional<std::string> current_directory;  // canonical; empty when unknown
};

const std::string& canonical_current_directory(Checks& checks) {
    std::optional<std::string>& current_directory = checks.current_directory;
    if (!current_directory) {
        std::error_code error;
        const fs::path path = fs::canonical(fs::current_path(error), error);
        current_directory = error ? std::string() : path.string();
    }
    return *current_directory;
}

std::string walked_spelling(Checks& checks, const std::string& native) {
    std::error_code error;
    if (!native.empty() && native != "." && native != ".." &&
        native.find('/') == std::string::npos) {
        const std::string& directory = canonical_current_directory(checks);
        const platform::PathKind kind = platform::path_kind(native);
        const bool plain =
            kind != platform::PathKind::symbolic_link && kind != platform::PathKind::error;
        if (plain && !directory.empty())
            return (fs::path(directory) / native).lexically_normal().string();
    }
    return fs::weakly_canonical(fs::absolute(native, error), error).string();
}

const std::string& comparable(Checks& checks, const std::string& native) {
    const auto known = checks.spellings.find(native);
    if (known != checks.spellings.end()) return known->second;
    std::string text = walked_spelling(checks, native);
    for (char& c : text)
        if (c >= 'a' && c <= 'z') c = char(c - 32);
    return checks.spellings.emplace(native, std::move(text)).first->second;
}

bool exists(const std::string& native) {
    const platform::PathKind kind = platform::path_kind(native);
    return kind != platform::PathKind::missing && kind != platform::PathKind::error;
}

// Opens a file of the board for reading (never blocking, a regular file only) and
// closes it again; false with the facts in last_open_failure().
bool opens_for_reading(const std::string& dos_name) {
    const int fd = platform::open_regular(dos_name, platform::Access::read);
    if (fd < 0) return false;
    platform::close_file(fd);
    return true;
}

void find_old_file(UplevelRun& run, int i) {
    const std::string name = std::string(conversion_base(i)) + ".DAT";
    const platform::ResolvedPath found = platform::resolve_dos_name(name);
    if (!found.ok) {
        platform::record_open_failure(found.failure);
        fail_open(RENAME_MESSAGE, platform::NamedBy::program);
    }
    if (!exists(found.path))
        fail_with(RENAME_MESSAGE, name, "No such file or directory",
                  "all twelve 3.04 files must be in this directory");
    if (!opens_for_reading(name)) fail_open(RENAME_MESSAGE, platform::NamedBy::program);
    const platform::ResolvedPath old = platform::resolve_dos_name(old_name_for(found.path));
    if (!old.ok || exists(old.path))
        fail_with(RENAME_MESSAGE, old.path, "is left from an earlier run that did not finish",
                  "run uplevel --undo, see RECOVERY in uplevel(1)");
    set_found_name(run, i, found.path);
}

void check_readable(const UplevelRun& run, int i, const char* open_message) {
    if (!opens_for_reading(found_name(run, i))) fail_open(open_message, platform::NamedBy::program);
}

void check_count(const UplevelRun& run, const char* what, int16_t count) {
    if (count >= 0) return;
    fail_with("Can't read from SYSINFO.OLD", found_name(run, SYSINFO),
              std::string("the ") + what + " count is " + std::to_string(count),
              "a count is never negative: the file is damaged; restore it from a copy");
}

void check_system_info(const UplevelRun& run) {
    const int fd = platform::open_regular(found_name(run, SYSINFO), platform::Access::read);
    if (fd < 0) fail_open("Can't open SYSINFO.OLD", platform::NamedBy::program);
    uint8_t raw[old_system_info::size];
    std::size_t done = 0;
    while (done < sizeof raw) {
        const int64_t n = platform::read_some(fd, raw + done, sizeof raw - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += std::size_t(n);
    }
    platform::close_file(fd);
    if (done < sizeof raw)
        fail_with("Can't read from SYSINFO.OLD", found_name(run, SYSINFO),
                  "holds " + std::to_string(done) + " bytes; the system info takes " +
                      std::to_string(sizeof raw),
                  "the file is damaged; restore it from a copy");
    OldSystemInfo info{};
    decode_old_system_info(raw, info);
    check_count(run, "user", info.user_count);
    check_count(run, "message", info.message_count);
    check_count(run, "file entry", info.file_entry_count);
}

// A file the run creates must not be there yet: a failed run removes what it
// created, and replacing a file the run did not make could not be undone. A 3.04
// file of the same name is no obstacle: it is renamed away first. Returns the
// native path the file will be created under.
std::string check_not_there(Checks& checks, const std::string& dos_name, const char* message,
                            const char* what) {
    const platform::ResolvedPath found = platform::resolve_dos_name(dos_name);
    if (!found.ok) {
        platform::record_open_failure(found.failure);
        fail_open(message);
    }
    if (!exists(found.path)) return found.path;
    for (int i = 0; i < CONVERSION_FILES; ++i)
        if (comparable(checks, found.path) == comparable(checks, found_name(checks.run, i)))
            return platform::native_path(dos_name);  // created anew as spelled
    fail_with(message, found.path,
              std::string("exists already; the conversion would replace it with ") + what,
              "move it away; one left by an earlier run can be deleted");
}

void fail_parameters(const std::string& reason) {
    fail_with(SET_MESSAGE, "CRV.P", reason, "use the CRV.P of the 4.20 release");
}

// CRV.P read as the creation of the set will read it, and matched against the
// board: the five data files with their layouts' record lengths, no file that
// the run keeps or writes itself, no file that is there already.
void check_parameter_file(Checks& checks, std::vector<std::string>* created) {
    ParameterSet set;
    if (const ParameterFault fault = isam_check_parameters("CRV.P", &set)) {
        if (fault.status == PFOPEN_ERR) fail_open(SET_MESSAGE);
        fail_parameters(fault.reason);
    }
    if (int(set.data_files.size()) < BOARD_DATA_FILES)
        fail_parameters("it lists " + std::to_string(set.data_files.size()) +
                        " data files; the board has " + std::to_string(BOARD_DATA_FILES));
    for (int i = 0; i < BOARD_DATA_FILES; ++i) {
        const ParameterDataFile& file = set.data_files[std::size_t(i)];
        checks.run.board_data_paths[i] = file.path;
        if (board_record_length_fault(int16_t(i), file.path, file.record_length, true))
            fail_parameters("data file " + std::to_string(i) + " (" + file.path +
                            ") has records of " + std::to_string(file.record_length) +
                            " bytes; the board's layout takes " +
                            std::to_string(board_record_length(int16_t(i))));
    }

    std::vector<std::string> kept = {comparable(checks, "CRV.P"), comparable(checks, "CFGINFO.DAT"),
                                     comparable(checks, "NODE01.DAT")};
    for (int i = 0; i < CONVERSION_FILES; ++i)
        kept.push_back(comparable(checks, found_old_name(checks.run, i)));
    std::vector<std::string> names;
    for (const ParameterDataFile& file : set.data_files) {
        names.push_back(file.path);
        for (const ParameterIndex& index : file.indexes) names.push_back(index.path);
    }
    for (const std::string& name : names) {
        const std::string& spelling = comparable(checks, platform::native_path(name));
        for (const std::string& own : kept) {
            if (spelling == own)
                fail_parameters("it names " + name +
                                ", a file the conversion keeps or writes itself");
        }
        created->push_back(check_not_there(checks, name, SET_MESSAGE, "a file of the new set"));
    }
}

}  // namespace

void lock_before_asking() {
    if (isam_lock_set("CRV.P") != 0 &&
        platform::last_open_failure().reason == platform::OpenReason::locked)
        fail_open(RENAME_MESSAGE);
    for (int i = 0; i < CONVERSION_FILES; ++i) {
        const std::string name = std::string(conversion_base(i)) + ".DAT";
        if (platform::lock_file(name) == platform::LockResult::refused) fail_open(RENAME_MESSAGE);
    }
}

std::vector<std::string> check_before_renaming(UplevelRun& run) {
    Checks checks{run, {}, {}};
    // Held since the question, so that no other program of the board changes what
    // is checked here or works on the set while it is half made; a CRV.P that
    // could not be opened then is refused here.
    if (isam_lock_set("CRV.P") != 0) {
        const platform::OpenFailure& failure = platform::last_open_failure();
        fail_open(failure.reason == platform::OpenReason::locked ? RENAME_MESSAGE : SET_MESSAGE);
    }
    for (int i = 0; i < CONVERSION_FILES; ++i) find_old_file(run, i);
    check_system_info(run);
    check_readable(run, CFGINFO, "Can't open CFGINFO.OLD");
    std::vector<std::string> created = {"CFGINFO.DAT", "NODE01.DAT"};
    check_not_there(checks, "NODE01.DAT", "Can't open NODE01.DAT", "the new node file");
    check_parameter_file(checks, &created);
    for (const ReadFile& file : files_read_after_the_set)
        check_readable(run, file.index, file.open_message);
    return created;
}

namespace {

// The number of records in use that a closed data file's header gives, or -1
// when the header cannot be read.
int32_t records_in_use(const std::string& dos_name) {
    const int fd = platform::open_regular(dos_name, platform::Access::read);
    if (fd < 0) return -1;
    uint8_t header[data_header::size];
    const int64_t n = platform::read_at(fd, header, sizeof header, 0);
    platform::close_file(fd);
    if (n != int64_t(sizeof header)) return -1;
    return get_u16(header + data_header::active_records);
}

void check_count_converted(const UplevelRun& run, int16_t data_file, int32_t counted,
                           const char* what) {
    const std::string& path = run.board_data_paths[data_file];
    const int32_t converted = records_in_use(path);
    if (converted == counted) return;
    fail_with("Can't close ISAM files", path,
              "holds " + std::to_string(converted) + " " + what + " where SYSINFO counts " +
                  std::to_string(counted),
              "the originals are kept");
}

}  // namespace

void check_everything_converted(const UplevelRun& run, const OldSystemInfo& info) {
    check_count_converted(run, USER_DATA, info.user_count, "users");
    check_count_converted(run, MESSAGE_DATA, info.message_count, "messages");
    check_count_converted(run, FILE_AREA_DATA, info.file_entry_count, "file entries");
    check_count_converted(run, CALLER_DATA, 1, "caller records");
}
