// What the tests cannot build on Windows, in one place. There a test that needs a
// FIFO, a POSIX signal, a symbolic link or two names that differ only in case is
// skipped with its reason: Windows has no FIFOs in a directory and no such
// signals, lets only privileged users make links, and its names ignore case.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace test_support {

#ifdef _WIN32
constexpr bool ON_WINDOWS = true;
#else
constexpr bool ON_WINDOWS = false;
#endif

// Makes a FIFO (never on Windows, where a test that needs one is skipped first).
inline bool make_fifo(const std::filesystem::path& path) {
#ifdef _WIN32
    (void)path;
    return false;
#else
    return ::mkfifo(path.c_str(), 0600) == 0;
#endif
}

// A name as the programs hold it (UTF-8, or any bytes on POSIX) as a path of the
// system: the bytes themselves on POSIX; on Windows the UTF-16 they spell, where
// a path made from a plain string would be read in the ANSI code page.
inline std::filesystem::path host_path(const std::string& name) {
#ifdef _WIN32
    return std::filesystem::path(std::u8string(name.begin(), name.end()));
#else
    return std::filesystem::path(name);
#endif
}

}  // namespace test_support

#define SKIP_ON_WINDOWS(reason)                                                     \
    do {                                                                            \
        if (test_support::ON_WINDOWS) GTEST_SKIP() << "not on Windows: " << reason; \
    } while (0)
