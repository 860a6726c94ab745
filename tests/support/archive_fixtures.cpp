// Archive writing through the library's writer into a string.
#include "tests/support/archive_fixtures.h"

#include <archive.h>
#include <archive_entry.h>

namespace test_support {

namespace {

la_ssize_t append(struct archive*, void* client, const void* buffer, size_t length) {
    static_cast<std::string*>(client)->append(static_cast<const char*>(buffer), length);
    return la_ssize_t(length);
}

}  // namespace

std::string make_archive(const std::string& format, const std::vector<ArchiveMember>& members,
                         const std::string& options, const std::string& passphrase) {
    std::string bytes;
    struct archive* a = archive_write_new();
    bool ok = (format == "7zip" ? archive_write_set_format_7zip(a)
                                : archive_write_set_format_zip(a)) == ARCHIVE_OK;
    // Whole blocks are not padded out: the archive ends where its format ends.
    ok = ok && archive_write_set_bytes_in_last_block(a, 1) == ARCHIVE_OK;
    if (ok && !options.empty()) ok = archive_write_set_options(a, options.c_str()) == ARCHIVE_OK;
    if (ok && !passphrase.empty())
        ok = archive_write_set_passphrase(a, passphrase.c_str()) == ARCHIVE_OK;
    ok = ok && archive_write_open(a, &bytes, nullptr, append, nullptr) == ARCHIVE_OK;
    for (const ArchiveMember& member : members) {
        if (!ok) break;
        struct archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname(entry, member.name.c_str());
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_perm(entry, 0644);
        archive_entry_set_size(entry, la_int64_t(member.data.size()));
        archive_entry_set_mtime(entry, 631152000, 0);  // 1990-01-01
        ok = archive_write_header(a, entry) == ARCHIVE_OK &&
             (member.data.empty() ||
              archive_write_data(a, member.data.data(), member.data.size()) ==
                  la_ssize_t(member.data.size()));
        archive_entry_free(entry);
    }
    ok = archive_write_close(a) == ARCHIVE_OK && ok;
    archive_write_free(a);
    return ok ? bytes : std::string();
}

}  // namespace test_support
