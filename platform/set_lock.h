// The lock of a file set: one program at a time works on a board's files.
//
// The lock is an advisory flock on the set's parameter file, CRV.P, taken through
// one descriptor that stays open until the process ends, before the first file of
// the set is opened. Programs that change the set take it exclusive; the read-only
// tools take it shared, so that they can look together but never while a program
// changes the set. Nothing waits: a lock held by another process refuses at once
// (reason locked in last_open_failure()). No lock file is made, and the system
// drops the lock when the process ends however it ends, so a crash leaves nothing
// behind. Other descriptors of CRV.P may be opened and closed freely: unlike fcntl
// locks, a flock belongs to its own descriptor alone.
#pragma once

#include <string>

namespace platform {

enum class LockKind { shared, exclusive };

// Takes the lock of the set whose parameter file is `dos_name` (found as DOS would
// find it, relative to `base`). A process that already holds the lock of that same
// file keeps it as it is: the first lock of a run decides its kind, so a tool that
// took it shared may open the set through code that asks for it exclusive, and a
// program that locked the set for a longer span than one open of it keeps it
// across that open's close. Asking for another file's lock gives up the one held.
// refused when the file cannot be opened as a regular file or another process
// holds a lock that conflicts; the facts are then in last_open_failure().
enum class LockResult { refused, taken, already_held };
LockResult lock_set(const std::string& dos_name, LockKind kind, const std::string& base = "");

// The lock of a read-only tool: shared, as lock_set takes it. False only when
// another program holds the set (the facts are then in last_open_failure()): a
// CRV.P that cannot be opened at all (missing, not a regular file, two names in
// different cases) cannot be locked by a program that changes the set either,
// and the tool's reading of the set reports it as it stands.
bool lock_set_for_reading(const std::string& dos_name, const std::string& base = "");

// True while this process holds a set lock.
bool set_lock_held();

// Gives the lock up (a process that ends gives it up anyway).
void release_set_lock();

}  // namespace platform
