// The checks made before the first rename: everything that can be known without
// changing a byte (the twelve 3.04 files, SYSINFO's counts, the files the run will
// create, CRV.P) is known before the board is touched, so that a refusal leaves
// the directory exactly as it was.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "board/board_records.h"
#include "board/old_records.h"
#include "platform/dos_path.h"
#include "record_manager/record_manager.h"
#include "uplevel/uplevel.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* RENAME_MESSAGE = "Can't rename old files";
constexpr const char* SET_MESSAGE = "Can't create ISAM files";

// Indexes of the conversion list that are read, with the messages of their opens.
constexpr int CFGINFO = 0, SYSINFO = 1;
struct ReadFile {
    int index;
    const char* open_message;
};
constexpr ReadFile files_read_after_the_set[] = {
    {6, "Can't open USRDESC.OLD"}, {3, "Can't open MSGHEAD.OLD"}, {4, "Can't open MSGTEXT.OLD"},
    {9, "Can't open UDHEAD.OLD"},  {10, "Can't open UDDESC.OLD"},
};

// The record length of each board data file, in file-number order.
constexpr int16_t board_record_lengths[] = {MESSAGE_RECORD_LENGTH, TEXT_RECORD_LENGTH,
                                            USER_RECORD_LENGTH, FILE_AREA_RECORD_LENGTH,
                                            CALLER_RECORD_LENGTH};
constexpr int BOARD_DATA_FILES = int(std::size(board_record_lengths));

// Every entry of the native path's directory whose name is the path's last part
// in any case, with the path's directory in front.
std::vector<std::string> matches_in_any_case(const std::string& native) {
    const std::string directory = fs::path(native).parent_path().string();
    const std::string last = fs::path(native).filename().string();
    std::vector<std::string> found;
    std::error_code error;
    for (fs::directory_iterator it(directory.empty() ? "." : directory, error), end;
         !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (same_dos_name(name, last))
            found.push_back(directory.empty() ? name : (fs::path(directory) / name).string());
    }
    return found;
}

// One spelling per file for comparing paths: absolute, through the links of the
// part that exists, letters in upper case (names on the board match without case).
std::string comparable(const std::string& native) {
    std::error_code error;
    fs::path path = fs::weakly_canonical(fs::absolute(native, error), error);
    std::string text = path.string();
    for (char& c : text)
        if (c >= 'a' && c <= 'z') c = char(c - 32);
    return text;
}

// Opens an existing file for reading without blocking (a FIFO or a device must
// never hold the run) and tells whether it is a regular file; the reason otherwise.
int open_regular(const std::string& native, std::string* why) {
    const int fd = ::open(native.c_str(), O_RDONLY | O_NONBLOCK);
    if (fd < 0) {
        *why = std::strerror(errno);
        return -1;
    }
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        *why = S_ISDIR(st.st_mode) ? "is a directory, not a file" : "is not a regular file";
        ::close(fd);
        return -1;
    }
    return fd;
}

void find_old_file(int i) {
    const std::string name = std::string(conversion_base(i)) + ".DAT";
    const std::vector<std::string> found = matches_in_any_case(name);
    if (found.empty())
        fail_with(RENAME_MESSAGE, name, "No such file or directory",
                  "all twelve 3.04 files must be in this directory");
    if (found.size() > 1)
        fail_with(RENAME_MESSAGE, name, "found as both " + found[0] + " and " + found[1],
                  "keep one of them");
    std::string why;
    const int fd = open_regular(found[0], &why);
    if (fd < 0) fail_with(RENAME_MESSAGE, found[0], why, nullptr);
    ::close(fd);
    const std::vector<std::string> old = matches_in_any_case(old_name_for(found[0]));
    if (!old.empty())
        fail_with(RENAME_MESSAGE, old[0], "is left from an earlier run that did not finish",
                  "see RECOVERY in uplevel(1)");
    set_found_name(i, found[0]);
}

void check_readable(int i, const char* open_message) {
    std::string why;
    const int fd = open_regular(found_name(i), &why);
    if (fd < 0) fail_with(open_message, found_name(i), why, nullptr);
    ::close(fd);
}

void check_count(const char* what, int16_t count) {
    if (count >= 0) return;
    fail_with("Can't read from SYSINFO.OLD", found_name(SYSINFO),
              std::string("the ") + what + " count is " + std::to_string(count),
              "a count is never negative: the file is damaged; restore it from a copy");
}

void check_system_info() {
    std::string why;
    const int fd = open_regular(found_name(SYSINFO), &why);
    if (fd < 0) fail_with("Can't open SYSINFO.OLD", found_name(SYSINFO), why, nullptr);
    uint8_t raw[old_system_info::size];
    std::size_t done = 0;
    while (done < sizeof raw) {
        const ssize_t n = ::read(fd, raw + done, sizeof raw - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += std::size_t(n);
    }
    ::close(fd);
    if (done < sizeof raw)
        fail_with("Can't read from SYSINFO.OLD", found_name(SYSINFO),
                  "holds " + std::to_string(done) + " bytes; the system info takes " +
                      std::to_string(sizeof raw),
                  "the file is damaged; restore it from a copy");
    OldSystemInfo info{};
    decode_old_system_info(raw, info);
    check_count("user", info.user_count);
    check_count("message", info.message_count);
    check_count("file entry", info.file_entry_count);
}

// A file the run creates must not be there yet: a failed run removes what it
// created, and replacing a file the run did not make could not be undone. A 3.04
// file of the same name is no obstacle: it is renamed away first.
void check_not_there(const std::string& native, const char* message, const char* what) {
    for (const std::string& match : matches_in_any_case(native)) {
        bool original = false;
        for (int i = 0; i < CONVERSION_FILES; ++i)
            original = original || comparable(match) == comparable(found_name(i));
        if (!original)
            fail_with(message, match,
                      std::string("exists already; the conversion would replace it with ") + what,
                      "move it away; one left by an earlier run can be deleted");
    }
}

std::string parameter_fault(int16_t status, int16_t file) {
    const std::string n = std::to_string(file);
    switch (status) {
        case PFHEAD_ERR:
            return "its header group (five numbers) is incomplete";
        case PFDATA_ERR:
            return "it lists more than 10 data files";
        case PFINDEX_ERR:
            return "it counts more than 20 key numbers";
        case PARM_ERR:
            return "its header asks for fewer than 3 buffers or no node units";
        case MEM_ERR:
            return "its buffers and node size need more memory than there is";
        case PFDLINE_ERR:
            return "the group of data file " + n + " is incomplete";
        case PFKEYS_ERR:
            return "data file " + n + " has more than 10 indexes";
        case PFILINE_ERR:
            return "index group " + n + " of a data file is incomplete or has an unknown key type";
        case PFINUM_ERR:
            return "index group " + n + " of a data file names a key number beyond the header's";
        case PFSEGS_ERR:
            return "index " + n + " has more than 3 segments";
        case PFSEG_ERR:
            return "a segment of index " + n + " is incomplete or lies outside the record";
        case KSUM_ERR:
            return "the segments of index " + n + " do not add up to its key length";
        case RLEN_ERR:
            return "data file " + n + " has records shorter than 3 bytes";
        case KLEN_ERR:
        case KMIN_ERR:
            return "index " + n + " has a key length its nodes cannot hold";
        case IOPENED_ERR:
            return "key number " + n + " is named by two index groups";
        case INUM_ERR:
            return "index " + n + " has a negative key number";
        default:
            return "refused with status " + std::to_string(status) + " (file " + n + ")";
    }
}

void fail_parameters(const std::string& reason) {
    fail_with(SET_MESSAGE, "CRV.P", reason,
              "use the CRV.P of the 4.20 release");
}

// CRV.P read as the creation of the set will read it, and matched against the
// board: the five data files with their layouts' record lengths, no file that
// the run keeps or writes itself, no file that is there already.
void check_parameter_file(std::vector<std::string>* created) {
    std::string why;
    const int fd = open_regular("CRV.P", &why);
    if (fd < 0) fail_parameters(why);
    ::close(fd);
    std::vector<SetFileEntry> files;
    if (int16_t status = isam_check_set("CRV.P", &files))
        fail_parameters(parameter_fault(status, isam_status_file()));

    int data_files = 0;
    for (const SetFileEntry& file : files) {
        if (file.key >= 0) continue;
        ++data_files;
        if (file.data_file < BOARD_DATA_FILES &&
            file.record_length != board_record_lengths[file.data_file])
            fail_parameters("data file " + std::to_string(file.data_file) + " (" + file.path +
                            ") has records of " + std::to_string(file.record_length) +
                            " bytes; the board's layout takes " +
                            std::to_string(board_record_lengths[file.data_file]));
    }
    if (data_files < BOARD_DATA_FILES)
        fail_parameters("it lists " + std::to_string(data_files) + " data files; the board has " +
                        std::to_string(BOARD_DATA_FILES));

    std::vector<std::string> kept = {comparable("CRV.P"), comparable("CFGINFO.DAT"),
                                     comparable("NODE01.DAT")};
    for (int i = 0; i < CONVERSION_FILES; ++i) kept.push_back(comparable(found_old_name(i)));
    for (const SetFileEntry& file : files) {
        const std::string native = platform::native_path(file.path);
        const std::string spelled = comparable(native);
        for (const std::string& name : kept) {
            if (spelled == name)
                fail_parameters("it names " + file.path +
                                ", a file the conversion keeps or writes itself");
        }
        check_not_there(native, SET_MESSAGE, "a file of the new set");
        created->push_back(native);
    }
}

}  // namespace

std::vector<std::string> check_before_renaming() {
    for (int i = 0; i < CONVERSION_FILES; ++i) find_old_file(i);
    check_system_info();
    check_readable(CFGINFO, "Can't open CFGINFO.OLD");
    std::vector<std::string> created = {"CFGINFO.DAT", "NODE01.DAT"};
    check_not_there("NODE01.DAT", "Can't open NODE01.DAT", "the new node file");
    check_parameter_file(&created);
    for (const ReadFile& file : files_read_after_the_set) check_readable(file.index, file.open_message);
    return created;
}
