// Directory search: DOS wildcard matching, the names DOS could hold, and the
// listing of a real directory (order, case, non-regular entries, '\' paths).
#include "platform/find_files.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <algorithm>
#include <filesystem>

#include "tests/support/platform_skips.h"
#include "tests/support/temp_dir.h"

namespace {

// Exercises the directory search from its rules up to real listings. Two table-driven tests check
// pattern matching and the DOS name filter on plain strings, then a fixture fills a temporary
// directory with wanted and unwanted entries and runs find_files on it. The expected lists combine
// the rules: an entry appears when it matches the pattern, has a name DOS could hold and is a
// regular file. Since these lists are compared whole and in order, a new entry in SetUp can change
// the result of several tests.
struct MatchCase {
    const char* pattern;
    const char* name;
    bool matches;
};

TEST(DosWildcardMatch, FollowsDosRules) {
    const MatchCase cases[] = {
        {"*.*", "A.TXT", true},
        {"*.*", "README", true},  // every name, also one without a dot
        {"*", "README", true},
        {"*", "A.TXT", false},  // "*" alone leaves the extension blank
        {"*.", "README", true},
        {"*.", "A.TXT", false},
        {"*.TXT", "a.txt", true},  // case is ignored
        {"*.txt", "A.TXT", true},
        {"*.TXT", "A.TX", false},
        {"*.TXT", "A.DOC", false},
        {"A?.TXT", "AB.TXT", true},
        {"A?.TXT", "A.TXT", true},  // "?" also matches the blank padding
        {"A?.TXT", "ABC.TXT", false},
        {"?.C", "XY.C", false},
        {"A*B.TXT", "AXYZ.TXT", true},  // what follows "*" in a part is ignored
        {"*.T*", "X.TXT", true},
        {"*.T*", "X.T", true},
        {"*.T*", "X.DOC", false},
        {"FILES", "FILES", true},
        {"FILES", "files", true},
        {"FILES", "FILES.ZIP", false},
        {"FILES", "FILE", false},
        {"PROG.?", "PROG.C", true},
        {"PROG.?", "PROG.CC", false},
        {"????????.???", "ABCDEFGH.TXT", true},
        {"ABCDEFGH.TXT", "ABCDEFGH.TXT", true},
    };
    for (const MatchCase& c : cases)
        EXPECT_EQ(platform::dos_wildcard_match(c.pattern, c.name), c.matches)
            << c.pattern << " against " << c.name;
}

TEST(IsDosName, AcceptsOnlyNamesDosCouldHold) {
    for (const char* name : {"A", "ABCDEFGH.TXT", "a.b", "X-Y_1.$$$", "NAME~1.TXT", "READ.ME"})
        EXPECT_TRUE(platform::is_dos_name(name)) << name;
    // The last name is written as two adjacent literals because a hex escape takes each hex digit
    // that follows it: "\x1fA" would be read as the single value 0x1FA, not as control byte 0x1F
    // and the letter A.
    for (const char* name : {"",
                             "ABCDEFGHI",
                             "A.TEXT",
                             "A.B.C",
                             ".hidden",
                             "NAME.",
                             ".",
                             "..",
                             "A B.TXT",
                             "A\"B",
                             "A*B",
                             "A+B",
                             "A,B",
                             "A;B",
                             "A<B",
                             "A=B",
                             "A>B",
                             "A?B",
                             "A[B",
                             "A]B",
                             "A|B",
                             "A:B",
                             "A\\B",
                             "A\tB",
                             "\x1f"
                             "A"})
        EXPECT_FALSE(platform::is_dos_name(name)) << '"' << name << '"';
}

class FindFilesTest : public ::testing::Test {
   protected:
    void SetUp() override {
        for (const char* name : {"zeta.doc", "Alpha.TXT", "beta.txt", "README", "long_name.txt",
                                 ".hidden", "two.dots.txt", "with space.txt", "A+B.TXT"})
            test_support::write_text(dir.file(name), "x");
        std::filesystem::create_directory(dir.path() / "SUBDIR.TXT");
#ifndef _WIN32  // no FIFOs there, and links need a privilege
        ASSERT_EQ(::mkfifo(dir.file("PIPE.TXT").c_str(), 0600), 0);
        std::filesystem::create_symlink("/nonexistent/target", dir.path() / "DANGLE.TXT");
#endif
    }
    test_support::TempDir dir;
};

// README stands between beta.txt and zeta.doc, which fixes an order that ignores case; by byte
// values it would come before beta.txt.
TEST_F(FindFilesTest, ListsMatchingRegularFilesSortedByName) {
    using Names = std::vector<std::string>;
    EXPECT_EQ(platform::find_files(dir.path().string(), "*.TXT"), (Names{"Alpha.TXT", "beta.txt"}));
    EXPECT_EQ(platform::find_files(dir.path().string(), "*.*"),
              (Names{"Alpha.TXT", "beta.txt", "README", "zeta.doc"}));
    EXPECT_EQ(platform::find_files(dir.path().string(), "*"), (Names{"README"}));
    EXPECT_EQ(platform::find_files(dir.path().string(), "Z*.D?C"), (Names{"zeta.doc"}));
    EXPECT_EQ(platform::find_files(dir.path().string(), "*.ZIP"), Names{});
}

TEST_F(FindFilesTest, DirectoryMayBeWrittenTheDosWay) {
    std::string dos = dir.path().string();
    std::replace(dos.begin(), dos.end(), '/', '\\');
    using Names = std::vector<std::string>;
    EXPECT_EQ(platform::find_files(dos, "*.TXT"), (Names{"Alpha.TXT", "beta.txt"}));
    // A drive prefix names the one file system on POSIX; on Windows the path has its own.
    const std::string with_drive = test_support::ON_WINDOWS ? dos : "C:" + dos;
    EXPECT_EQ(platform::find_files(with_drive + "\\", "*.TXT"), (Names{"Alpha.TXT", "beta.txt"}));
}

TEST_F(FindFilesTest, EmptyDirectoryMeansCurrentAndMissingDirectoryGivesNothing) {
    // Must come before the searches, because "" and "C:" are resolved against the current
    // directory of the process.
    test_support::ScopedCwd cwd(dir.path());
    EXPECT_EQ(platform::find_files("", "README"), std::vector<std::string>{"README"});
    EXPECT_EQ(platform::find_files("C:", "README"), std::vector<std::string>{"README"});
    EXPECT_TRUE(platform::find_files("NOSUCH", "*.*").empty());
}

}  // namespace
