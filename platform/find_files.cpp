// Directory search with DOS 8.3 wildcard rules over a POSIX directory; the
// scan of SHELVER reads its files through this.
#include "platform/find_files.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

#include "platform/dos_path.h"
#include "platform/file_io.h"

namespace platform {

namespace {

constexpr std::size_t NAME_PART = 8;
constexpr std::size_t EXTENSION_PART = 3;
using FcbName = std::array<char, NAME_PART + EXTENSION_PART>;

bool is_forbidden_char(unsigned char c) {
    if (c < 32 || c > 127) return true;
    return std::strchr(" \"*+,/:;<=>?[\\]|", c) != nullptr;
}

char upper(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
}

// Lays one part of a pattern (or name) into `out`, blank-padded; "*" turns
// the remaining positions of the part into "?" and ends the part.
void lay_out_part(const std::string& text, char* out, std::size_t width) {
    std::fill(out, out + width, ' ');
    for (std::size_t i = 0; i < text.size() && i < width; ++i) {
        if (text[i] == '*') {
            std::fill(out + i, out + width, '?');
            return;
        }
        out[i] = upper(text[i]);
    }
}

// Splits at the first dot: DOS takes the name part before it and the
// extension after it.
FcbName lay_out(const std::string& text) {
    FcbName fcb;
    std::size_t dot = text.find('.');
    std::string name_part = text.substr(0, dot);
    std::string extension = dot == std::string::npos ? std::string() : text.substr(dot + 1);
    lay_out_part(name_part, fcb.data(), NAME_PART);
    lay_out_part(extension, fcb.data() + NAME_PART, EXTENSION_PART);
    return fcb;
}

std::string upper_name(const std::string& name) {
    std::string result = name;
    for (char& c : result) c = upper(c);
    return result;
}

// The directory's own entry kind spares a look per file; only a file system
// that does not give it, or a symbolic link (to be followed), is asked.
bool is_regular_file(PathKind listed, const std::string& path) {
    if (listed == PathKind::regular) return true;
    if (listed != PathKind::error && listed != PathKind::symbolic_link) return false;
    return followed_path_kind(path) == PathKind::regular;
}

// Name rules shared by names and patterns; `pattern` lets "?" and "*" through
// and an empty extension after the dot.
bool fits_dos_rules(const std::string& name, bool pattern) {
    std::size_t dot = name.find('.');
    std::size_t base_length = dot == std::string::npos ? name.size() : dot;
    if (base_length == 0 || base_length > NAME_PART) return false;
    if (dot != std::string::npos) {
        std::size_t extension_length = name.size() - dot - 1;
        if ((extension_length == 0 && !pattern) || extension_length > EXTENSION_PART)
            return false;
        if (name.find('.', dot + 1) != std::string::npos) return false;
    }
    for (std::size_t i = 0; i < name.size(); ++i) {
        if (i == dot) continue;
        if (pattern && (name[i] == '?' || name[i] == '*')) continue;
        if (is_forbidden_char(static_cast<unsigned char>(name[i]))) return false;
    }
    return true;
}

}  // namespace

bool is_dos_name(const std::string& name) {
    return fits_dos_rules(name, false);
}

bool is_dos_pattern(const std::string& pattern) {
    return fits_dos_rules(pattern, true);
}

bool has_wildcard(const std::string& text) {
    return text.find_first_of("?*") != std::string::npos;
}

bool dos_wildcard_match(const std::string& pattern, const std::string& name) {
    FcbName want = lay_out(pattern);
    FcbName have = lay_out(name);
    for (std::size_t i = 0; i < want.size(); ++i)
        if (want[i] != '?' && want[i] != have[i]) return false;
    return true;
}

namespace {

std::vector<std::string> sorted_names(std::vector<std::pair<std::string, std::string>>& found) {
    std::sort(found.begin(), found.end());
    std::vector<std::string> names;
    names.reserve(found.size());
    for (auto& [key, name] : found) names.push_back(std::move(name));
    return names;
}

}  // namespace

std::vector<std::string> find_files(const std::string& directory, const std::string& pattern,
                                    std::vector<std::string>* passed_over) {
    std::vector<std::pair<std::string, std::string>> found, other;  // upper-cased, as held
    std::string native = native_path(directory);
    if (native.empty()) native.push_back('.');
    std::vector<ListedName> names;
    if (!list_directory_kinds(native, &names)) return {};
    std::string prefix = native.back() == '/' ? native : native + "/";
    // A name that DOS could not hold, typed (or expanded by a shell) as it is.
    const bool exact = !has_wildcard(pattern) && !is_dos_name(pattern);
    for (ListedName& listed : names) {
        std::string& name = listed.name;
        if (exact ? !same_name_ignoring_case(pattern, name) : !dos_wildcard_match(pattern, name))
            continue;
        const bool dos_name = is_dos_name(name);
        // Names the system hides (a leading dot) are not the operator's files,
        // unless one is named.
        if (!dos_name && (passed_over == nullptr || (name[0] == '.' && !exact))) continue;
        if (!is_regular_file(listed.kind, prefix + name)) continue;
        (dos_name ? found : other).emplace_back(upper_name(name), std::move(name));
    }
    if (passed_over != nullptr) *passed_over = sorted_names(other);
    return sorted_names(found);
}

}  // namespace platform
