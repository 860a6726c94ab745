// Shared pieces of the fuzz targets (see fuzz_support.h).
#include "fuzz/fuzz_support.h"

#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "board/board_records.h"
#include "board/fail.h"
#include "platform/set_lock.h"
#include "record_manager/block_io_seam.h"
#include "engine.h"

namespace fuzz {

namespace fs = std::filesystem;

namespace {

fs::path work_dir;
fs::path start_dir;

// Throwing unwinds from deep in the engine to the catch in the fuzz target, so the engine does not
// resume after a fatal error. Files it had open stay open until end_input closes them.
[[noreturn]] void end_on_fatal(int16_t code) {
    throw RunEnded{code};
}
[[noreturn]] void end_on_fail(const char*) {
    throw RunEnded{1};
}

// Descriptors of files under the work directory; standard streams are left alone
// (a target may point standard input at an answer file there).
std::vector<int> descriptors_into_work_dir() {
    std::vector<int> found;
    DIR* dir = opendir("/proc/self/fd");
    if (dir == nullptr) return found;
    const std::string prefix = work_dir.string() + "/";
    while (dirent* entry = readdir(dir)) {
        const int fd = std::atoi(entry->d_name);
        // This also drops "." and "..", which atoi turns into 0, and the descriptor opendir itself
        // uses for this listing.
        if (fd <= 2 || fd == dirfd(dir)) continue;
        char target[4096];
        const std::string link = std::string("/proc/self/fd/") + entry->d_name;
        const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
        if (n <= 0) continue;
        target[n] = '\0';
        if (std::strncmp(target, prefix.c_str(), prefix.size()) == 0) found.push_back(fd);
    }
    closedir(dir);
    return found;
}

}  // namespace

void start_harness() {
    // A memory file system where there is one: the engine syncs its files, and
    // on a disk the syncs would set the pace of the whole run.
    std::string pattern = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    pattern += "/crv_fuzz_XXXXXX";
    // mkdtemp replaces the six X's in pattern itself and returns a pointer into it, so the path is
    // copied to work_dir before pattern goes out of scope.
    const char* made = mkdtemp(pattern.data());
    if (made == nullptr) {
        std::perror("mkdtemp");
        std::abort();
    }
    work_dir = made;
    start_dir = fs::current_path();
    rm_set_fatal_hook(end_on_fatal);
    set_fail_hook(end_on_fail);
    // The directory goes with the process; a crash leaves it for inspection.
    std::atexit([] {
        std::error_code ignored;
        fs::remove_all(work_dir, ignored);
    });
}

void begin_input() {
    fs::current_path(work_dir);
}

void end_input() {
    platform::release_set_lock();
    for (int fd : descriptors_into_work_dir()) close(fd);
    rm_stop();
    rm_clear_state();
    blk_seam::reset();
    std::error_code ignored;
    for (const fs::directory_entry& entry : fs::directory_iterator(work_dir, ignored))
        fs::remove_all(entry.path(), ignored);
    fs::current_path(start_dir);
}

const std::string& shipped_parameters() {
    static const std::string text = [] {
        std::ifstream in(std::string(CRV_SOURCE_DIR) + "/CRV.P", std::ios::binary);
        if (!in) {
            std::fprintf(stderr, "cannot read %s/CRV.P\n", CRV_SOURCE_DIR);
            std::abort();
        }
        return std::string(std::istreambuf_iterator<char>(in), {});
    }();
    return text;
}

std::string parameters_with_node_units(const std::string& text, int units) {
    std::istringstream in(text);
    std::string buffers, index_files, node_units;
    in >> buffers >> index_files >> node_units;
    // Extraction stops right behind the third field, so rest begins with the blank or line break
    // that followed it. With units 1, "10 5 4 2" becomes "10 5 1 2".
    std::string rest(std::istreambuf_iterator<char>(in), {});
    return buffers + " " + index_files + " " + std::to_string(units) + rest;
}

// Tests every byte and does not parse out the names, so a slash anywhere rejects the input. Empty
// input passes.
bool names_only_local_files(const uint8_t* data, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == '/' || data[i] == '\\' || data[i] == ':') return false;
    }
    return true;
}

// The result has count entries however short the input is: they start as absent and are filled as
// they are reached. The bytes 03 00 61 62 63 FF FF with count 2 give "abc" and an absent file, and
// consumed is 7. Length 0 gives a file that is present but empty.
std::vector<BundleFile> split_bundle(const uint8_t* data, std::size_t size, std::size_t count,
                                     std::size_t* consumed) {
    std::vector<BundleFile> files(count, BundleFile{false, {}});
    std::size_t at = 0;
    for (std::size_t i = 0; i < count && at + 2 <= size; ++i) {
        const uint16_t length = uint16_t(data[at] | (data[at + 1] << 8));
        at += 2;
        if (length == ABSENT) continue;
        const std::size_t take = std::min<std::size_t>(length, size - at);
        files[i] = BundleFile{true, Bytes(data + at, data + at + take)};
        at += take;
    }
    if (consumed != nullptr) *consumed = at;
    return files;
}

// Writes the low byte of the length first, as split_bundle reads it: 300 bytes, 0x012C, are headed
// by 2C 01.
Bytes join_bundle(const std::vector<BundleFile>& files) {
    Bytes out;
    for (const BundleFile& file : files) {
        const uint16_t length = file.present ? uint16_t(file.bytes.size()) : ABSENT;
        out.push_back(uint8_t(length & 0xFF));
        out.push_back(uint8_t(length >> 8));
        if (file.present) out.insert(out.end(), file.bytes.begin(), file.bytes.end());
    }
    return out;
}

Bytes read_file(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

void write_file(const std::string& name, const Bytes& bytes) {
    std::ofstream out(name, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

void write_file(const std::string& name, const std::string& text) {
    write_file(name, Bytes(text.begin(), text.end()));
}

namespace {

// Record n of a pattern file: live, bytes 3..7 a scrambled five-digit number (so
// key bytes differ and arrive out of order), the rest letters.
void pattern_record(uint8_t* record, int16_t length, int n) {
    for (int16_t k = 1; k < length; ++k) record[k] = uint8_t('A' + (n * 7 + k * 13) % 26);
    record[0] = RECORD_LIVE;
    // 7919 shares no factor with 100000, so the numbers do not repeat for n below 100000. For n =
    // 13 the product is 102947 and the number 02947. The digits are stored from the last one, at
    // byte 7, backwards.
    int number = int((long(n) * 7919) % 100000);
    for (int16_t k = 7; k >= 3 && k < length; --k) {
        record[k] = uint8_t('0' + number % 10);
        number /= 10;
    }
}

bool board_messages(int16_t files) {
    if (files < 2) return false;
    return dat_control(MESSAGE_DATA)->record_length == MESSAGE_RECORD_LENGTH &&
           dat_control(TEXT_DATA)->record_length == TEXT_RECORD_LENGTH;
}

bool add_message(int n, uint8_t* record) {
    pattern_record(record, MESSAGE_RECORD_LENGTH, n);
    put_u32(record + message_header::msg_number, uint32_t(100 + n));
    uint8_t text[600];
    // Gives 40, 270 or 500 bytes in turn, within the 600 of text, so that chains of different
    // lengths arise.
    const std::size_t length = std::size_t(40 + (n % 3) * 230);
    for (std::size_t i = 0; i < length; ++i) text[i] = uint8_t(i % 61 == 60 ? 0 : 'a' + i % 26);
    text[length - 1] = 0;
    // Allocates only the first record; write_text_chain allocates those that follow. The message
    // is added last, so its first_text points to a chain already written.
    const uint16_t first = dat_new_record(TEXT_DATA);
    TextRecord piece{};
    if (first == 0 || write_text_chain(first, text, length, piece) != TextChainWrite::ok)
        return false;
    put_u16(record + message_header::first_text, first);
    return isam_add(MESSAGE_DATA, record) == 0;
}

// One released record per file, so that the free chain is not empty: through
// the record layer where indexes must follow, straight in the data file otherwise.
bool release_one(int16_t file, int16_t length, uint8_t* record) {
    // A negative first entry means that the file has no index.
    const int16_t key = isam_index_list(file)[0];
    if (key < 0) return dat_free_record(file, dat_header_records(length)) == 0;
    // isam_delete is given no record number: it relies on isam_first having just made a record
    // current.
    return isam_first(key, record) == 0 && isam_delete(file) == 0;
}

}  // namespace

bool build_board(int records_per_file) {
    if (isam_open_set("CRV.P", OPEN_CREATE) != 0) return false;
    static uint8_t record[32768];
    const int16_t files = rm.set_data_files;
    const bool messages = board_messages(files);
    bool ok = true;
    for (int16_t file = 0; file < files && ok; ++file) {
        if (messages && file == TEXT_DATA) continue;
        const int16_t length = dat_control(file)->record_length;
        for (int n = 0; n < records_per_file && ok; ++n) {
            if (messages && file == MESSAGE_DATA) {
                ok = add_message(n, record);
            } else {
                pattern_record(record, length, n);
                ok = isam_add(file, record) == 0;
            }
        }
        // With a single record per file, releasing it would leave the file without a live one.
        if (ok && records_per_file > 1) ok = release_one(file, length, record);
    }
    // The close comes first so that the set is closed even after a failed add; with ok on the left
    // the call would be skipped.
    return isam_close_set() == 0 && ok;
}

std::vector<std::string> set_file_names(const std::string& parameters) {
    std::istringstream in(parameters);
    std::vector<std::string> names;
    int buffers = 0, index_files = 0, units = 0, data_files = 0, share = 0;
    in >> buffers >> index_files >> units >> data_files >> share;
    // The stream is tested along with the count, so a large count in a short text ends when the
    // text does.
    for (int d = 0; d < data_files && in; ++d) {
        std::string name;
        int record_length = 0, indexes = 0;
        in >> name >> record_length >> indexes;
        names.push_back(name);
        for (int k = 0; k < indexes && in; ++k) {
            int key = 0, length = 0, type = 0, dups = 0, suppress = 0, null_byte = 0, segments = 0;
            std::string index_name;
            in >> key >> index_name >> length >> type >> dups >> suppress >> null_byte >> segments;
            names.push_back(index_name);
            for (int s = 0; s < segments && in; ++s) {
                // These values are not used, but must be read to bring the stream to the next
                // name.
                int offset = 0, segment_length = 0;
                in >> offset >> segment_length;
            }
        }
    }
    return names;
}

}  // namespace fuzz
