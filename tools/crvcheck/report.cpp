// Findings bookkeeping, the verdict over all files, and the text and JSON forms
// of crvcheck's report.
#include "tools/crvcheck/report.h"

#include <cstdio>

#include "platform/code_page.h"
#include "tools/raw/text_encoding.h"

namespace check {
namespace {

// Gathers the findings of each file, reduces them to one verdict and prints the result as text or
// JSON. The checks call FileReport::add, which caps how many findings of one check are kept, and
// close_findings then turns the surplus into a counting line. That call has to precede decide and
// the printers, since they read only the findings list. The printers for sets that were never
// examined take their facts as arguments and print no file list.
constexpr int FINDINGS_SHOWN_PER_CHECK = 10;

const char* repair_tag(Repair r) {
    switch (r) {
        case Repair::plain:
            return "MENDALL";
        case Repair::forced:
            return "MENDALL -F:Y";
        case Repair::links:
            return "MENDALL -L:Y";
        case Repair::operator_answer:
            return "MENDALL asks the operator";
        case Repair::none:
            // print_text quotes this wording in its verdict, so change both together.
            return "not repaired by MENDALL";
    }
    return "";
}

// The tag a finding is shown with under the verdict: what repairs it, except
// where the verdict says no MENDALL run comes first (a conversion to recover, a
// file that cannot be read), so that no tag recommends a run the verdict does not.
const char* shown_tag(const Finding& f, const Verdict& verdict) {
    if (f.repair == Repair::none) return repair_tag(f.repair);
    if (verdict.conversion) return "left to the conversion's recovery";
    if (verdict.could_not_run) return "judged again once every file can be read";
    return repair_tag(f.repair);
}

// The repair field of a finding in JSON, agreeing with the verdict as the tag does.
const char* shown_repair_name(const Finding& f, const Verdict& verdict);

// The files that could not be read, as the verdict names them.
std::string unreadable_files(const std::vector<FileReport>& reports) {
    std::string names;
    for (const FileReport& r : reports)
        if (r.unreadable) names += (names.empty() ? "" : ", ") + platform::terminal_text(r.name);
    return names;
}

// The JSON counterpart of repair_tag. print_json puts these words between quotes without escaping,
// so they must stay plain identifiers.
const char* repair_name(Repair r) {
    switch (r) {
        case Repair::plain:
            return "mendall";
        case Repair::forced:
            return "mendall_forced";
        case Repair::links:
            return "mendall_links";
        case Repair::operator_answer:
            return "operator";
        case Repair::none:
            return "none";
    }
    return "";
}

const char* shown_repair_name(const Finding& f, const Verdict& verdict) {
    if (f.repair != Repair::none && (verdict.conversion || verdict.could_not_run))
        return "deferred";
    return repair_name(f.repair);
}

// Returns the first figure of that name. A missing one gives 0 with present false, which tells it
// apart from a real 0.
long figure(const FileReport& r, const std::string& name, bool& present) {
    for (const auto& [n, v] : r.figures)
        if (n == name) {
            present = true;
            return v;
        }
    present = false;
    return 0;
}

// Puts the figures before the finding count, but only when all three are present. A data file with
// 1 live record, 2 released, last record 3 and no findings gives "1 record in use, 2 released,
// last record 3: sound".
std::string summary(const FileReport& r) {
    bool a = false, b = false, c = false;
    std::string s;
    if (r.kind == "data") {
        long live = figure(r, "records_in_use", a);
        long released = figure(r, "released_records", b);
        long last = figure(r, "last_record", c);
        if (a && b && c)
            s = std::to_string(live) + (live == 1 ? " record in use, " : " records in use, ") +
                std::to_string(released) + " released, last record " + std::to_string(last);
    } else {
        long keys = figure(r, "leaf_keys", a);
        long nodes = figure(r, "nodes", b);
        long depth = figure(r, "depth", c);
        if (a && b && c)
            s = std::to_string(keys) + " keys in " + std::to_string(nodes) +
                (nodes == 1 ? " node, depth " : " nodes, depth ") + std::to_string(depth);
    }
    if (!s.empty()) s += ": ";
    if (r.findings.empty()) return s + "sound";
    // Counts list entries, so the line added by close_findings counts as one: 14 findings of a
    // single check show as 11.
    return s + std::to_string(r.findings.size()) +
           (r.findings.size() == 1 ? " finding" : " findings");
}

void print_conversion_line(const Verdict& verdict) {
    std::printf(
        "Verdict: a conversion by uplevel did not finish (left: %s). %s Do not run "
        "mendall on this board.\n",
        verdict.conversion.file_list().c_str(), verdict.conversion.recovery().c_str());
}

std::string json_list(const std::vector<std::string>& names) {
    std::string list = "[";
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i != 0) list += ',';
        list += raw::json_quote(raw::host_text_to_utf8(names[i]));
    }
    return list + "]";
}

// The fields that tell a JSON reader about an unfinished conversion.
std::string conversion_fields(const Verdict& verdict) {
    std::string fields = ",\"old_files\":";
    fields += json_list(verdict.conversion.old_files);
    fields += ",\"recovery\":";
    fields += raw::json_quote(verdict.conversion.recovery());
    return fields;
}

}  // namespace

void FileReport::add(const std::string& check, const std::string& message, Repair repair) {
    // The count starts at 0 and is compared before it grows, so the tenth finding of a check is
    // still listed and the eleventh is held back. Each check name has its own count within the
    // file's report.
    if (shown_[check]++ < FINDINGS_SHOWN_PER_CHECK) {
        findings.push_back(Finding{check, message, repair});
        return;
    }
    // Only the number and the repair are kept; the message of a held finding is dropped.
    auto& held = held_back_[check];
    held.first += 1;
    held.second = repair;
}

// Appends to findings directly, because add would hold these lines back again. With 14 findings of
// one check the line says "4 more findings of the same kind". Clearing the map keeps a second call
// from repeating it.
void FileReport::close_findings() {
    for (const auto& [check, held] : held_back_)
        findings.push_back(Finding{
            check, std::to_string(held.first) + " more findings of the same kind (" + check + ")",
            held.second});
    held_back_.clear();
}

Verdict decide(const std::vector<FileReport>& reports, const UnfinishedConversion& conversion) {
    Verdict v;
    v.conversion = conversion;
    if (conversion) {
        v.sound = false;
        v.exit_code = 1;
        return v;
    }
    bool rebuild = false, forced = false, links = false;
    for (const FileReport& r : reports) {
        if (r.unreadable) v.could_not_run = true;
        for (const Finding& f : r.findings) {
            v.sound = false;
            if (f.check == "chain_orphan") v.unreached_pieces = true;
            switch (f.repair) {
                case Repair::plain:
                    rebuild = true;
                    break;
                case Repair::forced:
                    rebuild = forced = true;
                    break;
                case Repair::links:
                    links = true;
                    break;
                case Repair::operator_answer:
                    rebuild = v.needs_operator = true;
                    break;
                case Repair::none:
                    v.beyond_mendall = true;
                    break;
            }
        }
    }
    // The command as the operator types it here: the installed program's name.
    if (rebuild)
        v.command =
            std::string("mendall -G:Y ") + (forced ? "-F:Y" : "-F:N") + (links ? " -L:Y" : " -L:N");
    else if (links)
        v.command = "mendall -G:N -L:Y";
    v.exit_code = v.could_not_run ? 2 : v.sound ? 0 : 1;
    return v;
}

void print_text(const std::vector<FileReport>& reports, const Verdict& verdict) {
    for (const FileReport& r : reports) {
        // A name comes from CRV.P and the disk: no control character of it reaches the terminal.
        std::printf("%s (%s %d): %s\n", platform::terminal_text(r.name).c_str(),
                    r.kind == "data" ? "data file" : "key",
                    r.number, summary(r).c_str());
        for (const Finding& f : r.findings)
            std::printf("  - %s [%s]\n", platform::terminal_text(f.message).c_str(),
                        shown_tag(f, verdict));
    }
    if (verdict.conversion) {
        print_conversion_line(verdict);
        return;
    }
    if (verdict.could_not_run) {
        std::printf(
            "Verdict: not checked: a file of the set cannot be read (%s). Once it can, run "
            "crvcheck again for the repair.\n",
            unreadable_files(reports).c_str());
        return;
    }
    if (verdict.sound) {
        std::printf("Verdict: sound.\n");
        return;
    }
    std::printf("Verdict: damaged.");
    if (verdict.beyond_mendall)
        std::printf(
            " MENDALL cannot repair all of it (findings marked \"not repaired by MENDALL\").");
    if (!verdict.command.empty()) {
        std::printf(
            " %s %s",
            verdict.beyond_mendall ? "MENDALL repairs the rest with" : "MENDALL repairs it with",
            verdict.command.c_str());
        if (verdict.needs_operator) std::printf(", answering its questions");
        std::printf(".");
    }
    if (verdict.unreached_pieces)
        std::printf(" crvmaint reclaim releases the text pieces that no message reaches.");
    std::printf("\n");
}

void print_json(const std::string& dir, const std::vector<FileReport>& reports,
                const Verdict& verdict) {
    std::printf("{\"directory\":%s,\"files\":[",
                raw::json_quote(raw::host_text_to_utf8(dir)).c_str());
    for (std::size_t i = 0; i < reports.size(); ++i) {
        const FileReport& r = reports[i];
        std::printf("%s{\"name\":%s,\"kind\":\"%s\",\"number\":%d,\"sound\":%s,\"figures\":{",
                    i ? "," : "", raw::json_quote(raw::host_text_to_utf8(r.name)).c_str(),
                    r.kind.c_str(), r.number, r.findings.empty() ? "true" : "false");
        for (std::size_t k = 0; k < r.figures.size(); ++k)
            std::printf("%s\"%s\":%ld", k ? "," : "", r.figures[k].first.c_str(),
                        r.figures[k].second);
        std::printf("},\"findings\":[");
        for (std::size_t k = 0; k < r.findings.size(); ++k) {
            const Finding& f = r.findings[k];
            std::printf("%s{\"check\":\"%s\",\"message\":%s,\"repair\":\"%s\"}", k ? "," : "",
                        f.check.c_str(),
                        raw::json_quote(platform::cp437_to_utf8(f.message)).c_str(),
                        shown_repair_name(f, verdict));
        }
        std::printf("]}");
    }
    const char* state = verdict.conversion      ? "conversion_unfinished"
                        : verdict.could_not_run ? "not_checked"
                        : verdict.sound         ? "sound"
                                                : "damaged";
    const bool repairs_all = !verdict.sound && !verdict.beyond_mendall && !verdict.conversion;
    std::printf(
        "],\"verdict\":\"%s\",\"mendall_repairs_all\":%s,\"needs_operator\":%s,"
        "\"mendall_command\":%s%s%s,\"exit_code\":%d}\n",
        state, repairs_all ? "true" : "false", verdict.needs_operator ? "true" : "false",
        verdict.command.empty() ? "null" : raw::json_quote(verdict.command).c_str(),
        verdict.conversion ? conversion_fields(verdict).c_str() : "",
        verdict.unreached_pieces ? ",\"reclaim_command\":\"crvmaint reclaim\"" : "",
        verdict.exit_code);
}

void print_run_error(const std::string& dir, const std::string& error, bool json) {
    if (json)
        std::printf("{\"directory\":%s,\"error\":%s,\"verdict\":\"not_checked\",\"exit_code\":2}\n",
                    raw::json_quote(raw::host_text_to_utf8(dir)).c_str(),
                    raw::json_quote(raw::host_text_to_utf8(error)).c_str());
    else
        std::fprintf(stderr, "crvcheck: %s\n", platform::terminal_text(error).c_str());
}

void print_conversion_verdict(const std::string& dir, const std::string& error,
                              const Verdict& verdict, bool json) {
    if (json) {
        std::printf(
            "{\"directory\":%s,\"error\":%s,\"verdict\":\"conversion_unfinished\","
            "\"mendall_command\":null%s,\"exit_code\":%d}\n",
            raw::json_quote(raw::host_text_to_utf8(dir)).c_str(),
            raw::json_quote(raw::host_text_to_utf8(error)).c_str(),
            conversion_fields(verdict).c_str(), verdict.exit_code);
        return;
    }
    std::fprintf(stderr, "crvcheck: %s\n", platform::terminal_text(error).c_str());
    print_conversion_line(verdict);
}

void print_unconverted_verdict(const std::string& dir, const std::string& system_info,
                               bool json) {
    if (json) {
        std::printf(
            "{\"directory\":%s,\"verdict\":\"not_converted\",\"system_info\":%s,"
            "\"mendall_command\":null,\"exit_code\":1}\n",
            raw::json_quote(raw::host_text_to_utf8(dir)).c_str(),
            raw::json_quote(raw::host_text_to_utf8(system_info)).c_str());
        return;
    }
    std::printf(
        "Verdict: a 3.04 board that uplevel has not converted (%s is here); its files are not "
        "a 4.20 set. Convert it with uplevel. Do not run mendall on this board.\n",
        platform::terminal_text(system_info).c_str());
}

}  // namespace check
