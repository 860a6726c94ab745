// DOS paths on POSIX: the programs and CRV.P name files the DOS way ('\' or '/'
// as separators, an optional drive prefix, any case); this turns them into native
// paths and finds the file a DOS name means on a file system that tells case apart.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include "platform/open_failure.h"

namespace platform {

// The characters that end a component of a native path: the slash, and on
// Windows also the backslash, which the system uses in the names it reports.
#ifdef _WIN32
inline constexpr const char* PATH_SEPARATORS = "/\\";
#else
inline constexpr const char* PATH_SEPARATORS = "/";
#endif

// "C:\FILES\A.TXT" -> "/FILES/A.TXT", "C:A.TXT" -> "A.TXT", "DIR\A.TXT" -> "DIR/A.TXT".
// On POSIX a drive prefix names the one file system there is, so it is dropped.
// On Windows the drive is kept and means what it meant on DOS: "C:\FILES\A.TXT"
// -> "C:/FILES/A.TXT", and "C:A.TXT" -> "C:A.TXT", a name relative to the current
// directory of drive C. An empty result means the current directory.
std::string native_path(const std::string& dos_path);

// The length of the part of a native path that names where it starts rather than
// a component: 1 for "/"; on Windows also 2 for a drive ("C:"), 3 for a drive's
// root ("C:/") and the server and share of a network name ("//HOST/SHARE/").
// 0 for a name relative to the current directory.
std::size_t native_root_length(const std::string& native);

// The native path of a DOS name, found the way DOS would find it: each component
// that is looked up (the last one, and every directory component of a relative
// name) is matched without regard to case against its directory's entries. One
// match is taken whatever its case; none leaves the component as spelled (so a
// file created anew takes the name as given, and opening it reports it missing);
// two or more are ambiguous and refused, even when one of them is spelled exactly
// as asked, because which one the board means cannot be told. A file that exists
// in another case is thus the one reused when the name is created again, and a
// board never ends with two files of one name.
//
// `base` is a native directory that relative names are taken from ("" or "." = the
// current directory); it is used as given, not matched. Absolute names keep their directory
// part as given too: only their last component is matched.
struct ResolvedPath {
    bool ok = false;
    std::string path;     // the native path to open (as far as it was found when !ok)
    OpenFailure failure;  // reason ambiguous when !ok
};
ResolvedPath resolve_dos_name(const std::string& dos_name, const std::string& base = "");

// While a ListingBatch lives, each directory is read once for the lookups of
// resolve_dos_name instead of once per component looked up. The listings are the
// batch's own, and go with it; while several live, the lookups use the oldest.
// Every creation, rename and removal the programs make goes through this layer,
// which calls forget_listings(), so a lookup never misses a change of the
// program's own. On POSIX a run that holds the set's locks (set_lock.h) is in a
// batch of its SetLock from its first lock to the release of its locks.
class ListingBatch {
public:
    ListingBatch();
    ~ListingBatch();
    ListingBatch(const ListingBatch&) = delete;
    ListingBatch& operator=(const ListingBatch&) = delete;

    // The names in `dir` ("" = the current directory), read once while the batch
    // lives; nullptr when the directory cannot be read (it is read again next time).
    const std::vector<std::string>* names_in(const std::string& dir);
    // Drops what was read.
    void forget() { listings_.clear(); }

private:
    std::map<std::string, std::vector<std::string>> listings_;
};
// Every living batch drops what it read.
void forget_listings();

// True when the two names are equal but for the case of ASCII letters.
bool same_name_ignoring_case(const std::string& a, const std::string& b);

}  // namespace platform
