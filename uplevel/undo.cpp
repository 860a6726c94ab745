// uplevel --undo: does what RECOVERY in uplevel(1) tells the operator to do by
// hand after a conversion cut short by a crash, a power loss or a kill. The .OLD
// files left tell how far the conversion got; everything is checked, with the set
// locked, before the one question, so that a refusal changes nothing. The steps
// then run in an order that leaves, after a crash at any of them, a state that a
// second `uplevel --undo` recognises and finishes.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "board/config_records.h"
#include "board/old_records.h"
#include "board/unfinished_conversion.h"
#include "platform/dos_path.h"
#include "platform/durable.h"
#include "platform/exit_status.h"
#include "platform/file_io.h"
#include "platform/interrupt.h"
#include "platform/open_failure.h"
#include "platform/regular_file.h"
#include "platform/set_lock.h"
#include "record_manager/format.h"
#include "record_manager/parameter_rules.h"
#include "record_manager/record_manager.h"
#include "uplevel/uplevel.h"

namespace {

constexpr int CFGINFO = 0, SYSINFO = 1;
constexpr const char* AGAIN = "remove the cause, then run uplevel --undo again";

// A refusal before anything was changed.
[[noreturn]] void refuse(const std::string& file, const std::string& why,
                         const std::string& advice) {
    std::fflush(stdout);
    std::fprintf(stderr, "uplevel: %s: %s (%s; nothing was changed)\n", file.c_str(), why.c_str(),
                 advice.c_str());
    std::exit(platform::EXIT_FAILED);
}

// Another program holds a file of the set.
[[noreturn]] void refuse_locked() {
    const platform::OpenFailure& failure = platform::last_open_failure();
    refuse(platform::failure_file_name(failure), platform::describe_open_failure(failure),
           "wait until it ends, then run uplevel --undo again");
}

// A step that failed once the undo had begun: what is left is still a state that
// a second run recognises.
[[noreturn]] void stop(const std::string& file, const std::string& why) {
    std::fflush(stdout);
    std::fprintf(stderr, "uplevel: %s: %s (the undo stopped here; %s)\n", file.c_str(), why.c_str(),
                 AGAIN);
    std::exit(platform::EXIT_FAILED);
}

std::string upper(std::string text) {
    for (char& c : text)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    return text;
}

// The .DAT name an .OLD file takes back: its own spelling, each letter of the
// extension in the case of the letter it replaces (msghead.old: msghead.dat).
std::string dat_name_for(const std::string& old) {
    std::string dat = old;
    const std::size_t dot = dat.size() - 4;
    const char upper_ext[] = ".DAT", lower_ext[] = ".dat";
    for (std::size_t k = 1; k < 4; ++k)
        dat[dot + k] = old[dot + k] >= 'a' && old[dot + k] <= 'z' ? lower_ext[k] : upper_ext[k];
    return dat;
}

// Two names of one file (by device and inode, through links and other spellings).
bool same_file(const std::string& a, const std::string& b) {
    std::error_code error;
    return std::filesystem::equivalent(a, b, error) && !error;
}

// The size of a regular file, through a handle that is closed again before the
// file is renamed or removed; the first `head` bytes of it (fewer when it is
// shorter) go to *bytes.
uint64_t look_into(const std::string& path, std::size_t head, std::vector<uint8_t>* bytes) {
    const int fd = platform::open_regular_exact(path, platform::Access::read, path);
    if (fd < 0)
        refuse(path, platform::describe_open_failure(platform::last_open_failure()),
               "make it readable");
    uint64_t size = 0;
    const bool sized = platform::file_size(fd, &size);
    const int error = errno;
    bytes->assign(head, 0);
    std::size_t done = 0;
    while (sized && done < head) {
        const int64_t n = platform::read_at(fd, bytes->data() + done, head - done, done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += std::size_t(n);
    }
    platform::close_file(fd);
    if (!sized) refuse(path, std::string("its size cannot be told: ") + std::strerror(error), "check the disk");
    bytes->resize(done);
    return size;
}

// One of the twelve 3.04 files as the run left it.
struct OldFile304 {
    bool present = false;
    std::string old;  // the .OLD name, as spelt on the disk
    std::string dat;  // the name it takes back
};
OldFile304 olds[CONVERSION_FILES];

// A new file of the conversion, for the checks of the second and third state.
struct NewFile {
    std::string named;  // as CRV.P (or this program) names it
    std::string path;   // as found on the disk
    enum Kind { config, node, data, index } kind = data;
    bool present = false;
    uint64_t size = 0;
};

bool is_old_name(const std::string& name, int* index) {
    const std::string up = upper(name);
    for (int i = 0; i < CONVERSION_FILES; ++i) {
        if (up == std::string(CONVERSION_FILE_BASES[i]) + ".OLD") {
            *index = i;
            return true;
        }
    }
    return false;
}

// The .OLD files of the current directory: regular files, one name each, and the
// two that the conversion reads of the sizes it reads.
void find_old_files() {
    std::vector<std::string> names;
    if (!platform::list_directory("", &names))
        refuse(".", std::string("cannot be listed: ") + std::strerror(errno), "check the directory");
    for (const std::string& name : names) {
        int i = 0;
        if (!is_old_name(name, &i)) continue;
        if (olds[i].present)
            refuse(olds[i].old + " and " + name, "names that differ only in case",
                   "keep the 3.04 file and move the other away");
        olds[i].present = true;
        olds[i].old = name;
        olds[i].dat = dat_name_for(name);
        if (platform::lock_file(name, platform::LockKind::exclusive) ==
            platform::LockResult::refused)
            refuse_locked();
    }
    for (int i = 0; i < CONVERSION_FILES; ++i) {
        OldFile304& f = olds[i];
        if (!f.present) continue;
        if (platform::path_kind(f.old) != platform::PathKind::regular)
            refuse(f.old, "is not a regular file, so it is no 3.04 file",
                   "restore the 3.04 file from a copy");
        std::vector<uint8_t> head;
        const uint64_t size = look_into(f.old, 0, &head);
        const std::size_t least = i == SYSINFO ? old_system_info::size
                                  : i == CFGINFO ? old_config::size
                                                 : 0;
        if (size < least)
            refuse(f.old,
                   "holds " + std::to_string(size) + " bytes; a 3.04 file of its kind holds " +
                       std::to_string(least) + " or more, so it is not the 3.04 file",
                   "restore the 3.04 file from a copy");
    }
}

int count_present() {
    int n = 0;
    for (const OldFile304& f : olds) n += f.present ? 1 : 0;
    return n;
}

// The .OLD files left: the first `first` of the list missing and every one after
// present (the deletions), or the first `count` present and none after (the
// renaming). Anything else is no state the conversion leaves.
bool present_from(int first) {
    for (int i = 0; i < CONVERSION_FILES; ++i)
        if (olds[i].present != (i >= first)) return false;
    return true;
}
bool present_up_to(int count) {
    for (int i = 0; i < CONVERSION_FILES; ++i)
        if (olds[i].present != (i < count)) return false;
    return true;
}

std::string old_list() {
    std::string list;
    for (const OldFile304& f : olds)
        if (f.present) list += (list.empty() ? "" : " ") + f.old;
    return list;
}

[[noreturn]] void refuse_state() {
    refuse(old_list(), "these .OLD files are not what a conversion cut short leaves",
           "see RECOVERY in uplevel(1); put the files back by hand");
}

// The name a file has on the disk when found as DOS would find it.
std::string found_path(const std::string& dos_name) {
    const platform::ResolvedPath found = platform::resolve_dos_name(dos_name);
    if (!found.ok)
        refuse(dos_name, platform::describe_open_failure(found.failure),
               "keep the one the board uses and move the other away");
    return found.path;
}

// CRV.P's data and index files, with CFGINFO.DAT and NODE01.DAT first.
std::vector<NewFile> new_files() {
    ParameterSet set;
    if (const ParameterFault fault = isam_check_parameters("CRV.P", &set)) {
        const platform::OpenFailure& failure = platform::last_open_failure();
        refuse("CRV.P",
               fault.status == PFOPEN_ERR ? platform::describe_open_failure(failure) : fault.reason,
               "the undo needs the CRV.P the conversion used to know its files");
    }
    std::vector<NewFile> files;
    files.push_back({"CFGINFO.DAT", "", NewFile::config});
    files.push_back({"NODE01.DAT", "", NewFile::node});
    for (const ParameterDataFile& data : set.data_files) {
        files.push_back({data.path, "", NewFile::data});
        for (const ParameterIndex& index : data.indexes)
            files.push_back({index.path, "", NewFile::index});
    }
    for (NewFile& f : files) {
        f.path = found_path(f.named);
        const platform::PathKind kind = platform::path_kind(f.path);
        f.present = kind != platform::PathKind::missing;
        if (f.present && kind != platform::PathKind::regular)
            refuse(f.path, "is not a regular file, so the conversion did not make it",
                   "move it away");
    }
    return files;
}

// A new file that the conversion's files are never taken for: not CRV.P, not one
// of the .OLD files (a CRV.P that names one would have the undo delete a 3.04 file).
void check_not_kept(const NewFile& f) {
    if (same_file(f.path, found_path("CRV.P")))
        refuse(f.named, "CRV.P names the parameter file itself as a file of the set",
               "use the CRV.P of the 4.20 release");
    for (const OldFile304& old : olds) {
        if (old.present && same_file(f.path, old.old))
            refuse(f.named, "CRV.P names " + old.old + ", a 3.04 file, as a file of the set",
                   "use the CRV.P of the 4.20 release");
    }
}

uint16_t signature_of(const std::vector<uint8_t>& head) {
    return head.size() >= 2 ? get_u16(head.data()) : 0;
}

// The size and the header bytes of a new file that is there.
std::vector<uint8_t> header_of(NewFile* f, std::size_t head) {
    std::vector<uint8_t> bytes;
    f->size = look_into(f->path, head, &bytes);
    return bytes;
}

// In the second state a new file is removed only when the conversion can have
// made it: empty (created, nothing written yet), a configuration or node file of
// its size, or a record-manager file with the engine's signature.
void check_removable(NewFile f) {
    check_not_kept(f);
    const std::vector<uint8_t> head = header_of(&f, 2);
    const uint64_t size = f.size;
    if (size == 0) return;
    if (f.kind == NewFile::config || f.kind == NewFile::node) {
        const uint64_t expected = f.kind == NewFile::config ? config_record::size : node_record::size;
        if (size == expected) return;
        refuse(f.path,
               "holds " + std::to_string(size) + " bytes; the conversion writes " +
                   std::to_string(expected),
               "it is not the conversion's: move it away if the board does not need it");
    }
    if (signature_of(head) != ENGINE_SIGNATURE)
        refuse(f.path, "does not begin with the record manager's signature",
               "it is not the conversion's: move it away if the board does not need it");
}

// In the third state the 4.20 set must be whole before its 3.04 originals go:
// both whole files of their sizes, every record-manager file there with the
// engine's signature and closed cleanly.
void check_whole(NewFile f) {
    const char* advice = "keep the .OLD files; restore the board from a copy";
    if (!f.present) refuse(f.named, "is missing, so the 4.20 set is not whole", advice);
    check_not_kept(f);
    const std::size_t header =
        f.kind == NewFile::data ? std::size_t(data_header::size) : std::size_t(index_header::size);
    const std::vector<uint8_t> head = header_of(&f, header);
    const uint64_t size = f.size;
    if (f.kind == NewFile::config || f.kind == NewFile::node) {
        const uint64_t expected = f.kind == NewFile::config ? config_record::size : node_record::size;
        if (size != expected)
            refuse(f.path,
                   "holds " + std::to_string(size) + " bytes where the conversion writes " +
                       std::to_string(expected) + ", so the 4.20 set is not whole",
                   advice);
        return;
    }
    if (head.size() < header || signature_of(head) != ENGINE_SIGNATURE)
        refuse(f.path, "has no header of the record manager, so the 4.20 set is not whole", advice);
    const int flag = f.kind == NewFile::data ? data_header::update_flag : index_header::update_flag;
    if (head[std::size_t(flag)] != 0)
        refuse(f.path, "was not closed cleanly, so the 4.20 set is not whole", advice);
}

// What a run does, worked out before the question.
struct Plan {
    const char* found;  // what the state means
    const char* done;   // the closing line
    std::vector<std::string> removals;                        // in this order, first
    std::vector<std::pair<std::string, std::string>> renames;  // then these, old to dat
};

void plan_renames_back(Plan* plan, int count) {
    // Last renamed first: a crash part way leaves the first few .OLD files, CFGINFO.OLD
    // among them, which is the state of a renaming cut short.
    for (int i = count - 1; i >= 0; --i) plan->renames.emplace_back(olds[i].old, olds[i].dat);
}

// Each .OLD file's name comes back free: nothing of its .DAT name is there, or
// only a new file that the plan removes first.
void check_names_free(const std::vector<std::string>& removed) {
    for (const OldFile304& f : olds) {
        if (!f.present) continue;
        const std::string taken = found_path(f.dat);
        if (platform::path_kind(taken) == platform::PathKind::missing) continue;
        bool goes = false;
        for (const std::string& path : removed) goes = goes || same_file(taken, path);
        if (goes) continue;
        refuse(taken, "is there beside " + f.old + ", which is to take its name back",
               "see RECOVERY in uplevel(1): which of the two is the 3.04 file must be decided by "
               "hand");
    }
}

Plan plan_renaming(int count) {
    Plan plan;
    plan.found = "The renaming of the 3.04 files to .OLD did not finish; nothing new was written.";
    plan.done = "The 3.04 files have their names back: the board is as it was before uplevel ran.";
    check_names_free({});
    plan_renames_back(&plan, count);
    return plan;
}

Plan plan_conversion() {
    Plan plan;
    plan.found =
        "The conversion did not finish; the .OLD files are untouched copies of the 3.04 files.";
    plan.done =
        "The 3.04 files have their names back and the new files are gone: run uplevel to "
        "convert the board again.";
    const std::vector<NewFile> files = new_files();
    // The set's files last made first, CFGINFO.DAT last; a file named twice once.
    for (auto it = files.rbegin(); it != files.rend(); ++it) {
        if (!it->present) continue;
        bool named_before = false;
        for (const std::string& path : plan.removals) named_before = named_before || same_file(path, it->path);
        if (named_before) continue;
        check_removable(*it);
        plan.removals.push_back(it->path);
    }
    check_names_free(plan.removals);
    plan_renames_back(&plan, CONVERSION_FILES);
    return plan;
}

Plan plan_deletions() {
    Plan plan;
    plan.found = "The deletion of the .OLD files did not finish; the 4.20 set is whole.";
    plan.done = "The .OLD files are deleted: the 4.20 set is the board.";
    for (const NewFile& f : new_files()) check_whole(f);
    for (const OldFile304& f : olds)
        if (f.present) plan.removals.push_back(f.old);
    return plan;
}

Plan make_plan() {
    find_old_files();
    const int present = count_present();
    if (present == 0)
        refuse(".", "holds no .OLD file of a conversion",
               "there is nothing to undo: a conversion that did not start or that finished "
               "leaves none");
    if (!olds[CFGINFO].present) {
        int first = 1;
        while (!olds[first].present) ++first;
        if (!present_from(first)) refuse_state();
        return plan_deletions();
    }
    if (present == CONVERSION_FILES) return plan_conversion();
    if (!present_up_to(present)) refuse_state();
    return plan_renaming(present);
}

void print_plan(const Plan& plan) {
    std::printf("%s\n", plan.found);
    if (!plan.removals.empty()) {
        std::printf("Deletes:");
        for (const std::string& path : plan.removals) std::printf(" %s", path.c_str());
        std::printf("\n");
    }
    if (!plan.renames.empty()) {
        std::printf("Renames back to .DAT:");
        for (const auto& names : plan.renames) std::printf(" %s", names.first.c_str());
        std::printf("\n");
    }
    std::printf("\n");
}

void sync_directories(const std::set<std::string>& directories) {
    for (const std::string& directory : directories)
        if (!platform::sync_directory(directory))
            stop(directory.empty() ? "." : directory,
                 std::string("the directory cannot be flushed to the disk: ") +
                     std::strerror(errno));
}

// The removals, made durable, then the renames, made durable: a 3.04 file never
// takes back a name that a new file could still hold after a power loss.
void carry_out(const Plan& plan) {
    platform::release_locks_for_removal();  // on Windows their handles keep removed names taken
    std::set<std::string> directories;
    for (const std::string& path : plan.removals) {
        if (!platform::remove_file(path)) stop(path, std::string("cannot be deleted: ") + std::strerror(errno));
        directories.insert(platform::directory_of(path));
    }
    sync_directories(directories);
    for (const auto& [old, dat] : plan.renames) {
        if (!platform::rename_no_replace(old, dat))
            stop(old, "cannot be renamed back to " + dat + ": " + std::strerror(errno));
    }
    if (!plan.renames.empty()) sync_directories({""});
}

}  // namespace

int undo_conversion() {
    platform::set_interrupt_line("uplevel: interrupted; no file was changed");
    platform::end_on_interrupt();
    print_banner("Undoes a conversion of this directory that did not finish.");
    // The set's locks, as for a conversion: CRV.P and the files it names, then the
    // .OLD files found. Without a CRV.P that can be locked only a renaming cut short
    // can be undone: the other states need CRV.P to know the new files, and their
    // plan refuses without it.
    if (isam_lock_set("CRV.P", true) != 0 &&
        platform::last_open_failure().reason == platform::OpenReason::locked)
        refuse_locked();
    const Plan plan = make_plan();
    print_plan(plan);
    if (!ask_are_you_sure()) return platform::EXIT_DONE;
    // Each step leaves a state that a second undo recognises.
    platform::set_interrupt_line(
        "uplevel: interrupted during the undo (run uplevel --undo again to finish it)");
    carry_out(plan);
    std::printf("\n%s\n", plan.done);
    return platform::EXIT_DONE;
}
