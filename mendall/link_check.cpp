// Message link check: opens the file set, walks every message header in key order
// and follows its text chain; a message whose first piece is bad is deleted, one
// with a later bad piece is cut after its last good piece. A piece belongs to the
// first message of the walk that reaches it: reached again, by a later message or
// by the same chain closing a circle, it is a bad link of the one that reached it
// again.
#include <bitset>
#include <cstdio>
#include <memory>

#include "board/board_layout.h"
#include "board/board_records.h"
#include "board/text_chain_walk.h"
#include "mendall/mendall.h"
#include "record_manager/format.h"

namespace {

// One walk over the messages, made by check_message_links for its run.
struct LinkWalk {
    MendallRun& run;
    // Pieces some message of the walk has already reached: each piece is claimed
    // by the first chain that reaches it and kept until the walk ends, so that a
    // chain running into itself and a chain running into another message's text
    // are both noticed. Pieces after a break are not claimed; a later message may
    // own them.
    std::bitset<65536> claimed;
    // Headers the walk has reached. The next header is found from the key of the
    // current header's record; when an index that passed as sound disagrees with
    // those records, that key can lead back to a header already checked, and the
    // walk would go round for ever. It stops there with LINK_ERR, so that the run
    // does not end as a success with key 0 out of step and headers left
    // unchecked; a forced rebuild brings key 0 in line again.
    std::bitset<65536> walked;
    // The way down key 0 from one header to the next (isam_next_walking);
    // forgotten whenever a header's key is deleted.
    SearchFinger finger;

    bool already_claimed(uint16_t r) const { return r != 0 && claimed.test(r); }
};

// The walk reads whole headers and pieces into fixed buffers; files with other
// record lengths would overflow them and are refused. The headers are walked
// through key 0 and deleted as the current record of data file 0, so key 0 must
// index that file: through any other file the walk would read foreign records
// and delete a header it never checked.
int16_t check_walk_layout(MendallRun& run) {
    const int16_t walked = isam_data_file_of_key(MESSAGE_KEY);
    if (walked >= 0 && walked != MESSAGE_DATA)
        return set_run_failure(run, rm_failure_for(INUM_ERR, MESSAGE_KEY)
                                        .with_detail("key 0 does not index the message headers "
                                                     "of data file 0"));
    if (const BoardLayoutFault fault = board_open_set_fault({MESSAGE_DATA, TEXT_DATA}))
        return set_run_failure(
            run, rm_data_failure(PFRECLEN_ERR, fault.file).with_detail(RECORD_LENGTH_REFUSED));
    return 0;
}

int16_t truncate_after(MendallRun& run, uint16_t previous, uint8_t* text) {
    if (dat_read(TEXT_DATA, previous, text) != 0)
        return set_run_status(run, io_status(), TEXT_DATA);
    put_u16(text + text_record::next_text, 0);
    if (const int16_t status = dat_write(TEXT_DATA, previous, text))
        return set_run_status(run, status, TEXT_DATA);
    return 0;
}

// A record operation's failure with the file the record layer says it concerns.
int16_t record_failure(MendallRun& run, int16_t status) {
    return status == 0 ? 0 : set_run_status(run, status, isam_status_file());
}

bool first_visit_of_current_header(LinkWalk& walk) {
    const uint16_t r = isam_current_record(MESSAGE_DATA);
    if (walk.walked.test(r)) return false;
    walk.walked.set(r);
    return true;
}

// The walk ends where key 0 has no further key (NOREC_ERR). Any other failure of
// isam_first or isam_next (a header or node that cannot be read) leaves headers
// unchecked, so it is the run's result instead of a quiet "End Of Rebuild.".
int16_t end_of_walk(MendallRun& run, int16_t status) {
    return status == NOREC_ERR ? 0 : record_failure(run, status);
}

// The walk reads the headers, key 0's nodes and the text pieces one block at a
// time; they are read ahead in large chunks instead, as the rebuild reads its
// data files, and the walk's own repairs update what was read ahead. A file
// whose length cannot be told is read block by block as before.
void read_ahead_walked_files() {
    blk_read_ahead(dat_handle(MESSAGE_DATA));
    blk_read_ahead(dat_handle(TEXT_DATA));
    blk_read_ahead(idx_handle(MESSAGE_KEY));
}

int16_t check_text_chain(LinkWalk& walk, const uint8_t* header);

int16_t walk_messages(LinkWalk& walk) {
    uint8_t header[MESSAGE_RECORD_LENGTH] = {};
    walk.finger.forget();
    if (const int16_t status = isam_first(MESSAGE_KEY, header))
        return end_of_walk(walk.run, status);
    for (;;) {
        if (!first_visit_of_current_header(walk))
            return set_run_failure(
                walk.run,
                rm_failure_for(LINK_ERR, MESSAGE_KEY)
                    .with_detail("key 0 leads back to a message already checked: it is out of "
                                 "step with the headers"));
        const int16_t status = check_text_chain(walk, header);
        if (status != 0) return status;
        if (const int16_t next = isam_next_walking(MESSAGE_KEY, header, &walk.finger))
            return end_of_walk(walk.run, next);
    }
}

int16_t check_text_chain(LinkWalk& walk, const uint8_t* header) {
    uint8_t text[TEXT_RECORD_LENGTH] = {};
    // A piece is bad when a chain of the walk took it, when dat_read refuses it
    // (29 or 30 for a number outside the records, 36 for a piece the file does not
    // hold in full) or when it is released; its length is left as it is. A read
    // the system failed (an errno: an I/O error) says nothing about the link: it
    // stops the check, as an unreadable header does, instead of costing the
    // message its text.
    struct Pieces {
        uint8_t* text;
        LinkWalk& walk;
        Failure* system_failure;
        uint32_t owner(uint16_t r) const { return walk.already_claimed(r) ? 1 : 0; }
        uint32_t chain() const { return 2; }  // a circle is a bad link like any other
        const uint8_t* read(uint16_t r, ChainEnd&) const {
            if (dat_read(TEXT_DATA, r, text) == 0) return text;
            if (rm_io_failure().error != 0) *system_failure = rm_io_failure();
            return nullptr;
        }
        bool length_fits(const uint8_t*) const { return true; }
        void take(uint16_t r, const uint8_t*) const { walk.claimed.set(r); }
    };
    Failure system_failure;
    Pieces pieces{text, walk, &system_failure};
    const ChainWalk chain = walk_text_chain(get_u16(header + message_header::first_text), pieces);
    if (chain.end == ChainEnd::complete) return 0;
    if (system_failure) return set_run_failure(walk.run, system_failure);

    const long msg_number = long(int32_t(get_u32(header + message_header::msg_number)));
    std::printf("\nBad message link, recno = %d ", int(chain.current));
    if (chain.previous == 0) {
        std::printf("(Message #%ld deleted)", msg_number);
        walk.finger.forget();  // key 0 changes
        return record_failure(walk.run, isam_delete(MESSAGE_DATA));
    }
    std::printf("(Message #%ld truncated)", msg_number);
    return truncate_after(walk.run, chain.previous, text);
}

}  // namespace

int16_t check_message_links(MendallRun& run, const char* path) {
    std::printf("\n\nExamining message files.");
    const int16_t opened = isam_open_set(path, OPEN_EXISTING);
    if (opened != 0) return set_run_failure(run, rm_isam_failure());

    int16_t status = check_walk_layout(run);
    if (status == 0) {
        read_ahead_walked_files();
        // Two 8 KB sets of bits: kept off the stack with the walk they belong to.
        const auto walk = std::make_unique<LinkWalk>(LinkWalk{run, {}, {}, {}});
        status = walk_messages(*walk);
    }

    const int16_t close_status = isam_close_set();
    if (close_status != 0 && status == 0) status = record_failure(run, close_status);
    return status;
}
