// Crash and fault sweeps (see sweep.h). Every check of a point is done on the
// files themselves: MENDALL must end cleanly, crvcheck must find the set sound,
// the set must open and its indexes agree with its data files, and every record
// whose last write in the run completed must be there with those exact bytes and
// be found through each of its keys. For UPLEVEL: the originals untouched and the
// conversion redone from them equal to the uninterrupted one.
#include "tests/reliability/sweep.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>

#include "platform/durable.h"
#include "record_manager/record_manager.h"
#include "tests/support/mendall_fixtures.h"
#include "tests/support/running_program.h"
#include "tests/support/temp_dir.h"
#include "tools/raw/param_file.h"

namespace sweep {

namespace {

using test_support::IoEvent;
using test_support::read_file;
using test_support::RunResult;

// A run that takes longer than this is taken as hung.
constexpr const char* RUN_TIMEOUT_SECONDS = "60";
constexpr int CRASH_EXIT_CODE = 99;

const char* const conversion_list[] = {"CFGINFO", "SYSINFO", "MSGKEY",   "MSGHEAD",
                                       "MSGTEXT", "USERKEY", "USERDESC", "UDKEY1",
                                       "UDKEY2",  "UDHEAD",  "UDDESC",   "USERLOG"};

// The messages a record-manager failure can bring, per program.
const char* const uplevel_messages[] = {"Can't create ISAM files",    "Can't write to USERDESC.DAT",
                                        "Can't add to MSGTEXT.DAT",   "Can't write to MSGTEXT.DAT",
                                        "Can't write to MSGHEAD.DAT", "Can't write to UDHEAD.DAT",
                                        "Can't write to CALLER.DAT",  "Can't close ISAM files"};
const char* const shelver_messages[] = {"Can't open ISAM files", "Can't add specified file",
                                        "Can't close ISAM files"};
const std::string CRVMAINT_LINE = "crvmaint: ";

const std::vector<std::string> REPAIR = {"-G:Y", "-F:N", "-L:Y"};
const std::string CLEAN_END = "\nEnd Of Rebuild.\n";

std::string binary(Program program) {
    switch (program) {
        case Program::uplevel:
            return CRV_UPLEVEL_BIN;
        case Program::shelver:
            return CRV_SHELVER_BIN;
        case Program::mendall:
            return CRV_MENDALL_BIN;
        case Program::crvmaint:
            return CRV_CRVMAINT_BIN;
    }
    return "";
}

// Runs a program under a time limit; a hang or a death by signal shows as an exit
// code of 124 or more.
RunResult run(const std::string& program, const std::vector<std::string>& args, const fs::path& dir,
              const std::string& input, const std::vector<std::string>& env = {}) {
#ifdef _WIN32
    // No timeout(1) there: the harness's own deadline, a hang reported as timeout does.
    const test_support::TimedResult timed = test_support::run_program_within(
        program, args, dir, input, std::atoi(RUN_TIMEOUT_SECONDS), env);
    RunResult result = timed;
    if (timed.timed_out) result.exit_code = 124;
    return result;
#else
    std::vector<std::string> wrapped = {"-s", "KILL", RUN_TIMEOUT_SECONDS, program};
    wrapped.insert(wrapped.end(), args.begin(), args.end());
    return test_support::run_program("/usr/bin/timeout", wrapped, dir, input, env);
#endif
}

std::string describe(const RunResult& r) {
    std::ostringstream s;
    s << "exit " << r.exit_code << ", stdout tail \""
      << r.out.substr(r.out.size() > 160 ? r.out.size() - 160 : 0) << "\", stderr \"" << r.err
      << "\"";
    return s.str();
}

void require(bool ok, const std::string& what) {
    if (!ok) throw std::runtime_error("sweep setup: " + what);
}

void copy_dir(const fs::path& from, const fs::path& to) {
    fs::remove_all(to);
    fs::copy(from, to, fs::copy_options::recursive);
}

void generate_304(const fs::path& dir, int users, int messages, int files) {
    fs::create_directories(dir);
    const RunResult r =
        run(CRV_CRVGEN_BIN,
            {"--seed", "7", "--users", std::to_string(users), "--messages",
             std::to_string(messages), "--files", std::to_string(files), dir.string()},
            dir, "");
    require(r.exit_code == 0, "crvgen: " + describe(r));
    fs::copy_file(fs::path(CRV_SOURCE_DIR) / "CRV.P", dir / "CRV.P");
}

void convert(const fs::path& dir) {
    const RunResult r = run(CRV_UPLEVEL_BIN, {}, dir, "y\n");
    require(r.exit_code == 0, "uplevel: " + describe(r));
}

raw::ParamSet parameters(const fs::path& dir) {
    raw::ParamSet set;
    std::string error;
    require(raw::read_param_file(dir.string(), set, error), "CRV.P: " + error);
    return set;
}

std::vector<uint8_t> block_of(const std::vector<uint8_t>& file, uint32_t block, int length) {
    const std::size_t at = std::size_t(block) * std::size_t(length);
    if (at + std::size_t(length) > file.size()) return {};
    return {file.begin() + long(at), file.begin() + long(at + length)};
}

// What a record must look like after recovery: released, or live with these bytes.
struct ExpectedRecord {
    bool released = false;
    uint64_t hash = 0;
    bool may_be_released = false;  // the uninterrupted run deleted it
};
// data file path -> record number -> what it must hold.
using Expected = std::map<std::string, std::map<uint16_t, ExpectedRecord>>;

// A record whose last completed write was live must be there with those bytes; one
// released last must be released (unless a partial write followed). Records of a starting set that
// the run did not write keep what they held. Files in `skipped` are not looked at.
Expected expected_records(const Scenario& scenario, const std::vector<IoEvent>& run_events,
                          const std::set<std::string>& skipped,
                          const std::vector<IoEvent>* deleted_by_reference = nullptr) {
    Expected expected;
    const raw::ParamSet set = parameters(scenario.seed);
    for (const raw::DataGroup& data : set.data_files) {
        auto& records = expected[data.path];
        if (skipped.count(data.path) != 0) continue;
        const uint16_t first = dat_header_records(data.record_length);
        const auto seed = read_file((scenario.seed / data.path).string());
        for (uint32_t r = first; r <= 0xFFFF; ++r) {
            const auto bytes = block_of(seed, r, data.record_length);
            if (bytes.empty()) break;
            records[uint16_t(r)] = {bytes[0] == 0xFF,
                                    platform::fnv1a(bytes.data(), bytes.size())};
        }
        for (const IoEvent& e : run_events) {
            if (e.name != data.path || e.block_no < first) continue;
            // A write that stored only part of its bytes leaves the record
            // undetermined: whatever it holds, the set checks cover it.
            if (e.kind == "partial") records.erase(uint16_t(e.block_no));
            if (e.kind == "write") records[uint16_t(e.block_no)] = {e.first_byte == 0xFF, e.hash};
        }
        if (deleted_by_reference == nullptr) continue;
        for (const IoEvent& e : *deleted_by_reference) {
            if (e.name != data.path || e.block_no < first || e.kind != "write") continue;
            const auto at = records.find(uint16_t(e.block_no));
            if (e.first_byte == 0xFF && at != records.end()) at->second.may_be_released = true;
        }
    }
    return expected;
}

// Every expected record is in its file as it must be; every live one is found
// through each key of its data file and read back whole.
std::string check_expected(const fs::path& dir, const raw::ParamSet& set,
                           const Expected& expected) {
    test_support::ScopedCwd cwd(dir);
    if (int16_t status = isam_open_set("CRV.P", OPEN_EXISTING))
        return "set does not open: status " + std::to_string(status);
    std::string failure;
    for (std::size_t f = 0; f < set.data_files.size() && failure.empty(); ++f) {
        const raw::DataGroup& data = set.data_files[f];
        const auto file = read_file(data.path);
        for (const auto& [recno, want] : expected.at(data.path)) {
            std::ostringstream where;
            where << data.path << " record " << recno;
            const auto bytes = block_of(file, recno, data.record_length);
            if (bytes.empty()) {
                failure = where.str() + " lost with the end of its file";
                break;
            }
            if (want.released) {
                if (bytes[0] != 0xFF) failure = where.str() + " was released and is live again";
                if (!failure.empty()) break;
                continue;
            }
            if (want.may_be_released && bytes[0] == 0xFF) continue;
            if (platform::fnv1a(bytes.data(), bytes.size()) != want.hash) {
                failure = where.str() + " lost or changed";
                break;
            }
            for (const raw::IndexGroup& index : data.indexes) {
                uint8_t key[64] = {};
                const int16_t k = int16_t(index.key_number);
                if (isam_build_key(k, bytes.data(), key, recno) == 0) continue;  // not indexed
                std::vector<uint8_t> found(std::size_t(data.record_length), 0);
                if (isam_find_equal(k, key, found.data()) != 0 || found != bytes) {
                    failure = where.str() + " not found through key " + std::to_string(k);
                    break;
                }
            }
            if (!failure.empty()) break;
        }
    }
    if (int16_t status = isam_close_set(); status != 0 && failure.empty())
        failure = "set does not close: status " + std::to_string(status);
    return failure;
}

// A run that did its job says nothing on standard error, but for a conversion's
// report of what it converted (and cut), which only a finished conversion prints.
bool quiet_success(const RunResult& r, Program program) {
    if (r.exit_code != 0) return false;
    if (program != Program::uplevel) return r.err.empty();
    return r.err.starts_with("uplevel: converted ") && r.err.find("%%") == std::string::npos;
}

bool ends_with(const std::string& text, const std::string& end) {
    return text.size() >= end.size() &&
           text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// Each 3.04 original must be as it was: under its .OLD name while the run left it
// renamed, or back under its own name where a failed run put it back.
std::string check_originals_kept(const Scenario& scenario, const fs::path& dir) {
    for (const char* base : conversion_list) {
        const std::string name = std::string(base);
        const fs::path old = dir / (name + ".OLD");
        const fs::path kept = fs::exists(old) ? old : dir / (name + ".DAT");
        if (read_file(kept.string()) != read_file((scenario.seed / (name + ".DAT")).string()))
            return kept.filename().string() + " is not the untouched original";
    }
    return "";
}

std::string same_directory(const fs::path& expected, const fs::path& dir);

// What the operator does after an interrupted conversion: `uplevel --undo`, which
// must give back the 3.04 board exactly as it was, then the conversion again,
// which must give the same set an uninterrupted run makes.
std::string check_conversion_redone(const Scenario& scenario, const Reference& reference,
                                    const fs::path& dir) {
    const RunResult undone = run(CRV_UPLEVEL_BIN, {"--undo"}, dir, "y\n");
    if (undone.exit_code != 0 || !undone.err.empty()) return "uplevel --undo: " + describe(undone);
    if (std::string f = same_directory(scenario.seed, dir); !f.empty())
        return "after uplevel --undo: " + f;
    const RunResult again = run(binary(scenario.program), scenario.args, dir, scenario.input);
    if (again.exit_code != 0) return "conversion redone fails: " + describe(again);
    for (const auto& entry : fs::directory_iterator(reference.result)) {
        const std::string name = entry.path().filename().string();
        if (read_file(entry.path().string()) != read_file((dir / name).string()))
            return "conversion redone differs in " + name;
    }
    return "";
}

// Text pieces that no header reaches break no chain and lose nothing converted;
// MENDALL never looks for them. A message that MENDALL deleted or cut leaves its
// pieces so (a 1024-byte text takes at most 5). Only such findings are accepted.
bool only_unreached_pieces(const std::string& report, int most) {
    std::istringstream lines(report);
    std::string line;
    int orphans = 0;
    while (std::getline(lines, line)) {
        if (line.rfind("  - ", 0) != 0) continue;
        // After the first few, the report counts the rest on one line.
        int more = 0;
        char tail[64] = {};
        if (std::sscanf(line.c_str(), "  - %d more findings of the same kind (chain_orphan) %63[^\n]",
                        &more, tail) == 2 &&
            std::string(tail) == "[not repaired by MENDALL]") {
            orphans += more;
            continue;
        }
        if (line.find("is reached from no message [not repaired by MENDALL]") == std::string::npos)
            return false;
        ++orphans;
    }
    return orphans > 0 && orphans <= most;
}

// MENDALL's exit status tells its final line: 0 and nothing on standard error
// after "End Of Rebuild.", 1 after a final line with an error code.
bool mendall_status_agrees(const RunResult& r) {
    if (ends_with(r.out, CLEAN_END)) return r.exit_code == 0 && r.err.empty();
    return r.exit_code == 1;
}

// crvcheck's verdict while .OLD files of a conversion lie beside the set: not
// sound, no repair by MENDALL, exit 1.
bool conversion_verdict(const RunResult& checked) {
    return checked.exit_code == 1 &&
           checked.out.find("Verdict: a conversion by uplevel did not finish") != std::string::npos;
}

// MENDALL, crvcheck, the in-process checks and, for UPLEVEL, the originals and
// the redone conversion. Files in `skipped` are not compared record by record;
// with text_may_be_lost, a message whose text did not reach the disk may be
// deleted or cut by MENDALL's link check, and its message files are skipped too.
std::string recover_and_check(const Scenario& scenario, const Reference& reference,
                              const fs::path& dir, const std::vector<IoEvent>& run_events,
                              std::set<std::string> skipped = {}, bool text_may_be_lost = false) {
    const raw::ParamSet set = parameters(scenario.seed);
    if (scenario.program == Program::uplevel) {
        // A conversion cut short is recovered from the originals, never repaired:
        // its new files are written behind and indexed only at the close.
        if (std::string f = check_originals_kept(scenario, dir); !f.empty()) return f;
        return check_conversion_redone(scenario, reference, dir);
    }
    const RunResult mended = run(CRV_MENDALL_BIN, REPAIR, dir, "");
    if (!mendall_status_agrees(mended)) return "MENDALL: " + describe(mended);
    if (!ends_with(mended.out, CLEAN_END))
        return "MENDALL does not recover the set: " + describe(mended);
    int unreached = std::max(!skipped.empty() ? 5 : 0, scenario.unreached_pieces);
    if (text_may_be_lost && mended.out.find("\nBad message link") != std::string::npos) {
        skipped.insert(set.data_files.at(0).path);
        skipped.insert(set.data_files.at(1).path);
        unreached = 65535;  // the pieces of every message cut or deleted
    }
    const RunResult checked = run(CRV_CRVCHECK_BIN, {dir.string()}, dir, "");
    if (checked.exit_code != 0 && !only_unreached_pieces(checked.out, unreached))
        return "crvcheck after MENDALL: " + describe(checked);
    {
        test_support::ScopedCwd cwd(dir);
        const auto sound = mendall_fixtures::set_is_sound();
        if (!sound) return std::string("after MENDALL: ") + sound.message();
    }
    const Expected expected =
        expected_records(scenario, run_events, skipped,
                         scenario.program == Program::crvmaint ? &reference.events : nullptr);
    return check_expected(dir, set, expected);
}

// The program's framed message, and at most one line after it that says why,
// beginning with the program's name.
bool is_framed(const std::string& err, Program program) {
    if (program == Program::crvmaint) {
        // One line or more, each the tool's own, the last ended.
        if (err.empty() || err.back() != '\n') return false;
        for (std::size_t at = 0; at < err.size(); at = err.find('\n', at) + 1)
            if (err.compare(at, CRVMAINT_LINE.size(), CRVMAINT_LINE) != 0) return false;
        return true;
    }
    const std::string line_start = program == Program::uplevel ? "uplevel: " : "shelver: ";
    auto framed = [&](const char* message) {
        const std::string first = "%% " + std::string(message) + " %%\a\n";
        if (err.compare(0, first.size(), first) != 0) return false;
        const std::string rest = err.substr(first.size());
        return rest.empty() || (rest.compare(0, line_start.size(), line_start) == 0 &&
                                rest.find('\n') == rest.size() - 1);
    };
    if (program == Program::uplevel) {
        for (const char* m : uplevel_messages)
            if (framed(m)) return true;
    } else {
        for (const char* m : shelver_messages)
            if (framed(m)) return true;
    }
    return false;
}

bool mendall_final_line(const std::string& out) {
    if (ends_with(out, CLEAN_END)) return true;
    const std::size_t at = out.rfind("\nEnd ");
    if (at == std::string::npos) return false;
    int status = 0, file = 0;
    char tail = 0;
    const char* line = out.c_str() + at;
    return std::sscanf(line, "\nEnd of Rebuild - Error Code %d  File %d%c", &status, &file,
                       &tail) == 3 ||
           std::sscanf(line, "\nEnd Of Rebuild - Error code %d%c", &status, &tail) == 2;
}

std::string same_files(const fs::path& a, const fs::path& b) {
    for (const auto& entry : fs::directory_iterator(a)) {
        if (!entry.is_regular_file()) continue;
        const std::string name = entry.path().filename().string();
        if (read_file(entry.path().string()) != read_file((b / name).string()))
            return name + " differs from the uninterrupted run";
    }
    return "";
}

// Both directories hold the same names with the same bytes.
std::string same_directory(const fs::path& expected, const fs::path& dir) {
    std::set<std::string> names, expected_names;
    for (const auto& entry : fs::directory_iterator(dir))
        names.insert(entry.path().filename().string());
    for (const auto& entry : fs::directory_iterator(expected))
        expected_names.insert(entry.path().filename().string());
    if (names != expected_names) return "the directory holds other files than before the run";
    for (const std::string& name : names) {
        if (read_file((dir / name).string()) != read_file((expected / name).string()))
            return name + " is not as it was before the run";
    }
    return "";
}

fs::path point_dir(const fs::path& work) {
    return work / "point";
}

std::vector<IoEvent> fresh_events(const fs::path& log) {
    return test_support::read_io_log(log.string());
}

}  // namespace

Scenario uplevel_scenario(const fs::path& work, int users, int messages, int files) {
    Scenario s;
    s.name = "uplevel";
    s.program = Program::uplevel;
    s.seed = work / "uplevel-seed";
    fs::remove_all(s.seed);
    generate_304(s.seed, users, messages, files);
    s.input = "y\n";
    return s;
}

Scenario shelver_scenario(const fs::path& work, int files) {
    Scenario s;
    s.name = "shelver";
    s.program = Program::shelver;
    s.seed = work / "shelver-seed";
    fs::remove_all(s.seed);
    generate_304(s.seed, 20, 20, 20);
    convert(s.seed);
    fs::create_directories(s.seed / "NEW");
    for (int i = 0; i < files; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "ZQ%03d.%s", i, i % 3 == 0 ? "TXT" : "ZIP");
        test_support::write_text((s.seed / "NEW" / name).string(),
                                 std::string(size_t(i * 37 + 5), 'x'));
        s.input += "File number " + std::to_string(i) + " of the sweep\n";
    }
    s.args = {"NEW/*.*"};
    return s;
}

Scenario mendall_scenario(const fs::path& work, int users, int messages, int files, bool forced) {
    Scenario s;
    s.name = forced ? "mendall-forced" : "mendall";
    s.program = Program::mendall;
    s.seed = work / (s.name + "-seed");
    fs::remove_all(s.seed);
    generate_304(s.seed, users, messages, files);
    convert(s.seed);
    const raw::ParamSet set = parameters(s.seed);
    if (forced) {
        // A sound board with three users deleted, whose released records the
        // rebuild rewrites with their new links.
        test_support::ScopedCwd cwd(s.seed);
        require(isam_open_set("CRV.P", OPEN_EXISTING) == 0, "open the converted board");
        std::vector<uint8_t> user(std::size_t(set.data_files.at(2).record_length));
        for (int i = 0; i < 3; ++i) {
            require(isam_first(1, user.data()) == 0 && isam_delete(2) == 0, "delete a user");
        }
        require(isam_close_set() == 0, "close the converted board");
        s.args = {"-G:Y", "-F:Y", "-L:Y"};
        return s;
    }
    // Every file left as a crash leaves it: flagged on the disk.
    for (const raw::DataGroup& data : set.data_files) {
        mendall_fixtures::poke((s.seed / data.path).string(), 10, {0xFF});
        for (const raw::IndexGroup& index : data.indexes)
            mendall_fixtures::poke((s.seed / index.path).string(), 16, {0xFF});
    }
    s.args = REPAIR;
    return s;
}

namespace {

// Leaves the pieces of messages behind as MENDALL's link check does: every
// fourth header deleted (its pieces stay), every fourth chain from the second
// cut after its first piece. Returns the pieces that no header reaches then.
int orphan_some_texts(const fs::path& dir) {
    test_support::ScopedCwd cwd(dir);
    require(isam_open_set("CRV.P", OPEN_EXISTING) == 0, "open the converted board");
    uint8_t header[114];
    uint8_t piece[256];
    int orphans = 0, i = 0;
    for (int16_t status = isam_first(0, header); status == 0; status = isam_next(0, header), ++i) {
        uint16_t r = get_u16(header + 83);
        int pieces = 0;
        for (uint16_t p = r; p != 0; p = get_u16(piece + 1)) {
            require(dat_read(1, p, piece) == 0, "read a piece");
            ++pieces;
        }
        if (i % 4 == 0) {
            require(isam_delete(0) == 0, "delete a header");
            orphans += pieces;
        } else if (i % 4 == 1 && pieces > 1) {
            require(dat_read(1, r, piece) == 0, "read a first piece");
            put_u16(piece + 1, 0);
            require(dat_write(1, r, piece) == 0, "cut a chain");
            orphans += pieces - 1;
        }
    }
    require(isam_close_set() == 0, "close the converted board");
    return orphans;
}

}  // namespace

Scenario crvmaint_scenario(const fs::path& work, Upkeep upkeep) {
    Scenario s;
    s.program = Program::crvmaint;
    s.name = upkeep == Upkeep::reclaim ? "crvmaint-reclaim"
             : upkeep == Upkeep::purge ? "crvmaint-purge"
                                       : "crvmaint-files";
    s.seed = work / (s.name + "-seed");
    fs::remove_all(s.seed);
    generate_304(s.seed, 20, 24, 20);
    convert(s.seed);
    switch (upkeep) {
        case Upkeep::reclaim:
            s.unreached_pieces = orphan_some_texts(s.seed);
            require(s.unreached_pieces > 0, "no pieces to reclaim");
            s.args = {"reclaim"};
            break;
        case Upkeep::purge:
            s.unreached_pieces = 65535;  // the pieces of every purged message
            s.args = {"purge", "--keep-newest", "6"};
            break;
        case Upkeep::files: {
            fs::create_directories(s.seed / "AREA");
            for (int i = 0; i < 20; ++i) {
                char name[32];
                std::snprintf(name, sizeof name, "UP%03d.ZIP", i);
                test_support::write_text((s.seed / "AREA" / name).string(),
                                         std::string(std::size_t(i * 11 + 3), 'u'));
            }
            const RunResult r = run(CRV_SHELVER_BIN, {"-D:9", "-N", "AREA/*.*"}, s.seed, "");
            require(r.exit_code == 0, "shelver: " + describe(r));
            for (int i = 0; i < 20; ++i) {
                char name[32];
                std::snprintf(name, sizeof name, "UP%03d.ZIP", i);
                if (i % 3 == 0) fs::remove(s.seed / "AREA" / name);
                if (i % 3 == 1)
                    test_support::write_text((s.seed / "AREA" / name).string(),
                                             std::string(std::size_t(i * 13 + 100), 'g'));
            }
            s.args = {"files", "--area", "9", "--dir", "AREA", "--remove"};
            break;
        }
    }
    return s;
}

Reference run_reference(const Scenario& scenario, const fs::path& work) {
    Reference ref;
    ref.result = work / (scenario.name + "-reference");
    copy_dir(scenario.seed, ref.result);
    const fs::path log = work / (scenario.name + "-reference.log");
    const fs::path counts = work / (scenario.name + "-reference.counts");
    fs::remove(log);
    const RunResult r = run(binary(scenario.program), scenario.args, ref.result, scenario.input,
                            {"CRV_TEST_TODAY=1990-01-01", "CRV_IO_LOG=" + log.string(),
                             "CRV_BLK_COUNTS=" + counts.string()});
    require(quiet_success(r, scenario.program), "reference run: " + describe(r));
    if (scenario.program == Program::mendall)
        require(ends_with(r.out, CLEAN_END), "reference run: " + describe(r));
    ref.events = fresh_events(log);
    std::ifstream in(counts);
    std::string word;
    uint32_t value = 0;
    while (in >> word >> value) {
        if (word == "transfers") ref.transfers = value;
        if (word == "writes") ref.writes = value;
    }
    require(ref.transfers > 0, "reference run made no transfers");
    const RunResult checked = run(CRV_CRVCHECK_BIN, {ref.result.string()}, ref.result, "");
    require(checked.exit_code == 0, "reference set: " + describe(checked));
    return ref;
}

Outcome crash_at_write(const Scenario& scenario, const Reference& reference, uint32_t n,
                       const fs::path& work) {
    Outcome outcome;
    const fs::path dir = point_dir(work);
    copy_dir(scenario.seed, dir);
    const fs::path log = work / "point.log";
    fs::remove(log);
    const RunResult r = run(binary(scenario.program), scenario.args, dir, scenario.input,
                            {"CRV_TEST_TODAY=1990-01-01", "CRV_IO_LOG=" + log.string(),
                             "CRV_BLK_CRASH_AT_WRITE=" + std::to_string(n)});
    outcome.interrupted = r.exit_code == CRASH_EXIT_CODE;
    if (!outcome.interrupted) {
        outcome.failure = "run was not ended at its write: " + describe(r);
        return outcome;
    }
    outcome.failure = recover_and_check(scenario, reference, dir, fresh_events(log));
    return outcome;
}

namespace {

// Runs the scenario in dir, ended at its n-th write; true when it was.
bool crashed_run(const Scenario& scenario, uint32_t n, const fs::path& dir, const fs::path& log) {
    copy_dir(scenario.seed, dir);
    fs::remove(log);
    const RunResult r = run(binary(scenario.program), scenario.args, dir, scenario.input,
                            {"CRV_TEST_TODAY=1990-01-01", "CRV_IO_LOG=" + log.string(),
                             "CRV_BLK_CRASH_AT_WRITE=" + std::to_string(n)});
    return r.exit_code == CRASH_EXIT_CODE;
}

// Replaces (or adds) the first size bytes of a file image; a gap reads as zeros.
void put_prefix(std::vector<uint8_t>& file, const std::vector<uint8_t>& from, std::size_t size) {
    if (file.size() < size) file.resize(size, 0);
    for (std::size_t i = 0; i < size; ++i) file[i] = i < from.size() ? from[i] : 0;
}

// One file's writes in a crashed run, seen from its last sync.
struct FileHistory {
    std::size_t last_sync = 0;  // event index, or the event count when never synced
    bool synced = false;
    uint32_t writes_before_sync = 0;  // writes of the whole run before that sync
    bool header_after_sync = false;
    bool contents_after_sync = false;
    uint16_t header_size = 0;
};

std::map<std::string, FileHistory> histories(const std::vector<IoEvent>& events) {
    std::map<std::string, FileHistory> files;
    uint32_t writes = 0;
    for (std::size_t i = 0; i < events.size(); ++i) {
        const IoEvent& e = events[i];
        if (e.kind == "sync") {
            FileHistory& h = files[e.name];
            h.last_sync = i;
            h.synced = true;
            h.writes_before_sync = writes;
            h.header_after_sync = h.contents_after_sync = false;
        } else if (e.kind == "write") {
            ++writes;
            FileHistory& h = files[e.name];
            if (!h.synced) h.last_sync = events.size();
            if (e.block_no == 0) {
                h.header_after_sync = true;
                h.header_size = e.block_size;
            } else {
                h.contents_after_sync = true;
            }
        }
    }
    return files;
}

}  // namespace

Outcome power_loss_at_write(const Scenario& scenario, const Reference& reference, uint32_t n,
                            PowerLoss loss, const fs::path& work) {
    Outcome outcome;
    const fs::path dir = point_dir(work), log = work / "point.log";
    outcome.interrupted = crashed_run(scenario, n, dir, log);
    if (!outcome.interrupted) {
        outcome.failure = "run was not ended at its write";
        return outcome;
    }
    std::vector<IoEvent> events = fresh_events(log);
    if (scenario.program == Program::uplevel) {
        // UPLEVEL never writes an original and its recovery deletes every new
        // file, so what the power takes of those changes nothing. The renames
        // must have reached the disk before the first new byte did, or the power
        // could bring a 3.04 name back beside the new files.
        std::size_t last_rename = events.size(), first_write = events.size();
        for (std::size_t i = 0; i < events.size(); ++i) {
            if (events[i].kind == "rename") last_rename = i;
            if (events[i].kind == "write" && first_write == events.size()) first_write = i;
        }
        bool renames_durable = last_rename == events.size();
        for (std::size_t i = last_rename + 1; i < first_write && !renames_durable; ++i)
            renames_durable = events[i].kind == "syncdir";
        outcome.failure = renames_durable
                              ? recover_and_check(scenario, reference, dir, events)
                              : "a new file was written before the renames were durable";
        return outcome;
    }
    // The power goes right after the last completed write, before any sync that
    // followed it.
    while (!events.empty() && events.back().kind != "write") events.pop_back();
    const auto files = histories(events);
    std::set<std::string> reverted;  // files whose contents went back to their last sync
    for (const auto& [name, h] : files) {
        const bool lost = loss == PowerLoss::headers ? h.header_after_sync : h.contents_after_sync;
        if (!lost) continue;
        // The file as its last sync left it: the run ended just after that sync's
        // writes, or the starting file when it was never synced.
        std::vector<uint8_t> at_sync;
        if (h.synced) {
            const fs::path image = work / "image";
            if (!crashed_run(scenario, h.writes_before_sync + 1, image, work / "image.log")) {
                outcome.failure = "image run was not ended at its write";
                return outcome;
            }
            at_sync = read_file((image / name).string());
        } else if (fs::exists(scenario.seed / name)) {
            at_sync = read_file((scenario.seed / name).string());
        }
        std::vector<uint8_t> now = read_file((dir / name).string());
        const uint16_t header = h.header_size != 0 ? h.header_size : uint16_t(128);
        if (loss == PowerLoss::headers) {
            if (!h.synced && at_sync.empty()) {
                now.clear();  // a new file never synced: nothing of it is sure to be there
            } else {
                put_prefix(now, at_sync, header);
            }
        } else {
            std::vector<uint8_t> kept = at_sync;
            if (h.header_after_sync) put_prefix(kept, now, header);
            now = kept;
            reverted.insert(name);
        }
        test_support::write_file((dir / name).string(), now);
    }
    // What reached the disk: every write, less those after the last sync of a
    // file whose contents were lost.
    std::vector<IoEvent> durable;
    for (std::size_t i = 0; i < events.size(); ++i) {
        const auto h = files.find(events[i].name);
        if (reverted.count(events[i].name) != 0 && i > h->second.last_sync) continue;
        if (reverted.count(events[i].name) != 0 && !h->second.synced) continue;
        durable.push_back(events[i]);
    }
    // Files are closed one after another: the headers of messages can be durable
    // while their text pieces are not.
    outcome.failure =
        recover_and_check(scenario, reference, dir, durable, {}, loss == PowerLoss::contents);
    return outcome;
}

Outcome crash_at_removal(const Scenario& scenario, const Reference& reference, uint32_t n,
                         const fs::path& work) {
    Outcome outcome;
    const fs::path dir = point_dir(work);
    copy_dir(scenario.seed, dir);
    const RunResult r = run(binary(scenario.program), scenario.args, dir, scenario.input,
                            {"CRV_CRASH_AT_REMOVE=" + std::to_string(n)});
    outcome.interrupted = r.exit_code == CRASH_EXIT_CODE;
    if (!outcome.interrupted) {
        outcome.failure = "run was not ended at its deletion: " + describe(r);
        return outcome;
    }
    if (std::string f = same_files(reference.result, dir); !f.empty()) {
        outcome.failure = "new set not whole: " + f;
        return outcome;
    }
    const RunResult checked = run(CRV_CRVCHECK_BIN, {dir.string()}, dir, "");
    if (!conversion_verdict(checked)) {
        outcome.failure = "crvcheck: " + describe(checked);
        return outcome;
    }
    for (uint32_t i = 0; i < ORIGINAL_FILES; ++i) {
        const std::string name = std::string(conversion_list[i]);
        const fs::path old = dir / (name + ".OLD");
        const bool kept = fs::exists(old);
        if (kept != (i + 1 >= n) ||
            (kept &&
             read_file(old.string()) != read_file((scenario.seed / (name + ".DAT")).string()))) {
            outcome.failure = name + ".OLD is not as the deletions so far leave it";
            return outcome;
        }
    }
    // Before the first deletion every original is there: the undo takes the new
    // set back and the conversion is redone. After it, the undo finishes the
    // deletions and the directory is what an uninterrupted run leaves.
    if (n == 1) {
        outcome.failure = check_conversion_redone(scenario, reference, dir);
        return outcome;
    }
    const RunResult undone = run(CRV_UPLEVEL_BIN, {"--undo"}, dir, "y\n");
    if (undone.exit_code != 0 || !undone.err.empty()) {
        outcome.failure = "uplevel --undo: " + describe(undone);
        return outcome;
    }
    if (std::string f = same_directory(reference.result, dir); !f.empty()) {
        outcome.failure = "after uplevel --undo: " + f;
        return outcome;
    }
    const RunResult after = run(CRV_CRVCHECK_BIN, {dir.string()}, dir, "");
    if (after.exit_code != 0)
        outcome.failure = "crvcheck after uplevel --undo: " + describe(after);
    return outcome;
}

Outcome crash_at_rename(const Scenario& scenario, const Reference& reference, uint32_t n,
                        const fs::path& work) {
    Outcome outcome;
    const fs::path dir = point_dir(work);
    copy_dir(scenario.seed, dir);
    const RunResult r = run(binary(scenario.program), scenario.args, dir, scenario.input,
                            {"CRV_CRASH_AT_RENAME=" + std::to_string(n)});
    outcome.interrupted = r.exit_code == CRASH_EXIT_CODE;
    if (!outcome.interrupted) {
        outcome.failure = "run was not ended at its rename: " + describe(r);
        return outcome;
    }
    // Before the first rename nothing was changed and there is nothing to undo.
    if (n == 1) {
        if (std::string f = same_directory(scenario.seed, dir); !f.empty()) {
            outcome.failure = "a run ended before its first rename changed the directory: " + f;
            return outcome;
        }
        const RunResult undone = run(CRV_UPLEVEL_BIN, {"--undo"}, dir, "y\n");
        if (undone.exit_code != 1 || same_directory(scenario.seed, dir) != "")
            outcome.failure = "uplevel --undo with nothing to undo: " + describe(undone);
        return outcome;
    }
    if (std::string f = check_originals_kept(scenario, dir); !f.empty()) {
        outcome.failure = f;
        return outcome;
    }
    outcome.failure = check_conversion_redone(scenario, reference, dir);
    return outcome;
}

Outcome fail_transfer(const Scenario& scenario, const Reference& reference, uint32_t n, Fault fault,
                      const fs::path& work) {
    Outcome outcome;
    const fs::path dir = point_dir(work);
    copy_dir(scenario.seed, dir);
    const fs::path log = work / "point.log";
    fs::remove(log);
    // "read" makes a read short and a write short alike: each fails its own way.
    const std::string setting = (fault == Fault::seek ? "seek:" : "read:") + std::to_string(n) +
                                (fault == Fault::failing_disk ? "+" : "");
    const RunResult r =
        run(binary(scenario.program), scenario.args, dir, scenario.input,
            {"CRV_TEST_TODAY=1990-01-01", "CRV_IO_LOG=" + log.string(), "CRV_BLK_FAIL=" + setting});
    const auto events = fresh_events(log);

    if (scenario.program == Program::mendall) {
        if (!mendall_final_line(r.out) || !mendall_status_agrees(r)) {
            outcome.failure = "MENDALL did not end with its final line: " + describe(r);
            return outcome;
        }
        outcome.interrupted = !ends_with(r.out, CLEAN_END);
        outcome.ending = r.out.substr(r.out.rfind("\nEnd ") + 1);
        outcome.ending.pop_back();  // the final newline
        // A text piece that cannot be read is a bad link: its message is deleted or
        // cut, and the message files no longer match the uninterrupted run.
        std::set<std::string> skipped;
        outcome.message_cut = r.out.find("\nBad message link") != std::string::npos;
        if (outcome.message_cut)
            skipped = {parameters(scenario.seed).data_files.at(0).path,
                       parameters(scenario.seed).data_files.at(1).path};
        if (!outcome.interrupted && skipped.empty())
            outcome.failure = same_files(reference.result, dir);
        if (outcome.failure.empty())
            outcome.failure = recover_and_check(scenario, reference, dir, events, skipped);
        return outcome;
    }
    if (quiet_success(r, scenario.program)) {
        outcome.ending = "exit 0";
        // The fault did not matter to the run: then nothing may differ.
        outcome.failure = same_files(reference.result, dir);
        return outcome;
    }
    if (r.exit_code != 1 || !is_framed(r.err, scenario.program)) {
        outcome.failure = "run did not stop with its message: " + describe(r);
        return outcome;
    }
    outcome.interrupted = true;
    const std::string first = r.err.substr(0, r.err.find('\n') + 1);
    if (scenario.program == Program::crvmaint) {
        // The file and the step, with record numbers left out so that like endings count together.
        const std::size_t file_end = first.find(": ", CRVMAINT_LINE.size());
        const std::size_t step_end = first.find(": ", file_end == std::string::npos ? 0 : file_end + 2);
        for (char c : first.substr(0, std::min(step_end, first.size() - 1)))
            if (!std::isdigit(static_cast<unsigned char>(c)) || outcome.ending.empty() ||
                outcome.ending.back() != 'N')
                outcome.ending += std::isdigit(static_cast<unsigned char>(c)) ? 'N' : c;
    } else
        outcome.ending = first.substr(3, first.size() - 3 - 5);  // the message inside its frame
    if (scenario.program == Program::uplevel) {
        // A failed conversion puts the directory back as it found it.
        outcome.failure = same_directory(scenario.seed, dir);
        return outcome;
    }
    outcome.failure = recover_and_check(scenario, reference, dir, events);
    return outcome;
}

std::vector<uint32_t> points(uint32_t total, uint32_t limit) {
    std::vector<uint32_t> chosen;
    if (limit == 0 || limit >= total) {
        for (uint32_t n = 1; n <= total; ++n) chosen.push_back(n);
        return chosen;
    }
    std::set<uint32_t> picked;
    const uint32_t ends = std::min<uint32_t>(limit / 4, 4);
    for (uint32_t n = 1; n <= ends; ++n) {
        picked.insert(n);
        picked.insert(total + 1 - n);
    }
    const uint32_t middle = limit - uint32_t(picked.size());
    for (uint32_t i = 0; i < middle; ++i) picked.insert(1 + uint32_t(uint64_t(i) * total / middle));
    return {picked.begin(), picked.end()};
}

}  // namespace sweep
