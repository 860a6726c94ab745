// The I/O bound of a forced rebuild: every data record is read once by the data
// pass and once more for each index of its file, and only released records are
// written (their free-chain links).
// Counted by the block layer (CRV_BLK_COUNTS) per block size; each data file of the
// shipped parameter file has its own record length, and headers are counted apart.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/mendall_fixtures.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace mendall_fixtures;

struct Transfers {
    long reads = 0;
    long writes = 0;
};

std::map<int, Transfers> transfers_by_block_size(const std::string& counts_path) {
    const std::vector<uint8_t> bytes = test_support::read_file(counts_path);
    std::istringstream in(std::string(bytes.begin(), bytes.end()));
    std::map<int, Transfers> result;
    std::string line;
    while (std::getline(in, line)) {
        int size = 0;
        Transfers t;
        if (std::sscanf(line.c_str(), "block_size %d reads %ld writes %ld", &size, &t.reads,
                        &t.writes) == 3)
            result[size] = t;
    }
    return result;
}

TEST(MendallRebuildIo, EachRecordIsReadOncePerIndexPlusOnce) {
    test_support::TempDir dir;
    test_support::ScopedCwd cwd(dir.path());
    test_support::write_text("CRV.P", SHIPPED_PARAMETERS);
    // More keys than one batch holds in every indexed file (799 user keys, 1262
    // file names, 1089 area keys, 2399 message keys per batch), and a released user.
    BoardShape shape;
    shape.message_pieces = std::vector<int>(2500, 1);
    shape.users = 1700;
    shape.file_entries = 2600;
    shape.callers = 40;
    build_board(shape);
    release_record(2, 500);

    const auto result =
        test_support::run_program(CRV_MENDALL_BIN, {"-G:Y", "-F:Y", "-L:N"}, dir.path(), "",
                                  {"CRV_BLK_COUNTS=" + dir.file("counts")});
    ASSERT_EQ(result.exit_code, 0);
    ASSERT_NE(result.out.find("End Of Rebuild."), std::string::npos) << result.out;
    ASSERT_TRUE(set_is_sound());

    struct DataFile {
        const char* path;
        int record_length;
        int indexes;
        long released;
    };
    const DataFile files[] = {{"MSGHEAD.DAT", 114, 1, 0},
                              {"MSGTEXT.DAT", 256, 0, 0},
                              {"USERDESC.DAT", 128, 1, 1},
                              {"UDHEAD.DAT", 107, 2, 0},
                              {"CALLER.DAT", 72, 0, 0}};
    const auto counts = transfers_by_block_size(dir.file("counts"));
    for (const DataFile& f : files) {
        SCOPED_TRACE(f.path);
        const long header_records = dat_header_records(f.record_length);
        const long records = long(peek_u16(f.path, DATA_LAST_RECORD_AT)) - header_records + 1;
        ASSERT_EQ(counts.count(f.record_length), 1u);
        // The data pass learns where the file ends from one read past its last record.
        EXPECT_EQ(counts.at(f.record_length).reads, records * (1 + f.indexes) + 1);
        EXPECT_EQ(counts.at(f.record_length).writes, f.released);  // its link rewritten
    }
}

}  // namespace
