// Message text chains: every live header's chain is followed through the text
// file, in the order MENDALL's link check walks them (message number, then header
// record, the order of key 0). Each piece is claimed by the first chain that
// reaches it, so a walk ends after at most one pass over the text file, circles
// and shared pieces are seen (MENDALL's link check cuts the later message before
// a shared piece), and pieces that no header claims are left over at the end.
// Every live piece must also hold a text length of 1 to 253 bytes. "Live" is as
// after the rebuild crvcheck advises: records after last_record are taken in.
#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "board/board_records.h"
#include "board/text_chain_walk.h"
#include "tools/crvcheck/check_model.h"

namespace check {
namespace {

namespace message_header {
constexpr int size = 85;  // through first_text
}
namespace text_record {
constexpr int text_length = 0, next_text = 1, size = 3;
}

int32_t get_i32(const uint8_t* p) {
    return int32_t(uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) |
                   (uint32_t(p[3]) << 24));
}

}  // namespace

void check_text_chains(const DataImage& headers, const DataImage& texts, FileReport& report) {
    if (!headers.usable || !texts.usable || headers.record_length < message_header::size ||
        texts.record_length < text_record::size)
        return;
    // The headers as MENDALL's link check finds them after the rebuild that
    // crvcheck advises: headers after last_record are taken in by it.
    std::vector<std::pair<uint32_t, uint32_t>> walk;  // (message number, header record)
    for (uint32_t h = headers.first_record; h <= headers.rebuilt_last_record; ++h)
        if (headers.live_after_rebuild(h))
            walk.emplace_back(uint32_t(get_i32(headers.message(h) + DataImage::MESSAGE_NUMBER_AT)),
                              h);
    std::sort(walk.begin(), walk.end());
    std::vector<uint32_t> owner(std::size_t(texts.rebuilt_last_record) + 1, 0);
    // Pieces are owned by the header record whose chain took them. The walk's
    // lengths are not judged: MENDALL's link check follows only the links.
    struct Pieces {
        const DataImage& texts;
        std::vector<uint32_t>& owners;
        uint32_t header;
        uint32_t owner(uint16_t r) const { return r < owners.size() ? owners[r] : 0; }
        uint32_t chain() const { return header; }
        const uint8_t* read(uint16_t r, ChainEnd& refused) const {
            if (texts.usable && r >= texts.first_record && r <= texts.rebuilt_last_record)
                return texts.head(r);
            refused = ChainEnd::outside;
            return nullptr;
        }
        bool length_fits(const uint8_t*) const { return true; }
        void take(uint16_t r, const uint8_t*) const { owners[r] = header; }
    };
    for (const auto& [unused_number, h] : walk) {
        const uint8_t* header = headers.message(h);
        // The texts of a finding are made only when there is one.
        const auto message = [&] {
            return "message #" + num(get_i32(header + DataImage::MESSAGE_NUMBER_AT)) +
                   " (header record " + num(h) + ")";
        };
        Pieces pieces{texts, owner, h};
        const ChainWalk chain = walk_text_chain(get_u16(header + DataImage::FIRST_TEXT_AT), pieces);
        const auto from = [&] {
            return chain.previous == 0 ? std::string("first_text") : "piece " + num(chain.previous);
        };
        switch (chain.end) {
            case ChainEnd::complete:
                break;
            case ChainEnd::outside:
                report.add("chain_broken",
                           message() + ": " + from() + " points to record " + num(chain.current) +
                               ", which is not a record of the text file",
                           Repair::links);
                break;
            // The image reads every record, and lengths are not judged here.
            case ChainEnd::unreadable:
            case ChainEnd::bad_length:
            case ChainEnd::released:
                report.add("chain_broken",
                           message() + ": " + from() + " points to released record " +
                               num(chain.current),
                           Repair::links);
                break;
            case ChainEnd::circle:
                report.add("chain_circle",
                           message() + ": the chain runs in a circle back to piece " +
                               num(chain.current),
                           Repair::links);
                break;
            case ChainEnd::shared:
                report.add("chain_shared",
                           message() + ": piece " + num(chain.current) +
                               " also belongs to the message of header record " +
                               num(chain.owner) + ", which reaches it first",
                           Repair::links);
                break;
        }
    }
    for (uint32_t t = texts.first_record; t <= texts.rebuilt_last_record; ++t) {
        if (!texts.live_after_rebuild(t)) continue;
        // MENDALL's link check follows only the links, so it leaves a bad length as it is.
        const uint8_t length = texts.head(t)[text_record::text_length];
        if (length == 0 || length > TEXT_PIECE_MAX)
            report.add("text_length",
                       "piece " + num(t) + " holds text_length " + num(length) + ", outside 1.." +
                           num(long(TEXT_PIECE_MAX)),
                       Repair::none);
        if (owner[t] == 0)
            report.add("chain_orphan", "piece " + num(t) + " is reached from no message",
                       Repair::none);
    }
}

void note_chains_left_to_the_link_check(const DataImage& headers, const DataImage& texts,
                                        std::vector<FileReport>& reports) {
    if (headers.usable && texts.usable) return;
    FileReport* message_report = nullptr;
    FileReport& text_report = reports.back();
    for (FileReport& r : reports)
        if (r.kind == "data" && r.number == MESSAGE_DATA) message_report = &r;
    const auto repaired = [](const FileReport* r, const DataImage& image) {
        // A missing file is made empty, with no chains in it to judge; a file
        // MENDALL cannot repair keeps the run from getting that far.
        if (r == nullptr || image.usable || r->unreadable) return false;
        bool repairable = false;
        for (const Finding& f : r->findings) {
            if (f.repair == Repair::none || f.check == "missing") return false;
            repairable = true;
        }
        return repairable;
    };
    for (const Finding& f : text_report.findings)
        if (f.repair == Repair::links) return;
    if (!repaired(message_report, headers) && !repaired(&text_report, texts)) return;
    text_report.add("chains_unchecked",
                    "the message text chains are followed once MENDALL has repaired " +
                        (repaired(message_report, headers) ? message_report->name
                                                           : text_report.name) +
                        "; its link check judges them then",
                    Repair::links);
}

}  // namespace check
