// Directory scan: the limits on directory and pattern, the walk over the
// files DOS would list, and the ruler over the description column.
#include "shelver/scan.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/dos_path.h"
#include "platform/file_io.h"
#include "platform/find_files.h"
#include "platform/interrupt.h"
#include "platform/open_failure.h"
#include "shelver/entry.h"

namespace shelver {

namespace {

constexpr int FILES_PER_RULER = 10;

bool directory_usable(const std::string& directory) {
    return directory.size() <= MAX_DIRECTORY_LENGTH &&
           directory.find_first_of("?*") == std::string::npos;
}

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

void print_ruler() {
    std::printf("%62s", "[----------------------------------------]\n");
}

}  // namespace

std::vector<std::string> scan_directory(const RunSettings& settings) {
    if (!directory_usable(settings.directory)) return {};
    std::string pattern = settings.pattern.empty() ? "*.*" : settings.pattern;
    if (pattern.size() > MAX_PATTERN_LENGTH) return {};
    if (!full_path(settings.directory, pattern)) return {};

    // The directory is found in any case, as DOS would find it.
    const platform::ResolvedPath where = platform::resolve_dos_name(settings.directory);
    if (!where.ok) {
        std::fprintf(stderr, "%s\n",
                     platform::open_failure_line("shelver", where.failure,
                                                 "rename one of them, or name the other")
                         .c_str());
        return {};
    }
    // A directory that is not there scans nothing, as the rules say; the operator
    // learns why the total did not grow.
    if (!settings.directory.empty() && !is_directory(where.path.empty() ? "." : where.path)) {
        std::fprintf(stderr, "shelver: %s: %s (no file was examined)\n", settings.directory.c_str(),
                     errno == ENOTDIR || errno == 0 ? "not a directory" : std::strerror(errno));
        return {};
    }

    int shown_since_ruler = FILES_PER_RULER;
    std::vector<std::string> passed_over;
    for (const std::string& name : platform::find_files(where.path, pattern, &passed_over)) {
        // past the DOS path limit: DOS could not open it either
        if (!full_path(settings.directory, name)) continue;
        if (platform::interrupt_signal() != 0) break;
        if (settings.interactive && shown_since_ruler >= FILES_PER_RULER) {
            shown_since_ruler = 0;
            print_ruler();
        }
        EntryAnswer answer = enter_file(name, on_disk(where.path, name), settings);
        if (answer == ENTRY_STOP) break;
        if (answer == ENTRY_SHOWN) ++shown_since_ruler;
    }
    return passed_over;
}

}  // namespace shelver
