// Directory scan: each path's directory and pattern checked, the walk over the
// files DOS would list, and the ruler over the description column.
#include "shelver/scan.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <set>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/code_page.h"
#include "platform/dos_path.h"
#include "platform/file_io.h"
#include "platform/find_files.h"
#include "platform/interrupt.h"
#include "platform/open_failure.h"
#include "platform/parallel.h"
#include "platform/regular_file.h"
#include "record_manager/record_manager.h"
#include "shelver/entry.h"

namespace shelver {

namespace {

constexpr int FILES_PER_RULER = 10;

std::string on_disk(const std::string& directory, const std::string& name) {
    if (directory.empty()) return name;
    return directory.back() == '/' ? directory + name : directory + "/" + name;
}

// errno tells why when it is not: 0 for an entry that is no directory.
bool is_directory(const std::string& native) {
    const platform::PathKind kind = platform::followed_path_kind(native);
    if (kind == platform::PathKind::missing || kind == platform::PathKind::error) return false;
    errno = 0;
    return kind == platform::PathKind::directory;
}

// True for the board's own directory (the current one, however the path names
// it), or when that cannot be told: its files are the file area's data file and
// indexes, which the run grows as it adds each file, so they are measured at
// their turn, as one thread does, not ahead.
bool holds_the_board(const std::string& native) {
    std::error_code error;
    const bool same = std::filesystem::equivalent(native.empty() ? "." : native, ".", error);
    return same || error;
}

void print_ruler() {
    std::printf("%62s", "[----------------------------------------]\n");
}

// After what the listing has shown so far.
void say(const std::string& named, const std::string& what) {
    std::fflush(stdout);
    std::fprintf(stderr, "shelver: %s: %s\n", platform::terminal_text(named).c_str(),
                 what.c_str());
}

// The native directory a path argument scans, or "" with a line said when it
// scans none.
bool directory_to_scan(const PathArgument& path, std::string& native) {
    const SplitPath& split = path.split;
    if (platform::has_wildcard(split.directory)) {
        say(path.argument,
            "a wildcard in the directory part (name one directory; a pattern follows its last "
            "\\ or /)");
        return false;
    }
    const std::string pattern = split.pattern.empty() ? "*.*" : split.pattern;
    if (platform::has_wildcard(pattern) && !platform::is_dos_pattern(pattern)) {
        say(path.argument,
            "the pattern " + platform::terminal_text(pattern) +
                " is not a DOS 8.3 pattern (up to 8 characters, a dot and up to 3 more; * and ?)");
        return false;
    }
    // The directory is found in any case, as DOS would find it.
    const platform::ResolvedPath where = platform::resolve_dos_name(split.directory);
    if (!where.ok) {
        std::fflush(stdout);
        std::fprintf(stderr, "%s\n",
                     platform::terminal_text(
                         platform::open_failure_line("shelver", where.failure,
                                                     "rename one of them, or name the other"))
                         .c_str());
        return false;
    }
    if (!split.directory.empty() && !is_directory(where.path.empty() ? "." : where.path)) {
        say(split.directory,
            std::string(errno == ENOTDIR || errno == 0 ? "not a directory" : std::strerror(errno)) +
                " (no file was examined)");
        return false;
    }
    native = where.path;
    return true;
}

// The identities of the set's data and index files: one of them among the files
// scanned (through a link, or a CRV.P that names files in the directory scanned)
// grows as the run adds files, and is measured at its turn.
std::vector<platform::FileIdentity> set_file_identities() {
    std::vector<SetFile> files;
    std::vector<platform::FileIdentity> identities;
    isam_set_files("CRV.P", &files);
    for (const SetFile& file : files) {
        platform::FileIdentity identity;
        if (platform::file_identity(file.name, &identity)) identities.push_back(identity);
    }
    return identities;
}

// A size a helper leaves to the entry step: the file is one of the set's.
constexpr int64_t MEASURED_AT_ITS_TURN = INT64_MIN;

// The files of one directory, each handed to the entry step; true when the
// operator stopped the run. Without prompts, the files are opened and measured
// up to a few hundred ahead of the entry step by helper threads (each as the step
// would measure it: the open, fstat and close are the same calls), so that the
// step finds the size ready; a file the step reaches first it measures itself.
// Files the area lists already ask for no size, and the helpers then wait near
// the last file added. With prompts each file is measured after its answer, when
// it is added, and so is each file of the board's own directory, and each file a
// helper finds to be one of the set's (opened once more then, at its turn).
bool walk_directory(const std::string& native, int directory_fd,
                    const std::vector<std::string>& names, const RunSettings& settings,
                    const DescriptionList& list, int& shown_since_ruler,
                    std::optional<std::vector<platform::FileIdentity>>& set_files) {
    const auto measure = [&](std::size_t i) {
        return directory_fd >= 0 ? platform::regular_file_size_at(directory_fd, names[i])
                                 : platform::regular_file_size(on_disk(native, names[i]));
    };
    const unsigned available = platform::AheadOfWalk::helpers_available();
    const unsigned helpers =
        settings.interactive || available == 0 || directory_fd < 0 || holds_the_board(native)
            ? 0u
            : std::min<unsigned>(available,
                                 unsigned(names.size() / platform::AheadOfWalk::AHEAD + 1));
    if (helpers > 0 && !set_files) set_files = set_file_identities();
    const std::thread::id walker = std::this_thread::get_id();
    const auto measure_ahead = [&](std::size_t i) {
        if (std::this_thread::get_id() == walker) return measure(i);
        platform::FileIdentity identity;
        const int64_t size = platform::regular_file_size_at(directory_fd, names[i], &identity);
        for (const platform::FileIdentity& set_file : *set_files)
            if (identity == set_file) return MEASURED_AT_ITS_TURN;
        return size;
    };
    platform::AheadOfWalk sizes(names.size(), measure_ahead, helpers);
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (platform::interrupt_signal() != 0) return false;
        sizes.reached(i);
        if (settings.interactive && shown_since_ruler >= FILES_PER_RULER) {
            shown_since_ruler = 0;
            print_ruler();
        }
        const auto size = [&] {
            const int64_t ahead = sizes.result(i);
            return ahead == MEASURED_AT_ITS_TURN ? measure(i) : ahead;
        };
        const EntryAnswer answer =
            enter_file(names[i], on_disk(native, names[i]), size, settings, list);
        if (answer == ENTRY_STOP) return true;
        if (answer == ENTRY_SHOWN) ++shown_since_ruler;
    }
    return false;
}

}  // namespace

ScanResult scan_paths(const RunSettings& settings, const DescriptionList& list) {
    std::vector<PathArgument> paths = settings.paths;
    if (paths.empty()) paths.push_back({"", {}});

    ScanResult result;
    // A file named by two paths (a pattern and its own name) is counted once.
    std::set<std::string> counted;
    const auto count_passed_over = [&](const std::string& native,
                                       const std::vector<std::string>& names) {
        for (const std::string& name : names)
            if (counted.insert(on_disk(native, name)).second) result.passed_over.push_back(name);
    };
    int shown_since_ruler = FILES_PER_RULER;
    std::optional<std::vector<platform::FileIdentity>> set_files;  // read when first needed
    for (const PathArgument& path : paths) {
        std::string native;
        if (!directory_to_scan(path, native)) {
            result.every_path_examined = false;
            continue;
        }
        const std::string pattern = path.split.pattern.empty() ? "*.*" : path.split.pattern;
        // Each file is measured by its name in the directory open here; should
        // the directory not open again, its files are measured by their paths.
        const int directory_fd = platform::open_directory(native);
        std::vector<std::string> passed_over;
        const std::vector<std::string> names = platform::find_files(native, pattern, &passed_over);
        const bool stopped = walk_directory(native, directory_fd, names, settings, list,
                                            shown_since_ruler, set_files);
        if (directory_fd >= 0) platform::close_file(directory_fd);
        count_passed_over(native, passed_over);
        if (stopped || platform::interrupt_signal() != 0) break;
    }
    return result;
}

}  // namespace shelver
