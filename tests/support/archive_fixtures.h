// Archives made in memory by the tests (and the fuzz seeds) with the archive
// library's writer: ZIP and 7-Zip, with chosen member names and contents.
#pragma once

#include <string>
#include <vector>

namespace test_support {

struct ArchiveMember {
    std::string name;
    std::string data;
};

// The bytes of an archive of the members in order. `format` is "zip" or "7zip";
// `options` are the writer's options ("zip:encryption=zipcrypt" with a
// passphrase given, "zip:compression=store", ...). Empty on failure.
std::string make_archive(const std::string& format, const std::vector<ArchiveMember>& members,
                         const std::string& options = "", const std::string& passphrase = "");

}  // namespace test_support
