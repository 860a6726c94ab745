// files: holds one file area against its directory. An entry whose file is gone
// is marked unavailable (or removed), an entry whose file is there gets its
// current size; files the area does not list are SHELVER's business and are left
// alone. Entries are rewritten and removed through the record layer, which keeps
// the file-area indexes in step.
#include <algorithm>
#include <array>
#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <vector>

#include "board/board_records.h"
#include "platform/code_page.h"
#include "platform/exit_status.h"
#include "platform/file_io.h"
#include "platform/regular_file.h"
#include "record_manager/record_manager.h"
#include "tools/crvmaint/maint.h"

namespace maint {
namespace {

struct Entry {
    uint16_t record;
    std::string name;  // file_name as stored (code page 437), upper case
};

std::string upper(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = char(c - 32);
    return s;
}

std::string field_text(const uint8_t* field, std::size_t width) {
    std::size_t n = 0;
    while (n < width && field[n] != 0) ++n;
    return std::string(reinterpret_cast<const char*>(field), n);
}

// The length of a regular file, cut to the largest count the signed 32-bit field
// holds; -1 when it cannot be opened or measured.
int32_t measure(const std::string& path, const std::string& name) {
    const int fd = platform::open_regular_exact(path, platform::Access::read, name);
    if (fd < 0) return -1;
    uint64_t size = 0;
    const bool measured = platform::file_size(fd, &size);
    platform::close_file(fd);
    if (!measured) return -1;
    if (size > uint64_t(INT32_MAX)) return INT32_MAX;
    return int32_t(size);
}

// The area's directory must be one that can be read: a directory that cannot be
// listed would make every entry look gone.
bool directory_readable(const std::string& dir) {
    std::error_code error;
    std::filesystem::directory_iterator listing(dir, error);
    if (error) {
        say(dir + ": " + error.message() + " (give the file area's directory with --dir)");
        return false;
    }
    return true;
}

// A name of the directory and what it names there, a symbolic link taken as
// itself: nullptr for a regular file, else what it is instead.
struct Listed {
    std::string name;
    const char* not_regular;
};

const char* not_regular(const std::filesystem::directory_entry& entry) {
    namespace fs = std::filesystem;
    std::error_code error;
    switch (entry.symlink_status(error).type()) {
        case fs::file_type::regular:
            return nullptr;
        case fs::file_type::directory:
            return "a directory";
        case fs::file_type::fifo:
            return "a FIFO";
        case fs::file_type::block:
        case fs::file_type::character:
            return "a device";
        case fs::file_type::symlink:
            return "a symbolic link";
        case fs::file_type::socket:
            return "a socket";
        default:
            return error ? "a name that cannot be looked at" : "not a regular file";
    }
}

// Every name of the directory by upper-cased name, each under its name as the
// directory holds it and, where that is UTF-8 for code page 437 characters, under
// the code page 437 spelling the board's records use. Every name is listed,
// whatever it names: an entry whose name is there as a directory, a FIFO or a
// symbolic link is not gone, only not a file that can be measured.
bool listed_names(const std::string& dir, std::map<std::string, std::vector<Listed>>& names) {
    std::error_code error;
    std::filesystem::directory_iterator entries(dir, error);
    for (; !error && entries != std::filesystem::directory_iterator(); entries.increment(error)) {
        const auto& entry = *entries;
        const std::string name = entry.path().filename().string();
        const Listed listed = {name, not_regular(entry)};
        const std::string as_stored = upper(name);
        names[as_stored].push_back(listed);
        const std::string in_code_page = upper(platform::utf8_to_cp437(name, name.size()));
        if (in_code_page != as_stored) names[in_code_page].push_back(listed);
    }
    if (error) {
        say(dir + ": " + error.message() +
            " (nothing was changed: give the file area's directory with --dir)");
        return false;
    }
    return true;
}

struct Tally {
    std::size_t entries = 0, unavailable = 0, removed = 0, resized = 0;
};

// A name as a record stores it (code page 437), as the terminal shows it. Names
// from the directory are UTF-8 already and go out through say(), which escapes.
std::string shown(const std::string& name) {
    return platform::terminal_text(platform::cp437_to_utf8(name));
}

uint8_t current_buffer[FILE_AREA_RECORD_LENGTH];
uint8_t new_buffer[FILE_AREA_RECORD_LENGTH];

int change_failed(const Entry& e, const char* what) {
    const int16_t status = isam_status();
    const int16_t file = isam_status_file();
    return stop_after_failed_change(data_name(FILE_AREA_DATA),
                                    std::string(what) + " the entry of " + shown(e.name) +
                                        " (record " + std::to_string(e.record) + ") failed",
                                    status, file, "crvmaint files again");
}

// An index without duplicates holds one record of a group of equal keys: an
// entry that is not that one has no key there to remove, and removing the one
// that is would leave the others without. The live records that share a key of
// such an index with another; false (with its line) when one cannot be read.
bool records_sharing_a_key(const std::vector<uint16_t>& live, std::set<uint16_t>& sharing) {
    const int16_t* keys = isam_index_list(FILE_AREA_DATA);
    uint8_t record[FILE_AREA_RECORD_LENGTH];
    for (int j = 0; keys != nullptr && j < MAX_KEYS_PER_FILE && keys[j] >= 0; ++j) {
        const IndexFileControl* index = idx_control(keys[j]);
        if (index == nullptr || index->duplicates) continue;
        std::map<std::array<uint8_t, KEY_BUFFER_SIZE>, std::vector<uint16_t>> groups;
        for (const uint16_t r : live) {
            if (const int16_t status = dat_read(FILE_AREA_DATA, r, record)) {
                say(data_name(FILE_AREA_DATA) + ": record " + std::to_string(r) +
                    " cannot be read: " + status_words(status, FILE_AREA_DATA) +
                    " (nothing was changed: run crvcheck, then mendall as it says)");
                return false;
            }
            std::array<uint8_t, KEY_BUFFER_SIZE> built{};
            if (isam_build_key(keys[j], record, built.data(), r) == 0) continue;
            groups[built].push_back(r);
        }
        for (const auto& [key, records] : groups)
            if (records.size() > 1) sharing.insert(records.begin(), records.end());
    }
    return true;
}

// One entry against the directory's names; 0 or the exit status of a failure.
int hold_entry(const Entry& e, const std::map<std::string, std::vector<Listed>>& names,
               const Command& command, Tally& tally) {
    if (isam_read_record(FILE_AREA_DATA, e.record, current_buffer) != 0)
        return change_failed(e, "reading");
    std::memcpy(new_buffer, current_buffer, sizeof new_buffer);
    const auto found = names.find(e.name);
    if (found == names.end()) {
        const uint16_t flags = get_u16(current_buffer + file_area::flags);
        if (command.remove) {
            std::printf("%s: gone: entry %s\n", shown(e.name).c_str(),
                        command.dry_run ? "would be removed" : "removed");
            ++tally.removed;
            if (!command.dry_run && isam_delete(FILE_AREA_DATA) != 0)
                return change_failed(e, "removing");
        } else if ((flags & FILE_AVAILABLE) != 0) {
            std::printf("%s: gone: %s unavailable\n", shown(e.name).c_str(),
                        command.dry_run ? "would be marked" : "marked");
            ++tally.unavailable;
            put_u16(new_buffer + file_area::flags, uint16_t(flags & ~FILE_AVAILABLE));
            if (!command.dry_run && isam_rewrite(FILE_AREA_DATA, new_buffer) != 0)
                return change_failed(e, "rewriting");
        }
        return 0;
    }
    if (found->second.size() > 1) {
        std::string all;
        for (const Listed& n : found->second) all += (all.empty() ? "" : " and ") + n.name;
        say(command.area_dir + ": " + shown(e.name) + " is there as " + all +
            ", names that differ only in case: its entry is left as it is (rename or remove all "
            "but one)");
        return 0;
    }
    const std::string& on_disk = found->second.front().name;
    if (const char* what = found->second.front().not_regular) {
        say(command.area_dir + "/" + on_disk + ": is " + what +
            ", not a regular file: its entry is left as it is");
        return 0;
    }
    const int32_t size = measure(command.area_dir + "/" + on_disk, on_disk);
    if (size < 0) {
        say(command.area_dir + "/" + on_disk +
            ": cannot be opened to measure it: its entry is left as it is");
        return 0;
    }
    const int32_t stored = int32_t(get_u32(current_buffer + file_area::size_field));
    if (size == stored) return 0;
    std::printf("%s: size %ld %s %ld\n", shown(e.name).c_str(), long(stored),
                command.dry_run ? "would become" : "->", long(size));
    ++tally.resized;
    put_u32(new_buffer + file_area::size_field, uint32_t(size));
    if (!command.dry_run && isam_rewrite(FILE_AREA_DATA, new_buffer) != 0)
        return change_failed(e, "rewriting");
    return 0;
}

}  // namespace

int run_files(const Command& command) {
    if (!directory_readable(command.area_dir)) {
        close_set();
        return platform::EXIT_FAILED;
    }
    // The entries of the area, read from every live record, in name order.
    const DataFileControl* control = dat_control(FILE_AREA_DATA);
    const uint16_t first = dat_header_records(control->record_length);
    std::vector<Entry> entries;
    std::vector<uint16_t> live;
    uint8_t record[FILE_AREA_RECORD_LENGTH];
    for (uint32_t r = first; r <= control->last_record; ++r) {
        if (const int16_t status = dat_read(FILE_AREA_DATA, uint16_t(r), record)) {
            say(data_name(FILE_AREA_DATA) + ": record " + std::to_string(r) +
                " cannot be read: " + status_words(status, FILE_AREA_DATA) +
                " (nothing was changed: run crvcheck, then mendall as it says)");
            close_set();
            return platform::EXIT_FAILED;
        }
        if (record[0] == DELETED_MARK) continue;
        live.push_back(uint16_t(r));
        if (record[file_area::area] != command.area) continue;
        // The DOS name as found; an entry written without one is known by its key.
        std::string name = field_text(record + file_area::file_name, file_area::file_name_width);
        if (name.empty())
            name = field_text(record + file_area::key_name, file_area::key_name_width);
        entries.push_back({uint16_t(r), upper(name)});
    }
    if (!indexes_agree(FILE_AREA_DATA, live)) {
        close_set();
        return platform::EXIT_FAILED;
    }
    std::stable_sort(entries.begin(), entries.end(),
                     [](const Entry& a, const Entry& b) { return a.name < b.name; });

    std::map<std::string, std::vector<Listed>> names;
    if (!listed_names(command.area_dir, names)) {
        close_set();
        return platform::EXIT_FAILED;
    }

    if (command.remove) {
        std::set<uint16_t> sharing;
        if (!records_sharing_a_key(live, sharing)) {
            close_set();
            return platform::EXIT_FAILED;
        }
        for (const Entry& e : entries) {
            if (names.count(e.name) != 0 || sharing.count(e.record) == 0) continue;
            say(data_name(FILE_AREA_DATA) + ": the entry of " + shown(e.name) + " (record " +
                std::to_string(e.record) +
                ") shares its name with another entry, and only one of them is indexed "
                "(nothing was changed: run crvmaint files without --remove)");
            close_set();
            return platform::EXIT_FAILED;
        }
    }

    Tally tally;
    for (const Entry& e : entries) {
        if (interrupted_status() != 0) break;
        ++tally.entries;
        if (const int failed = hold_entry(e, names, command, tally)) return failed;
    }
    if (!close_set()) return platform::EXIT_FAILED;
    std::printf(
        "Area %d: %s held against %s: %zu marked unavailable, %zu removed, %s "
        "updated%s.\n",
        command.area, count_of(tally.entries, "entry", "entries").c_str(),
        platform::terminal_text(command.area_dir).c_str(),
        tally.unavailable, tally.removed, count_of(tally.resized, "size", "sizes").c_str(),
        command.dry_run ? "; nothing was changed" : "");
    if (const int interrupted = interrupted_status()) {
        say("interrupted: " + count_of(entries.size() - tally.entries, "entry", "entries") +
            " of area " + std::to_string(command.area) +
            " are left unchecked (run crvmaint files again)");
        return interrupted;
    }
    return platform::EXIT_DONE;
}

}  // namespace maint
