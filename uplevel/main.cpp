// UPLEVEL: converts the version 3.04 data set of the current directory into a
// version 4.20 data set in place, after one confirmation. The stages run in order
// and the first failure ends the program through fail() with exit code 1.
#include "platform/exit_status.h"
#include "uplevel/help.h"
#include "uplevel/uplevel.h"

int main(int argc, char** argv) {
    if (platform::answered_help_or_version(argc, argv, UPLEVEL_PROGRAM)) return platform::EXIT_DONE;
    if (!confirm_conversion()) return 0;
    rename_old_files();
    const OldSystemInfo info = read_system_info();
    const OldConfig old_config = read_old_config();
    write_config_file(old_config);
    write_node_file(old_config);
    convert_data(info);
    make_new_set_durable();
    kill_old_files();
    return 0;
}
