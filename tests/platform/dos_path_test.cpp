// DOS names on a file system that tells case apart: the exact name, a unique
// match in another case, none, and two names that differ only in case.
#include "platform/dos_path.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>

#include "platform/durable.h"
#include "platform/regular_file.h"

#include "tests/support/platform_skips.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using platform::OpenReason;
using platform::resolve_dos_name;

void touch(const fs::path& path) {
    std::ofstream(path) << "x";
}

struct ResolveCase {
    const char* label;
    std::vector<const char*> files;  // made in the directory; a trailing '/' makes a directory
    const char* dos_name;
    const char* expected;  // the native path relative to the directory; nullptr = ambiguous
};

TEST(ResolveDosName, FindsTheOneFileTheNameMeans) {
    const ResolveCase cases[] = {
        {"exact", {"MSGHEAD.DAT"}, "MSGHEAD.DAT", "MSGHEAD.DAT"},
        {"lower case on disk", {"msghead.dat"}, "MSGHEAD.DAT", "msghead.dat"},
        {"mixed case on disk", {"MsgHead.Dat"}, "msghead.dat", "MsgHead.Dat"},
        {"missing keeps the spelling", {"OTHER.DAT"}, "MSGHEAD.DAT", "MSGHEAD.DAT"},
        {"directory part in any case",
         {"data/", "data/msghead.dat"},
         "DATA\\MSGHEAD.DAT",
         "data/msghead.dat"},
        {"new file in a found directory", {"data/"}, "DATA\\NEW.DAT", "data/NEW.DAT"},
        {"drive prefix dropped", {"crv.p"}, "C:CRV.P", "crv.p"},
        {"two variants", {"crv.p", "Crv.P"}, "CRV.P", nullptr},
        {"exact name beside a variant", {"USERKEY.DAT", "userkey.dat"}, "USERKEY.DAT", nullptr},
        {"two directory variants", {"data/", "DATA/"}, "Data\\A.DAT", nullptr},
    };
    for (const ResolveCase& c : cases) {
        SCOPED_TRACE(c.label);
        // Windows keeps a drive prefix (see NativePathOnWindows), and its names
        // ignore case, so that no directory holds two variants of one name.
        if (test_support::ON_WINDOWS &&
            (c.expected == nullptr || std::string(c.dos_name).rfind("C:", 0) == 0))
            continue;
        test_support::TempDir dir;
        for (const char* file : c.files) {
            const std::string name = file;
            if (name.back() == '/')
                fs::create_directory(dir.path() / name);
            else
                touch(dir.path() / name);
        }
        const std::string base = dir.path().string();
        const platform::ResolvedPath got = resolve_dos_name(c.dos_name, base);
        if (c.expected == nullptr) {
            ASSERT_FALSE(got.ok) << got.path;
            EXPECT_EQ(got.failure.reason, OpenReason::ambiguous);
            EXPECT_EQ(got.failure.named, c.dos_name);
            // Both names are given, so the operator knows what to tidy up.
            for (const char* file : c.files) {
                std::string name = file;
                if (name.back() == '/') name.pop_back();
                if (name.find('/') == std::string::npos) {
                    EXPECT_NE(got.failure.others.find(name), std::string::npos)
                        << got.failure.others;
                }
            }
        } else {
            ASSERT_TRUE(got.ok);
            EXPECT_EQ(got.path, base + "/" + c.expected);
        }
    }
}

TEST(ResolveDosName, RelativeNamesWithoutBaseStayRelative) {
    test_support::TempDir dir;
    test_support::ScopedCwd cwd(dir.path());
    touch("crv.p");
    EXPECT_EQ(resolve_dos_name("CRV.P").path, "crv.p");
    EXPECT_EQ(resolve_dos_name("MISSING.DAT").path, "MISSING.DAT");
}

TEST(ResolveDosName, AbsoluteNamesMatchOnlyTheirLastPart) {
    test_support::TempDir dir;
    fs::create_directory(dir.path() / "Sub");
    touch(dir.path() / "Sub" / "file.dat");
    const std::string sub = dir.path().string() + "/Sub";
    EXPECT_EQ(resolve_dos_name(sub + "/FILE.DAT").path, platform::native_path(sub + "/file.dat"));
    // The directory part of an absolute name is used as given.
    const std::string wrong_case = dir.path().string() + "/SUB/FILE.DAT";
    // On Windows the directory "SUB" is "Sub" itself, where the file is found.
    EXPECT_EQ(resolve_dos_name(wrong_case).path,
              platform::native_path(test_support::ON_WINDOWS ? dir.path().string() + "/SUB/file.dat"
                                                             : wrong_case));
}

// Within a batch each directory is listed once: a change made behind the layer's
// back is not seen until the batch ends, while every creation, rename and removal
// made through the layer is seen at the next lookup, in any case.
TEST(ResolveDosName, ListingBatchSeesEveryChangeOfTheProgramsOwn) {
    SKIP_ON_WINDOWS("it makes two names that differ only in case");
    test_support::TempDir dir;
    const std::string base = dir.path().string();
    const auto found = [&](const char* dos_name) {
        const platform::ResolvedPath got = resolve_dos_name(dos_name, base);
        EXPECT_TRUE(got.ok) << dos_name;
        return got.path.substr(base.size() + 1);
    };
    {
        const platform::ListingBatch batch;
        EXPECT_EQ(found("a.dat"), "a.dat");
        touch(dir.path() / "A.DAT");
        EXPECT_EQ(found("a.dat"), "a.dat");  // the listing read before the change

        const int fd = platform::create_regular("New.Dat", platform::replace_any, base);
        ASSERT_GE(fd, 0);
        ::close(fd);
        EXPECT_EQ(found("a.dat"), "A.DAT");
        EXPECT_EQ(found("NEW.DAT"), "New.Dat");

        ASSERT_TRUE(platform::rename_no_replace(base + "/New.Dat", base + "/moved.dat"));
        EXPECT_EQ(found("NEW.DAT"), "NEW.DAT");
        EXPECT_EQ(found("MOVED.DAT"), "moved.dat");

        touch(dir.path() / "Moved.Dat");  // behind the layer's back: not seen yet
        EXPECT_EQ(found("MOVED.DAT"), "moved.dat");
        ASSERT_TRUE(platform::remove_file(base + "/A.DAT"));
        // The removal made the directory be read again, which shows both names.
        const platform::ResolvedPath both = resolve_dos_name("MOVED.DAT", base);
        EXPECT_FALSE(both.ok);
        EXPECT_EQ(both.failure.reason, OpenReason::ambiguous);
        EXPECT_EQ(found("A.DAT"), "A.DAT");
    }
    // After the batch every lookup reads the directory again.
    touch(dir.path() / "late.dat");
    EXPECT_EQ(found("LATE.DAT"), "late.dat");
}

// The listings are the batch's own: while two live the older one's serve, and when
// it ends they go with it, though the younger one still lives.
TEST(ResolveDosName, ListingsGoWithTheBatchThatReadThem) {
    SKIP_ON_WINDOWS("the names' case is what shows which listing was read");
    test_support::TempDir dir;
    const std::string base = dir.path().string();
    const auto found = [&](const char* dos_name) {
        return resolve_dos_name(dos_name, base).path.substr(base.size() + 1);
    };
    std::optional<platform::ListingBatch> older(std::in_place);
    EXPECT_EQ(found("b.dat"), "b.dat");
    const platform::ListingBatch younger;
    touch(dir.path() / "B.DAT");  // behind the layer's back
    EXPECT_EQ(found("b.dat"), "b.dat");
    older.reset();
    EXPECT_EQ(found("b.dat"), "B.DAT");
}

}  // namespace

#ifdef _WIN32
// On Windows a drive prefix is kept and means what it meant on DOS: "C:NAME" is
// relative to drive C's current directory, "C:\\NAME" is at its root.
TEST(NativePathOnWindows, KeepsTheDriveAsDosMeantIt) {
    EXPECT_EQ(platform::native_path("C:\\FILES\\A.TXT"), "C:/FILES/A.TXT");
    EXPECT_EQ(platform::native_path("C:A.TXT"), "C:A.TXT");
    EXPECT_EQ(platform::native_root_length("C:A.TXT"), 2u);
    EXPECT_EQ(platform::native_root_length("C:/FILES/A.TXT"), 3u);
    EXPECT_EQ(platform::native_root_length("//HOST/SHARE/A.TXT"), 13u);
    EXPECT_EQ(platform::native_root_length("FILES/A.TXT"), 0u);
    EXPECT_EQ(platform::resolve_dos_name("C:A.TXT").path, "C:A.TXT");
}
#endif
