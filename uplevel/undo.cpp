// uplevel --undo: does what RECOVERY in uplevel(1) tells the operator to do by
// hand after a conversion cut short by a crash, a power loss or a kill. The .OLD
// files left tell how far the conversion got; everything is checked, with the set
// locked, before the one question, so that a refusal changes nothing. The steps
// then run in an order that leaves, after a crash at any of them, a state that a
// second `uplevel --undo` recognises and finishes. A refusal, or a step that
// fails, sets the one line that says why and returns false up to
// undo_conversion, which prints it and gives main exit status 1.
#include <cerrno>
#include <cstdio>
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

uint16_t signature_of(const std::vector<uint8_t>& head) {
    return head.size() >= 2 ? get_u16(head.data()) : 0;
}

// One of the twelve 3.04 files as the run left it.
struct OldFile304 {
    bool present = false;
    std::string old;  // the .OLD name, as spelt on the disk
    std::string dat;  // the name it takes back
};

// A new file of the conversion, for the checks of the second and third state.
struct NewFile {
    std::string named;  // as CRV.P (or this program) names it
    std::string path;   // as found on the disk
    enum Kind { config, node, data, index } kind = data;
    bool present = false;
    uint64_t size = 0;
};

// What a run does, worked out before the question.
struct Plan {
    const char* found = "";  // what the state means
    const char* done = "";   // the closing line
    std::vector<std::string> removals;                        // in this order, first
    std::vector<std::pair<std::string, std::string>> renames;  // then these, old to dat
};

// One run of the undo: the .OLD files it found and, once it ends early, the line
// that says why. Each step returns false when the undo ends there.
class Undo {
   public:
    int run();

   private:
    bool refuse(const std::string& file, const std::string& why, const std::string& advice);
    bool refuse_locked();
    bool stop(const std::string& file, const std::string& why);
    bool look_into(const std::string& path, std::size_t head, std::vector<uint8_t>* bytes,
                   uint64_t* size);
    bool find_old_files();
    int count_present() const;
    bool present_from(int first) const;
    bool present_up_to(int count) const;
    std::string old_list() const;
    bool refuse_state();
    bool found_path(const std::string& dos_name, std::string* path);
    bool new_files(std::vector<NewFile>* files);
    bool check_not_kept(const NewFile& f);
    bool header_of(NewFile* f, std::size_t head, std::vector<uint8_t>* bytes);
    bool check_removable(NewFile f);
    bool check_whole(NewFile f);
    void plan_renames_back(Plan* plan, int count) const;
    bool check_names_free(const std::vector<std::string>& removed);
    bool plan_renaming(int count, Plan* plan);
    bool plan_conversion(Plan* plan);
    bool plan_deletions(Plan* plan);
    bool make_plan(Plan* plan);
    bool sync_directories(const std::set<std::string>& directories);
    bool carry_out(const Plan& plan);

    OldFile304 olds_[CONVERSION_FILES];
    std::string ending_;  // the line on standard error when the undo ends early
};

// A refusal before anything was changed.
bool Undo::refuse(const std::string& file, const std::string& why, const std::string& advice) {
    ending_ = "uplevel: " + file + ": " + why + " (" + advice + "; nothing was changed)\n";
    return false;
}

// Another program holds a file of the set.
bool Undo::refuse_locked() {
    const platform::OpenFailure& failure = platform::last_open_failure();
    return refuse(platform::failure_file_name(failure), platform::describe_open_failure(failure),
                  "wait until it ends, then run uplevel --undo again");
}

// A step that failed once the undo had begun: what is left is still a state that
// a second run recognises.
bool Undo::stop(const std::string& file, const std::string& why) {
    ending_ = "uplevel: " + file + ": " + why + " (the undo stopped here; " + AGAIN + ")\n";
    return false;
}

// The size of a regular file, through a handle that is closed again before the
// file is renamed or removed; the first `head` bytes of it (fewer when it is
// shorter) go to *bytes.
bool Undo::look_into(const std::string& path, std::size_t head, std::vector<uint8_t>* bytes,
                     uint64_t* size) {
    const int fd = platform::open_regular_exact(path, platform::Access::read, path);
    if (fd < 0)
        return refuse(path, platform::describe_open_failure(platform::last_open_failure()),
                      "make it readable");
    *size = 0;
    const bool sized = platform::file_size(fd, size);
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
    if (!sized)
        return refuse(path, std::string("its size cannot be told: ") + std::strerror(error),
                      "check the disk");
    bytes->resize(done);
    return true;
}

// The .OLD files of the current directory: regular files, one name each, and the
// two that the conversion reads of the sizes it reads.
bool Undo::find_old_files() {
    std::vector<std::string> names;
    if (!platform::list_directory("", &names))
        return refuse(".", std::string("cannot be listed: ") + std::strerror(errno),
                      "check the directory");
    for (const std::string& name : names) {
        int i = 0;
        if (!is_old_name(name, &i)) continue;
        if (olds_[i].present)
            return refuse(olds_[i].old + " and " + name, "names that differ only in case",
                          "keep the 3.04 file and move the other away");
        olds_[i].present = true;
        olds_[i].old = name;
        olds_[i].dat = dat_name_for(name);
        if (platform::lock_file(name) == platform::LockResult::refused)
            return refuse_locked();
    }
    for (int i = 0; i < CONVERSION_FILES; ++i) {
        OldFile304& f = olds_[i];
        if (!f.present) continue;
        if (platform::path_kind(f.old) != platform::PathKind::regular)
            return refuse(f.old, "is not a regular file, so it is no 3.04 file",
                          "restore the 3.04 file from a copy");
        std::vector<uint8_t> head;
        uint64_t size = 0;
        if (!look_into(f.old, 0, &head, &size)) return false;
        const std::size_t least = i == SYSINFO ? old_system_info::size
                                  : i == CFGINFO ? old_config::size
                                                 : 0;
        if (size < least)
            return refuse(f.old,
                          "holds " + std::to_string(size) +
                              " bytes; a 3.04 file of its kind holds " + std::to_string(least) +
                              " or more, so it is not the 3.04 file",
                          "restore the 3.04 file from a copy");
    }
    return true;
}

int Undo::count_present() const {
    int n = 0;
    for (const OldFile304& f : olds_) n += f.present ? 1 : 0;
    return n;
}

// The .OLD files left: the first `first` of the list missing and every one after
// present (the deletions), or the first `count` present and none after (the
// renaming). Anything else is no state the conversion leaves.
bool Undo::present_from(int first) const {
    for (int i = 0; i < CONVERSION_FILES; ++i)
        if (olds_[i].present != (i >= first)) return false;
    return true;
}
bool Undo::present_up_to(int count) const {
    for (int i = 0; i < CONVERSION_FILES; ++i)
        if (olds_[i].present != (i < count)) return false;
    return true;
}

std::string Undo::old_list() const {
    std::string list;
    for (const OldFile304& f : olds_)
        if (f.present) list += (list.empty() ? "" : " ") + f.old;
    return list;
}

bool Undo::refuse_state() {
    return refuse(old_list(), "these .OLD files are not what a conversion cut short leaves",
                  "see RECOVERY in uplevel(1); put the files back by hand");
}

// The name a file has on the disk when found as DOS would find it.
bool Undo::found_path(const std::string& dos_name, std::string* path) {
    const platform::ResolvedPath found = platform::resolve_dos_name(dos_name);
    if (!found.ok)
        return refuse(dos_name, platform::describe_open_failure(found.failure),
                      "keep the one the board uses and move the other away");
    *path = found.path;
    return true;
}

// CRV.P's data and index files, with CFGINFO.DAT and NODE01.DAT first.
bool Undo::new_files(std::vector<NewFile>* files) {
    ParameterSet set;
    if (const ParameterFault fault = isam_check_parameters("CRV.P", &set)) {
        const platform::OpenFailure& failure = platform::last_open_failure();
        return refuse("CRV.P",
                      fault.status == PFOPEN_ERR ? platform::describe_open_failure(failure)
                                                 : fault.reason,
                      "the undo needs the CRV.P the conversion used to know its files");
    }
    files->clear();
    files->push_back({"CFGINFO.DAT", "", NewFile::config});
    files->push_back({"NODE01.DAT", "", NewFile::node});
    for (const ParameterDataFile& data : set.data_files) {
        files->push_back({data.path, "", NewFile::data});
        for (const ParameterIndex& index : data.indexes)
            files->push_back({index.path, "", NewFile::index});
    }
    for (NewFile& f : *files) {
        if (!found_path(f.named, &f.path)) return false;
        const platform::PathKind kind = platform::path_kind(f.path);
        f.present = kind != platform::PathKind::missing;
        if (f.present && kind != platform::PathKind::regular)
            return refuse(f.path, "is not a regular file, so the conversion did not make it",
                          "move it away");
    }
    return true;
}

// A new file that the conversion's files are never taken for: not CRV.P, not one
// of the .OLD files (a CRV.P that names one would have the undo delete a 3.04 file).
bool Undo::check_not_kept(const NewFile& f) {
    std::string parameters;
    if (!found_path("CRV.P", &parameters)) return false;
    if (same_file(f.path, parameters))
        return refuse(f.named, "CRV.P names the parameter file itself as a file of the set",
                      "use the CRV.P of the 4.20 release");
    for (const OldFile304& old : olds_) {
        if (old.present && same_file(f.path, old.old))
            return refuse(f.named, "CRV.P names " + old.old + ", a 3.04 file, as a file of the set",
                          "use the CRV.P of the 4.20 release");
    }
    return true;
}

// The size and the header bytes of a new file that is there.
bool Undo::header_of(NewFile* f, std::size_t head, std::vector<uint8_t>* bytes) {
    return look_into(f->path, head, bytes, &f->size);
}

// In the second state a new file is removed only when the conversion can have
// made it: empty (created, nothing written yet), a configuration or node file of
// its size, or a record-manager file with the engine's signature.
bool Undo::check_removable(NewFile f) {
    if (!check_not_kept(f)) return false;
    std::vector<uint8_t> head;
    if (!header_of(&f, 2, &head)) return false;
    const uint64_t size = f.size;
    if (size == 0) return true;
    if (f.kind == NewFile::config || f.kind == NewFile::node) {
        const uint64_t expected = f.kind == NewFile::config ? config_record::size : node_record::size;
        if (size == expected) return true;
        return refuse(f.path,
                      "holds " + std::to_string(size) + " bytes; the conversion writes " +
                          std::to_string(expected),
                      "it is not the conversion's: move it away if the board does not need it");
    }
    if (signature_of(head) != ENGINE_SIGNATURE)
        return refuse(f.path, "does not begin with the record manager's signature",
                      "it is not the conversion's: move it away if the board does not need it");
    return true;
}

// In the third state the 4.20 set must be whole before its 3.04 originals go:
// both whole files of their sizes, every record-manager file there with the
// engine's signature and closed cleanly.
bool Undo::check_whole(NewFile f) {
    const char* advice = "keep the .OLD files; restore the board from a copy";
    if (!f.present) return refuse(f.named, "is missing, so the 4.20 set is not whole", advice);
    if (!check_not_kept(f)) return false;
    const std::size_t header =
        f.kind == NewFile::data ? std::size_t(data_header::size) : std::size_t(index_header::size);
    std::vector<uint8_t> head;
    if (!header_of(&f, header, &head)) return false;
    const uint64_t size = f.size;
    if (f.kind == NewFile::config || f.kind == NewFile::node) {
        const uint64_t expected = f.kind == NewFile::config ? config_record::size : node_record::size;
        if (size != expected)
            return refuse(f.path,
                          "holds " + std::to_string(size) + " bytes where the conversion writes " +
                              std::to_string(expected) + ", so the 4.20 set is not whole",
                          advice);
        return true;
    }
    if (head.size() < header || signature_of(head) != ENGINE_SIGNATURE)
        return refuse(f.path, "has no header of the record manager, so the 4.20 set is not whole",
                      advice);
    const int flag = f.kind == NewFile::data ? data_header::update_flag : index_header::update_flag;
    if (head[std::size_t(flag)] != 0)
        return refuse(f.path, "was not closed cleanly, so the 4.20 set is not whole", advice);
    return true;
}

void Undo::plan_renames_back(Plan* plan, int count) const {
    // Last renamed first: a crash part way leaves the first few .OLD files, CFGINFO.OLD
    // among them, which is the state of a renaming cut short.
    for (int i = count - 1; i >= 0; --i) plan->renames.emplace_back(olds_[i].old, olds_[i].dat);
}

// Each .OLD file's name comes back free: nothing of its .DAT name is there, or
// only a new file that the plan removes first.
bool Undo::check_names_free(const std::vector<std::string>& removed) {
    for (const OldFile304& f : olds_) {
        if (!f.present) continue;
        std::string taken;
        if (!found_path(f.dat, &taken)) return false;
        if (platform::path_kind(taken) == platform::PathKind::missing) continue;
        bool goes = false;
        for (const std::string& path : removed) goes = goes || same_file(taken, path);
        if (goes) continue;
        return refuse(taken, "is there beside " + f.old + ", which is to take its name back",
                      "see RECOVERY in uplevel(1): which of the two is the 3.04 file must be "
                      "decided by hand");
    }
    return true;
}

bool Undo::plan_renaming(int count, Plan* plan) {
    plan->found = "The renaming of the 3.04 files to .OLD did not finish; nothing new was written.";
    plan->done = "The 3.04 files have their names back: the board is as it was before uplevel ran.";
    if (!check_names_free({})) return false;
    plan_renames_back(plan, count);
    return true;
}

bool Undo::plan_conversion(Plan* plan) {
    plan->found =
        "The conversion did not finish; the .OLD files are untouched copies of the 3.04 files.";
    plan->done =
        "The 3.04 files have their names back and the new files are gone: run uplevel to "
        "convert the board again.";
    std::vector<NewFile> files;
    if (!new_files(&files)) return false;
    // The set's files last made first, CFGINFO.DAT last; a file named twice once.
    for (auto it = files.rbegin(); it != files.rend(); ++it) {
        if (!it->present) continue;
        bool named_before = false;
        for (const std::string& path : plan->removals)
            named_before = named_before || same_file(path, it->path);
        if (named_before) continue;
        if (!check_removable(*it)) return false;
        plan->removals.push_back(it->path);
    }
    if (!check_names_free(plan->removals)) return false;
    plan_renames_back(plan, CONVERSION_FILES);
    return true;
}

bool Undo::plan_deletions(Plan* plan) {
    plan->found = "The deletion of the .OLD files did not finish; the 4.20 set is whole.";
    plan->done = "The .OLD files are deleted: the 4.20 set is the board.";
    std::vector<NewFile> files;
    if (!new_files(&files)) return false;
    for (const NewFile& f : files)
        if (!check_whole(f)) return false;
    for (const OldFile304& f : olds_)
        if (f.present) plan->removals.push_back(f.old);
    return true;
}

bool Undo::make_plan(Plan* plan) {
    if (!find_old_files()) return false;
    const int present = count_present();
    if (present == 0)
        return refuse(".", "holds no .OLD file of a conversion",
                      "there is nothing to undo: a conversion that did not start or that "
                      "finished leaves none");
    if (!olds_[CFGINFO].present) {
        int first = 1;
        while (!olds_[first].present) ++first;
        if (!present_from(first)) return refuse_state();
        return plan_deletions(plan);
    }
    if (present == CONVERSION_FILES) return plan_conversion(plan);
    if (!present_up_to(present)) return refuse_state();
    return plan_renaming(present, plan);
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

bool Undo::sync_directories(const std::set<std::string>& directories) {
    for (const std::string& directory : directories)
        if (!platform::sync_directory(directory))
            return stop(directory.empty() ? "." : directory,
                        std::string("the directory cannot be flushed to the disk: ") +
                            std::strerror(errno));
    return true;
}

// The removals, made durable, then the renames, made durable: a 3.04 file never
// takes back a name that a new file could still hold after a power loss.
bool Undo::carry_out(const Plan& plan) {
    platform::release_locks_for_removal();  // on Windows their handles keep removed names taken
    std::set<std::string> directories;
    for (const std::string& path : plan.removals) {
        if (!platform::remove_file(path))
            return stop(path, std::string("cannot be deleted: ") + std::strerror(errno));
        directories.insert(platform::directory_of(path));
    }
    if (!sync_directories(directories)) return false;
    for (const auto& [old, dat] : plan.renames) {
        if (!platform::rename_no_replace(old, dat))
            return stop(old, "cannot be renamed back to " + dat + ": " + std::strerror(errno));
    }
    return plan.renames.empty() || sync_directories({""});
}

int Undo::run() {
    platform::set_interrupt_line("uplevel: interrupted; no file was changed");
    platform::end_on_interrupt();
    print_banner("Undoes a conversion of this directory that did not finish.");
    // The set's locks, as for a conversion: CRV.P and the files it names, then the
    // .OLD files found. Without a CRV.P that can be locked only a renaming cut short
    // can be undone: the other states need CRV.P to know the new files, and their
    // plan refuses without it.
    Plan plan;
    const bool locked_by_another = isam_lock_set("CRV.P") != 0 &&
                                   platform::last_open_failure().reason ==
                                       platform::OpenReason::locked;
    const bool ready = locked_by_another ? refuse_locked() : make_plan(&plan);
    bool done = false;
    if (ready) {
        print_plan(plan);
        if (!ask_are_you_sure()) return platform::EXIT_DONE;
        // Each step leaves a state that a second undo recognises.
        platform::set_interrupt_line(
            "uplevel: interrupted during the undo (run uplevel --undo again to finish it)");
        done = carry_out(plan);
    }
    if (!done) {
        std::fflush(stdout);
        std::fputs(ending_.c_str(), stderr);
        return platform::EXIT_FAILED;
    }
    std::printf("\n%s\n", plan.done);
    return platform::EXIT_DONE;
}

}  // namespace

int undo_conversion() {
    Undo undo;
    return undo.run();
}
