// MENDALL's command line: -F:x, -G:x, -L:x and -M:x set the three run settings;
// everything else is ignored, with one warning line each on standard error so that
// a mistyped option does not pass unnoticed.
#include <cctype>

#include "mendall/mendall.h"
#include "platform/program_info.h"

namespace {

// Y or y gives yes; any other character, or none, gives no.
int16_t option_value(const char* argument) {
    return (argument[3] == 'Y' || argument[3] == 'y') ? 1 : 0;
}

int16_t* setting_of_letter(char letter, MendallSettings& settings) {
    switch (std::toupper(static_cast<unsigned char>(letter))) {
        case 'F':
            return &settings.force_rebuild;
        case 'G':
            return &settings.general_rebuild;
        case 'L':
        case 'M':
            return &settings.check_links;
        default:
            return nullptr;
    }
}

}  // namespace

void read_options(int argc, char** argv, MendallSettings& settings) {
    for (int i = 1; i < argc; ++i) {
        const char* argument = argv[i];
        int16_t* setting = argument[0] == '-' && argument[1] != '\0'
                               ? setting_of_letter(argument[1], settings)
                               : nullptr;
        if (setting == nullptr || argument[2] != ':') {
            platform::warn_ignored_argument("mendall", argument);
            continue;
        }
        *setting = option_value(argument);
    }
}
