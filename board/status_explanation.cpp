// Status codes in words, with the file they concern named from CRV.P.
#include "board/status_explanation.h"

#include <vector>

#include "record_manager/record_manager.h"
#include "record_manager/status_text.h"

namespace {

// The name CRV.P gives the data file (or index file) of that number, or "".
std::string name_of(const std::vector<SetFile>& files, bool index, int16_t number) {
    // Both the kind and the number must match, since a data file and an index file can share a
    // number. The first match wins.
    for (const SetFile& f : files)
        if (f.index == index && f.number == number) return f.name;
    return "";
}

std::string file_text(const std::vector<SetFile>& files, bool index, int16_t number) {
    const std::string name = name_of(files, index, number);
    // Without a name the number has to do: number 3 gives "data file 3", or "key 3" for an index.
    if (name.empty()) return (index ? "key " : "data file ") + std::to_string(number);
    return (index ? "index file " : "data file ") + name;
}

// The data file whose index groups were being read: the last one CRV.P gave
// before the reading stopped.
std::string last_data_file(const std::vector<SetFile>& files) {
    // Searches from the end, so index files listed after the data file are skipped.
    for (auto f = files.rbegin(); f != files.rend(); ++f)
        if (!f->index) return f->name;
    return "";
}

// The meaning of file depends on the subject: a data file number, an index file number, or the
// position of an index group counted from 0.
std::string subject_text(const StatusText& text, int16_t file, const char* parameter_path,
                         const std::vector<SetFile>& files, TransferFile transfer,
                         const char* group_data_file) {
    const std::string parameters = parameter_path;
    switch (text.subject) {
        case StatusSubject::none:
            return "";
        case StatusSubject::parameter_file:
            return parameters;
        case StatusSubject::data_group: {
            const std::string name = name_of(files, false, file);
            return "the group of data file " + std::to_string(file) +
                   (name.empty() ? "" : " (" + name + ")") + " in " + parameters;
        }
        case StatusSubject::index_group: {
            // A name given by the caller goes before the one derived from CRV.P. If the result is
            // empty, the text says "a data file".
            const std::string data =
                group_data_file != nullptr ? group_data_file : last_data_file(files);
            return "index group " + std::to_string(file) + " (counting from 0) of " +
                   (data.empty() ? std::string("a data file") : data) + " in " + parameters;
        }
        case StatusSubject::data_file:
            return file_text(files, false, file);
        case StatusSubject::index_file:
            return file_text(files, true, file);
        case StatusSubject::transfer:
            if (transfer == TransferFile::data_file) return file_text(files, false, file);
            if (transfer == TransferFile::index_file) return file_text(files, true, file);
            // The caller did not say which side of the transfer failed, so both are named: "data
            // file 3 or key 3" when neither has a name.
            return file_text(files, false, file) + " or " + file_text(files, true, file);
    }
    return "";
}

}  // namespace

// Puts the line together as code, subject, meaning and, for a failed open, the reason.
std::string explain_status(int16_t status, int16_t file, const char* parameter_path,
                           const platform::OpenFailure& failure, const StatusContext& context) {
    const std::string code = std::to_string(status) + ": ";
    const StatusText* text = rm_status_text(status);
    if (text == nullptr) return code + "a status the record manager does not set";
    std::vector<SetFile> files;
    // Whatever names this yields are used; if files stays empty, the texts fall back on numbers.
    isam_set_files(parameter_path, &files);
    std::string subject =
        subject_text(*text, file, parameter_path, files, context.transfer, context.group_data_file);
    // A recorded reason counts only when the status itself is an open failure, so it is not
    // attached to an unrelated status.
    const bool open_failed =
        rm_status_is_open_failure(status) && failure.reason != platform::OpenReason::none;
    if (open_failed && text->subject == StatusSubject::parameter_file)
        subject = platform::failure_file_name(failure);
    // A meaning from the context replaces the table's wording; null keeps the table's.
    const char* meaning = context.meaning != nullptr ? context.meaning : text->meaning;
    // An empty subject drops its space too, leaving code and meaning.
    std::string line = code + (subject.empty() ? "" : subject + " ") + meaning;
    if (open_failed) line += ": " + platform::describe_open_failure(failure);
    return line;
}
