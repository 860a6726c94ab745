// reclaim and purge: releasing text pieces of MSGTEXT.DAT into its free chain, and
// deleting messages with their pieces. Every change keeps the set one that
// MENDALL brings back whole wherever a crash cuts it short: a piece is released
// only when no header reaches it, or when its message goes; a purged message's
// pieces are released first piece first, then its header is deleted, so a header
// left behind by a crash points at a released first piece, and MENDALL's link
// check deletes it as the purge would have.
#include <cstdio>
#include <vector>

#include "board/board_records.h"
#include "platform/code_page.h"
#include "platform/exit_status.h"
#include "record_manager/record_manager.h"
#include "tools/crvmaint/maint.h"

namespace maint {
namespace {

std::string pieces_and_bytes(std::size_t pieces) {
    return count_of(pieces, "text piece", "text pieces") + " (" +
           std::to_string(pieces * std::size_t(TEXT_RECORD_LENGTH)) + " bytes)";
}

// Releases one piece; 0 or the status of the failed release.
int16_t release_piece(uint16_t piece) {
    return dat_free_record(TEXT_DATA, piece);
}

int release_failed(uint16_t piece, int16_t status, const char* again) {
    return stop_after_failed_change(data_name(TEXT_DATA),
                                    "releasing piece " + std::to_string(piece) + " failed", status,
                                    TEXT_DATA, again);
}

}  // namespace

int run_reclaim(const Command& command) {
    MessageSurvey survey;
    if (!survey_messages(survey)) {
        close_set();
        return platform::EXIT_FAILED;
    }
    const std::string text_file = platform::terminal_text(data_name(TEXT_DATA));
    if (command.dry_run) {
        std::printf("Would release %s of %s; nothing was changed.\n",
                    pieces_and_bytes(survey.unreached.size()).c_str(), text_file.c_str());
        return close_set() ? platform::EXIT_DONE : platform::EXIT_FAILED;
    }
    std::size_t released = 0;
    for (const uint16_t piece : survey.unreached) {
        if (interrupted_status() != 0) break;
        if (const int16_t status = release_piece(piece)) {
            std::printf("Released %s of %s before the failure.\n",
                        pieces_and_bytes(released).c_str(), text_file.c_str());
            return release_failed(piece, status, "crvmaint reclaim again");
        }
        ++released;
    }
    if (!close_set()) return platform::EXIT_FAILED;
    std::printf("Released %s of %s.\n", pieces_and_bytes(released).c_str(), text_file.c_str());
    if (const int interrupted = interrupted_status()) {
        say("interrupted: " + std::to_string(survey.unreached.size() - released) +
            " of the pieces no message reaches are left (run crvmaint reclaim again)");
        return interrupted;
    }
    return platform::EXIT_DONE;
}

namespace {

// The headers to delete, as indexes into the survey, in the order of key 0.
std::vector<std::size_t> purge_victims(const MessageSurvey& survey, const Command& command) {
    std::vector<int32_t> position(65536, -1);
    for (std::size_t h = 0; h < survey.headers.size(); ++h)
        position[survey.headers[h]] = int32_t(h);
    std::vector<std::size_t> victims;
    const std::size_t count = survey.key_order.size();
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t h = std::size_t(position[survey.key_order[i]]);
        const bool purged = command.rule == PurgeRule::below
                                ? survey.numbers[h] < command.number
                                : count - i > std::size_t(command.number);
        if (purged) victims.push_back(h);
    }
    return victims;
}

uint8_t header_buffer[MESSAGE_RECORD_LENGTH];

// Releases the message's pieces, first piece first, then deletes its header
// and its keys; 0 or the exit status of the failure, reported.
int purge_message(const MessageSurvey& survey, std::size_t h) {
    for (const uint16_t piece : survey.chains[h])
        if (const int16_t status = release_piece(piece))
            return release_failed(piece, status, "crvmaint purge again");
    const uint16_t header = survey.headers[h];
    const std::string message = "message #" + std::to_string(long(survey.numbers[h])) +
                                " (header record " + std::to_string(header) + ")";
    int16_t status = isam_read_record(MESSAGE_DATA, header, header_buffer);
    if (status == 0) status = isam_delete(MESSAGE_DATA);
    if (status != 0) {
        const int16_t file = isam_status_file();
        return stop_after_failed_change(data_name(MESSAGE_DATA),
                                        "deleting " + message + " failed", status, file,
                                        "crvmaint purge again");
    }
    return 0;
}

}  // namespace

int run_purge(const Command& command) {
    MessageSurvey survey;
    if (!survey_messages(survey)) {
        close_set();
        return platform::EXIT_FAILED;
    }
    const std::vector<std::size_t> victims = purge_victims(survey, command);
    std::size_t pieces = 0;
    for (const std::size_t h : victims) pieces += survey.chains[h].size();
    if (command.dry_run) {
        std::printf("Would purge %s, releasing %s; nothing was changed.\n",
                    count_of(victims.size(), "message", "messages").c_str(),
                    pieces_and_bytes(pieces).c_str());
        return close_set() ? platform::EXIT_DONE : platform::EXIT_FAILED;
    }
    std::size_t purged = 0, released = 0;
    for (const std::size_t h : victims) {
        if (interrupted_status() != 0) break;
        if (const int failed = purge_message(survey, h)) {
            std::printf("Purged %s, releasing %s, before the failure.\n",
                        count_of(purged, "message", "messages").c_str(),
                        pieces_and_bytes(released).c_str());
            return failed;
        }
        ++purged;
        released += survey.chains[h].size();
    }
    if (!close_set()) return platform::EXIT_FAILED;
    std::printf("Purged %s, releasing %s.\n", count_of(purged, "message", "messages").c_str(),
                pieces_and_bytes(released).c_str());
    if (const int interrupted = interrupted_status()) {
        say("interrupted: " + count_of(victims.size() - purged, "message", "messages") +
            " to purge are left (run crvmaint purge again)");
        return interrupted;
    }
    return platform::EXIT_DONE;
}

}  // namespace maint
