// The I/O of a forced rebuild: each data file is read once, by the data pass,
// in runs of whole records as large as the scan buffer, and its indexes take
// their keys from that reading; only released records are written (their free-chain links);
// every node of the new trees is written exactly once, in runs of whole nodes. A
// second forced rebuild finds every file as it would leave it and writes no
// record and no node, and syncs nothing. Counted by the block layer
// (CRV_BLK_COUNTS) per block size: each data file of the shipped parameter file
// has its own record length, the nodes are 512 bytes, and headers are counted
// apart.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "mendall/record_scan.h"
#include "tests/support/mendall_fixtures.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace mendall_fixtures;

struct Transfers {
    long reads = 0;
    long writes = 0;
    long long bytes_read = 0;
    long long bytes_written = 0;
};

long count_named(const std::string& counts_path, const std::string& name) {
    const std::vector<uint8_t> bytes = test_support::read_file(counts_path);
    std::istringstream in(std::string(bytes.begin(), bytes.end()));
    std::string word;
    long value = 0;
    while (in >> word) {
        if (word == name && in >> value) return value;
    }
    return -1;
}

std::map<int, Transfers> transfers_by_block_size(const std::string& counts_path) {
    const std::vector<uint8_t> bytes = test_support::read_file(counts_path);
    std::istringstream in(std::string(bytes.begin(), bytes.end()));
    std::map<int, Transfers> result;
    std::string line;
    while (std::getline(in, line)) {
        int size = 0;
        Transfers t;
        if (std::sscanf(line.c_str(), "block_size %d reads %ld writes %ld bytes_read %lld bytes_written %lld",
                        &size, &t.reads, &t.writes, &t.bytes_read, &t.bytes_written) == 5)
            result[size] = t;
    }
    return result;
}

long runs(long items, long per_run) {
    return (items + per_run - 1) / per_run;
}

TEST(MendallRebuildIo, DataFilesAreReadInRunsAndEachNodeIsWrittenOnce) {
    test_support::TempDir dir;
    test_support::ScopedCwd cwd(dir.path());
    test_support::write_text("CRV.P", SHIPPED_PARAMETERS);
    // More keys than one batch holds in every indexed file (799 user keys, 1262
    // file names, 1089 area keys, 2399 message keys per batch), data files longer
    // than one run, and a released user.
    BoardShape shape;
    shape.message_pieces = std::vector<int>(2500, 1);
    shape.users = 2500;  // their tree is larger than one write of nodes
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
        const long header_records = (f.record_length + 127) / f.record_length;
        const long records = long(peek_u16(f.path, DATA_LAST_RECORD_AT)) - header_records + 1;
        const long passes = 1;
        ASSERT_EQ(counts.count(f.record_length), 1u);
        const Transfers& t = counts.at(f.record_length);
        EXPECT_EQ(t.reads, passes * runs(records, long(SCAN_RUN_BYTES) / f.record_length));
        EXPECT_EQ(t.bytes_read, passes * records * f.record_length);  // each record once a pass
        EXPECT_EQ(t.writes, f.released);                              // its link rewritten
        EXPECT_EQ(t.bytes_written, f.released * f.record_length);
    }

    long nodes = 0, node_runs = 0;
    const long node_size = 512, per_run = long(BLK_RUN_WRITE_MAX) / node_size;
    for (const char* index : {"MSGKEY.DAT", "USERKEY.DAT", "UDKEY1.DAT", "UDKEY2.DAT"}) {
        const long last_node = peek_u16(index, index_header::last_node);
        nodes += last_node;
        node_runs += runs(last_node, per_run);
    }
    ASSERT_GT(peek_u16("USERKEY.DAT", index_header::last_node), per_run);
    ASSERT_EQ(counts.count(node_size), 1u);
    const Transfers& t = counts.at(node_size);
    EXPECT_LE(t.reads, 4);  // at most the first run of each index, found to differ
    EXPECT_EQ(t.writes, node_runs);
    EXPECT_EQ(t.bytes_written, nodes * node_size);

    // Again: the same trees are there already. Only the released user is
    // rewritten (its link, unchanged), under a flag synced first and followed
    // by the sync of its record.
    const char* const board_files[] = {"MSGHEAD.DAT", "MSGKEY.DAT",  "MSGTEXT.DAT",
                                       "USERDESC.DAT", "USERKEY.DAT", "UDHEAD.DAT",
                                       "UDKEY1.DAT",   "UDKEY2.DAT",  "CALLER.DAT"};
    std::map<std::string, std::vector<uint8_t>> before;
    for (const char* name : board_files) before[name] = test_support::read_file(name);
    const auto again =
        test_support::run_program(CRV_MENDALL_BIN, {"-G:Y", "-F:Y", "-L:N"}, dir.path(), "",
                                  {"CRV_BLK_COUNTS=" + dir.file("again")});
    EXPECT_EQ(again.out, result.out);
    for (const char* name : board_files)
        EXPECT_EQ(test_support::read_file(name), before[name]) << name;
    const auto counts_again = transfers_by_block_size(dir.file("again"));
    for (const auto& [size, transfers] : counts_again) {
        EXPECT_EQ(transfers.writes, size == 128 ? 1 : 0) << "block size " << size;
    }
    EXPECT_EQ(counts_again.at(node_size).reads, node_runs);
    EXPECT_EQ(count_named(dir.file("again"), "syncs"), 2);

    // An index found flagged holds nodes a run cut short may have left unsynced:
    // though the new tree matches them and no node is written, the index is
    // synced before its clean header.
    poke("USERKEY.DAT", INDEX_UPDATE_FLAG_AT, {UPDATE_FLAG_SET});
    const auto flagged = test_support::run_program(CRV_MENDALL_BIN, {"-G:Y", "-F:Y", "-L:N"},
                                                   dir.path(), "",
                                                   {"CRV_BLK_COUNTS=" + dir.file("flagged")});
    ASSERT_EQ(flagged.exit_code, 0);
    for (const char* name : board_files)
        EXPECT_EQ(test_support::read_file(name), before[name]) << name;
    EXPECT_EQ(transfers_by_block_size(dir.file("flagged")).at(node_size).writes, 0);
    EXPECT_EQ(count_named(dir.file("flagged"), "syncs"), 3);

    // Where the data pass does not read a file (no rebuild forced, the file
    // sound), the rebuild of its flagged index reads it for the keys, once.
    poke("USERKEY.DAT", INDEX_UPDATE_FLAG_AT, {UPDATE_FLAG_SET});
    const auto unforced = test_support::run_program(CRV_MENDALL_BIN, {"-G:Y", "-F:N", "-L:N"},
                                                    dir.path(), "",
                                                    {"CRV_BLK_COUNTS=" + dir.file("unforced")});
    ASSERT_EQ(unforced.exit_code, 0);
    for (const char* name : board_files)
        EXPECT_EQ(test_support::read_file(name), before[name]) << name;
    const auto counts_unforced = transfers_by_block_size(dir.file("unforced"));
    const long users = long(peek_u16("USERDESC.DAT", DATA_LAST_RECORD_AT));
    EXPECT_EQ(counts_unforced.at(128).reads, runs(users, long(SCAN_RUN_BYTES) / 128));
    EXPECT_EQ(counts_unforced.count(114), 0u);  // MSGHEAD.DAT: neither pass reads its records
}

}  // namespace
