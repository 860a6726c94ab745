// DOS path translation: separators and drive prefixes.
#include "platform/dos_path.h"

#include <cctype>

namespace platform {

std::string native_path(const std::string& dos_path) {
    std::string path = dos_path;
    if (path.size() >= 2 && path[1] == ':' && std::isalpha(static_cast<unsigned char>(path[0])))
        path.erase(0, 2);
    for (char& c : path)
        if (c == '\\') c = '/';
    return path;
}

}  // namespace platform
