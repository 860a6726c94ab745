// Text chains followed through a raw image of MSGTEXT.DAT, and the line split
// shared by the 4.20 and 3.04 message exports.
#include "tools/crvdump/message_text.h"

#include "board/board_records.h"
#include "record_manager/format.h"

namespace dump {

ChainGatherer::ChainGatherer(const TextFileImage& texts)
    : texts_(texts), taken_(std::size_t(texts.last_record) + 1, 0) {}

void ChainGatherer::gather(uint16_t first_text, ChainText& out) {
    out.bytes.clear();
    out.problem.clear();
    out.complete = false;
    ++chain_;
    uint32_t current = first_text;
    while (true) {
        if (current < texts_.first_record || current > texts_.last_record) {
            out.problem = "link to record " + std::to_string(current) + " outside the text file";
            return;
        }
        const uint8_t* piece = texts_.bytes.data() + std::size_t(current) * texts_.record_length;
        uint8_t length = piece[text_record::text_length];
        if (length == 0xFF) {
            out.problem = "link to released record " + std::to_string(current);
            return;
        }
        if (length > TEXT_PIECE_MAX ||
            text_record::text_bytes + length > std::size_t(texts_.record_length)) {
            out.problem =
                "piece " + std::to_string(current) + " has length " + std::to_string(length);
            return;
        }
        if (taken_[current] == chain_) {
            out.problem = "the chain runs in a circle at record " + std::to_string(current);
            return;
        }
        taken_[current] = chain_;
        out.bytes.insert(out.bytes.end(), piece + text_record::text_bytes,
                         piece + text_record::text_bytes + length);
        uint16_t next = get_u16(piece + text_record::next_text);
        if (next == 0) {
            out.complete = true;
            return;
        }
        current = next;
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
