// Loading shared libraries on demand through the POSIX dynamic loader (see shared_library.h).
#include "platform/shared_library.h"

#include <dlfcn.h>

namespace platform {

void* load_library(const char* file_name) {
    return ::dlopen(file_name, RTLD_NOW | RTLD_LOCAL);
}

void* library_symbol(void* library, const char* name) {
    return library == nullptr ? nullptr : ::dlsym(library, name);
}

}  // namespace platform
