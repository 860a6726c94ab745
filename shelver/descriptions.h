// Descriptions SHELVER takes from where they already are instead of asking: a
// FILES.BBS-style list, and FILE_ID.DIZ (or DESC.SDI) inside an archive; and the
// one conversion of any description into the board's 40 code page 437 characters.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <unordered_map>

#include "platform/code_page.h"

namespace shelver {

constexpr std::size_t DESCRIPTION_LENGTH = 40;

// A description as its source holds it: UTF-8 text, or code page 437 bytes.
struct Description {
    std::string text;
    bool utf8 = false;
};

// The description as stored: at most 40 code page 437 characters. Control
// characters (which the board would send to its callers' terminals as they are)
// and characters code page 437 lacks become '?'; `replaced` counts them and
// `cut` says that characters were left over past the 40.
platform::Cp437Text board_description(const Description& description);

// Trims blanks (spaces and tabs) at both ends.
std::string trimmed(const std::string& text);

// The lines of a FILES.BBS-style list: "NAME.EXT  description", a name in any
// case; a line beginning with a blank or '|' continues the one before and is not
// read; a name given twice keeps its first line; a name without a description
// gives none. The whole file is UTF-8 when it is valid UTF-8 throughout, and code
// page 437 otherwise.
class DescriptionList {
public:
    // Reads the list from its bytes.
    void read(const std::string& bytes);
    // The description of a file by its upper-case name, or nullptr.
    const Description* find(const std::string& upper_name) const;
    std::size_t size() const { return by_name_.size(); }

private:
    std::unordered_map<std::string, Description> by_name_;
};

// Reads the list file named on the command line (a DOS name, found in any case).
// False with the line to print when it cannot be read.
bool load_description_list(const std::string& name, DescriptionList& list, std::string& fault);

}  // namespace shelver
