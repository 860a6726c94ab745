// Board fixtures for the recovery program's tests, written through the record
// manager, and the soundness checker that reads a repaired set back through it.
#include "tests/support/mendall_fixtures.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <stdexcept>

#include "record_manager/format.h"
#include "record_manager/record_manager.h"

namespace mendall_fixtures {

// Builds small boards through the record manager, changes or reads their files byte by byte, and
// checks a set by reading it back. The builders open the set in CRV.P, add records and close it,
// and a failed step throws through require. The checker returns an assertion result instead: it
// sorts the records of each data file into live and released, then holds the free chain and each
// index against that scan. File numbers are positions in the parameter text, so here 0 is
// MSGHEAD.DAT, 1 MSGTEXT.DAT, 2 USERDESC.DAT, 3 UDHEAD.DAT and 4 CALLER.DAT.
const char* const SHIPPED_PARAMETERS =
    "100 4 4 5 0\n"
    "MSGHEAD.DAT 114 1\n"
    "0 MSGKEY.DAT 6 2 1 0 0 1\n"
    "3 4\n"
    "MSGTEXT.DAT 256 0\n"
    "USERDESC.DAT 128 1\n"
    "1 USERKEY.DAT 26 0 1 0 0 1\n"
    "3 24\n"
    "UDHEAD.DAT 107 2\n"
    "2 UDKEY1.DAT 15 0 0 0 0 1\n"
    "3 15\n"
    "3 UDKEY2.DAT 18 0 1 0 0 2\n"
    "20 1\n"
    "3 15\n"
    "CALLER.DAT 72 0\n";

namespace {

void require(bool ok, const std::string& what) {
    if (!ok) throw std::runtime_error("fixture: " + what);
}

// Writes a chain of text records starting at first, which the caller has already allocated. With
// three pieces from record 2 the links are 3, 4 and 0, and byte 0 is 253, 253 and 20.
void write_text_pieces(int pieces, uint16_t first) {
    uint16_t r = first;
    for (int p = 0; p < pieces; ++p) {
        uint8_t text[256] = {};
        const bool last = p + 1 == pieces;
        // The next record is allocated before the current one is written, because its number goes
        // into bytes 1 and 2. Zero ends the chain, so a zero from the allocator has to be refused
        // for a piece that is not the last.
        const uint16_t next = last ? 0 : dat_new_record(1);
        require(last || next != 0, "text record allocation");
        text[0] = last ? 20 : 253;
        put_u16(text + 1, next);
        for (int i = 3; i < 256; ++i) text[i] = uint8_t('a' + (p + i) % 26);
        require(dat_write(1, r, text) == 0, "text write");
        r = next;
    }
}

void add_messages(const std::vector<int>& pieces, const std::vector<int32_t>& numbers) {
    for (std::size_t m = 0; m < pieces.size(); ++m) {
        uint8_t header[114] = {};
        put_u32(header + 3, m < numbers.size() ? uint32_t(numbers[m]) : uint32_t(101 + m));
        const std::string subject = "Subject " + std::to_string(m + 1);
        std::memcpy(header + 8, subject.data(), std::min<std::size_t>(subject.size(), 24));
        const uint16_t first = dat_new_record(1);
        require(first != 0, "first piece allocation");
        put_u16(header + 83, first);
        write_text_pieces(pieces[m], first);
        require(isam_add(0, header) == 0, "message header add");
    }
}

void add_users(int count) {
    for (int u = 0; u < count; ++u) {
        uint8_t user[128] = {};
        // Names count down as records are added: three users give USER3, USER2, USER1, so key
        // order is the reverse of record order.
        const std::string name = "USER" + std::to_string(count - u);
        const std::string town = "Town " + std::to_string(u);
        std::memcpy(user + 3, name.data(), std::min<std::size_t>(name.size(), 24));
        std::memcpy(user + 27, town.data(), std::min<std::size_t>(town.size(), 25));
        require(isam_add(2, user) == 0, "user add");
    }
}

void add_file_entries(int count) {
    for (int e = 0; e < count; ++e) {
        uint8_t entry[107] = {};
        const std::string name = file_key_name(e);
        std::memcpy(entry + 3, name.data(), 15);
        // Areas alternate 1, 2, 1. This byte is the first segment of UDKEY2.DAT and the name is
        // the second, so that index groups entries by area while UDKEY1.DAT uses the name alone.
        entry[20] = uint8_t(1 + e % 2);  // area
        put_u32(entry + 24, uint32_t(1000 * (e + 1)));
        require(isam_add(3, entry) == 0, "file entry add");
    }
}

void add_callers(int count) {
    for (int c = 0; c < count; ++c) {
        uint8_t caller[72];
        std::memset(caller, 'A' + c % 26, sizeof caller);
        // The fill also covers byte 0, which scan_data_file compares with the deletion mark, so it
        // is set back to zero as in the other fixture records.
        caller[0] = 0;
        require(isam_add(4, caller) == 0, "caller add");
    }
}

std::fstream open_rw(const std::string& path) {
    // Opening for both reading and writing without truncation keeps the contents and fails on a
    // missing file, so a mistyped path is not created by accident.
    std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
    require(f.good(), "open " + path);
    return f;
}

}  // namespace

// Entry 0 is FILE50.ZIP and entry 1 FILE49.ZIP, so the default entries arrive in descending key
// order. The padding to 15 bytes lets add_file_entries copy the whole key field.
std::string file_key_name(int i) {
    std::string name = "FILE" + std::to_string(50 - i) + ".ZIP";
    name.resize(15, '\0');
    return name;
}

void build_board(const BoardShape& shape) {
    require(isam_open_set("CRV.P", OPEN_CREATE) == 0, "create set");
    add_messages(shape.message_pieces, shape.message_numbers);
    add_users(shape.users);
    add_file_entries(shape.file_entries);
    add_callers(shape.callers);
    require(isam_close_set() == 0, "close set");
}

// Keys are decimal numbers padded with zeros on the left. A key_length from 10 to 63 keeps every
// digit of a 32-bit number and fits the buffer; a shorter one would cut digits and could make keys
// equal. record_length must be at least key_length + 1, since the key starts at byte 1.
void build_keyed_file(int count, int record_length, int key_length) {
    require(isam_open_set("CRV.P", OPEN_CREATE) == 0, "create keyed set");
    std::vector<uint8_t> record(std::size_t(record_length), 0);
    for (int i = 0; i < count; ++i) {
        // An odd multiplier permutes the 32-bit numbers, so the keys are distinct.
        const uint32_t scrambled = uint32_t(i + 1) * 2654435761u;
        // The first three numbers are 2654435761, 1013904226 and 3668339987, neither rising nor
        // falling.
        char digits[64];
        std::snprintf(digits, sizeof digits, "%0*u", key_length, scrambled);
        std::memcpy(record.data() + 1, digits, std::size_t(key_length));
        require(isam_add(0, record.data()) == 0, "keyed record add");
    }
    require(isam_close_set() == 0, "close keyed set");
}

void release_record(int16_t file, uint16_t record_no) {
    require(isam_open_set("CRV.P", OPEN_EXISTING) == 0, "open set");
    require(dat_free_record(file, record_no) == 0, "release record");
    require(isam_close_set() == 0, "close set");
}

void poke(const std::string& path, uint32_t offset, const std::vector<uint8_t>& bytes) {
    std::fstream f = open_rw(path);
    f.seekp(offset);
    f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    require(f.good(), "write " + path);
}

void poke_u16(const std::string& path, uint32_t offset, uint16_t value) {
    // Low byte first, as peek_u16 reads it: 0x1234 is stored as 34 12.
    poke(path, offset, {uint8_t(value & 0xFF), uint8_t(value >> 8)});
}

uint8_t peek(const std::string& path, uint32_t offset) {
    std::fstream f = open_rw(path);
    f.seekg(offset);
    char c = 0;
    f.read(&c, 1);
    require(f.good(), "read " + path);
    return uint8_t(c);
}

uint16_t peek_u16(const std::string& path, uint32_t offset) {
    return uint16_t(peek(path, offset) | (peek(path, offset + 1) << 8));
}

void resize_file(const std::string& path, uint32_t size) {
    std::filesystem::resize_file(path, size);
}

uintmax_t file_size(const std::string& path) {
    return std::filesystem::file_size(path);
}

std::vector<uint16_t> free_chain(const std::string& path) {
    std::vector<uint16_t> chain;
    const uint16_t length = peek_u16(path, DATA_RECORD_LENGTH_AT);
    uint16_t r = peek_u16(path, DATA_FREE_HEAD_AT);
    // A chain of distinct nonzero 16-bit numbers has at most 65535 entries. The limit ends the
    // walk on a chain that loops, which then returns 65536 entries.
    while (r != 0 && chain.size() <= 65535) {
        chain.push_back(r);
        // A released record keeps its link in bytes 1 and 2: with 256-byte records, the link of
        // record 3 is at offset 769. The widest product still fits in 32 bits.
        r = peek_u16(path, uint32_t(r) * length + 1);
    }
    return chain;
}

namespace {

using Result = ::testing::AssertionResult;

struct DataScan {
    std::set<uint16_t> live, released;
};

// Fills scan and records for check_index, which relies on both. records is indexed by record
// number, so the slots of the header records stay empty.
Result scan_data_file(int16_t file, DataScan& scan, std::vector<std::vector<uint8_t>>& records) {
    const DataFileControl* c = dat_control(file);
    if (c == nullptr) return ::testing::AssertionFailure() << "data file " << file << " not open";
    const uint16_t h = dat_header_records(c->record_length);
    records.assign(std::size_t(c->last_record) + 1, {});
    for (uint32_t r = h; r <= c->last_record; ++r) {
        std::vector<uint8_t> buffer(std::size_t(c->record_length));
        if (dat_read(file, uint16_t(r), buffer.data()) != 0) {
            return ::testing::AssertionFailure()
                   << "data file " << file << " record " << r << " unreadable: " << io_status();
        }
        (buffer[0] == DELETED_MARK ? scan.released : scan.live).insert(uint16_t(r));
        records[r] = std::move(buffer);
    }
    if (c->active_records != scan.live.size()) {
        return ::testing::AssertionFailure() << "data file " << file << " active_records "
                                             << c->active_records << ", live " << scan.live.size();
    }
    std::set<uint16_t> chain;
    for (uint16_t r = c->free_head; r != 0; r = get_u16(records[r].data() + 1)) {
        // The checks run before the loop step reads records[r], so a link past the end or into the
        // header never reaches the buffer. A failed insert means that the chain came back to a
        // record it had already visited.
        if (r > c->last_record || !scan.released.count(r) || !chain.insert(r).second) {
            return ::testing::AssertionFailure()
                   << "data file " << file << " free chain broken at " << r;
        }
    }
    // Each chained record is known to be released by now, so a difference means a released record
    // that the chain does not reach.
    if (chain != scan.released) {
        return ::testing::AssertionFailure()
               << "data file " << file << " free chain holds " << chain.size() << " of "
               << scan.released.size() << " released records";
    }
    return ::testing::AssertionSuccess();
}

Result check_index(int16_t key, const DataScan& scan,
                   const std::vector<std::vector<uint8_t>>& records) {
    const IndexFileControl* c = idx_control(key);
    if (c == nullptr) return ::testing::AssertionFailure() << "index " << key << " not open";
    const std::size_t length = std::size_t(c->key_length);

    // The key each live record should carry.
    std::map<uint16_t, std::vector<uint8_t>> expected;
    for (uint16_t r : scan.live) {
        std::vector<uint8_t> k(MAX_KEY_LENGTH + 2, 0);
        // A zero result means that the record has no key in this index, so none is expected of it.
        if (isam_build_key(key, records[r].data(), k.data(), r) == 0) continue;
        k.resize(length);
        expected[r] = k;
    }

    std::vector<uint8_t> keyout(MAX_KEY_LENGTH + 2, 0), previous;
    std::map<uint16_t, std::vector<uint8_t>> actual;
    std::set<std::vector<uint8_t>> keys_seen;
    for (uint16_t r = idx_first(key, keyout.data()); r != 0; r = idx_next(key, keyout.data())) {
        std::vector<uint8_t> k(keyout.begin(), keyout.begin() + long(length));
        // Equal neighbours fail too, even in an index that allows duplicates: its stored keys must
        // still differ as whole keys.
        if (!previous.empty() && idx_compare_keys(previous.data(), k.data(), c) >= 0) {
            return ::testing::AssertionFailure()
                   << "index " << key << " out of order at record " << r;
        }
        previous = k;
        // The count test comes first so that expected[r] cannot insert an empty key for an unknown
        // record. A failed emplace means that the record was met twice.
        if (!expected.count(r) || expected[r] != k || !actual.emplace(r, k).second) {
            return ::testing::AssertionFailure() << "index " << key << " holds a wrong entry for "
                                                 << "record " << r;
        }
        keys_seen.insert(k);
    }
    // The walk stops on record 0 both at the end of the index and on an error; only the status
    // tells them apart.
    if (io_status() != 0) {
        return ::testing::AssertionFailure() << "index " << key << " walk failed: " << io_status();
    }
    for (const auto& [r, k] : expected) {
        // If records 4 and 7 share a key and only 4 is indexed, 7 is accepted when duplicates is
        // not 1, since its key was seen. With duplicates equal to 1 it is reported as lacking.
        if (!actual.count(r) && !(c->duplicates != 1 && keys_seen.count(k))) {
            return ::testing::AssertionFailure() << "index " << key << " lacks record " << r;
        }
    }
    // The cast compares the count as an unsigned 16-bit number, so one above 32767 cannot turn
    // negative.
    if (std::size_t(uint16_t(c->key_count)) != actual.size()) {
        return ::testing::AssertionFailure()
               << "index " << key << " key_count " << c->key_count << ", entries " << actual.size();
    }
    return ::testing::AssertionSuccess();
}

// last_record must be the last whole record of the file.
Result check_file_length(int16_t file, const std::string& path) {
    const DataFileControl* c = dat_control(file);
    // Division drops a partial record at the end: 1100 bytes of 256-byte records hold 4 whole
    // ones, so last_record must be 3. Zero is tested first because whole - 1 would wrap around.
    const uintmax_t whole = file_size(path) / uintmax_t(c->record_length);
    if (whole == 0 || c->last_record != whole - 1) {
        return ::testing::AssertionFailure() << path << " last_record " << c->last_record
                                             << " but the file holds " << whole << " records";
    }
    return ::testing::AssertionSuccess();
}

std::vector<std::string> data_paths(const char* parameter_path) {
    // The data-file groups are the fields that follow each index's segments; read
    // them the way the parameter file is laid out.
    std::ifstream in(parameter_path);
    std::vector<std::string> paths;
    int header[5];
    for (int& h : header) in >> h;
    for (int i = 0; i < header[3]; ++i) {
        std::string path;
        int length = 0, indexes = 0;
        in >> path >> length >> indexes;
        paths.push_back(path);
        for (int j = 0; j < indexes; ++j) {
            std::string index_path;
            int fields[7];
            in >> fields[0] >> index_path;
            for (int f = 1; f < 7; ++f) in >> fields[f];
            // Index fields and segments are read only to step over them; the seventh number says
            // how many offset and length pairs follow.
            for (int s = 0; s < fields[6]; ++s) {
                int offset = 0, seg = 0;
                in >> offset >> seg;
            }
        }
    }
    return paths;
}

Result check_open_set(const std::vector<std::string>& paths) {
    for (int16_t i = 0; i < int16_t(paths.size()); ++i) {
        DataScan scan;
        std::vector<std::vector<uint8_t>> records;
        // The scan goes first: it refuses a file that is not open, which check_file_length takes
        // for granted, and it supplies what check_index compares.
        Result data = scan_data_file(i, scan, records);
        if (!data) return data;
        Result length = check_file_length(i, paths[std::size_t(i)]);
        if (!length) return length;
        const int16_t* list = isam_index_list(i);
        for (int j = 0; j < MAX_KEYS_PER_FILE && list[j] >= 0; ++j) {
            Result index = check_index(list[j], scan, records);
            if (!index) return index;
        }
    }
    return ::testing::AssertionSuccess();
}

}  // namespace

::testing::AssertionResult set_is_sound(const char* parameter_path) {
    const std::vector<std::string> paths = data_paths(parameter_path);
    const int16_t opened = isam_open_set(parameter_path, OPEN_EXISTING);
    if (opened != 0) {
        return ::testing::AssertionFailure()
               << "set does not open: status " << opened << " file " << isam_status_file();
    }
    Result result = check_open_set(paths);
    // The set is closed whether or not the checks passed, so a failed check does not leave it open
    // for the next test. A close error is reported only when there is no earlier failure to hide.
    const int16_t closed = isam_close_set();
    if (result && closed != 0) {
        return ::testing::AssertionFailure() << "set does not close: status " << closed;
    }
    return result;
}

}  // namespace mendall_fixtures
