// DOS path translation (separators, drive prefixes) and the case-blind lookup of
// DOS names in native directories.
#include "platform/dos_path.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <vector>

#include "platform/file_io.h"

namespace platform {

namespace {

char fold(char c) {
    return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c;
}

// The batches that live, oldest first: which ones there are, not what they read.
std::vector<ListingBatch*>& living_batches() {
    static std::vector<ListingBatch*> living;
    return living;
}

// The names in `dir`: the oldest living batch's, or read now into *scratch when no
// batch lives; an unreadable directory has none.
const std::vector<std::string>& listing_of(const std::string& dir,
                                           std::vector<std::string>* scratch) {
    scratch->clear();
    if (!living_batches().empty()) {
        const std::vector<std::string>* names = living_batches().front()->names_in(dir);
        return names != nullptr ? *names : *scratch;
    }
    list_directory(dir, scratch);
    return *scratch;
}

// The entries of `dir` ("" = the current directory) that equal `name` but for case.
std::vector<std::string> case_variants(const std::string& dir, const std::string& name) {
    std::vector<std::string> found;
    std::vector<std::string> scratch;
    for (const std::string& entry : listing_of(dir, &scratch))
        if (same_name_ignoring_case(entry, name)) found.push_back(entry);
    std::sort(found.begin(), found.end());
    return found;
}

std::string joined(const std::string& dir, const std::string& name) {
    if (dir.empty()) return name;
    if (dir.back() == '/') return dir + name;
#ifdef _WIN32
    if (dir.size() == 2 && dir.back() == ':') return dir + name;  // "C:" + "A.TXT"
#endif
    return dir + "/" + name;
}

std::vector<std::string> components_of(const std::string& path) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t slash = path.find('/', start);
        if (slash == std::string::npos) slash = path.size();
        if (slash > start) parts.push_back(path.substr(start, slash - start));
        start = slash + 1;
    }
    return parts;
}

std::string list_of(const std::vector<std::string>& names) {
    std::string text;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) text += i + 1 == names.size() ? " and " : ", ";
        text += names[i];
    }
    return text;
}

}  // namespace

ListingBatch::ListingBatch() {
    living_batches().push_back(this);
}

ListingBatch::~ListingBatch() {
    std::erase(living_batches(), this);
}

const std::vector<std::string>* ListingBatch::names_in(const std::string& dir) {
    const auto known = listings_.find(dir);
    if (known != listings_.end()) return &known->second;
    std::vector<std::string> names;
    if (!list_directory(dir, &names)) return nullptr;
    return &listings_.emplace(dir, std::move(names)).first->second;
}

void forget_listings() {
    for (ListingBatch* batch : living_batches()) batch->forget();
}

namespace {

bool has_drive(const std::string& path) {
    return path.size() >= 2 && path[1] == ':' && std::isalpha(static_cast<unsigned char>(path[0]));
}

}  // namespace

std::string native_path(const std::string& dos_path) {
    std::string path = dos_path;
#ifndef _WIN32
    if (has_drive(path)) path.erase(0, 2);
#endif
    for (char& c : path)
        if (c == '\\') c = '/';
    return path;
}

std::size_t native_root_length(const std::string& native) {
#ifdef _WIN32
    if (has_drive(native)) return native.size() > 2 && native[2] == '/' ? 3 : 2;
    if (native.size() > 2 && native[0] == '/' && native[1] == '/') {
        // "//HOST/SHARE/": the server and the share, with the separator after them.
        const std::size_t host_end = native.find('/', 2);
        if (host_end == std::string::npos) return native.size();
        const std::size_t share_end = native.find('/', host_end + 1);
        return share_end == std::string::npos ? native.size() : share_end + 1;
    }
#endif
    return !native.empty() && native[0] == '/' ? 1 : 0;
}

bool same_name_ignoring_case(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (fold(a[i]) != fold(b[i])) return false;
    return true;
}

ResolvedPath resolve_dos_name(const std::string& dos_name, const std::string& base) {
    ResolvedPath result;
    const std::string native = native_path(dos_name);
    const std::size_t root_length = native_root_length(native);
    const bool absolute = root_length > 0;
    const std::string root = native.substr(0, root_length);
    const std::vector<std::string> parts = components_of(native.substr(root_length));

    // "." is the current directory, whose names read best without a prefix.
    std::string dir = absolute ? root : base == "." ? "" : base;
    std::size_t first_matched = 0;
    if (absolute && !parts.empty()) {
        // The directory part of an absolute name is taken as given.
        for (std::size_t i = 0; i + 1 < parts.size(); ++i) dir = joined(dir, parts[i]);
        first_matched = parts.size() - 1;
    }
    for (std::size_t i = first_matched; i < parts.size(); ++i) {
        const std::string& part = parts[i];
        if (part == "." || part == "..") {
            dir = joined(dir, part);
            continue;
        }
        const std::vector<std::string> variants = case_variants(dir, part);
        if (variants.size() > 1) {
            result.path = joined(dir, part);
            result.failure = {OpenReason::ambiguous, dos_name, result.path, 0, list_of(variants)};
            return result;
        }
        dir = joined(dir, variants.empty() ? part : variants.front());
    }
    // A name that ends in a separator names a directory; keep it visible.
    if (!native.empty() && native.back() == '/' && !dir.empty() && dir.back() != '/') dir += '/';
    result.ok = true;
    result.path = parts.empty() ? (absolute ? root : base) : dir;
    return result;
}

}  // namespace platform
