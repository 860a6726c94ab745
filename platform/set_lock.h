// The locks of a run: while a program works on a board's files, no other program
// may change them, whichever directory or CRV.P it reached them through.
//
// A run locks each file it uses (the parameter file and every data and index file
// it names), one lock per file for the whole run, the file told by its identity
// (device and inode, or what the system has for them) rather than by its name: two
// names of one file are one lock, and a file renamed or replaced by rename keeps
// or loses its lock as its identity does. Programs that change the set take every
// lock exclusive; the read-only tools take them shared, so that they may look
// together but never while a program changes the set. The first lock of a run
// decides its kind. Nothing waits: a lock another process holds refuses at once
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

#include <string>

namespace platform {

enum class LockKind { shared, exclusive };

// taken: locked now. already_held: this run holds the file's lock already (the
// kind stays as taken first). absent: no regular file could be opened under the
// name (missing, ambiguous, not a regular file, unreadable): nothing to lock, the
// facts in last_open_failure(). refused: another process holds a lock that
// conflicts, or the system refused the lock; the facts in last_open_failure().
enum class LockResult { refused, taken, already_held, absent };

// Locks the file that `dos_name` finds (as DOS would find it, relative to `base`)
// for the rest of the run. The run's kind, once it holds a lock, wins over `kind`.
LockResult lock_file(const std::string& dos_name, LockKind kind, const std::string& base = "");

// Locks the file behind `handle`, a descriptor this process has open (a file it
// has just created or opened), for the rest of the run, as lock_file does. `named`
// is the name the failure facts give.
LockResult lock_open_file(int handle, const std::string& named, LockKind kind);

// True when `dos_name` (relative to `base`) finds a file whose lock this run
// holds: a name replaced by rename after it was locked finds another file.
bool names_locked_file(const std::string& dos_name, const std::string& base = "");

// True while this run holds a lock.
bool set_lock_held();

// The kind of the run's locks (meaningful while set_lock_held()).
LockKind run_lock_kind();

// Gives every lock of the run up (a process that ends gives them up anyway).
void release_set_lock();

// Before a program that is ending removes and renames back the files it holds
// locked (UPLEVEL's undo): on Windows the locks go, since their handles would keep
// a removed file's name taken until they close; on POSIX nothing changes (a
// removed name is free at once) and the locks stay to the end of the run.
void release_locks_for_removal();

}  // namespace platform
