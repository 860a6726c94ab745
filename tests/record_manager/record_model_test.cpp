// Random sequences of add, rewrite, delete, find, next and previous over a data
// file with a unique, a duplicates (with a suppressed null) and a binary key,
// checked against an in-memory model: after every step each index holds exactly
// the keys of the live records, and every retrieval returns the model's record.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <list>
#include <map>
#include <optional>
#include <random>

#include "engine.h"
#include "tests/support/isam_fixtures.h"
#include "tests/support/temp_dir.h"

namespace {

using test_support::index_entries;
using test_support::IndexEntry;
using test_support::TempDir;

constexpr int16_t FILE_NO = 0;
constexpr int16_t NAME = 0, GROUP = 1, NUMBER = 2;
constexpr size_t RECORD_LENGTH = 24;
using Record = std::array<uint8_t, RECORD_LENGTH>;

// 128-byte nodes and four buffers: small nodes split often and the pool evicts.
// NAME: unique, bytes 1-6. GROUP: duplicates, bytes 7-8, 0x2020 not indexed.
// NUMBER: unique binary, bytes 9-10 then 12 (two segments).
const char* const kSet =
    "4 3 1 1 0\n"
    "M.DAT 24 3\n"
    "0 M0.IDX 6 0 0 0 0 1 1 6\n"
    "1 M1.IDX 4 2 1 1 32 1 7 2\n"
    "2 M2.IDX 3 1 0 0 0 2 9 2 12 1\n";

struct Fields {
    std::string name;
    uint16_t group;
    uint32_t number;  // 24 bits
};

Record encode(const Fields& f, uint8_t filler) {
    Record r{};
    std::memcpy(r.data() + 1, f.name.data(), std::min<size_t>(f.name.size(), 6));
    put_u16(r.data() + 7, f.group);
    r[9] = uint8_t(f.number);
    r[10] = uint8_t(f.number >> 8);
    r[11] = filler;
    r[12] = uint8_t(f.number >> 16);
    r[20] = filler;
    return r;
}

std::vector<uint8_t> key_bytes(int16_t key, const Record& r, uint16_t recno) {
    switch (key) {
        case NAME:
            return {r.begin() + 1, r.begin() + 7};
        case GROUP:
            return {r[7], r[8], uint8_t(recno >> 8), uint8_t(recno)};
        default:
            return {r[9], r[10], r[12]};
    }
}

bool indexed(int16_t key, const Record& r) {
    return key != GROUP || r[7] != 32 || r[8] != 32;
}

// The order each index keeps: NAME bytes first to last; NUMBER a little-endian
// number; GROUP a little-endian number, then its big-endian record number suffix.
bool key_less(int16_t key, const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    if (key == NAME) return a < b;
    auto number_end = key == GROUP ? 2 : 0;
    auto ra = std::vector<uint8_t>(a.rbegin() + number_end, a.rend());
    auto rb = std::vector<uint8_t>(b.rbegin() + number_end, b.rend());
    if (ra != rb) return ra < rb;
    return std::vector<uint8_t>(a.end() - number_end, a.end()) <
           std::vector<uint8_t>(b.end() - number_end, b.end());
}

class Model {
   public:
    std::map<uint16_t, Record> live;

    std::vector<IndexEntry> expected(int16_t key) const {
        std::vector<IndexEntry> entries;
        for (const auto& [recno, r] : live)
            if (indexed(key, r)) entries.push_back({key_bytes(key, r, recno), recno});
        std::sort(entries.begin(), entries.end(), [key](const IndexEntry& a, const IndexEntry& b) {
            return key_less(key, a.key, b.key);
        });
        return entries;
    }

    // The live record whose key is the first one above (forward) or last one below
    // the given key in the index's order.
    std::optional<uint16_t> neighbour(int16_t key, const std::vector<uint8_t>& from, bool forward,
                                      bool inclusive = false) const {
        std::optional<uint16_t> best;
        for (const IndexEntry& e : expected(key)) {
            bool equal = e.key == from;
            bool beyond = forward ? key_less(key, from, e.key) : key_less(key, e.key, from);
            if (!(beyond || (inclusive && equal))) continue;
            if (forward && best) continue;  // entries come in order: the first one wins
            best = e.record_no;
        }
        return best;
    }

    bool clashes(const Record& r, uint16_t except, int16_t* key) const {
        for (int16_t k : {NAME, NUMBER}) {
            for (const auto& [recno, other] : live) {
                if (recno != except && key_bytes(k, other, 0) == key_bytes(k, r, 0)) {
                    *key = k;
                    return true;
                }
            }
        }
        return false;
    }
};

class RecordModelTest : public ::testing::TestWithParam<uint32_t> {
   protected:
    void SetUp() override {
        test_support::reset_record_layer();
        test_support::write_text("CRV.P", kSet);
        ASSERT_EQ(isam_open_set("CRV.P", OPEN_CREATE), 0);
    }
    void TearDown() override { test_support::close_everything(); }

    // Buffers handed to the layer stay alive and unchanged while they may be current.
    uint8_t* fresh_buffer(const Record& content = {}) {
        buffers_.push_back(content);
        return buffers_.back().data();
    }

    Fields random_fields() {
        static const char* const names[] = {"ANN", "BOB", "CY",  "DEE", "ED", "FAY", "GUS", "HAL",
                                            "IVY", "JO",  "KAY", "LEE", "MO", "NED", "OLA", "PAM"};
        Fields f;
        f.name = std::string(names[rng_() % 16]) + char('0' + rng_() % 6);
        uint16_t groups[] = {0x2020, 0x0001, 0x0100, 0x4142, 0xFFFF};
        f.group = groups[rng_() % 5];
        f.number = uint32_t(rng_() % 120) * 0x10101u;  // all three key bytes matter
        return f;
    }

    void check_indexes(const Model& model) {
        for (int16_t key : {NAME, GROUP, NUMBER})
            ASSERT_EQ(index_entries(key), model.expected(key)) << "index " << key;
        ASSERT_EQ(dat_control(FILE_NO)->active_records, model.live.size());
    }

    std::mt19937 rng_;
    std::list<Record> buffers_;
    TempDir dir_;
    test_support::ScopedCwd cwd_{dir_.path()};
};

TEST_P(RecordModelTest, IndexesFollowTheLiveRecords) {
    const uint32_t seed = GetParam();
    SCOPED_TRACE("seed " + std::to_string(seed));
    rng_.seed(seed);
    Model model;
    uint16_t current = 0;  // model of the current record
    Record current_content{};

    auto expect_current = [&](uint16_t recno, const uint8_t* buffer) {
        ASSERT_EQ(isam_current_record(FILE_NO), recno);
        ASSERT_EQ(0, std::memcmp(buffer, model.live.at(recno).data(), RECORD_LENGTH));
        current = recno;
        current_content = model.live.at(recno);
    };
    auto random_live = [&]() {
        auto it = model.live.begin();
        std::advance(it, rng_() % model.live.size());
        return it->first;
    };
    // Makes a live record current through its name, as a caller would.
    auto read_by_name = [&](uint16_t recno) {
        uint8_t* buffer = fresh_buffer();
        std::vector<uint8_t> name = key_bytes(NAME, model.live.at(recno), 0);
        ASSERT_EQ(isam_find_equal(NAME, name.data(), buffer), 0);
        expect_current(recno, buffer);
    };

    for (int step = 0; step < 2500; ++step) {
        SCOPED_TRACE("step " + std::to_string(step));
        if (step == 1200) {
            // The set survives a close and reopen; the current record is kept by the layer.
            ASSERT_EQ(isam_close_set(), 0);
            ASSERT_EQ(isam_open_set("CRV.P", OPEN_EXISTING), 0);
        }
        uint32_t op = rng_() % 100;
        if (op < 40 || model.live.empty()) {
            Record r = encode(random_fields(), uint8_t(step));
            uint8_t* buffer = fresh_buffer(r);
            int16_t clash_key = -1;
            bool clash = model.clashes(r, 0, &clash_key);
            int16_t status = isam_add(FILE_NO, buffer);
            if (clash) {
                ASSERT_EQ(status, DUPKEY_ERR);
                ASSERT_EQ(isam_status_file(), clash_key);
                ASSERT_EQ(isam_current_record(FILE_NO), current);
            } else {
                ASSERT_EQ(status, 0);
                uint16_t recno = isam_current_record(FILE_NO);
                ASSERT_EQ(model.live.count(recno), 0u);
                model.live[recno] = r;
                expect_current(recno, buffer);
            }
        } else if (op < 60) {
            uint16_t recno = random_live();
            read_by_name(recno);
            uint8_t* current_buffer = const_cast<uint8_t*>(rm.current[FILE_NO].buffer);
            Fields f = random_fields();
            Record r = encode(f, uint8_t(step));
            if (rng_() % 3 == 0) std::memcpy(r.data() + 1, current_content.data() + 1, 6);
            int16_t clash_key = -1;
            bool clash = model.clashes(r, recno, &clash_key);
            Record replacement = r;
            int16_t status = isam_rewrite(FILE_NO, replacement.data());
            if (clash) {
                ASSERT_EQ(status, DUPKEY_ERR);
                ASSERT_EQ(isam_status_file(), clash_key);
            } else {
                ASSERT_EQ(status, 0);
                model.live[recno] = r;
                // The caller brings its read buffer up to date before using it again.
                std::memcpy(current_buffer, r.data(), RECORD_LENGTH);
                current_content = r;
            }
            Record stored;
            ASSERT_EQ(dat_read(FILE_NO, recno, stored.data()), 0);
            ASSERT_EQ(stored, model.live.at(recno));
        } else if (op < 75) {
            uint16_t recno = random_live();
            read_by_name(recno);
            ASSERT_EQ(isam_delete(FILE_NO), 0);
            model.live.erase(recno);
            ASSERT_EQ(isam_current_record(FILE_NO), recno);  // still current
        } else if (op < 85) {
            int16_t key = int16_t(rng_() % 3);
            Record probe = encode(random_fields(), 0);
            std::vector<uint8_t> search = key_bytes(key, probe, 0);
            if (key == GROUP) search[2] = uint8_t(rng_()), search[3] = uint8_t(rng_());
            bool at_least = rng_() % 2;
            uint8_t* buffer = fresh_buffer();
            int16_t status = at_least ? isam_find_at_least(key, search.data(), buffer)
                                      : isam_find_less(key, search.data(), buffer);
            std::optional<uint16_t> want = model.neighbour(key, search, at_least, at_least);
            if (want) {
                ASSERT_EQ(status, 0);
                expect_current(*want, buffer);
            } else {
                ASSERT_EQ(status, NOREC_ERR);
                ASSERT_EQ(isam_current_record(FILE_NO), current);
            }
        } else if (current != 0) {
            int16_t key = int16_t(rng_() % 3);
            bool forward = rng_() % 2;
            uint8_t* buffer = fresh_buffer();
            int16_t status = forward ? isam_next(key, buffer) : isam_previous(key, buffer);
            if (!indexed(key, current_content)) {
                ASSERT_EQ(status, NOREC_ERR);
                ASSERT_EQ(isam_status_file(), key);
            } else {
                std::optional<uint16_t> want =
                    model.neighbour(key, key_bytes(key, current_content, current), forward);
                if (want) {
                    ASSERT_EQ(status, 0);
                    expect_current(*want, buffer);
                } else {
                    ASSERT_EQ(status, NOREC_ERR);
                }
            }
        }
        check_indexes(model);
        if (HasFatalFailure()) return;
    }
}

INSTANTIATE_TEST_SUITE_P(Seeds, RecordModelTest, ::testing::Values(1u, 20261223u, 77u));

}  // namespace
