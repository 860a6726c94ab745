// UPLEVEL's stages: the confirmation, the 3.04 files (renaming, reading, deleting),
// the configuration and node files, and the conversion of the record files into
// the new record-manager file set. Every failure ends the run through fail().
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "board/old_records.h"

// The state of one run (uplevel_run.h), built by main and handed to the stages.
struct UplevelRun;

// The two banner lines (the second given) and the empty line after them.
void print_banner(const char* second_line);
// "Are you sure? " and one line of standard input: true when it starts with y or
// Y; any other line and the end of input are a no.
bool ask_are_you_sure();
// The conversion's banner, the locks of the run (lock_before_asking), and its
// question; true when the operator's line starts with y or Y.
bool confirm_conversion();

// Locks CRV.P, the files it names and the twelve 3.04 files found, exclusive, for
// the rest of the run, so that a second UPLEVEL (or any program of the board) is
// refused before a question is asked. Another program's lock ends the run through
// fail_with; a file that cannot be opened is left to the checks to report.
void lock_before_asking();

// uplevel --undo: finishes, or takes back, a conversion cut short, after one
// question; refuses with a line and exit 1, changing nothing, a state that is not
// one a conversion leaves. Returns the exit status.
int undo_conversion();

// The conversion list: twelve 3.04 files, each known by its base name (CFGINFO ...).
constexpr int CONVERSION_FILES = 12;
const char* conversion_base(int i);
// The name file i was found under ("msghead.dat" on a board copied from DOS media
// in lower case), and the .OLD name it is renamed to: the found name with its
// extension's letters in the same case ("msghead.old", "MsgHead.Old").
void set_found_name(UplevelRun& run, int i, const std::string& found_dat);
std::string found_name(const UplevelRun& run, int i);
std::string found_old_name(const UplevelRun& run, int i);
std::string old_name_for(const std::string& found_dat);

// Everything that can be checked without changing a byte: the twelve 3.04 files,
// SYSINFO's counts, the files the run will create and CRV.P. A fault ends the run
// through fail_with with nothing changed; on success the found names are set and
// the files the run will create are returned (native paths, CFGINFO.DAT first).
std::vector<std::string> check_before_renaming(UplevelRun& run);

// The last check before the first original is deleted: the board's data files of
// the closed set hold as many records as SYSINFO counts (and one caller record).
// A fault ends the run through fail_with, which puts the board back.
void check_everything_converted(const UplevelRun& run, const OldSystemInfo& info);

// The twelve 3.04 files, renamed to .OLD in list order and deleted in the same order.
void rename_old_files(UplevelRun& run);
void kill_old_files(UplevelRun& run);
// Renames every file renamed so far back to its found name, last first; a line
// for each that cannot be is added to problems.
void rename_files_back(UplevelRun& run, std::string* problems);

// fail() with the line that follows the message on standard error:
// "uplevel: FILE: REASON (ADVICE; OUTCOME)", the outcome saying whether anything
// was changed or everything was put back (kept in the run the guard was started
// for, run_guard.h; a run without a guard gets the message alone).
[[noreturn]] void fail_with(const char* message, const std::string& file, const std::string& reason,
                            const char* advice);

// Reads the one record of SYSINFO.OLD / CFGINFO.OLD.
OldSystemInfo read_system_info(const UplevelRun& run);
OldConfig read_old_config(const UplevelRun& run);

// Writes CFGINFO.DAT and NODE01.DAT from their templates and the 3.04 configuration,
// each whole in one write; make_new_set_durable flushes them with the set.
struct WholeFile {
    const char* name;
    const char* write_message;  // also the message of a failed flush
};
constexpr int WHOLE_FILES = 2;
extern const WholeFile whole_files[WHOLE_FILES];  // CFGINFO.DAT, NODE01.DAT
void write_config_file(UplevelRun& run, const OldConfig& old);
void write_node_file(UplevelRun& run, const OldConfig& old);

// Creates the file set from CRV.P and converts users, messages, the file area and
// the caller log into it, then closes the set.
void convert_data(UplevelRun& run, const OldSystemInfo& info);

// Flushes CFGINFO.DAT, NODE01.DAT and every file the parameter file lists, and the
// directories that hold them, to the disk: nothing of the new data set may be lost
// once the first 3.04 original is deleted.
void make_new_set_durable();

// A 3.04 file read front to back, one fixed-length record at a time, from reads
// of up to READ_AHEAD bytes each.
class OldFile {
   public:
    // Opens name for reading (a file of the list under the .OLD name the run
    // renamed it to); failure ends the run with open_message.
    OldFile(const UplevelRun& run, const char* name, const char* open_message);
    ~OldFile();
    OldFile(const OldFile&) = delete;
    OldFile& operator=(const OldFile&) = delete;

    // Reads exactly size bytes; fewer ends the run with read_message.
    void read(uint8_t* buffer, std::size_t size, const char* read_message);
    // The same read, with the bytes left where they are: the next size bytes of
    // the file, valid until the next read of this file.
    const uint8_t* read_in_place(std::size_t size, const char* read_message);
    // Closes the file; failure ends the run with close_message.
    void close(const char* close_message);

   private:
    static constexpr std::size_t READ_AHEAD = 256 * 1024;
    void refill(const char* read_message);

    std::string name_;  // as opened, for the line that says why a read failed
    int fd_;
    std::size_t unread_ = 0;  // of the length found at the open; 0 = unknown or all read
    std::vector<uint8_t> ahead_;
    std::size_t ahead_at_ = 0;
    std::vector<uint8_t> spanning_;  // a record read in place that two reads ahead hold
};

// Copies a NUL-terminated 3.04 text into a 4.20 field: at most max_chars characters
// (which must leave room for the NUL inside the field), up to and including the NUL.
// A text that has no NUL within max_chars characters is cut there and given one, so
// the copy never runs into the neighbouring field. Bytes after the stored NUL keep
// what the field held before.
void copy_field_text(uint8_t* dst, const uint8_t* src, std::size_t max_chars);
inline void copy_field_text(char* dst, const uint8_t* src, std::size_t max_chars) {
    copy_field_text(reinterpret_cast<uint8_t*>(dst), src, max_chars);
}
