// What the Win32 files of the platform layer share: names converted between the
// UTF-8 the programs use and the UTF-16 of the wide-character calls, the system's
// error codes as errno values, and the descriptors that stand for handles.
#pragma once

#include <windows.h>

#include <string>

namespace platform::win32 {

// UTF-8 to UTF-16 and back; bytes that are not UTF-8 become U+FFFD.
std::wstring wide(const std::string& utf8);
std::string narrow(const wchar_t* text, std::size_t length);
std::string narrow(const std::wstring& text);

// The errno value closest to a Win32 error code (EIO for the rest).
int errno_of(DWORD error);
// Sets errno from GetLastError() and returns false, for a failed call.
bool failed();

// A C runtime descriptor that owns the handle (binary, no text translation); -1
// (the handle closed, errno set) when the runtime has no room for one.
int descriptor_of(HANDLE handle, bool read_only);
// The handle behind a descriptor; INVALID_HANDLE_VALUE (errno EBADF) when none.
HANDLE handle_of(int fd);

// True when the last component of a native path is one of the names Windows
// keeps for its devices in every directory (CON, PRN, AUX, NUL, COM1 to COM9,
// LPT1 to LPT9, with or without an extension, in any case), or when the path is
// in the device namespace (it begins with two separators, a dot and a third):
// opening one would reach a device, never a file of the board.
bool is_device_name(const std::string& native_path);

// The file sharing every handle of the platform layer allows: others may read,
// write, rename and delete the file while it is open, as on POSIX.
constexpr DWORD SHARE_ALL = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

}  // namespace platform::win32
