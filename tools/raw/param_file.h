// A bounded reader of the parameter file CRV.P for the read-only tools: every
// field is checked for form and range, so a damaged or hostile CRV.P gives a
// message instead of a crash. It also checks that each key's segments lie
// inside the record, which the tools need before they cut keys out of records.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace raw {

struct Segment {
    int offset = 0;
    int length = 0;
};

struct IndexGroup {
    int key_number = 0;
    std::string path;
    int key_length = 0;
    int key_type = 0;
    int duplicates = 0;     // 1 = record number appended; any other value = unique
    int suppress_null = 0;  // 1 = keys made only of null_byte are not indexed
    int null_byte = 0;
    std::vector<Segment> segments;
};

struct DataGroup {
    std::string path;
    int record_length = 0;
    std::vector<IndexGroup> indexes;
};

struct ParamSet {
    int buffers = 0;
    int index_files = 0;
    int node_units = 0;
    int share_mode = 0;
    std::vector<DataGroup> data_files;
};

// Parses the text of a parameter file. On failure returns false with a message
// naming the field.
bool parse_param_text(const std::string& text, ParamSet& out, std::string& error);

// Reads and parses dir/CRV.P.
bool read_param_file(const std::string& dir, ParamSet& out, std::string& error);

}  // namespace raw
