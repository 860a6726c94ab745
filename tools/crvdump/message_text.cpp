// Text chains followed through a raw image of MSGTEXT.DAT, and the line split
// shared by the 4.20 and 3.04 message exports.
#include "tools/crvdump/message_text.h"

#include "board/board_records.h"
#include "board/text_chain_walk.h"
#include "record_manager/format.h"

namespace dump {

ChainGatherer::ChainGatherer(const TextFileImage& texts)
    : texts_(texts), taken_(std::size_t(texts.last_record) + 1, 0) {}

void ChainGatherer::gather(uint16_t first_text, ChainText& out) {
    out.bytes.clear();
    out.problem.clear();
    out.complete = false;
    ++chain_;
    // Only a circle within the chain ends it: each text is exported whole, even
    // where it runs into another message's pieces.
    struct Pieces {
        const TextFileImage& texts;
        std::vector<uint32_t>& taken;
        uint32_t number;
        std::vector<uint8_t>& bytes;
        uint32_t owner(uint16_t r) const {
            return r < taken.size() && taken[r] == number ? number : 0;
        }
        uint32_t chain() const { return number; }
        const uint8_t* read(uint16_t r, ChainEnd& refused) const {
            if (r >= texts.first_record && r <= texts.last_record)
                return texts.bytes.data() + std::size_t(r) * texts.record_length;
            refused = ChainEnd::outside;
            return nullptr;
        }
        bool length_fits(const uint8_t* piece) const {
            return text_piece_length_fits(piece, std::size_t(texts.record_length));
        }
        void take(uint16_t r, const uint8_t* piece) const {
            taken[r] = number;
            const uint8_t* text = piece + text_record::text_bytes;
            bytes.insert(bytes.end(), text, text + piece[text_record::text_length]);
        }
    } pieces{texts_, taken_, chain_, out.bytes};
    const ChainWalk walk = walk_text_chain(first_text, pieces);
    if (walk.end == ChainEnd::complete) {
        out.complete = true;
        return;
    }
    const std::string at = std::to_string(walk.current);
    switch (walk.end) {
        case ChainEnd::complete:
            break;
        case ChainEnd::outside:
        case ChainEnd::unreadable:  // the image reads every record of the file
            out.problem = "link to record " + at + " outside the text file";
            break;
        case ChainEnd::released:
            out.problem = "link to released record " + at;
            break;
        case ChainEnd::bad_length:
            out.problem = "piece " + at + " has length " +
                          std::to_string(texts_.bytes[std::size_t(walk.current) *
                                                          texts_.record_length]);
            break;
        case ChainEnd::circle:
        case ChainEnd::shared:  // no piece counts as another chain's here
            out.problem = "the chain runs in a circle at record " + at;
            break;
    }
}

ChainText gather_chain(const TextFileImage& texts, uint16_t first_text) {
    ChainText out;
    ChainGatherer(texts).gather(first_text, out);
    return out;
}

bool split_line_spans(const uint8_t* bytes, std::size_t size, std::vector<ByteSpan>& lines) {
    lines.clear();
    std::size_t start = 0;
    for (std::size_t i = 0; i < size; ++i) {
        if (bytes[i] != 0) continue;
        if (i == start) return true;
        lines.push_back(ByteSpan{start, i - start});
        start = i + 1;
    }
    if (start < size) lines.push_back(ByteSpan{start, size - start});
    return false;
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
