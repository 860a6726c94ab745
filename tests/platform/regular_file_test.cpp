// Opening and creating board files: only regular files, never a wait on a FIFO,
// never a link followed or a foreign file emptied at creation, and the facts of
// each refusal.
#include "platform/regular_file.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <filesystem>

#include "platform/file_io.h"
#include "platform/open_failure.h"
#include "tests/support/platform_skips.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using platform::Access;
using platform::OpenReason;
using test_support::ON_WINDOWS;
using test_support::read_file;
using test_support::write_text;

// A FIFO that nobody writes to would hang a blocking open or read for ever; the
// alarm turns such a hang into a failed test. (Windows has no FIFOs to wait on.)
class RegularFile : public ::testing::Test {
   protected:
#ifndef _WIN32
    void SetUp() override { ::alarm(10); }
    void TearDown() override { ::alarm(0); }
#endif
    test_support::TempDir dir;
    std::string at(const std::string& name) const { return dir.file(name); }
};

// What stands on disk before a call that asks for DATA.DAT. With variant only data.dat exists;
// with pair both spellings do, which needs a file system that tells case apart.
enum class Kind { regular, fifo, directory, missing, link_to_regular, variant, pair };

// A FIFO, a symbolic link and two names in different cases cannot be made on Windows.
bool makes_sense_here(Kind kind) {
    return !ON_WINDOWS ||
           (kind != Kind::fifo && kind != Kind::link_to_regular && kind != Kind::pair);
}

void make(const std::string& path, Kind kind) {
    const std::string variant = (fs::path(path).parent_path() / "data.dat").string();
    switch (kind) {
        case Kind::regular:
            write_text(path, "content");
            break;
        case Kind::fifo:
#ifndef _WIN32
            ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
#endif
            break;
        case Kind::directory:
            fs::create_directory(path);
            break;
        case Kind::missing:
            break;
        case Kind::link_to_regular:
            write_text(path + ".target", "content");
            fs::create_symlink(path + ".target", path);
            break;
        case Kind::variant:
            write_text(variant, "content");
            break;
        case Kind::pair:
            write_text(path, "content");
            write_text(variant, "content");
            break;
    }
}

struct OpenCase {
    const char* label;
    Kind kind;
    OpenReason reason;  // none = opened
    // The errno value expected in the failure facts; 0 where the refusal comes from the kind of
    // file or from its name.
    int error;
};

TEST_F(RegularFile, OpenTakesOnlyRegularFilesAndNeverWaits) {
    const OpenCase cases[] = {
        {"regular", Kind::regular, OpenReason::none, 0},
        {"link to a regular file", Kind::link_to_regular, OpenReason::none, 0},
        {"lower case on disk", Kind::variant, OpenReason::none, 0},
        {"FIFO", Kind::fifo, OpenReason::not_regular, 0},
        {"directory", Kind::directory, OpenReason::not_regular, 0},
        {"missing", Kind::missing, OpenReason::system, ENOENT},
        {"two names in different cases", Kind::pair, OpenReason::ambiguous, 0},
    };
    for (const OpenCase& c : cases) {
        if (!makes_sense_here(c.kind)) continue;
        for (Access access : {Access::read, Access::read_write}) {
            SCOPED_TRACE(std::string(c.label) + (access == Access::read ? " read" : " write"));
            test_support::TempDir here;
            const std::string path = here.file("DATA.DAT");
            make(path, c.kind);
            const int fd = platform::open_regular("DATA.DAT", access, here.path().string());
            const platform::OpenFailure& f = platform::last_open_failure();
            EXPECT_EQ(f.reason, c.reason);
            if (c.reason == OpenReason::none) {
                ASSERT_GE(fd, 0);
                char byte = 0;
                EXPECT_EQ(platform::read_some(fd, &byte, 1), 1);
#ifndef _WIN32
                EXPECT_EQ(::fcntl(fd, F_GETFL) & O_NONBLOCK, 0);  // blocking again
                EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
#endif
                platform::close_file(fd);
            } else {
                EXPECT_EQ(fd, -1);
                EXPECT_EQ(f.named, "DATA.DAT");
                EXPECT_EQ(f.error, c.error);
            }
        }
    }
}

TEST_F(RegularFile, DeviceIsRefusedWithoutBeingRead) {
#ifdef _WIN32
    // A device name means the device in every directory, whatever its case or extension.
    for (const char* device : {"NUL", "con", "COM1.DAT", "lpt9"}) {
        SCOPED_TRACE(device);
        EXPECT_LT(platform::open_regular(device, Access::read, dir.path().string()), 0);
        EXPECT_EQ(platform::last_open_failure().reason, OpenReason::not_regular);
        EXPECT_EQ(platform::last_open_failure().others, "a device");
        EXPECT_LT(platform::create_regular(device, platform::replace_any, dir.path().string()), 0);
        EXPECT_EQ(platform::last_open_failure().reason, OpenReason::not_regular);
    }
#else
    EXPECT_LT(platform::open_regular_exact("/dev/zero", Access::read, "ZERO.DAT"), 0);
    EXPECT_EQ(platform::last_open_failure().reason, OpenReason::not_regular);
    EXPECT_EQ(platform::last_open_failure().others, "a character device");
#endif
}

TEST_F(RegularFile, SuccessClearsTheFactsOfAnEarlierFailure) {
    EXPECT_LT(platform::open_regular(at("MISSING.DAT"), Access::read), 0);
    EXPECT_EQ(platform::last_open_failure().reason, OpenReason::system);
    write_text(at("THERE.DAT"), "x");
    const int fd = platform::open_regular(at("THERE.DAT"), Access::read);
    ASSERT_GE(fd, 0);
    platform::close_file(fd);
    EXPECT_EQ(platform::last_open_failure().reason, OpenReason::none);
}

// Accepts a file that begins with "OK", standing for a file the caller knows.
bool starts_with_ok(int fd, uint64_t size) {
    char head[2];
    return size >= 2 && platform::read_at(fd, head, 2, 0) == 2 && head[0] == 'O' && head[1] == 'K';
}

// A row with before set writes that text to DATA.DAT and ignores kind; otherwise make() prepares
// the directory from kind.
struct CreateCase {
    const char* label;
    const char* before;  // content of DATA.DAT beforehand; nullptr = see kind
    Kind kind;
    OpenReason reason;
    const char* made;  // the file that must exist afterwards, empty, when created
};

TEST_F(RegularFile, CreateNeverDestroysWhatItDoesNotKnow) {
    const CreateCase cases[] = {
        {"new file", nullptr, Kind::missing, OpenReason::none, "DATA.DAT"},
        {"empty file", "", Kind::regular, OpenReason::none, "DATA.DAT"},
        {"known file", "OK and more", Kind::regular, OpenReason::none, "DATA.DAT"},
        {"foreign file", "root:x:0:0", Kind::regular, OpenReason::foreign, nullptr},
        {"existing in lower case", nullptr, Kind::variant, OpenReason::foreign, nullptr},
        {"link to a foreign file", nullptr, Kind::link_to_regular, OpenReason::symbolic_link,
         nullptr},
        {"FIFO", nullptr, Kind::fifo, OpenReason::not_regular, nullptr},
        {"directory", nullptr, Kind::directory, OpenReason::not_regular, nullptr},
        {"two names in different cases", nullptr, Kind::pair, OpenReason::ambiguous, nullptr},
    };
    for (const CreateCase& c : cases) {
        if (!makes_sense_here(c.kind)) continue;
        SCOPED_TRACE(c.label);
        test_support::TempDir here;
        const std::string path = here.file("DATA.DAT");
        if (c.before != nullptr)
            write_text(path, c.before);
        else
            make(path, c.kind);
        const auto listing_before = [&] {
            std::vector<std::pair<std::string, std::vector<uint8_t>>> files;
            for (const auto& e : fs::directory_iterator(here.path()))
                if (fs::is_regular_file(e.symlink_status()))
                    files.emplace_back(e.path().filename().string(), read_file(e.path().string()));
            std::sort(files.begin(), files.end());
            return files;
        };
        const auto before = listing_before();
        const int fd = platform::create_regular("DATA.DAT", starts_with_ok, here.path().string());
        EXPECT_EQ(platform::last_open_failure().reason, c.reason);
        if (c.reason == OpenReason::none) {
            ASSERT_GE(fd, 0);
            platform::close_file(fd);
            EXPECT_EQ(fs::file_size(here.path() / c.made), 0u);
        } else {
            EXPECT_EQ(fd, -1);
            // Nothing changed: no file emptied, none made, no link target written.
            EXPECT_EQ(listing_before(), before);
        }
    }
}

TEST_F(RegularFile, CreateReusesTheFileThatExistsInAnotherCase) {
    write_text(at("userkey.dat"), "OK old index");
    const int fd = platform::create_regular("USERKEY.DAT", starts_with_ok, dir.path().string());
    ASSERT_GE(fd, 0);
    ASSERT_EQ(platform::write_some(fd, "new", 3), 3);
    platform::close_file(fd);
    EXPECT_FALSE(fs::exists(at("USERKEY.DAT")) &&
                 !fs::equivalent(at("USERKEY.DAT"), at("userkey.dat")));
    EXPECT_EQ(read_file(at("userkey.dat")), (std::vector<uint8_t>{'n', 'e', 'w'}));
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir.path())) ++entries;
    EXPECT_EQ(entries, 1u);
}

TEST_F(RegularFile, DanglingLinkIsNotFollowedToMakeItsTarget) {
    SKIP_ON_WINDOWS("symbolic links need a privilege there");
    fs::create_symlink(at("elsewhere"), at("DATA.DAT"));
    EXPECT_LT(platform::create_regular(at("DATA.DAT"), platform::replace_any), 0);
    EXPECT_EQ(platform::last_open_failure().reason, OpenReason::symbolic_link);
    EXPECT_FALSE(fs::exists(at("elsewhere")));
}

struct LineCase {
    platform::OpenFailure failure;
    const char* line;
};

TEST(OpenFailureLine, SaysWhichFileAndWhy) {
    const LineCase cases[] = {
        {{OpenReason::system, "MSGHEAD.DAT", "MSGHEAD.DAT", ENOENT, ""},
         "mendall: MSGHEAD.DAT: No such file or directory"},
        {{OpenReason::locked, "CRV.P", "crv.p", 0, ""},
         "shelver: CRV.P as crv.p: another program is using the set (wait until it has "
         "finished, then run this again)"},
        {{OpenReason::ambiguous, "USERKEY.DAT", "USERKEY.DAT", 0, "USERKEY.DAT and userkey.dat"},
         "shelver: USERKEY.DAT: names that differ only in case: USERKEY.DAT and userkey.dat; "
         "which one is meant cannot be told (rename or remove all but one of them)"},
        {{OpenReason::not_regular, "CRV.P", "CRV.P", 0, "a FIFO"},
         "shelver: CRV.P: not a regular file (a FIFO), so it is not used (put the board's "
         "parameter file in its place)"},
        {{OpenReason::not_regular, "MSGHEAD.DAT", "MSGHEAD.DAT", 0, "a directory"},
         "mendall: MSGHEAD.DAT: not a regular file (a directory), so it is not used (put the "
         "board's file in its place, or correct CRV.P)"},
        {{OpenReason::foreign, "/etc/passwd", "/etc/passwd", 0, ""},
         "uplevel: /etc/passwd: exists and is not a file of the board's record manager; it was "
         "left as it is (move it away or correct CRV.P)"},
    };
    for (const LineCase& c : cases) {
        const std::string program = std::string(c.line).substr(0, std::string(c.line).find(':'));
        EXPECT_EQ(platform::open_failure_line(program, c.failure), c.line);
    }
    // A file a program finds by its own name is not put right in CRV.P.
    EXPECT_EQ(platform::default_advice(cases[4].failure, platform::NamedBy::program),
              "put the board's file in its place");
    EXPECT_EQ(platform::default_advice(cases[5].failure, platform::NamedBy::program),
              "move it away");
    EXPECT_EQ(platform::open_failure_line("crvcheck", cases[0].failure, "restore it"),
              "crvcheck: MSGHEAD.DAT: No such file or directory (restore it)");
}

}  // namespace
