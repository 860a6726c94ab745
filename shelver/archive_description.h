// FILE_ID.DIZ (or DESC.SDI) read from inside an archive, read-only and within
// fixed bounds: the archive is never extracted, nothing is written, and a hostile
// archive (truncated, encrypted, huge, a bomb) ends the reading, not the program:
// a file's archive is read in a child process with limits of its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace shelver {

// The bounds of one archive's reading. Past any of them the archive gives no
// description and the operator is asked as for any other file.
constexpr int ARCHIVE_ENTRY_BUDGET = 64;                     // entries looked at
constexpr std::size_t ARCHIVE_TEXT_BUDGET = 1 << 20;         // bytes of the description file
constexpr std::size_t ARCHIVE_INPUT_BUDGET = 16u << 20;      // bytes read from the archive
constexpr long ARCHIVE_TIME_BUDGET_MS = 2000;                // for the whole reading
constexpr std::size_t ARCHIVE_MEMORY_BUDGET = std::size_t(1) << 30;  // address space

// False in a build without the archive library's headers, or where the library
// cannot be loaded: --diz is then refused. The first call loads the library.
bool archive_reading_available();
// Why it is not available and what to do, for the line that says so.
const char* archive_reading_unavailable_reason();

// True for the extensions of the archive formats read: ZIP, LZH, LHA, RAR, 7Z, CAB
// (the name in upper case). Such a file is then recognised by its content.
bool has_archive_extension(const std::string& upper_name);

// The first non-empty line of FILE_ID.DIZ (preferred) or DESC.SDI at the top of
// the archive, trimmed of blanks, as its code page 437 bytes; nullopt when there
// is none within the bounds or the file is no archive the library reads.
std::optional<std::string> archive_description(const std::string& native_path);

// The same over an archive held in memory, in this process (for the fuzz target,
// which looks at the reading itself).
std::optional<std::string> archive_description_in(const uint8_t* data, std::size_t size);

}  // namespace shelver
