// The locks of a run: while a program works on a board's files, no other program
// may change them, whichever directory or CRV.P it reached them through.
//
// A run locks each file it uses (the parameter file and every data and index file
// it names), one lock per file for the whole run, the file told by its identity
// (device and inode, or what the system has for them) rather than by its name: two
// names of one file are one lock, and a file renamed or replaced by rename keeps
// or loses its lock as its identity does. Programs that change the set take every
// lock exclusive; the read-only tools take them shared, so that they may look
// together but never while a program changes the set. The locks of a run are one
// SetLock object, made by the program's main with the kind it takes, which gives
// them up when it ends. Nothing waits: a lock another process holds refuses at once
// (reason locked in last_open_failure(), with the holder in its `others` where the
// system can tell). No lock file is made, and the system drops the locks when the
// process ends however it ends, so a crash leaves nothing behind. A lock is held
// through a descriptor of its own, so the program's own descriptors of the file
// may be opened and closed freely.
//
// Once a run holds a lock, every file the platform layer creates, and every file
// it opens for writing, is locked before the descriptor is handed back
// (regular_file.h), so a file made or reached later in the run is covered too.
//
// On POSIX, while the run holds locks, each directory is read once for the lookups
// of names (a ListingBatch, dos_path.h): the files of the set cannot change under
// the run, its own creations, renames and removals drop the listings, and so does
// names_locked_file when the name finds another file. Only the lock of the file
// asked about is checked to be intact (a descriptor some other code closed is then
// forgotten), and set_lock_held checks one; release_set_lock checks them all.
//
// Reading CRV.P to find the set's files is the record manager's: isam_lock_set
// there is what programs call; this interface locks single files.
#pragma once

#include <memory>
#include <string>

namespace platform {

enum class LockKind { shared, exclusive };

// The locks of one run. A program's main makes it, of the kind the program takes,
// before it locks anything; while it lives it is the run's lock, which lock_file,
// lock_open_file and the locks the platform layer takes on files it creates or
// opens for writing go to, and it gives every lock up when it ends. A SetLock made
// while another lives is the run's until it ends (the outer one is the run's
// again then); the record manager makes one for a set open that finds none.
// A run that ends through exit keeps its locks to the end of the process, which
// gives them up. On POSIX the lock of a file the run removed holds the file's
// last reference, so its close frees the file's cached pages: those are closed
// at once on the parallel threads (platform/parallel.h) when the SetLock ends.
class SetLock {
   public:
    explicit SetLock(LockKind kind);
    ~SetLock();
    SetLock(const SetLock&) = delete;
    SetLock& operator=(const SetLock&) = delete;

    LockKind kind() const { return kind_; }

    // The held locks, as each system keeps them (set_lock_posix.cpp, set_lock_win32.cpp).
    struct Table;
    Table& table() { return *table_; }

   private:
    LockKind kind_;
    std::unique_ptr<Table> table_;
    SetLock* outer_;
};

// The SetLock of the run, or nullptr when none lives.
SetLock* run_lock();

// taken: locked now. already_held: this run holds the file's lock already (the
// kind is the run's). absent: no regular file could be opened under the
// name (missing, ambiguous, not a regular file, unreadable): nothing to lock, the
// facts in last_open_failure(). refused: another process holds a lock that
// conflicts, or the system refused the lock; the facts in last_open_failure().
enum class LockResult { refused, taken, already_held, absent };

// Locks the file that `dos_name` finds (as DOS would find it, relative to `base`)
// in the run's SetLock, of its kind, for as long as it lives. Without a SetLock
// nothing is locked: refused, with ENOLCK in last_open_failure().
LockResult lock_file(const std::string& dos_name, const std::string& base = "");

// Locks the file behind `handle`, a descriptor this process has open (a file it
// has just created or opened), in the run's SetLock, as lock_file does. `named`
// is the name the failure facts give.
LockResult lock_open_file(int handle, const std::string& named);

// True when `dos_name` (relative to `base`) finds a file whose lock this run
// holds: a name replaced by rename after it was locked finds another file.
bool names_locked_file(const std::string& dos_name, const std::string& base = "");

// True while the run's SetLock holds a lock.
bool set_lock_held();

// Gives every lock of the run's SetLock up; the SetLock stays the run's and may
// lock again (a refusal part way takes back what it took).
void release_set_lock();

// Before a program that is ending removes and renames back the files it holds
// locked (UPLEVEL's undo): on Windows the locks go, since their handles would keep
// a removed file's name taken until they close; on POSIX nothing changes (a
// removed name is free at once) and the locks stay to the end of the run.
void release_locks_for_removal();

}  // namespace platform
