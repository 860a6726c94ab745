// Tests of the sample generator: one seed gives the same twelve files byte for
// byte, the counts size the record files, every text is well formed (a NUL inside
// its field, an empty line inside its block), and bad options are refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "board/board_records.h"
#include "tests/support/temp_dir.h"
#include "tests/support/v304_fixtures.h"

namespace {

namespace fs = std::filesystem;
using test_support::read_file;
using test_support::run_program;
using test_support::TempDir;

// The target directory goes after the options as the last argument, and it is also the program's
// working directory.
test_support::RunResult generate(const fs::path& dir, const std::vector<std::string>& options) {
    std::vector<std::string> args = options;
    args.push_back(dir.string());
    return run_program(CRV_CRVGEN_BIN, args, dir, "");
}

// The search stops at the field's width, so a field with no NUL gives false instead of a read into
// the bytes behind it.
bool has_nul(const uint8_t* field, std::size_t width) {
    return std::memchr(field, 0, width) != nullptr;
}

// Lines in a block end with a NUL, so a line is empty when its NUL is the block's first byte or
// directly follows another NUL: 'A', 'B', NUL, NUL is found at i = 3. Testing i == 0 first keeps
// block[i - 1] inside the block.
bool has_empty_line(const v304::Block& block) {
    for (std::size_t i = 0; i < block.size(); ++i)
        if (block[i] == 0 && (i == 0 || block[i - 1] == 0)) return true;
    return false;
}

TEST(Crvgen, OneSeedGivesTheSameFilesAndAnotherSeedOthers) {
    TempDir a, b, c;
    const std::vector<std::string> options = {"--seed",     "5",  "--users", "20",
                                              "--messages", "30", "--files", "10"};
    ASSERT_EQ(generate(a.path(), options).exit_code, 0);
    ASSERT_EQ(generate(b.path(), options).exit_code, 0);
    std::vector<std::string> other = options;
    // Element 1 is the value after "--seed"; it must stay there, or the third run would differ in
    // something other than its seed.
    other[1] = "6";
    ASSERT_EQ(generate(c.path(), other).exit_code, 0);

    const auto files = v304::snapshot(a.path());
    ASSERT_EQ(files.size(), 12u);
    std::set<std::string> names;
    for (const auto& [name, bytes] : files) names.insert(name);
    for (const char* base : v304::conversion_list)
        EXPECT_TRUE(names.count(std::string(base) + ".DAT")) << base;
    EXPECT_EQ(v304::snapshot(b.path()), files);
    // One differing file is enough here; the seed need not change all twelve.
    EXPECT_NE(v304::snapshot(c.path()), files);
}

TEST(Crvgen, CountsSizeTheFilesAndEveryTextIsWellFormed) {
    TempDir dir;
    const auto result = generate(dir.path(), {"--seed", "8", "--users", "40", "--messages", "60",
                                              "--files", "25", "--max-text", "700"});
    ASSERT_EQ(result.exit_code, 0) << result.err;
    auto size_of = [&](const char* name) { return read_file(dir.file(name)).size(); };
    EXPECT_EQ(size_of("SYSINFO.DAT"), 32u);
    EXPECT_EQ(size_of("CFGINFO.DAT"), 1816u);
    EXPECT_EQ(size_of("USERDESC.DAT"), 40u * 102);
    EXPECT_EQ(size_of("MSGHEAD.DAT"), 60u * 114);
    // Each text takes a full 1024-byte block however short it is, so the file size depends on the
    // message count and not on --max-text.
    EXPECT_EQ(size_of("MSGTEXT.DAT"), 60u * 1024);
    EXPECT_EQ(size_of("UDHEAD.DAT"), 25u * 68);
    EXPECT_EQ(size_of("UDDESC.DAT"), 25u * 512);

    const v304::DataSet set = v304::read_set(dir.path());
    EXPECT_EQ(set.info.user_count, 40);
    EXPECT_EQ(set.info.message_count, 60);
    EXPECT_EQ(set.info.file_entry_count, 25);
    for (const OldUser& u : set.users) {
        EXPECT_TRUE(has_nul(u.name, sizeof u.name));
        EXPECT_TRUE(has_nul(u.text_a, sizeof u.text_a));
        EXPECT_TRUE(has_nul(u.text_b, sizeof u.text_b));
    }
    std::size_t longest = 0, several_pieces = 0;
    for (std::size_t i = 0; i < set.headers.size(); ++i) {
        const OldMessageHeader& h = set.headers[i];
        EXPECT_TRUE(has_nul(h.text_a, sizeof h.text_a) && has_nul(h.text_b, sizeof h.text_b) &&
                    has_nul(h.text_c, sizeof h.text_c))
            << "message " << i;
        // This must end the test on failure: the length loop below has no bound of its own and
        // would run past a block without an empty line.
        ASSERT_TRUE(has_empty_line(set.texts[i])) << "message " << i;
        std::size_t length = 1;
        // The length includes the NUL that ends the first empty line: 'A', 'B', NUL, NUL gives 4,
        // and a block that starts with NUL gives 1. Testing length == 1 first keeps length - 2
        // from wrapping below zero.
        while (!(set.texts[i][length - 1] == 0 && (length == 1 || set.texts[i][length - 2] == 0)))
            ++length;
        EXPECT_LE(length, 700u) << "message " << i;
        longest = std::max(longest, length);
        // The comparison adds 0 or 1, so this counts texts that do not fit in one piece; a text of
        // exactly TEXT_PIECE_MAX bytes still fits.
        several_pieces += length > TEXT_PIECE_MAX;
    }
    EXPECT_GT(several_pieces, 0u);
    // At least one text must need three pieces, so the sample also holds a text with a piece
    // between its first and last.
    EXPECT_GT(longest, 2 * TEXT_PIECE_MAX);
    std::set<std::string> keys;
    for (std::size_t i = 0; i < set.entries.size(); ++i) {
        const OldFileEntry& e = set.entries[i];
        EXPECT_TRUE(has_nul(e.uploader, sizeof e.uploader) &&
                    has_nul(e.entry_name, sizeof e.entry_name) &&
                    has_nul(e.file_name, sizeof e.file_name))
            << "file entry " << i;
        // A description needs only one NUL in its block, not the empty line that a message text
        // must have.
        EXPECT_TRUE(has_nul(set.descriptions[i].data(), set.descriptions[i].size()));
        char key[KEY_NAME_WIDTH];
        key_name(reinterpret_cast<const char*>(e.entry_name), sizeof e.entry_name, key);
        // The key is built with its full width because it is a fixed-size array, not a string to
        // be read up to a NUL. Equal keys collapse in the set, so a repeated key makes it smaller
        // than the entry list.
        keys.insert(std::string(key, sizeof key));
    }
    EXPECT_EQ(keys.size(), set.entries.size());  // the unique file-name key takes them all
}

TEST(Crvgen, RefusesBadOptions) {
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{"--users", "40000", "out"},
                                               {"--max-text", "0", "out"},
                                               {"--messages", "x", "out"},
                                               {"--bogus", "out"},
                                               {"one", "two"},
                                               {}}) {
        // Each case gets a new directory and runs inside it, so a relative "out" created before
        // the refusal would show up in the emptiness check.
        TempDir dir;
        const auto result = run_program(CRV_CRVGEN_BIN, args, dir.path(), "");
        EXPECT_EQ(result.exit_code, 2) << args.size();
        // Searching backwards from position 0 can match only at the start, so the usage text must
        // be the first thing on the error output.
        EXPECT_EQ(result.err.rfind("usage: crvgen", 0), 0u) << result.err;
        EXPECT_TRUE(fs::is_empty(dir.path()));
    }
}

}  // namespace
