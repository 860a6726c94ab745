// Seed generator of the fuzz targets: writes a corpus directory per target under
// the directory given, each input built from sound files made by the record
// manager (or, for UPLEVEL, by the 3.04 fixture builder) in a scratch directory.
//   crv_fuzz_seeds DIR   ->  DIR/parameter_file DIR/index_file DIR/data_file
//                            DIR/record_ops DIR/mendall DIR/uplevel
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#if CRV_HAVE_LIBARCHIVE
#include "tests/support/archive_fixtures.h"
#endif
#include "fuzz/index_ops.h"
#include "fuzz/record_ops.h"
#include "fuzz/set_files.h"
#include "record_manager/record_manager.h"
#include "tests/support/v304_fixtures.h"

namespace fs = std::filesystem;
using fuzz::Bytes;

namespace {

// Kept absolute: the seeds are written while a scratch directory is the current one, so a relative
// path would land in there.
fs::path out_dir;
int written = 0;

// A clean engine and an empty scratch directory as the current one.
void fresh() {
    // Ends the input that is open, so one must have been begun before; main does that ahead of the
    // first seed.
    fuzz::end_input();
    fuzz::begin_input();
}

// Writes one corpus file as out_dir/target/name, creating the directory on first use.
void seed(const std::string& target, const std::string& name, const Bytes& bytes) {
    const fs::path dir = out_dir / target;
    fs::create_directories(dir);
    fuzz::write_file((dir / name).string(), bytes);
    ++written;
}

Bytes text_bytes(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

// The first byte is the target's mode: '1' creates the set, and any other byte, here '2', opens
// the existing one. The rest is the text of CRV.P. Only text is composed, so no board has to be
// built first.
void parameter_file_seeds() {
    const std::string shipped = fuzz::shipped_parameters();
    seed("parameter_file", "open_shipped", text_bytes("2" + shipped));
    seed("parameter_file", "create_shipped", text_bytes("1" + shipped));
    seed("parameter_file", "create_small_nodes",
         text_bytes("1" + fuzz::parameters_with_node_units(shipped, 1)));
    seed("parameter_file", "create_suppressed_nulls",
         text_bytes("1"
                    "10 1 2 1 0\nONE.DAT 40 1\n0 ONE.IDX 12 1 1 1 32 2\n4 6\n20 4\n"));
}

// Key n of an index seed: distinct bytes in scrambled order.
void seed_key(uint8_t* key, int16_t length, int n) {
    // The shift runs through 0, 3, 6, 9 and starts again, so neighbouring bytes take different
    // bits of the product. For n = 1 and length 6 this loop gives P B T P P B, and the two lines
    // below turn it into L L T P P B.
    for (int16_t k = 0; k < length; ++k) key[k] = uint8_t('A' + ((n * 7919) >> (k % 4 * 3)) % 26);
    // 37 and 11 leave the same remainder modulo 26, so the first two bytes are equal, and keys n
    // and n + 26 share both. Such keys can differ only from the third byte on.
    key[0] = uint8_t('A' + (n * 37) % 26);
    if (length > 1) key[1] = uint8_t('A' + (n * 11) % 26);
}

// Appends one operation: opcode, the whole key without a length, then the record number with its
// low byte first (300 becomes 2C 01). With a key of 6 bytes that makes 9 bytes.
void add_op(Bytes& ops, index_ops::Op op, const uint8_t* key, int16_t length, uint16_t record_no) {
    ops.push_back(uint8_t(op));
    ops.insert(ops.end(), key, key + length);
    ops.push_back(uint8_t(record_no & 0xFF));
    ops.push_back(uint8_t(record_no >> 8));
}

struct IndexShape {
    int16_t key_length, key_type, duplicates, node_units, keys;
};

// Builds a real index through the engine, then joins head, bundled file and operations in that
// order. A shape that the engine refuses to create or close gives no seed, which shows only in the
// final count.
void index_file_seed(const IndexShape& s) {
    fresh();
    if (rm_start(10, 1, s.node_units, 0) != 0 ||
        idx_create(0, "SEED.IDX", s.key_length, s.key_type, s.duplicates) != 0)
        return;
    uint8_t key[KEY_BUFFER_SIZE] = {};
    for (int n = 1; n <= s.keys; ++n) {
        seed_key(key, s.key_length, n);
        idx_add_key(0, key, uint16_t(n), SPLIT_MIDDLE);
    }
    // The file is read back below only after a successful close, so the seed holds the index as
    // the engine leaves it.
    if (idx_close(0, 0) != 0) return;
    Bytes input(index_ops::HEAD_SIZE);
    index_ops::write_head({4, s.node_units}, input.data());
    const Bytes bundle = fuzz::join_bundle({{true, fuzz::read_file("SEED.IDX")}});
    input.insert(input.end(), bundle.begin(), bundle.end());
    using index_ops::Op;
    // A key that was added, as 21 of 40. In the empty shape it is 1, so the searches and the
    // removal run against an index without keys.
    const int middle = s.keys / 2 + 1;
    seed_key(key, s.key_length, middle);
    for (Op op : {Op::walk_forward, Op::walk_backward, Op::find_equal, Op::find_ge, Op::find_gt,
                  Op::find_lt})
        add_op(input, op, key, s.key_length, uint16_t(middle));
    add_op(input, Op::remove, key, s.key_length, uint16_t(middle));
    // Puts back the entry just removed, under the same record number.
    add_op(input, Op::add, key, s.key_length, uint16_t(middle));
    // The next key after those loaded, 41 for 40 keys. In the empty shape this is key 1 again, so
    // the second add offers a key already there to an index without duplicates.
    seed_key(key, s.key_length, s.keys + 1);
    add_op(input, Op::add, key, s.key_length, uint16_t(s.keys + 1));
    add_op(input, Op::remove_unique, key, s.key_length, 0);
    // The name carries every field of the shape, so two shapes get separate files as long as they
    // differ somewhere.
    seed("index_file",
         "keys" + std::to_string(s.keys) + "_len" + std::to_string(s.key_length) + "_type" +
             std::to_string(s.key_type) + "_dup" + std::to_string(s.duplicates) + "_units" +
             std::to_string(s.node_units),
         input);
}

void index_file_seeds() {
    // The shapes mix node units of 1, 2 and 4, indexes with and without duplicates, and key
    // lengths from 2 to 48; one index stays empty.
    const IndexShape shapes[] = {
        {6, KEY_BINARY_RECNO, 1, 1, 40}, {6, KEY_BINARY_RECNO, 1, 4, 12},
        {26, KEY_STRING, 1, 1, 30},      {15, KEY_STRING, 0, 1, 30},
        {15, KEY_STRING, 0, 4, 0},       {18, KEY_STRING, 1, 2, 25},
        {4, KEY_BINARY, 0, 1, 60},       {2, KEY_BINARY, 1, 1, 20},
        {48, KEY_STRING, 0, 2, 8},
    };
    for (const IndexShape& shape : shapes) index_file_seed(shape);
}

void data_file_seed(int16_t record_length, int records) {
    fresh();
    if (rm_start(3, 0, 1, 1) != 0 || dat_create(0, "SEED.DAT", record_length) != 0) return;
    std::vector<uint8_t> record(std::size_t(record_length), 'r');
    // The first byte is where a deleted record carries its mark, so it is set apart from the
    // filler.
    record[0] = 0;
    for (int n = 0; n < records; ++n) dat_write(0, dat_new_record(0), record.data());
    // Records are numbered from the start of the file and the header area takes the lowest
    // numbers, so this is the number of the first data record.
    const uint16_t first = dat_header_records(record_length);
    // Two records are freed, the higher one first, and the condition leaves at least one live: 5
    // records keep 3. The empty file has none to free.
    if (records > 2) {
        dat_free_record(0, uint16_t(first + 1));
        dat_free_record(0, first);
    }
    if (dat_close(0, 0) != 0) return;
    Bytes input = fuzz::join_bundle({{true, fuzz::read_file("SEED.DAT")}});
    // Record numbers go in as a single byte, so only their low eight bits reach the input. With
    // more than two records, first + 1 names a freed record and first + 2 one that was not freed.
    const uint8_t ops[] = {
        0, 0, 0, 0, 0, 0, 2, uint8_t(first + 1), 0, 3, uint8_t(first + 2), 0, 1, uint8_t(first + 2),
        0, 4, 0, 0, 0, 0, 0};
    input.insert(input.end(), ops, ops + sizeof ops);
    seed("data_file",
         "length" + std::to_string(record_length) + "_records" + std::to_string(records), input);
}

void data_file_seeds() {
    // Three bytes are the shortest record that holds the deleted mark and the two-byte link of the
    // free chain behind it.
    data_file_seed(3, 5);
    data_file_seed(16, 12);
    data_file_seed(114, 6);
    data_file_seed(256, 4);
    data_file_seed(200, 0);
}

// The files of a board of a parameter text, CRV.P first, with one byte changed
// when damaged_file names one of them.
std::vector<fuzz::BundleFile> board_files(const std::string& parameters, int records,
                                          const std::string& damaged_file = "",
                                          std::size_t damage_at = 0, uint8_t damage = 0) {
    fresh();
    fuzz::write_file("CRV.P", parameters);
    if (!fuzz::build_board(records)) {
        std::fprintf(stderr, "cannot build a board\n");
        return {};
    }
    std::vector<fuzz::BundleFile> files;
    for (const char* name : set_files::BOARD_FILES) {
        Bytes bytes = fuzz::read_file(name);
        // The change is made in the copy read back, after the board was built, so the engine never
        // meets it here. An offset past the end leaves the file whole.
        if (name == damaged_file && damage_at < bytes.size()) bytes[damage_at] = damage;
        files.push_back({true, bytes});
    }
    return files;
}

Bytes board_bundle(const std::string& parameters, int records, const std::string& damaged_file = "",
                   std::size_t damage_at = 0, uint8_t damage = 0) {
    return fuzz::join_bundle(board_files(parameters, records, damaged_file, damage_at, damage));
}

void mendall_seed(const std::string& name, uint8_t settings, uint16_t answers,
                  const Bytes& bundle) {
    // The head of MENDALL_HEAD_SIZE bytes: settings, then the answer mask with its low byte first,
    // so 0x0003 is stored as 03 00.
    Bytes input = {settings, uint8_t(answers & 0xFF), uint8_t(answers >> 8)};
    input.insert(input.end(), bundle.begin(), bundle.end());
    seed("mendall", name, input);
}

// The first four boards are whole and vary the settings, answers, node size and record count. The
// last three have one byte changed in one file, as byte 16 of USERKEY.DAT set to 0xFF.
void mendall_seeds() {
    const std::string shipped = fuzz::shipped_parameters();
    const std::string small_nodes = fuzz::parameters_with_node_units(shipped, 1);
    mendall_seed("clean", 0, 0, board_bundle(shipped, 3));
    mendall_seed("forced", 1, 0xFFFF, board_bundle(shipped, 3));
    mendall_seed("links_only", 2, 0, board_bundle(small_nodes, 12));
    mendall_seed("small_nodes", 0, 0, board_bundle(small_nodes, 12));
    mendall_seed("flagged_messages", 0, 0, board_bundle(small_nodes, 8, "MSGHEAD.DAT", 10, 0xFF));
    mendall_seed("flagged_user_key", 0, 0, board_bundle(small_nodes, 8, "USERKEY.DAT", 16, 0xFF));
    mendall_seed("key_length_discrepancy", 0, 0x0003,
                 board_bundle(small_nodes, 8, "UDKEY1.DAT", 6, 14));
}

// The board files without CRV.P (the target uses the shipped one), then every
// operation on every data file and key in turn.
void record_ops_seed(const std::string& name, int records) {
    std::vector<fuzz::BundleFile> files = board_files(fuzz::shipped_parameters(), records);
    // An empty list means the board could not be built; erasing its first element would be
    // undefined.
    if (files.empty()) return;
    // Drops CRV.P. The target expects nine files and gives file i the name BOARD_FILES[i + 1], so
    // leaving it in would shift every name by one.
    files.erase(files.begin());
    Bytes input = fuzz::join_bundle(files);
    using record_ops::Op;
    // The order matters: first and next come before rewrite, and a walking step before each
    // remove, so that these have a current record to work on.
    const Op order[] = {Op::first,     Op::next,       Op::rewrite,       Op::previous,
                        Op::last,      Op::find_equal, Op::find_at_least, Op::find_greater,
                        Op::find_less, Op::add,        Op::next,          Op::remove,
                        Op::first,     Op::remove};
    // The target byte picks the data file and the key alike, each modulo its own count. The last
    // two bytes seed the contents: target 0 gives a key starting A, H, O, in steps of 7. The 14
    // operations on 5 targets take 280 bytes.
    for (uint8_t target = 0; target < 5; ++target) {
        for (Op op : order) {
            input.insert(input.end(), {uint8_t(op), target, uint8_t('A' + target), 7});
        }
    }
    seed("record_ops", name, input);
}

void record_ops_seeds() {
    record_ops_seed("three_records", 3);
    record_ops_seed("ten_records", 10);
}

void uplevel_seed(const std::string& name, const v304::DataSet& set) {
    fresh();
    v304::write_set(set, fs::current_path());
    std::vector<fuzz::BundleFile> files;
    for (const char* old_name : set_files::OLD_FILES) {
        std::string name_dat = old_name;
        // The fixtures are read under their .DAT names, while the target writes them as .OLD. The
        // bundle holds no names, so the order of OLD_FILES must be kept. The replacement relies on
        // each name ending in a dot and three letters.
        name_dat.replace(name_dat.size() - 4, 4, ".DAT");
        files.push_back({true, fuzz::read_file(name_dat)});
    }
    seed("uplevel", name, fuzz::join_bundle(files));
}

void uplevel_seeds() {
    const v304::DataSet set = v304::small_set();
    uplevel_seed("small_set", set);
    v304::DataSet one = set;
    one.info.user_count = one.info.message_count = one.info.file_entry_count = 1;
    one.users.resize(1);
    one.headers.resize(1);
    one.texts.resize(1);
    one.entries.resize(1);
    one.descriptions.resize(1);
    uplevel_seed("one_of_each", one);
}

#if CRV_HAVE_LIBARCHIVE
void archive_seed(const std::string& name, const std::string& bytes) {
    seed("archive", name, Bytes(bytes.begin(), bytes.end()));
}

void archive_seeds() {
    using test_support::make_archive;
    const std::string diz = "\r\n  A utility  \r\nsecond line\r\n";
    archive_seed("zip", make_archive("zip", {{"README.TXT", "r"}, {"FILE_ID.DIZ", diz}}));
    archive_seed("zip_stored", make_archive("zip", {{"DESC.SDI", diz}}, "zip:compression=store"));
    archive_seed("7zip", make_archive("7zip", {{"A.EXE", "MZ"}, {"FILE_ID.DIZ", diz}}));
    archive_seed("zip_encrypted",
                 make_archive("zip", {{"FILE_ID.DIZ", diz}}, "zip:encryption=zipcrypt", "pw"));
}
#endif

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: crv_fuzz_seeds DIR\n");
        return 2;
    }
    out_dir = fs::absolute(argv[1]);
    fuzz::start_harness();
    fuzz::begin_input();
    parameter_file_seeds();
    index_file_seeds();
    data_file_seeds();
    mendall_seeds();
    record_ops_seeds();
    uplevel_seeds();
#if CRV_HAVE_LIBARCHIVE
    archive_seeds();
#endif
    fuzz::end_input();
    std::printf("%d seeds written to %s\n", written, out_dir.c_str());
    return 0;
}
