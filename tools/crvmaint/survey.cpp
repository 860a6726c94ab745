// The survey of the message files that reclaim and purge act on: which pieces of
// MSGTEXT.DAT each live header of MSGHEAD.DAT reaches, read from every live
// record rather than through key 0, and whether the set is sound enough for that
// to be the whole truth. Every piece is claimed by the first chain that reaches
// it, so a piece reached twice, a circle and a broken link are each seen once.
#include <array>
#include <bitset>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "board/board_records.h"
#include "board/text_chain_walk.h"
#include "record_manager/format.h"
#include "record_manager/record_manager.h"
#include "tools/crvmaint/maint.h"

namespace maint {
namespace {

std::string message_text(int32_t number, uint16_t header) {
    return "message #" + std::to_string(long(number)) + " (header record " +
           std::to_string(header) + ")";
}

bool refuse(const std::string& file, const std::string& what, const char* advice) {
    say(file + ": " + what + " (nothing was changed: " + advice + ")");
    return false;
}

bool read_failed(int16_t file, uint16_t record, int16_t status) {
    say(data_name(file) + ": record " + std::to_string(record) +
        " cannot be read: " + status_words(status, file) +
        " (nothing was changed: run crvcheck, then mendall as it says)");
    return false;
}

// The live records of a data file, ascending, read straight from the file.
bool live_records(int16_t file, std::vector<uint16_t>& live,
                  std::vector<std::vector<uint8_t>>* contents) {
    const DataFileControl* control = dat_control(file);
    const uint16_t first = dat_header_records(control->record_length);
    std::vector<uint8_t> record(std::size_t(control->record_length));
    for (uint32_t r = first; r <= control->last_record; ++r) {
        if (const int16_t status = dat_read(file, uint16_t(r), record.data()))
            return read_failed(file, uint16_t(r), status);
        if (record[0] == DELETED_MARK) continue;
        live.push_back(uint16_t(r));
        if (contents != nullptr) contents->push_back(record);
    }
    return true;
}

// The free chain of the text file holds exactly its released records, and its
// header counts the live ones: pieces released onto it then leave it sound.
bool free_chain_sound(const std::vector<uint16_t>& live) {
    const DataFileControl* control = dat_control(TEXT_DATA);
    const uint16_t first = dat_header_records(control->record_length);
    const std::string name = data_name(TEXT_DATA);
    if (control->active_records != live.size())
        return refuse(name,
                      "its header counts " + std::to_string(control->active_records) +
                          " records in use, " + std::to_string(live.size()) + " are live",
                      FORCED_REBUILD_FIRST);
    const uint32_t released = uint32_t(control->last_record) + 1 - first - uint32_t(live.size());
    auto on_chain = std::make_unique<std::bitset<65536>>();
    uint8_t record[TEXT_RECORD_LENGTH];
    uint32_t count = 0;
    for (uint16_t r = control->free_head; r != 0; r = get_u16(record + 1)) {
        if (r < first || r > control->last_record || on_chain->test(r) || count == released)
            return refuse(name, "its free chain is broken at record " + std::to_string(r),
                          FORCED_REBUILD_FIRST);
        if (const int16_t status = dat_read(TEXT_DATA, r, record))
            return read_failed(TEXT_DATA, r, status);
        if (record[0] != DELETED_MARK)
            return refuse(name,
                          "its free chain runs through record " + std::to_string(r) +
                              ", which is in use",
                          FORCED_REBUILD_FIRST);
        on_chain->set(r);
        ++count;
    }
    if (count != released)
        return refuse(name,
                      "its free chain holds " + std::to_string(count) + " of its " +
                          std::to_string(released) + " released records",
                      FORCED_REBUILD_FIRST);
    return true;
}

// Follows every header's chain; owner[piece] is the header that reached it.
bool follow_chains(MessageSurvey& survey, std::vector<uint16_t>& owner) {
    const DataFileControl* texts = dat_control(TEXT_DATA);
    const uint16_t first = dat_header_records(texts->record_length);
    const std::string name = data_name(TEXT_DATA);
    uint8_t piece[TEXT_RECORD_LENGTH];
    // Any piece a chain took ends another; lengths are not judged.
    struct Pieces {
        std::vector<uint16_t>& owners;
        std::vector<uint16_t>& taken;
        uint16_t header;
        uint16_t first, last;
        uint8_t* piece;
        int16_t status = 0;
        uint32_t owner(uint16_t r) const { return owners[r]; }
        uint32_t chain() const { return header; }
        const uint8_t* read(uint16_t r, ChainEnd& refused) {
            if (r < first || r > last) {
                refused = ChainEnd::outside;
                return nullptr;
            }
            status = dat_read(TEXT_DATA, r, piece);
            return status == 0 ? piece : nullptr;
        }
        bool length_fits(const uint8_t*) const { return true; }
        void take(uint16_t r, const uint8_t*) {
            owners[r] = header;
            taken.push_back(r);
        }
    };
    for (std::size_t h = 0; h < survey.headers.size(); ++h) {
        const uint16_t header = survey.headers[h];
        const std::string message = message_text(survey.numbers[h], header);
        std::vector<uint16_t>& chain = survey.chains[h];
        const uint16_t first_text = chain.empty() ? 0 : chain[0];
        chain.clear();
        Pieces pieces{owner, chain, header, first, texts->last_record, piece};
        const ChainWalk walk = walk_text_chain(first_text, pieces);
        if (walk.end == ChainEnd::complete) continue;
        const std::string at = std::to_string(walk.current);
        switch (walk.end) {
            case ChainEnd::complete:
                break;
            case ChainEnd::outside:
                return refuse(name,
                              "the text chain of " + message + " leads to record " + at +
                                  ", which is not a record of the file",
                              LINK_CHECK_FIRST);
            case ChainEnd::circle:
                return refuse(name,
                              "the text chain of " + message + " runs in a circle back to piece " +
                                  at,
                              LINK_CHECK_FIRST);
            case ChainEnd::shared:
                return refuse(name,
                              "piece " + at + " is reached from " + message +
                                  " and from the message of header record " +
                                  std::to_string(walk.owner),
                              LINK_CHECK_FIRST);
            case ChainEnd::unreadable:
                return read_failed(TEXT_DATA, walk.current, pieces.status);
            case ChainEnd::released:
            case ChainEnd::bad_length:  // not judged here
                return refuse(name,
                              "the text chain of " + message + " leads to released record " + at,
                              LINK_CHECK_FIRST);
        }
    }
    return true;
}

// Key 0 walked from its first key to its last: the order purge keeps and
// deletes by. A walk that comes back to a header is an index out of step.
bool walk_key_order(MessageSurvey& survey) {
    static uint8_t header[MESSAGE_RECORD_LENGTH];
    auto seen = std::make_unique<std::bitset<65536>>();
    int16_t status = isam_first(MESSAGE_KEY, header);
    while (status == 0) {
        const uint16_t r = isam_current_record(MESSAGE_DATA);
        if (seen->test(r))
            return refuse(index_name(MESSAGE_KEY),
                          "walking key 0 comes back to header record " + std::to_string(r),
                          FORCED_REBUILD_FIRST);
        seen->set(r);
        survey.key_order.push_back(r);
        status = isam_next(MESSAGE_KEY, header);
    }
    if (status != NOREC_ERR) {
        const int16_t file = isam_status_file();
        say(index_name(MESSAGE_KEY) + ": walking key 0 stopped: " +
            status_words(status, file) +
            " (nothing was changed: run crvcheck, then mendall as it says)");
        return false;
    }
    if (survey.key_order.size() != survey.headers.size())
        return refuse(index_name(MESSAGE_KEY),
                      "key 0 leads to " + std::to_string(survey.key_order.size()) + " of the " +
                          std::to_string(survey.headers.size()) + " live headers of " +
                          data_name(MESSAGE_DATA),
                      FORCED_REBUILD_FIRST);
    return true;
}

}  // namespace

bool indexes_agree(int16_t file, const std::vector<uint16_t>& live) {
    const int16_t* keys = isam_index_list(file);
    const DataFileControl* control = dat_control(file);
    std::vector<uint8_t> record(std::size_t(control->record_length));
    for (int j = 0; keys != nullptr && j < MAX_KEYS_PER_FILE && keys[j] >= 0; ++j) {
        const int16_t key = keys[j];
        const IndexFileControl* index = idx_control(key);
        if (index == nullptr) return false;
        // An index without duplicates holds one record of each group of equal keys.
        std::set<std::array<uint8_t, KEY_BUFFER_SIZE>> distinct;
        for (const uint16_t r : live) {
            if (const int16_t status = dat_read(file, r, record.data()))
                return read_failed(file, r, status);
            std::array<uint8_t, KEY_BUFFER_SIZE> built{};  // zeros beyond the key
            if (isam_build_key(key, record.data(), built.data(), r) == 0) continue;  // not indexed
            distinct.insert(built);
            const uint16_t found = idx_find_equal(key, built.data());
            if (found == 0 && io_status() != 0) return read_failed(file, r, io_status());
            if (found != r && (index->duplicates || found == 0))
                return refuse(index_name(key),
                              "key " + std::to_string(key) + " holds no key for record " +
                                  std::to_string(r) + " of " + data_name(file),
                              FORCED_REBUILD_FIRST);
        }
        if (uint16_t(idx_key_count(key)) != distinct.size())
            return refuse(index_name(key),
                          "key " + std::to_string(key) + " counts " +
                              std::to_string(uint16_t(idx_key_count(key))) + " keys for " +
                              std::to_string(distinct.size()) + " live records of " +
                              data_name(file),
                          FORCED_REBUILD_FIRST);
    }
    return true;
}

bool survey_messages(MessageSurvey& survey) {
    if (isam_data_file_of_key(MESSAGE_KEY) != MESSAGE_DATA)
        return refuse("CRV.P", "key 0 is not an index of data file 0, the message headers",
                      "restore the board's CRV.P");
    std::vector<std::vector<uint8_t>> contents;
    if (!live_records(MESSAGE_DATA, survey.headers, &contents)) return false;
    for (const auto& header : contents) {
        survey.numbers.push_back(int32_t(get_u32(header.data() + message_header::msg_number)));
        survey.chains.push_back({get_u16(header.data() + message_header::first_text)});
    }
    if (!indexes_agree(MESSAGE_DATA, survey.headers)) return false;
    if (!walk_key_order(survey)) return false;

    std::vector<uint16_t> live_pieces;
    if (!live_records(TEXT_DATA, live_pieces, nullptr)) return false;
    if (!free_chain_sound(live_pieces)) return false;
    std::vector<uint16_t> owner(65536, 0);
    if (!follow_chains(survey, owner)) return false;
    for (const uint16_t p : live_pieces)
        if (owner[p] == 0) survey.unreached.push_back(p);
    return true;
}

}  // namespace maint
