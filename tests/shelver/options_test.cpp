// SHELVER's command-line stage: splitting a path into directory and pattern,
// reading options in either order and case, the long options before the letters.
// The program's stages are not a library, so this stage is compiled in here.
#include "shelver/options.cpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Passes argument strings to split_path, read_arguments and full_path and compares what they
// return. No file or directory is created, so the expected results follow from the text alone. The
// ReadArguments tests go through the read helper, which builds the argument array.
TEST(SplitPath, DirectoryAndPattern) {
    struct Case {
        const char* argument;
        const char* directory;
        const char* pattern;
    };
    const Case cases[] = {
        {"C:\\FILES\\*.ZIP", "C:\\FILES", "*.ZIP"},
        {"C:\\*.ZIP", "C:\\", "*.ZIP"},  // the separator stays after a drive colon
        {"\\*.ZIP", "\\", "*.ZIP"},
        {"C:*.ZIP", "C:", "*.ZIP"},
        {"*.ZIP", "", "*.ZIP"},
        {"C:\\FILES\\", "C:\\FILES", ""},
        {"C:\\FILES", "C:\\", "FILES"},
        {"FILES/SUB/*.TXT", "FILES/SUB", "*.TXT"},
        {"FILES\\", "FILES", ""},
        {"/", "/", ""},
        {"", "", ""},
    };
    for (const Case& c : cases) {
        shelver::SplitPath split = shelver::split_path(c.argument);
        EXPECT_EQ(split.directory, c.directory) << c.argument;
        EXPECT_EQ(split.pattern, c.pattern) << c.argument;
    }
}

// Puts a program name in slot 0, so the caller's arguments start at index 1. The array has no
// closing null pointer; only the count marks its end.
shelver::RunSettings read(std::vector<const char*> args) {
    args.insert(args.begin(), "shelver");
    return shelver::read_arguments(static_cast<int>(args.size()), args.data());
}

TEST(ReadArguments, OptionsAndPaths) {
    shelver::RunSettings defaults = read({});
    EXPECT_EQ(defaults.binary_mode, -1);
    EXPECT_EQ(defaults.area, 0);
    EXPECT_EQ(defaults.entry_class, 0);
    EXPECT_TRUE(defaults.interactive);
    EXPECT_TRUE(defaults.paths.empty());
    EXPECT_FALSE(defaults.diz);
    EXPECT_EQ(defaults.list_file, "");

    shelver::RunSettings settings = read({"A\\*.TXT", "-n", "-b", "-x", "-", "B\\C\\*.ZIP", "-t"});
    EXPECT_EQ(settings.binary_mode, 0);  // the later of -b and -t counts
    EXPECT_FALSE(settings.interactive);
    ASSERT_EQ(settings.paths.size(), 2u);  // every path, in order
    EXPECT_EQ(settings.paths[0].argument, "A\\*.TXT");
    EXPECT_EQ(settings.paths[0].split.directory, "A");
    EXPECT_EQ(settings.paths[1].split.directory, "B\\C");
    EXPECT_EQ(settings.paths[1].split.pattern, "*.ZIP");
    EXPECT_EQ(read({"-T", "-B"}).binary_mode, 1);
}

// --diz and --list are read before the letter rule, which would ignore them; the
// argument after --list is its file, never a path.
TEST(ReadArguments, LongOptions) {
    struct Case {
        std::vector<const char*> args;
        bool diz;
        const char* list;
        std::size_t paths;
        const char* fault;
    };
    const Case cases[] = {
        {{"--diz", "F\\"}, true, "", 1, ""},
        {{"--list", "FILES.BBS", "F\\"}, false, "FILES.BBS", 1, ""},
        {{"--list=FILES.BBS", "--diz"}, true, "FILES.BBS", 0, ""},
        {{"--list", "-N"}, false, "-N", 0, ""},
        {{"F\\", "--list"}, false, "", 1, "shelver: --list: no list file named (give --list FILE)"},
        {{"--list="}, false, "", 0, "shelver: --list=: no list file named (give --list=FILE)"},
        {{"--DIZ"}, false, "", 0, ""},  // not a long option: the letter rule ignores it
    };
    for (const Case& c : cases) {
        const shelver::RunSettings settings = read(c.args);
        SCOPED_TRACE(c.args[0]);
        EXPECT_EQ(settings.diz, c.diz);
        EXPECT_EQ(settings.list_file, c.list);
        EXPECT_EQ(settings.paths.size(), c.paths);
        EXPECT_EQ(settings.fault, c.fault);
        EXPECT_TRUE(settings.interactive);
    }
}

TEST(ReadArguments, AreaAndClassAcceptance) {
    struct Case {
        const char* option;
        int area;
        int entry_class;
    };
    // The area is read after the colon, past blanks and a plus sign, up to the first other
    // character, and must be 1 to 255: 7x gives 7, 256 is refused. The class is one hexadecimal
    // digit, so 12 gives 1.
    const Case cases[] = {
        {"-d:0", 0, 0},
        {"-D:256", 0, 0},
        {"-D5", 0, 0},
        {"-D:255", 255, 0},
        {"-D:7x", 7, 0},
        {"-d:1", 1, 0},
        {"-D: +12", 12, 0},
        {"-D:\t9", 9, 0},
        {"-D:-3", 0, 0},
        {"-D:", 0, 0},
        {"-D:x7", 0, 0},
        {"-D:99999999999999999999", 0, 0},
        {"-D:00000000000000000042", 42, 0},
        {"-S:f", 0, 15},
        {"-S:F", 0, 15},
        {"-s:a", 0, 10},
        {"-S:0", 0, 0},
        {"-S:9", 0, 9},
        {"-S:G", 0, 0},
        {"-S:!", 0, 0},
        {"-S:12", 0, 1},
        {"-S", 0, 0},
        {"-S:", 0, 0},
        {"-SF", 0, 0},
    };
    for (const Case& c : cases) {
        shelver::RunSettings settings = read({c.option});
        EXPECT_EQ(settings.area, c.area) << c.option;
        EXPECT_EQ(settings.entry_class, c.entry_class) << c.option;
    }
    // A refused option leaves an earlier accepted value in place.
    EXPECT_EQ(read({"-D:9", "-D:300"}).area, 9);
    // Shows that 0 is refused rather than stored, which the table cannot tell apart because the
    // default is also 0.
    EXPECT_EQ(read({"-D:9", "-D:0"}).area, 9);
    EXPECT_EQ(read({"-S:3", "-S:z"}).entry_class, 3);
}

}  // namespace
