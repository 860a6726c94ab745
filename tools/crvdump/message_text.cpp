// Text chains followed through a raw image of MSGTEXT.DAT, and the line split
// shared by the 4.20 and 3.04 message exports.
#include "tools/crvdump/message_text.h"

#include "board/board_records.h"
#include "record_manager/format.h"

namespace dump {

// A chain is accepted only as far as its links and lengths hold. Each early return leaves the
// bytes gathered so far in out.bytes, with complete false and problem set. Record numbers index
// the image directly, so texts.bytes must cover every record up to last_record.
ChainText gather_chain(const TextFileImage& texts, uint16_t first_text) {
    ChainText out;
    std::vector<uint8_t> taken(std::size_t(texts.last_record) + 1, 0);
    uint32_t current = first_text;
    while (true) {
        if (current < texts.first_record || current > texts.last_record) {
            out.problem = "link to record " + std::to_string(current) + " outside the text file";
            return out;
        }
        const uint8_t* piece = texts.bytes.data() + std::size_t(current) * texts.record_length;
        uint8_t length = piece[text_record::text_length];
        if (length == 0xFF) {
            out.problem = "link to released record " + std::to_string(current);
            return out;
        }
        if (length > TEXT_PIECE_MAX ||
            text_record::text_bytes + length > std::size_t(texts.record_length)) {
            out.problem =
                "piece " + std::to_string(current) + " has length " + std::to_string(length);
            return out;
        }
        // Tested before the copy, so a chain 5, 7, 5 gives the bytes of 5 and 7 once and then
        // stops.
        if (taken[current]) {
            out.problem = "the chain runs in a circle at record " + std::to_string(current);
            return out;
        }
        taken[current] = 1;
        out.bytes.insert(out.bytes.end(), piece + text_record::text_bytes,
                         piece + text_record::text_bytes + length);
        uint16_t next = get_u16(piece + text_record::next_text);
        // Zero ends the chain only as a next link. A first_text of 0 goes through the range test
        // like any other number.
        if (next == 0) {
            out.complete = true;
            return out;
        }
        current = next;
    }
}

SplitText split_lines(const uint8_t* bytes, std::size_t size) {
    SplitText out;
    std::string line;
    for (std::size_t i = 0; i < size; ++i) {
        if (bytes[i] != 0) {
            line += char(bytes[i]);
            continue;
        }
        // The bytes A, NUL, B, NUL, NUL give the lines A and B and a complete text. A leading NUL
        // gives a complete text without lines, and size 0 gives neither.
        if (line.empty()) {
            out.complete = true;
            return out;
        }
        out.lines.push_back(line);
        line.clear();
    }
    if (!line.empty()) out.lines.push_back(line);
    return out;
}

}  // namespace dump
