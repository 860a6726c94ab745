// Archive reading for --diz through the archive library, loaded when --diz is
// first used (so that no other run pays for loading it and its own libraries,
// and a system without it still runs shelver): our own read, seek and skip
// callbacks feed it small blocks, so that the input read and the time spent
// are counted and cut off wherever the library is (a bomb decompresses between
// two of our reads, never for long), and the description file is read as a
// stream, only as far as its first non-empty line.
#include "shelver/archive_description.h"

#include "platform/dos_path.h"
#include "platform/file_io.h"
#include "platform/isolated_call.h"
#include "platform/regular_file.h"
#include "platform/shared_library.h"

#if CRV_HAVE_LIBARCHIVE
#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#endif

namespace shelver {

bool has_archive_extension(const std::string& upper_name) {
    const std::size_t dot = upper_name.rfind('.');
    if (dot == std::string::npos) return false;
    const std::string extension = upper_name.substr(dot + 1);
    for (const char* archive : {"ZIP", "LZH", "LHA", "RAR", "7Z", "CAB"})
        if (extension == archive) return true;
    return false;
}

#if CRV_HAVE_LIBARCHIVE

namespace {

// The library's functions this reading calls, found in the library once loaded.
struct ArchiveLibrary {
    decltype(&archive_read_new) read_new;
    decltype(&archive_read_free) read_free;
    decltype(&archive_read_support_format_zip) format_zip;
    decltype(&archive_read_support_format_lha) format_lha;
    decltype(&archive_read_support_format_rar) format_rar;
    decltype(&archive_read_support_format_rar5) format_rar5;
    decltype(&archive_read_support_format_7zip) format_7zip;
    decltype(&archive_read_support_format_cab) format_cab;
    decltype(&archive_read_set_read_callback) set_read_callback;
    decltype(&archive_read_set_seek_callback) set_seek_callback;
    decltype(&archive_read_set_skip_callback) set_skip_callback;
    decltype(&archive_read_set_callback_data) set_callback_data;
    decltype(&archive_read_open1) open1;
    decltype(&archive_read_next_header) next_header;
    decltype(&archive_read_data) read_data;
    decltype(&archive_set_error) set_error;
    decltype(&archive_entry_filetype) entry_filetype;
    decltype(&archive_entry_pathname) entry_pathname;
};

template <typename Function>
bool find(void* library, const char* name, Function& function) {
    function = reinterpret_cast<Function>(platform::library_symbol(library, name));
    return function != nullptr;
}

const ArchiveLibrary* load_archive_library() {
    void* library = platform::load_library("libarchive.so.13");
    if (library == nullptr) library = platform::load_library("libarchive.so");
    if (library == nullptr) return nullptr;
    static ArchiveLibrary l;
    const bool found =
        find(library, "archive_read_new", l.read_new) &&
        find(library, "archive_read_free", l.read_free) &&
        find(library, "archive_read_support_format_zip", l.format_zip) &&
        find(library, "archive_read_support_format_lha", l.format_lha) &&
        find(library, "archive_read_support_format_rar", l.format_rar) &&
        find(library, "archive_read_support_format_rar5", l.format_rar5) &&
        find(library, "archive_read_support_format_7zip", l.format_7zip) &&
        find(library, "archive_read_support_format_cab", l.format_cab) &&
        find(library, "archive_read_set_read_callback", l.set_read_callback) &&
        find(library, "archive_read_set_seek_callback", l.set_seek_callback) &&
        find(library, "archive_read_set_skip_callback", l.set_skip_callback) &&
        find(library, "archive_read_set_callback_data", l.set_callback_data) &&
        find(library, "archive_read_open1", l.open1) &&
        find(library, "archive_read_next_header", l.next_header) &&
        find(library, "archive_read_data", l.read_data) &&
        find(library, "archive_set_error", l.set_error) &&
        find(library, "archive_entry_filetype", l.entry_filetype) &&
        find(library, "archive_entry_pathname", l.entry_pathname);
    return found ? &l : nullptr;
}

const ArchiveLibrary* archive_library() {
    static const ArchiveLibrary* const loaded = load_archive_library();
    return loaded;
}

constexpr std::size_t BLOCK = 16 * 1024;
constexpr std::size_t LINE_KEPT = 1024;  // of a line, after its leading blanks

// Where the archive's bytes come from: a descriptor (pread) or memory.
struct Source {
    int fd = -1;
    const uint8_t* data = nullptr;
    int64_t size = 0;
    int64_t offset = 0;
    std::size_t read_so_far = 0;
    std::chrono::steady_clock::time_point deadline;
    uint8_t block[BLOCK];

    bool over_budget() const {
        return read_so_far > ARCHIVE_INPUT_BUDGET || std::chrono::steady_clock::now() > deadline;
    }
};

la_ssize_t read_block(struct archive* a, void* client, const void** buffer) {
    Source& s = *static_cast<Source*>(client);
    if (s.over_budget()) {
        archive_library()->set_error(a, EFBIG, "archive reading past its bounds");
        return ARCHIVE_FATAL;
    }
    if (s.offset >= s.size) return 0;
    const std::size_t want = std::size_t(std::min<int64_t>(BLOCK, s.size - s.offset));
    int64_t n;
    if (s.data != nullptr) {
        *buffer = s.data + s.offset;
        n = int64_t(want);
    } else {
        do n = platform::read_at(s.fd, s.block, want, uint64_t(s.offset));
        while (n < 0 && errno == EINTR);
        if (n < 0) {
            archive_library()->set_error(a, errno, "read failed");
            return ARCHIVE_FATAL;
        }
        *buffer = s.block;
    }
    s.offset += n;
    s.read_so_far += std::size_t(n);
    return la_ssize_t(n);
}

la_int64_t seek_to(struct archive*, void* client, la_int64_t offset, int whence) {
    Source& s = *static_cast<Source*>(client);
    int64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? s.offset : s.size;
    if (offset > 0 && base > INT64_MAX - offset) return ARCHIVE_FATAL;
    const int64_t to = base + offset;
    if (to < 0) return ARCHIVE_FATAL;
    s.offset = std::min(to, s.size);
    return s.offset;
}

la_int64_t skip_over(struct archive*, void* client, la_int64_t request) {
    Source& s = *static_cast<Source*>(client);
    if (request <= 0) return 0;
    const int64_t skipped = std::min<int64_t>(request, s.size - s.offset);
    s.offset += skipped;
    return skipped;
}

bool is_blank(char c) {
    return c == ' ' || c == '\t';
}

// Reads the current entry's data up to its first non-empty line.
std::optional<std::string> first_line(const ArchiveLibrary& l, struct archive* a) {
    std::string line;
    bool in_text = false;  // past the line's leading blanks
    std::size_t taken = 0;
    char chunk[4096];
    const auto finish = [&]() -> std::optional<std::string> {
        while (!line.empty() && is_blank(line.back())) line.pop_back();
        if (line.empty()) return std::nullopt;
        return line;
    };
    for (;;) {
        const la_ssize_t n = l.read_data(a, chunk, sizeof chunk);
        if (n < 0) return std::nullopt;  // damaged, encrypted, past the bounds
        if (n == 0) return finish();
        for (la_ssize_t i = 0; i < n; ++i) {
            const char c = chunk[i];
            if (c == '\x1A') return finish();  // a DOS text file's end
            if (c == '\n' || c == '\r') {
                if (auto found = finish()) return found;
                line.clear();
                in_text = false;
                continue;
            }
            if (!in_text && is_blank(c)) continue;
            in_text = true;
            if (line.size() < LINE_KEPT) line.push_back(c);
        }
        taken += std::size_t(n);
        if (taken >= ARCHIVE_TEXT_BUDGET) return std::nullopt;
    }
}

enum class Named { other, diz, sdi };

Named named(const ArchiveLibrary& l, struct archive_entry* entry) {
    if (l.entry_filetype(entry) != AE_IFREG) return Named::other;
    const char* path = l.entry_pathname(entry);
    if (path == nullptr) return Named::other;
    if (platform::same_name_ignoring_case(path, "FILE_ID.DIZ")) return Named::diz;
    if (platform::same_name_ignoring_case(path, "DESC.SDI")) return Named::sdi;
    return Named::other;
}

std::optional<std::string> read_description(Source& source) {
    const ArchiveLibrary* library = archive_library();
    if (library == nullptr) return std::nullopt;
    const ArchiveLibrary& l = *library;
    source.deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(ARCHIVE_TIME_BUDGET_MS);
    struct archive* a = l.read_new();
    if (a == nullptr) return std::nullopt;
    l.format_zip(a);
    l.format_lha(a);
    l.format_rar(a);
    l.format_rar5(a);
    l.format_7zip(a);
    l.format_cab(a);
    l.set_read_callback(a, read_block);
    l.set_seek_callback(a, seek_to);
    l.set_skip_callback(a, skip_over);
    l.set_callback_data(a, &source);
    std::optional<std::string> sdi;
    std::optional<std::string> diz;
    if (l.open1(a) == ARCHIVE_OK) {
        struct archive_entry* entry = nullptr;
        for (int n = 0; n < ARCHIVE_ENTRY_BUDGET; ++n) {
            const int got = l.next_header(a, &entry);
            if (got != ARCHIVE_OK && got != ARCHIVE_WARN) break;
            const Named which = named(l, entry);
            if (which == Named::diz) {
                diz = first_line(l, a);
                if (diz) break;
            } else if (which == Named::sdi && !sdi) {
                sdi = first_line(l, a);
            }
            if (source.over_budget()) break;
        }
    }
    l.read_free(a);
    return diz ? diz : sdi;
}

}  // namespace

bool archive_reading_available() {
    return archive_library() != nullptr;
}

const char* archive_reading_unavailable_reason() {
    return "the archive library libarchive.so.13 cannot be loaded (install it, Debian's "
           "libarchive13, or describe the files by hand or with --list)";
}

std::optional<std::string> archive_description(const std::string& native_path) {
    if (archive_library() == nullptr) return std::nullopt;
    const int fd = platform::open_regular_exact(native_path, platform::Access::read, native_path);
    if (fd < 0) return std::nullopt;
    uint64_t size = 0;
    std::optional<std::string> found;
    if (platform::file_size(fd, &size)) {
        // The library's reading of a hostile archive may crash, loop or ask for
        // gigabytes (a header that claims billions of entries): it runs apart,
        // within a memory limit and a deadline, and then gives no description.
        found = platform::call_isolated(
            [&]() {
                Source source;
                source.fd = fd;
                source.size = int64_t(std::min<uint64_t>(size, INT64_MAX));
                return read_description(source);
            },
            ARCHIVE_TIME_BUDGET_MS, ARCHIVE_MEMORY_BUDGET);
    }
    platform::close_file(fd);
    return found;
}

std::optional<std::string> archive_description_in(const uint8_t* data, std::size_t size) {
    Source source;
    source.data = data;
    source.size = int64_t(size);
    return read_description(source);
}

#else

bool archive_reading_available() {
    return false;
}

const char* archive_reading_unavailable_reason() {
    return "this shelver was built without the archive library (describe the files by hand "
           "or with --list)";
}

std::optional<std::string> archive_description(const std::string&) {
    return std::nullopt;
}

std::optional<std::string> archive_description_in(const uint8_t*, std::size_t) {
    return std::nullopt;
}

#endif

}  // namespace shelver
