// Loading shared libraries on demand on Windows, through LoadLibraryW.
#include "platform/shared_library.h"
#include "platform/win32.h"

namespace platform {

void* load_library(const char* file_name) {
    return reinterpret_cast<void*>(::LoadLibraryW(win32::wide(file_name).c_str()));
}

void* library_symbol(void* library, const char* name) {
    if (library == nullptr) return nullptr;
    return reinterpret_cast<void*>(::GetProcAddress(static_cast<HMODULE>(library), name));
}

}  // namespace platform
