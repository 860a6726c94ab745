// The rebuild phase's own reading of CRV.P: starts the engine and examines each data
// file as soon as its group is read, then each of its indexes once that index's
// segment groups are read. The first failure ends the phase with the run's status.
// A first reading examines nothing and judges the names alone, so that a file named
// twice is refused before any file is rebuilt.
// It is a reader of its own, not the file-set open, because that open would refuse
// the very files that need repair; it reads by the same rules (parameter_rules.h)
// and refuses what the open refuses, in the order and with the codes of its own.
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "board/board_layout.h"
#include "board/status_explanation.h"
#include "mendall/mendall.h"
#include "platform/regular_file.h"
#include "record_manager/format.h"
#include "record_manager/parameter_rules.h"

namespace {

// The two readings of CRV.P. The first rebuilds nothing: a file named twice, or one
// that is not the set's, found anywhere in CRV.P, is refused before any file is
// examined, so that a forced run does not rebuild the files of the groups before it
// and then stop. Every other fault ends that reading without a word: the
// examination reports it when it reaches it, in its own order and with its own
// codes, after the files before it.
enum class Pass { judge_names, examine };
constexpr int16_t LEFT_TO_EXAMINATION = -1;

int16_t refuse(const ParameterFault& f, Pass pass) {
    if (pass == Pass::judge_names && f.status != PFNAME_ERR) return LEFT_TO_EXAMINATION;
    // The line says which name and why.
    if (f.status == PFNAME_ERR)
        mend.run_detail = failure_text(parameter_failure(f, "CRV.P")) +
                          " (correct CRV.P; the file was not touched)";
    return set_run_failure(parameter_failure(f, "CRV.P"));
}

void store_layout(const ParameterIndex& g) {
    KeyLayout& layout = mend.key_layouts[g.key_number];
    layout.null_byte = uint8_t(g.null_byte);
    layout.suppress_null = g.suppress_null;
    layout.duplicates = g.duplicates;
    const int count = int(g.segments.size());
    for (int s = 0; s < count; ++s) {
        layout.segment_offset[s] = g.segments[s].offset;
        layout.segment_length[s] = g.segments[s].length;
    }
    if (count < MAX_SEGMENTS) layout.segment_offset[count] = -1;
}

int16_t examine_index_group(ParameterReader& in, ParameterNames& names, int16_t data_file,
                            const ParameterDataFile& data, int16_t position, int16_t index_files,
                            Pass pass) {
    ParameterIndex g;
    if (auto f = in.read_index_group(position, index_files, &g)) return refuse(f, pass);
    if (auto f = check_key_number(g)) return refuse(f, pass);
    if (auto f = names.add(g.path, g.key_number)) return refuse(f, pass);
    // One index examined twice under one key number would be rebuilt from the
    // second group over the first.
    if (auto f = names.add_key(g.key_number)) return refuse(f, pass);
    if (auto f = in.read_segments(data.record_length, &g)) return refuse(f, pass);
    if (auto f = check_key_length(g)) return refuse(f, pass);
    if (pass == Pass::judge_names) return 0;
    store_layout(g);
    mend.examined_index_path = g.path;
    mend.examined_key = g.key_number;
    return examine_index_file(data_file, data.path.c_str(), g.key_number, g.path.c_str(),
                              g.key_length, g.key_type, g.duplicates);
}

int16_t examine_data_group(ParameterReader& in, ParameterNames& names, int16_t file,
                           int16_t index_files, MendallSettings& settings, Pass pass) {
    ParameterDataFile data;
    if (auto f = in.read_data_group(file, &data)) return refuse(f, pass);
    if (auto f = check_record_length(file, data)) return refuse(f, pass);
    if (data.record_length > RECORD_BUFFER_SIZE)
        return pass == Pass::judge_names
                   ? LEFT_TO_EXAMINATION
                   : set_run_failure(record_length_failure(
                         file, data.path,
                         "CRV.P gives it " + std::to_string(data.record_length) +
                             "-byte records, above the " + std::to_string(RECORD_BUFFER_SIZE) +
                             " bytes MENDALL's record buffer holds"));
    if (auto f = names.add(data.path, file)) return refuse(f, pass);
    if (pass == Pass::examine) {
        mend.group_data_path = data.path;
        mend.group_data_file = file;
        if (examine_data_file(file, data.path.c_str(), data.record_length, settings) != 0)
            return mend.run_status;
    }
    for (int16_t j = 0; j < data.index_count; ++j)
        if (const int16_t stop = examine_index_group(in, names, file, data, j, index_files, pass))
            return pass == Pass::examine ? mend.run_status : stop;
    return 0;
}

// Reads the groups of an open parameter file from its start and, in the
// examination, examines each file in turn. The first reading ends with 0, the
// status of a refused name, or LEFT_TO_EXAMINATION.
int16_t read_groups(std::FILE* f, MendallSettings& settings, Pass pass) {
    std::rewind(f);
    ParameterReader in(f);
    ParameterSet header;
    if (auto fault = in.read_header(&header)) return refuse(fault, pass);

    if (pass == Pass::judge_names) {
        if (rm_capacity_status(header.buffers, header.index_files, header.node_units,
                               header.data_file_count) != 0)
            return LEFT_TO_EXAMINATION;
    } else if (rm_start(header.buffers, header.index_files, header.node_units,
                        header.data_file_count) != 0) {
        return set_run_status(io_status(), 0);
    }

    ParameterNames names;
    names.add_parameter_file(f);
    for (int16_t i = 0; i < header.data_file_count; ++i)
        if (const int16_t stop = examine_data_group(in, names, i, header.index_files, settings, pass))
            return pass == Pass::examine ? mend.run_status : stop;
    return 0;
}

int16_t rebuild_from(std::FILE* f, MendallSettings& settings) {
    if (read_groups(f, settings, Pass::judge_names) > 0) return mend.run_status;
    return read_groups(f, settings, Pass::examine);
}

// The data-file groups of CRV.P as far as they can be read, their index and
// segment groups passed over; the reading stops without a word at the first
// fault, which the examination reports when it reaches that group.
std::vector<ParameterDataFile> data_groups_of(std::FILE* f, int16_t* data_file_count) {
    ParameterReader in(f);
    ParameterSet header;
    std::vector<ParameterDataFile> groups;
    if (in.read_header(&header)) return groups;
    *data_file_count = header.data_file_count;
    for (int16_t i = 0; i < header.data_file_count; ++i) {
        ParameterDataFile data;
        if (in.read_data_group(i, &data)) break;
        bool readable = true;
        for (int16_t j = 0; j < data.index_count && readable; ++j) {
            ParameterIndex g;
            readable = !in.read_index_group(j, header.index_files, &g) &&
                       !in.read_segments(data.record_length, &g);
        }
        groups.push_back(std::move(data));
        if (!readable) break;
    }
    return groups;
}

// A CRV.P that gives a file of the board's data set another record length than
// the board's is wrong itself: taking its value would re-cut every record of the
// file, and keeping the header's leaves CRV.P wrong for every program. It is
// refused before any file is examined, so that no question is asked about it.
int16_t refuse_board_layout_fault(const char* path) {
    const std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(platform::open_regular_stream(path),
                                                            &std::fclose);
    if (f == nullptr) return 0;
    int16_t data_file_count = 0;
    const std::vector<ParameterDataFile> groups = data_groups_of(f.get(), &data_file_count);
    const BoardLayoutFault fault = board_parameter_fault(data_file_count, groups);
    if (!fault) return 0;
    mend.run_detail = board_parameter_fault_line(fault);
    return set_run_failure(record_length_failure(fault.file, fault.name, fault.message()));
}

}  // namespace

int16_t rebuild_file_set(const char* path, MendallSettings& settings) {
    mend.batch_area.reset(new (std::nothrow) uint8_t[BATCH_AREA_SIZE]());
    if (mend.batch_area == nullptr) return set_run_failure(batch_area_failure());

    // Closed on every way out, also when a fatal error unwinds an in-process run.
    // The set is locked before any of its files is opened, for the rest of the run.
    if (isam_lock_set(path) != 0) return set_run_status(PFOPEN_ERR, 0);
    if (refuse_board_layout_fault(path) != 0) return mend.run_status;
    const std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(platform::open_regular_stream(path),
                                                            &std::fclose);
    if (f == nullptr) return set_run_status(PFOPEN_ERR, 0);
    return rebuild_from(f.get(), settings);
}

// Nothing uses the rebuild phase's tables or batch area afterwards, and the link
// check starts the engine afresh, which would otherwise lose them.
void release_rebuild_storage() {
    rm_stop();
    mend.batch_area.reset();
}
