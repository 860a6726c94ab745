// MENDALL: brings the record manager's files back to a sound state after a crash or
// a change of CRV.P. Banner, options and questions, the rebuild phase, the message
// link check, and the final line. Exit code 0 after "End Of Rebuild.", 1 after a
// final line that reports an error code.
#include <cstdio>

#include "mendall/mendall.h"
#include "platform/exit_status.h"
#include "platform/program_info.h"

namespace {

constexpr platform::OptionHelp OPTIONS[] = {
    {"-G:Y, -G:N", "run the rebuild phase, or not (asked when not given)"},
    {"-F:Y, -F:N", "rebuild every file, or only the damaged ones (asked when not given)"},
    {"-L:Y, -L:N", "check the message text links afterwards, or not (asked when not given)"},
    {"-M:Y, -M:N", "the same as -L:Y, -L:N"},
};
constexpr platform::ProgramInfo PROGRAM = {
    "mendall", "[-G:Y|-G:N] [-F:Y|-F:N] [-L:Y|-L:N]",
    "Rebuilds the board's damaged data and index files and checks message links.", OPTIONS};

void ask_missing_settings(MendallSettings& settings) {
    if (settings.general_rebuild == SETTING_UNDECIDED) {
        std::printf("General rebuild (Y/N)? ");
        settings.general_rebuild = int16_t(ask_yes_no());
    }
    if (settings.general_rebuild != 0 && settings.force_rebuild == SETTING_UNDECIDED) {
        std::printf("Do you want to force rebuild (Y/N)? ");
        settings.force_rebuild = int16_t(ask_yes_no());
    }
    if (settings.check_links == SETTING_UNDECIDED) {
        std::printf("Message links (Y/N)? ");
        settings.check_links = int16_t(ask_yes_no());
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (platform::answered_help_or_version(argc, argv, PROGRAM)) return platform::EXIT_DONE;
    std::printf("MENDALL - Corvane file rebuild/recovery - 4.20\n");
    std::printf("Rebuilds damaged data and index files and checks message text links\n\n");

    MendallSettings settings;
    read_options(argc, argv, settings);
    ask_missing_settings(settings);

    if (settings.general_rebuild != 0) {
        set_run_status(0, 0);
        rebuild_file_set("CRV.P", settings);
        release_rebuild_storage();
    }

    if (mend.run_status != 0) {
        std::printf("\nEnd of Rebuild - Error Code %d  File %d\n", mend.run_status,
                    mend.run_status_file);
    } else if (settings.check_links == 0) {
        std::printf("\nEnd Of Rebuild.\n");
    } else {
        mend.run_status = check_message_links("CRV.P");
        std::printf("\nEnd Of Rebuild");
        if (mend.run_status != 0) {
            std::printf(" - Error code %d\n", mend.run_status);
        } else {
            std::printf(".\n");
        }
    }
    std::fflush(stdout);
    return mend.run_status == 0 ? platform::EXIT_DONE : platform::EXIT_FAILED;
}
