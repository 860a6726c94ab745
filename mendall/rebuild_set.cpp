// The rebuild phase's own reading of CRV.P: starts the engine and examines each data
// file as soon as its group is read, then each of its indexes once that index's
// segment groups are read. The first failure ends the phase with the run's status.
// A first reading examines nothing and judges the names alone, so that a file named
// twice is refused before any file is rebuilt.
// It is a reader of its own, not the file-set open, because that open would refuse
// the very files that need repair; it reads through the one reading of the groups
// (read_parameter_groups) and refuses what the open refuses, in its own order of
// the rules (SetExamination::order) and with the codes of its own.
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

// The two readings of CRV.P. The first rebuilds nothing: a file named twice, one
// that is not the set's, or a key number named twice, found anywhere in CRV.P, is
// refused before any file is examined, so that a forced run does not rebuild the
// files of the groups before it and then stop. Every other fault ends that reading
// without a word: the
// examination reports it when it reaches it, in its own order and with its own
// codes, after the files before it.
enum class Pass { judge_names, examine };
constexpr int16_t LEFT_TO_EXAMINATION = -1;

int16_t refuse(MendallRun& run, const ParameterFault& f, Pass pass) {
    if (pass == Pass::judge_names && f.status != PFNAME_ERR && f.status != IOPENED_ERR)
        return LEFT_TO_EXAMINATION;
    // The line says which name and why.
    if (f.status == PFNAME_ERR)
        run.run_detail = failure_text(parameter_failure(f, "CRV.P")) +
                         " (correct CRV.P; the file was not touched)";
    return set_run_failure(run, parameter_failure(f, "CRV.P"));
}

void store_layout(MendallRun& run, const ParameterIndex& g) {
    run.key_layouts[g.key_number] = layout_of(g);
}

// MENDALL's order of the rules, and its examination of each file once its group
// (an index's with its segment groups) is read. Both readings follow it; the
// first leaves out the examination.
class SetExamination {
   public:
    SetExamination(MendallRun& run, MendallSettings& settings, Pass pass)
        : run_(run), settings_(settings), pass_(pass) {}

    ParameterSteps order() {
        using namespace parameter_step;
        const bool examine = pass_ == Pass::examine;
        ParameterSteps steps;
        steps.header = {step(&SetExamination::start_engine)};
        steps.data_group = {record_length, step(&SetExamination::record_fits_buffer), name};
        if (examine) steps.data_group.push_back(step(&SetExamination::examine_data));
        // One index examined twice under one key number would be rebuilt from the
        // second group over the first.
        steps.index_group = {key_number, name, key_named_once, segments, key_length};
        steps.index_group.push_back(examine ? step(&SetExamination::examine_index)
                                            : step(&SetExamination::plan_index));
        return steps;
    }

   private:
    ParameterStep step(ParameterFault (SetExamination::*member)(ParameterPlace&)) {
        return [this, member](ParameterPlace& at) { return (this->*member)(at); };
    }

    ParameterFault start_engine(ParameterPlace& at) {
        const ParameterSet& h = at.set;
        if (pass_ == Pass::judge_names)
            return step_stopped(rm_capacity_status(h.buffers, h.index_files, h.node_units,
                                                   h.data_file_count) != 0
                                    ? LEFT_TO_EXAMINATION
                                    : 0);
        if (rm_start(h.buffers, h.index_files, h.node_units, h.data_file_count) != 0) {
            // Capacities the engine refuses: the fault with the count that is wrong.
            if (ParameterFault f = parameter_step::capacities(at); f.status == io_status())
                return f;
            return step_stopped(set_run_status(run_, io_status(), 0));
        }
        return {};
    }
    ParameterFault record_fits_buffer(ParameterPlace& at) {
        const ParameterDataFile& data = *at.data;
        if (data.record_length <= RECORD_BUFFER_SIZE) return {};
        if (pass_ == Pass::judge_names) return step_stopped(LEFT_TO_EXAMINATION);
        return step_stopped(set_run_failure(
            run_, record_length_failure(at.file, data.path,
                                        "CRV.P gives it " + std::to_string(data.record_length) +
                                            "-byte records, above the " +
                                            std::to_string(RECORD_BUFFER_SIZE) +
                                            " bytes MENDALL's record buffer holds")));
    }
    ParameterFault examine_data(ParameterPlace& at) {
        const ParameterDataFile& data = *at.data;
        run_.group_data_path = data.path;
        run_.group_data_file = at.file;
        if (examine_data_file(run_, at.file, data.path.c_str(), data.record_length, settings_) != 0)
            return step_stopped(run_.run_status);
        return {};
    }
    ParameterFault plan_index(ParameterPlace& at) {
        const ParameterIndex& g = *at.index;
        run_.planned_indexes.push_back(
            {at.file, g.key_number, g.key_length, g.key_type, g.duplicates, layout_of(g)});
        return {};
    }
    ParameterFault examine_index(ParameterPlace& at) {
        const ParameterIndex& g = *at.index;
        store_layout(run_, g);
        run_.examined_index_path = g.path;
        run_.examined_key = g.key_number;
        if (examine_index_file(run_, at.file, at.data->path.c_str(), g.key_number, g.path.c_str(),
                               g.key_length, g.key_type, g.duplicates) != 0)
            return step_stopped(run_.run_status);
        return {};
    }

    MendallRun& run_;
    MendallSettings& settings_;
    Pass pass_;
};

// Reads the groups of an open parameter file from its start and, in the
// examination, examines each file in turn. The first reading ends with 0, the
// status of a refused name, or LEFT_TO_EXAMINATION.
int16_t read_groups(MendallRun& run, std::FILE* f, MendallSettings& settings, Pass pass) {
    std::rewind(f);
    ParameterReader in(f);
    ParameterNames names;
    names.add_parameter_file(f);
    SetExamination examination(run, settings, pass);
    ParameterSet set;
    const ParameterFault fault = read_parameter_groups(in, names, set, examination.order());
    if (!fault) return 0;
    return fault.reported ? fault.status : refuse(run, fault, pass);
}

int16_t rebuild_from(MendallRun& run, std::FILE* f, MendallSettings& settings) {
    run.planned_indexes.clear();
    if (read_groups(run, f, settings, Pass::judge_names) > 0) return run.run_status;
    return read_groups(run, f, settings, Pass::examine);
}

// The data-file groups of CRV.P as far as they can be read, their index and
// segment groups passed over; the reading stops without a word at the first
// fault, which the examination reports when it reaches that group.
std::vector<ParameterDataFile> data_groups_of(std::FILE* f, int16_t* data_file_count) {
    ParameterReader in(f);
    ParameterNames names;
    ParameterSet set;
    std::vector<ParameterDataFile> groups;
    const ParameterSteps steps{
        {[&](ParameterPlace& at) {
            *data_file_count = at.set.data_file_count;
            return ParameterFault{};
        }},
        {[&](ParameterPlace& at) {
            groups.push_back(*at.data);
            return ParameterFault{};
        }},
        {parameter_step::segments},
        {},
        {},
    };
    read_parameter_groups(in, names, set, steps);
    return groups;
}

// A CRV.P that gives a file of the board's data set another record length than
// the board's is wrong itself: taking its value would re-cut every record of the
// file, and keeping the header's leaves CRV.P wrong for every program. It is
// refused before any file is examined, so that no question is asked about it.
int16_t refuse_board_layout_fault(MendallRun& run, const char* path) {
    const std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(platform::open_regular_stream(path),
                                                            &std::fclose);
    if (f == nullptr) return 0;
    int16_t data_file_count = 0;
    const std::vector<ParameterDataFile> groups = data_groups_of(f.get(), &data_file_count);
    const BoardLayoutFault fault = board_parameter_fault(data_file_count, groups);
    if (!fault) return 0;
    run.run_detail = board_parameter_fault_line(fault);
    return set_run_failure(run, record_length_failure(fault.file, fault.name, fault.message()));
}

}  // namespace

KeyLayout layout_of(const ParameterIndex& g) {
    KeyLayout layout{};
    layout.null_byte = uint8_t(g.null_byte);
    layout.suppress_null = g.suppress_null;
    layout.duplicates = g.duplicates;
    const int count = int(g.segments.size());
    for (int s = 0; s < count; ++s) {
        layout.segment_offset[s] = g.segments[s].offset;
        layout.segment_length[s] = g.segments[s].length;
    }
    if (count < MAX_SEGMENTS) layout.segment_offset[count] = -1;
    return layout;
}

bool same_layout(const KeyLayout& a, const KeyLayout& b) {
    if (a.null_byte != b.null_byte || a.suppress_null != b.suppress_null ||
        a.duplicates != b.duplicates)
        return false;
    for (int s = 0; s < MAX_SEGMENTS; ++s) {
        if (a.segment_offset[s] != b.segment_offset[s]) return false;
        if (a.segment_offset[s] < 0) return true;
        if (a.segment_length[s] != b.segment_length[s]) return false;
    }
    return true;
}

int16_t rebuild_file_set(MendallRun& run, const char* path, MendallSettings& settings) {
    run.batch_area.reset(new (std::nothrow) uint8_t[BATCH_AREA_SIZE]());
    if (run.batch_area == nullptr) return set_run_failure(run, batch_area_failure());

    // Closed on every way out, also when a fatal error unwinds an in-process run.
    // The set is locked before any of its files is opened, for the rest of the run.
    if (isam_lock_set(path) != 0) return set_run_status(run, PFOPEN_ERR, 0);
    if (refuse_board_layout_fault(run, path) != 0) return run.run_status;
    const std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(platform::open_regular_stream(path),
                                                            &std::fclose);
    if (f == nullptr) return set_run_status(run, PFOPEN_ERR, 0);
    return rebuild_from(run, f.get(), settings);
}

// Nothing uses the rebuild phase's tables or batch area afterwards, and the link
// check starts the engine afresh, which would otherwise lose them.
void release_rebuild_storage(MendallRun& run) {
    rm_stop();
    run.batch_area.reset();
    run.index_rebuild.reset();
}
