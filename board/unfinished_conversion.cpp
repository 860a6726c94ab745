// Finds the .OLD files of a conversion cut short and tells the state apart by
// which of them are left, as the recovery steps of the conversion's manual page do.
#include "board/unfinished_conversion.h"

#include <filesystem>
#include <system_error>

namespace {

// Folds only the ASCII letters a to z, so the result does not depend on the locale. It works on
// its own copy, so callers can compare folded names and still return a name as it is spelt.
std::string upper(std::string text) {
    for (char& c : text)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    return text;
}

// The names of directory dir ("" is the current one), as they are spelt.
std::vector<std::string> names_in(const std::string& dir) {
    std::vector<std::string> names;
    // With an error_code the iterator does not throw: a directory that is missing or unreadable
    // gives an empty list, and a failure part way keeps the names read so far.
    std::error_code error;
    for (std::filesystem::directory_iterator it(dir.empty() ? "." : dir, error), end;
         !error && it != end; it.increment(error))
        names.push_back(it->path().filename().string());
    return names;
}

}  // namespace

std::string UnfinishedConversion::file_list() const {
    std::string list;
    for (const std::string& name : old_files) list += (list.empty() ? "" : " ") + name;
    return list;
}

std::string UnfinishedConversion::recovery() const {
    switch (state) {
        case ConversionState::none:
            return "";
        case ConversionState::renaming:
            return "The renaming did not finish and nothing new was written: run uplevel "
                   "--undo, which renames each .OLD file back to its .DAT name.";
        case ConversionState::conversion:
            return "The conversion did not finish; the .OLD files are untouched copies of the "
                   "3.04 files: run uplevel --undo, which deletes whichever of CFGINFO.DAT, "
                   "NODE01.DAT and the files CRV.P lists exist and renames each .OLD file back "
                   "to its .DAT name, then run uplevel again.";
        case ConversionState::deletions:
            return "The deletions did not finish and the 4.20 set is whole: run uplevel --undo, "
                   "which deletes the remaining .OLD files; do not run uplevel again.";
    }
    return "";
}

UnfinishedConversion find_unfinished_conversion(const std::string& dir) {
    UnfinishedConversion found;
    const std::vector<std::string> names = names_in(dir);
    bool config_left = false;
    for (const char* base : CONVERSION_FILE_BASES) {
        const std::string wanted = std::string(base) + ".OLD";
        for (const std::string& name : names) {
            if (upper(name) != wanted) continue;
            found.old_files.push_back(name);
            // Comparing pointers is enough here, because base is a copy of an element of this same
            // array.
            if (base == CONVERSION_FILE_BASES[0]) config_left = true;
        }
    }
    if (found.old_files.empty()) return found;
    // CFGINFO comes first in both the renaming and the deleting order. If its .OLD is gone while
    // others remain, deletion had begun, and that starts only after the new set is written. With
    // it present, all twelve mean the renaming finished; fewer, say CFGINFO.OLD and SYSINFO.OLD
    // alone, mean it stopped midway.
    if (!config_left)
        found.state = ConversionState::deletions;
    else if (found.old_files.size() >= std::size(CONVERSION_FILE_BASES))
        found.state = ConversionState::conversion;
    else
        found.state = ConversionState::renaming;
    return found;
}

std::string unconverted_system_info(const std::string& dir) {
    for (const std::string& name : names_in(dir))
        if (upper(name) == "SYSINFO.DAT") return name;
    return "";
}
