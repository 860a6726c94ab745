// The POSIX platform layer's own forms of an open and a lock that hand over the
// file's status instead of asking the system for it again: the open already
// looked at the descriptor, and the lock needs only its device and inode.
#pragma once

#include <sys/stat.h>

#include <string>

#include "platform/regular_file.h"
#include "platform/set_lock.h"

namespace platform {

// open_regular_exact, with the opened file's status in *st.
int open_regular_exact_with_status(const std::string& native_path, Access access,
                                   const std::string& named, struct stat* st);

// lock_open_file for a descriptor whose status is st.
LockResult lock_open_file_with_status(int handle, const struct stat& st, const std::string& named);

}  // namespace platform
