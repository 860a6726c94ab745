// Record operations: a data file and its indexes kept in step through add,
// rewrite and delete (with the undo of each when an index refuses), retrieval
// through any key, the current record, and the record-lock table.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "record_manager/block_io_seam.h"
#include "engine.h"
#include "tests/support/isam_fixtures.h"
#include "tests/support/temp_dir.h"

namespace {

using test_support::index_entries;
using test_support::IndexEntry;
using test_support::ScopedCwd;
using test_support::TempDir;

// Drives the record layer through its isam_ calls on a freshly created set and checks each outcome
// from below: index entries, record bytes read by number, free list, update flags and lock table.
// Most tests share one pattern: add records, retrieve one into a local buffer to make it current,
// act on it, then compare with a snapshot taken before. Shared state is the layer's global rm and
// the block I/O seam, which can count writes or make a chosen transfer fail. Both are reset around
// each test, because a leftover current record or armed fault would change the next result.
constexpr int16_t RECORDS = 0, PLAIN = 1;           // data files
// Keys and data files are numbered separately, each from 0, so the number from isam_status_file
// has to be read with the status: DUPKEY_ERR gives a key, WRITE_ERR a data file.
constexpr int16_t NAME = 0, GROUP = 1, NUMBER = 2;  // keys of RECORDS; key 3 is never opened
constexpr size_t RECORD_LENGTH = 32;

// RECORDS: a unique name (bytes 1-8), a group with duplicates whose all-zero
// value is not indexed (bytes 9-12), a unique binary number (bytes 13-16).
// PLAIN has no index.
const char* const kSet =
    "4 4 1 2 0\n"
    "REC.DAT 32 3\n"
    "0 NAME.IDX 8 0 0 0 0 1 1 8\n"
    "1 GROUP.IDX 6 0 1 1 0 1 9 4\n"
    "2 NUMBER.IDX 4 1 0 0 0 1 13 4\n"
    "PLAIN.DAT 20 0\n";

// The zero fill matters: byte 0 is where a freed record carries DELETED_MARK, and bytes 9-12 left
// at zero mean a group that is not indexed.
struct Record {
    uint8_t bytes[RECORD_LENGTH] = {};
};

// At most 8 name bytes are copied, so a long name cannot run into the group at byte 9; a shorter
// one leaves zeros behind it. Byte 20 belongs to no key, so extra changes a record without
// touching an index.
Record make_record(const std::string& name, uint32_t group, uint32_t number, uint8_t extra = 0) {
    Record r;
    std::memcpy(r.bytes + 1, name.data(), name.size() < 8 ? name.size() : 8);
    put_u32(r.bytes + 9, group);
    put_u32(r.bytes + 13, number);
    r.bytes[20] = extra;
    return r;
}

// The padded result must equal bytes 1-8 as make_record leaves them, or exact searches would miss.
std::vector<uint8_t> name_key(const std::string& name) {
    return test_support::padded(name, 8);
}

class RecordOpsTest : public ::testing::Test {
   protected:
    void SetUp() override {
        // Cleared before the set is created, so that creation runs without a fault.
        blk_seam::reset();
        test_support::reset_record_layer();
        test_support::write_text("CRV.P", kSet);
        ASSERT_EQ(isam_open_set("CRV.P", OPEN_CREATE), 0);
    }
    void TearDown() override {
        // Disarmed first, so a fault that a test set but never reached cannot hit the writes made
        // while closing.
        blk_seam::reset();
        test_support::close_everything();
    }

    // The layer keeps a pointer to the caller's buffer, not a copy. A temporary passed here is
    // gone when the calling statement ends, so a test that will rewrite, delete or step must first
    // retrieve the record into a buffer that lives on.
    uint16_t add(const Record& r) {
        EXPECT_EQ(isam_add(RECORDS, r.bytes), 0);
        return isam_current_record(RECORDS);
    }

    // Reopens the set, so that every file's update flag is clear again.
    void reopen() {
        // A failed ASSERT here leaves only this helper; the calling test carries on.
        ASSERT_EQ(isam_close_set(), 0);
        test_support::reset_record_layer();
        ASSERT_EQ(isam_open_set("CRV.P", OPEN_EXISTING), 0);
    }

    // The snapshots come in key order, so element 0 is NAME, 1 GROUP and 2 NUMBER. Comparing two
    // results shows whether a refused operation restored every index.
    std::vector<std::vector<IndexEntry>> all_indexes() {
        return {index_entries(NAME), index_entries(GROUP), index_entries(NUMBER)};
    }

    // Reads by record number, past the indexes and the current record, and so can also show a
    // freed record with its mark.
    Record on_disk(uint16_t recno) {
        Record r;
        EXPECT_EQ(dat_read(RECORDS, recno, r.bytes), 0);
        return r;
    }

    // Must stay ahead of cwd_: members are built in declaration order, and cwd_ takes its path
    // from this one. Destruction runs the other way round.
    TempDir dir_;
    ScopedCwd cwd_{dir_.path()};
};

// With no index to refuse, only the record store and the current record are exercised. The buffer
// has 20 bytes to match the record length of PLAIN in the set text.
TEST_F(RecordOpsTest, AddToAFileWithoutIndexesStoresTheRecordAndMakesItCurrent) {
    uint8_t record[20] = {0, 'x', 'y', 'z'};
    ASSERT_EQ(isam_add(PLAIN, record), 0);
    uint16_t recno = isam_current_record(PLAIN);
    EXPECT_EQ(recno, dat_header_records(20));  // the first record after the header area
    // Compares addresses: the current record is the caller's own memory.
    EXPECT_EQ(rm.current[PLAIN].buffer, record);
    uint8_t back[20];
    ASSERT_EQ(dat_read(PLAIN, recno, back), 0);
    EXPECT_EQ(0, std::memcmp(back, record, 20));
}

// Both records share group 7, so the group index accepts them only because the record number
// suffix makes the entries differ.
TEST_F(RecordOpsTest, AddEntersEveryKeyWithTheRecordNumber) {
    uint16_t a = add(make_record("ALPHA", 7, 300));
    uint16_t b = add(make_record("BETA", 7, 2));
    auto indexes = all_indexes();
    EXPECT_EQ(indexes[0], (std::vector<IndexEntry>{{name_key("ALPHA"), a}, {name_key("BETA"), b}}));
    // Equal groups are told apart by the record number, high byte first.
    EXPECT_EQ(indexes[1],
              (std::vector<IndexEntry>{{{7, 0, 0, 0, uint8_t(a >> 8), uint8_t(a)}, a},
                                       {{7, 0, 0, 0, uint8_t(b >> 8), uint8_t(b)}, b}}));
    // A binary key orders by number: 2 before 300.
    EXPECT_EQ(indexes[2], (std::vector<IndexEntry>{{{2, 0, 0, 0}, b}, {{44, 1, 0, 0}, a}}));
}

// The middle record has group 0, so GROUP holds two entries while NAME holds three. Both refused
// steps must leave it current, since the later step by NAME starts from it and has to reach OMEGA.
TEST_F(RecordOpsTest, SuppressedNullKeyIsNotIndexedAndCannotBeSteppedFrom) {
    add(make_record("ALPHA", 5, 1));
    uint16_t nul = add(make_record("NULL", 0, 2));
    add(make_record("OMEGA", 6, 3));
    ASSERT_EQ(index_entries(GROUP).size(), 2u);
    EXPECT_EQ(index_entries(NAME).size(), 3u);

    Record buffer;
    ASSERT_EQ(isam_find_equal(NAME, name_key("NULL").data(), buffer.bytes), 0);
    EXPECT_EQ(isam_current_record(RECORDS), nul);
    EXPECT_EQ(isam_next(GROUP, buffer.bytes), NOREC_ERR);
    EXPECT_EQ(isam_status_file(), GROUP);
    EXPECT_EQ(isam_previous(GROUP, buffer.bytes), NOREC_ERR);
    // The same record steps normally through a key it does have.
    EXPECT_EQ(isam_next(NAME, buffer.bytes), 0);
    EXPECT_EQ(buffer.bytes[1], 'O');
}

// Names B, D and F leave gaps, so each search can be tried on a key, between keys and beyond
// either end. Groups 1, 1, 2 and numbers 20, 40, 60 give the same order through the other indexes.
TEST_F(RecordOpsTest, RetrievalThroughEachSearch) {
    add(make_record("B", 1, 20));
    add(make_record("D", 1, 40));
    add(make_record("F", 2, 60));
    struct Case {
        const char* what;
        // The searches share one signature, so a single loop can run them all.
        int16_t (*find)(int16_t, const uint8_t*, void*);
        const char* search;
        int16_t status;
        char found;
    };
    const Case cases[] = {
        {"equal hit", isam_find_equal, "D", 0, 'D'},
        {"equal between", isam_find_equal, "C", NOREC_ERR, 0},
        {"at least on", isam_find_at_least, "D", 0, 'D'},
        {"at least between", isam_find_at_least, "C", 0, 'D'},
        {"at least above all", isam_find_at_least, "G", NOREC_ERR, 0},
        {"greater on", isam_find_greater, "D", 0, 'F'},
        {"greater on last", isam_find_greater, "F", NOREC_ERR, 0},
        {"less on", isam_find_less, "D", 0, 'B'},
        {"less above all", isam_find_less, "Z", 0, 'F'},
        {"less on first", isam_find_less, "B", NOREC_ERR, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Record buffer;
        // Taken before each search because a miss must not move the current record; for the first
        // miss that is D, left by the hit before it.
        uint16_t before = isam_current_record(RECORDS);
        EXPECT_EQ(c.find(NAME, name_key(c.search).data(), buffer.bytes), c.status);
        if (c.status == 0) {
            EXPECT_EQ(buffer.bytes[1], c.found);
            EXPECT_EQ(rm.current[RECORDS].buffer, buffer.bytes);
        } else {
            EXPECT_EQ(isam_status_file(), NAME);
            EXPECT_EQ(isam_current_record(RECORDS), before);
        }
    }

    Record buffer;
    // The buffer of the last loop pass is out of scope here; this retrieval makes a live one
    // current before any stepping.
    ASSERT_EQ(isam_first(NUMBER, buffer.bytes), 0);
    EXPECT_EQ(buffer.bytes[1], 'B');
    EXPECT_EQ(isam_previous(NUMBER, buffer.bytes), NOREC_ERR);
    // Stepping off either end is a miss that keeps the position, so the next call still starts
    // from F.
    ASSERT_EQ(isam_last(NUMBER, buffer.bytes), 0);
    EXPECT_EQ(buffer.bytes[1], 'F');
    EXPECT_EQ(isam_next(NUMBER, buffer.bytes), NOREC_ERR);
    // Next and previous follow the key they are given, from any current record.
    ASSERT_EQ(isam_previous(GROUP, buffer.bytes), 0);
    EXPECT_EQ(buffer.bytes[1], 'D');
    ASSERT_EQ(isam_previous(GROUP, buffer.bytes), 0);
    EXPECT_EQ(buffer.bytes[1], 'B');
}

// The order of checks shows in the statuses: no record is current throughout, yet an unopened key
// gives INOPEN_ERR and a data file number outside the set gives DNUM_ERR, not NOCUR_ERR.
TEST_F(RecordOpsTest, StatusesWithoutARecordToWorkOn) {
    Record buffer;
    EXPECT_EQ(isam_rewrite(RECORDS, buffer.bytes), NOCUR_ERR);
    EXPECT_EQ(isam_status_file(), RECORDS);
    EXPECT_EQ(isam_delete(RECORDS), NOCUR_ERR);
    EXPECT_EQ(isam_next(NAME, buffer.bytes), NOCUR_ERR);
    // The missing current record belongs to the data file, so that number is reported although the
    // call was given a key.
    EXPECT_EQ(isam_status_file(), RECORDS);
    EXPECT_EQ(isam_first(NAME, buffer.bytes), NOREC_ERR);  // empty index
    EXPECT_EQ(isam_status_file(), NAME);
    EXPECT_EQ(isam_first(3, buffer.bytes), INOPEN_ERR);  // a key no group opened
    EXPECT_EQ(isam_status_file(), 3);
    EXPECT_EQ(isam_next(3, buffer.bytes), INOPEN_ERR);
    EXPECT_EQ(isam_delete(5), DNUM_ERR);
    EXPECT_EQ(isam_status_file(), 5);
}

TEST_F(RecordOpsTest, RewriteThatChangesNoKeyOnlyWritesTheRecord) {
    add(make_record("ALPHA", 3, 9));
    // The add has already set the update flags. Without the reopen, the rewrite would skip the
    // header write and the index flags could not show that the indexes were left alone.
    reopen();
    Record current;
    ASSERT_EQ(isam_find_equal(NAME, name_key("ALPHA").data(), current.bytes), 0);
    uint16_t recno = isam_current_record(RECORDS);
    Record changed = make_record("ALPHA", 3, 9, 0x5A);
    // Restarts the write count, so that only the rewrite is counted.
    blk_seam::reset();
    ASSERT_EQ(isam_rewrite(RECORDS, changed.bytes), 0);
    EXPECT_EQ(blk_seam::write_count(), 2u);  // the data header's flag, then the record
    for (int16_t key : {NAME, GROUP, NUMBER}) EXPECT_EQ(idx_control(key)->update_flag, 0);
    EXPECT_EQ(on_disk(recno).bytes[20], 0x5A);
    EXPECT_EQ(isam_current_record(RECORDS), recno);
    // The current record still points at the buffer it was read into, not at the one passed to
    // rewrite; a caller must refresh the former before stepping or deleting by it.
    EXPECT_EQ(rm.current[RECORDS].buffer, current.bytes);
}

// Covers three cases in one call: a key replaced, a key removed because its new value is null, and
// a key left in place.
TEST_F(RecordOpsTest, RewriteMovesOnlyTheKeysThatChanged) {
    uint16_t a = add(make_record("ALPHA", 3, 9));
    add(make_record("BETA", 3, 10));
    Record current;
    ASSERT_EQ(isam_find_equal(NAME, name_key("ALPHA").data(), current.bytes), 0);
    // New name, group becomes null, number kept.
    Record changed = make_record("GAMMA", 0, 9);
    ASSERT_EQ(isam_rewrite(RECORDS, changed.bytes), 0);
    auto indexes = all_indexes();
    // BETA sorts before GAMMA, so the moved entry is now second, with its record number unchanged.
    EXPECT_EQ(indexes[0][1], (IndexEntry{name_key("GAMMA"), a}));
    ASSERT_EQ(indexes[1].size(), 1u);
    // The one group entry left must be BETA's.
    EXPECT_NE(indexes[1][0].record_no, a);
    EXPECT_EQ(indexes[2][0], (IndexEntry{{9, 0, 0, 0}, a}));
    EXPECT_EQ(0, std::memcmp(on_disk(a).bytes, changed.bytes, RECORD_LENGTH));
}

// The refusal has to come from the last index, so that two finished key moves need undoing. A
// clash on the name would stop before anything had moved.
TEST_F(RecordOpsTest, RewriteRefusedByOneIndexLeavesEverythingAsBefore) {
    add(make_record("ALPHA", 3, 9));
    add(make_record("BETA", 4, 10));
    Record current;
    ASSERT_EQ(isam_find_equal(NAME, name_key("ALPHA").data(), current.bytes), 0);
    uint16_t recno = isam_current_record(RECORDS);
    auto before = all_indexes();
    // Name and group move first; the number collides with BETA's in a unique index.
    Record changed = make_record("ZETA", 8, 10);
    EXPECT_EQ(isam_rewrite(RECORDS, changed.bytes), DUPKEY_ERR);
    EXPECT_EQ(isam_status_file(), NUMBER);
    EXPECT_EQ(all_indexes(), before);
    EXPECT_EQ(0, std::memcmp(on_disk(recno).bytes, current.bytes, RECORD_LENGTH));
    EXPECT_EQ(isam_current_record(RECORDS), recno);
}

// All three keys differ, so each index has a move to take back when the record cannot be written.
TEST_F(RecordOpsTest, RewriteWhoseRecordWriteFailsPutsTheKeysBack) {
    add(make_record("ALPHA", 3, 9));
    Record current;
    ASSERT_EQ(isam_find_equal(NAME, name_key("ALPHA").data(), current.bytes), 0);
    auto before = all_indexes();
    Record changed = make_record("OMEGA", 5, 11);
    // Key moves stay in the node pool; the first transfer is the record write.
    blk_seam::fail_transfer(1, blk_seam::Fault::short_write);
    EXPECT_EQ(isam_rewrite(RECORDS, changed.bytes), WRITE_ERR);
    EXPECT_EQ(isam_status_file(), RECORDS);
    EXPECT_EQ(all_indexes(), before);
}

// Number 9 is taken, so the refusal comes after the name and group of BETA are entered; both must
// go and the new record must return to the free list.
TEST_F(RecordOpsTest, AddRefusedByTheThirdIndexRemovesTheFirstKeysAndFreesTheRecord) {
    uint16_t kept = add(make_record("ALPHA", 3, 9));
    auto before = all_indexes();
    uint16_t active = dat_control(RECORDS)->active_records;
    Record clash = make_record("BETA", 4, 9);
    EXPECT_EQ(isam_add(RECORDS, clash.bytes), DUPKEY_ERR);
    EXPECT_EQ(isam_status_file(), NUMBER);
    EXPECT_EQ(all_indexes(), before);
    EXPECT_EQ(dat_control(RECORDS)->active_records, active);
    uint16_t freed = dat_control(RECORDS)->free_head;
    // The free list was empty, so the refused add had taken the next number after the kept record.
    EXPECT_EQ(freed, kept + 1);
    EXPECT_EQ(on_disk(freed).bytes[0], DELETED_MARK);
    EXPECT_EQ(isam_current_record(RECORDS), kept);
    // The freed number is handed out again.
    EXPECT_EQ(add(make_record("BETA", 4, 10)), freed);
}

// This is the first change since the set was created, so the header flag is written ahead of the
// record and the fault must be set on the second transfer.
TEST_F(RecordOpsTest, AddWhoseRecordWriteFailsFreesTheRecord) {
    uint16_t active = dat_control(RECORDS)->active_records;
    Record r = make_record("ALPHA", 3, 9);
    // Transfer 1 sets the data file's update flag, transfer 2 writes the record.
    blk_seam::fail_transfer(2, blk_seam::Fault::short_write);
    EXPECT_EQ(isam_add(RECORDS, r.bytes), WRITE_ERR);
    EXPECT_EQ(isam_status_file(), RECORDS);
    EXPECT_EQ(dat_control(RECORDS)->active_records, active);
    EXPECT_NE(dat_control(RECORDS)->free_head, 0);
    EXPECT_TRUE(index_entries(NAME).empty());
    // Zero means no current record: a failed add must not make its record current.
    EXPECT_EQ(isam_current_record(RECORDS), 0);
}

// B has a null group, so delete must skip that index instead of failing on a key that is not
// there. Stepping afterwards works from the key in the buffer, which need not be in the index any
// more.
TEST_F(RecordOpsTest, DeleteRemovesEveryKeyAndNextContinuesAfterIt) {
    add(make_record("A", 1, 1));
    uint16_t b = add(make_record("B", 0, 2));  // no group key to remove
    uint16_t c = add(make_record("C", 1, 3));
    Record buffer;
    ASSERT_EQ(isam_find_equal(NAME, name_key("B").data(), buffer.bytes), 0);
    ASSERT_EQ(isam_delete(RECORDS), 0);
    EXPECT_EQ(index_entries(NAME).size(), 2u);
    EXPECT_EQ(index_entries(GROUP).size(), 2u);
    EXPECT_EQ(index_entries(NUMBER).size(), 2u);
    EXPECT_EQ(dat_control(RECORDS)->free_head, b);
    EXPECT_EQ(isam_current_record(RECORDS), b);  // the deleted record stays current

    Record next;
    ASSERT_EQ(isam_next(NAME, next.bytes), 0);
    EXPECT_EQ(isam_current_record(RECORDS), c);
    ASSERT_EQ(isam_find_equal(NAME, name_key("C").data(), buffer.bytes), 0);
    ASSERT_EQ(isam_delete(RECORDS), 0);
    // C is gone and B before it, so from number 3 the nearest lower entry is A with number 1.
    EXPECT_EQ(isam_previous(NUMBER, next.bytes), 0);
    EXPECT_EQ(next.bytes[1], 'A');
}

// Delete takes the keys from the current buffer, not from the stored record. The name and group
// still match and are removed; 77 is not found, so both must be entered again.
TEST_F(RecordOpsTest, DeleteRefusedByAnIndexPutsTheEarlierKeysBack) {
    add(make_record("A", 1, 1));
    Record buffer;
    ASSERT_EQ(isam_find_equal(NAME, name_key("A").data(), buffer.bytes), 0);
    // The current buffer changed behind the layer's back: its number is not indexed.
    put_u32(buffer.bytes + 13, 77);
    auto before = all_indexes();
    EXPECT_EQ(isam_delete(RECORDS), NOKEY_ERR);
    EXPECT_EQ(isam_status_file(), NUMBER);
    EXPECT_EQ(all_indexes(), before);
    // The record itself is freed only once every index has let go of its key.
    EXPECT_EQ(dat_control(RECORDS)->free_head, 0);
}

// Freeing the record directly leaves its index entries, so the search succeeds and only the mark
// in the record read reveals the deletion. The refusal must keep both the old record number and
// the old buffer.
TEST_F(RecordOpsTest, RecordWithTheDeletedMarkIsRefused) {
    add(make_record("A", 1, 1));
    uint16_t b = add(make_record("B", 1, 2));
    Record buffer;
    ASSERT_EQ(isam_find_equal(NAME, name_key("A").data(), buffer.bytes), 0);
    uint16_t a = isam_current_record(RECORDS);
    ASSERT_EQ(dat_free_record(RECORDS, b), 0);  // the keys still point at it
    Record other;
    EXPECT_EQ(isam_find_equal(NAME, name_key("B").data(), other.bytes), DELREC_ERR);
    EXPECT_EQ(isam_status_file(), RECORDS);
    EXPECT_EQ(isam_current_record(RECORDS), a);
    EXPECT_EQ(rm.current[RECORDS].buffer, buffer.bytes);
}

// A slot whose data_file is -1 is free.
int used_locks() {
    int n = 0;
    for (const RecordLockEntry& lock : rm.locks) n += lock.data_file != -1;
    return n;
}

// 33 records are one more than the table holds, so the last retrieval meets a full table. The
// argument of isam_set_locking selects what happens: 0 releases and switches off, 1 releases and
// stays on, 2 is refused while locks are held.
TEST_F(RecordOpsTest, LockTableHoldsEachRecordOnceAndAtMost32) {
    std::vector<uint16_t> recnos;
    for (int i = 0; i < 33; ++i) recnos.push_back(add(make_record("R" + std::to_string(i), 1, i)));
    EXPECT_EQ(used_locks(), 0);  // locking is off at program start

    ASSERT_EQ(isam_set_locking(2), 0);  // empty table: switched on
    Record buffer;
    ASSERT_EQ(isam_find_equal(NAME, name_key("R0").data(), buffer.bytes), 0);
    // Reading the same record again must find its existing lock, not take a second slot.
    ASSERT_EQ(isam_find_equal(NAME, name_key("R0").data(), buffer.bytes), 0);
    EXPECT_EQ(used_locks(), 1);
    ASSERT_EQ(isam_find_equal(NAME, name_key("R1").data(), buffer.bytes), 0);
    EXPECT_EQ(used_locks(), 2);
    EXPECT_EQ(isam_set_locking(2), LOCKHELD_ERR);
    EXPECT_EQ(isam_status_file(), 0);
    EXPECT_EQ(used_locks(), 2);

    ASSERT_EQ(isam_set_locking(1), 0);  // released, still on
    EXPECT_EQ(used_locks(), 0);
    for (int i = 0; i < 32; ++i)
        ASSERT_EQ(isam_find_equal(NAME, name_key("R" + std::to_string(i)).data(), buffer.bytes), 0);
    EXPECT_EQ(used_locks(), 32);
    EXPECT_EQ(isam_find_equal(NAME, name_key("R32").data(), buffer.bytes), LOCKFULL_ERR);
    EXPECT_EQ(isam_status_file(), RECORDS);
    // The record that could not be locked does not become current; R31, the last one locked,
    // stays.
    EXPECT_EQ(isam_current_record(RECORDS), recnos[31]);
    // An add that cannot lock its record gives the record back.
    auto before = all_indexes();
    Record extra = make_record("EXTRA", 1, 99);
    EXPECT_EQ(isam_add(RECORDS, extra.bytes), LOCKFULL_ERR);
    EXPECT_EQ(all_indexes(), before);
    // The free list was empty until now, so a nonzero head is the record the add gave back.
    EXPECT_NE(dat_control(RECORDS)->free_head, 0);

    ASSERT_EQ(isam_set_locking(0), 0);  // released and off
    EXPECT_EQ(used_locks(), 0);
    // The record refused above is now readable, and the read takes no lock.
    ASSERT_EQ(isam_find_equal(NAME, name_key("R32").data(), buffer.bytes), 0);
    EXPECT_EQ(used_locks(), 0);
}

}  // namespace

// A failure in the middle of an add is undone by further public calls (key
// deletions, the release of the record), which clear io_status on entry. The three
// status variables hold after it what the record layer has always left there, and
// the failure behind isam_status still names the file that refused, as it was
// opened, with what happened there.
TEST_F(RecordOpsTest, NestedCallsLeaveTheStatusesAsBeforeAndTheFailureNamesTheFile) {
    const uint16_t kept = add(make_record("ALPHA", 3, 9));
    Record clash = make_record("BETA", 4, 9);
    EXPECT_EQ(isam_add(RECORDS, clash.bytes), DUPKEY_ERR);
    EXPECT_EQ(isam_status(), DUPKEY_ERR);
    EXPECT_EQ(isam_status_file(), NUMBER);
    EXPECT_EQ(io_status(), 0);  // the undo's last call succeeded
    EXPECT_EQ(rm_io_failure().code, 0);
    const Failure& refused = rm_isam_failure();
    EXPECT_EQ(refused.code, DUPKEY_ERR);
    EXPECT_EQ(refused.kind, FailureFile::index_file);
    EXPECT_EQ(refused.number, NUMBER);
    EXPECT_STREQ(refused.named, "NUMBER.IDX");

    // Transfer 2 writes the record (5, the one the clash released): the data file,
    // its record and the cause.
    blk_seam::fail_transfer(2, blk_seam::Fault::short_write);
    Record r = make_record("GAMMA", 5, 11);
    EXPECT_EQ(isam_add(RECORDS, r.bytes), WRITE_ERR);
    EXPECT_EQ(isam_status(), WRITE_ERR);
    EXPECT_EQ(isam_status_file(), RECORDS);
    EXPECT_EQ(io_status(), 0);
    const Failure& cut = rm_isam_failure();
    EXPECT_EQ(cut.code, WRITE_ERR);
    EXPECT_EQ(cut.kind, FailureFile::data_file);
    EXPECT_STREQ(cut.named, "REC.DAT");
    EXPECT_EQ(cut.error, ENOSPC);
    EXPECT_STREQ(cut.detail, "record 5 (32-byte blocks): 16 of 32 bytes written");

    // A later success clears io_status, and with it the lower layer's failure;
    // isam_status keeps its value, as it always has.
    EXPECT_EQ(dat_read(RECORDS, kept, r.bytes), 0);
    EXPECT_EQ(rm_io_failure().code, 0);
    EXPECT_EQ(isam_status(), WRITE_ERR);
    EXPECT_EQ(rm_isam_failure().code, WRITE_ERR);
}
