// The files of the bundles that the MENDALL and UPLEVEL fuzz targets take, in
// bundle order, shared with the seed generator.
#pragma once

#include <array>
#include <cstddef>

namespace set_files {

// Settings byte and the 16-bit answer mask ahead of the bundle.
constexpr std::size_t MENDALL_HEAD_SIZE = 3;

// The parameter file first, then the board's data and index files.
constexpr std::array<const char*, 10> BOARD_FILES = {
    "CRV.P",       "MSGHEAD.DAT", "MSGKEY.DAT", "MSGTEXT.DAT", "USERDESC.DAT",
    "USERKEY.DAT", "UDHEAD.DAT",  "UDKEY1.DAT", "UDKEY2.DAT",  "CALLER.DAT"};

// The 3.04 files that UPLEVEL reads, already renamed to .OLD.
constexpr std::array<const char*, 7> OLD_FILES = {"SYSINFO.OLD", "CFGINFO.OLD", "USERDESC.OLD",
                                                  "MSGHEAD.OLD", "MSGTEXT.OLD", "UDHEAD.OLD",
                                                  "UDDESC.OLD"};

}  // namespace set_files
