// The traces of a conversion that did not finish: the twelve 3.04 files that
// UPLEVEL renames to .OLD before it writes the new set and deletes after it.
// While any of them lies beside the set, the set may be half made, and the
// programs that would repair or judge it say so instead.
#pragma once

#include <string>
#include <vector>

// The twelve 3.04 files, without extension, in the order UPLEVEL renames them to
// .OLD and deletes them.
inline constexpr const char* CONVERSION_FILE_BASES[] = {
    "CFGINFO",  "SYSINFO", "MSGKEY", "MSGHEAD", "MSGTEXT", "USERKEY",
    "USERDESC", "UDKEY1",  "UDKEY2", "UDHEAD",  "UDDESC",  "USERLOG",
};

// How far the conversion got, from the .OLD files that are left.
enum class ConversionState {
    none,        // no .OLD file: no conversion was cut short here
    renaming,    // some renamed, CFGINFO.OLD among them: nothing new was written
    conversion,  // all twelve renamed: the new set may be half written
    deletions,   // CFGINFO.OLD already deleted: the new set is whole
};

struct UnfinishedConversion {
    std::vector<std::string> old_files;  // the .OLD files found, as their names are spelt
    ConversionState state = ConversionState::none;

    explicit operator bool() const { return state != ConversionState::none; }
    // The names found, separated by blanks.
    std::string file_list() const;
    // What the state means and the operator's recovery steps, in one paragraph.
    std::string recovery() const;
};

// Looks in directory dir (the set's) for the .OLD files, in any case of name.
UnfinishedConversion find_unfinished_conversion(const std::string& dir);

// The name of the 3.04 system info file SYSINFO.DAT in directory dir, in any case
// of name, or "" when there is none. The conversion renames it away and writes no
// new one, so while it is there the board has not been converted yet and its
// files, whose names the new set reuses, are 3.04 files.
std::string unconverted_system_info(const std::string& dir);
