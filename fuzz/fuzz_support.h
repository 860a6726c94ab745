// Shared pieces of the fuzz targets and their seed generator: a work directory
// that holds the files of one input, the hooks that turn a fatal error or a
// program's error exit into the end of that input, the reset of the engine
// between inputs, the bundle format that packs several files into one input,
// and a small board written through the record manager from any parameter file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace fuzz {

using Bytes = std::vector<uint8_t>;

// Thrown by the hooks; ends the current input. Nothing else throws it.
struct RunEnded {
    int code;
};

// Once per process: makes a fresh work directory and installs the hooks of the
// record manager (rm_fatal) and of fail().
void start_harness();

// Before every input: enters the work directory. libFuzzer's own paths stay
// relative to the directory it was started in, so the work directory is the
// current one only while an input runs (give -artifact_prefix an absolute path).
void begin_input();

// After every input: closes every descriptor still open on a file of the work
// directory, stops the engine, zeroes its state and the block-layer seam,
// empties the work directory and goes back to the starting directory.
void end_input();

// The shipped parameter file of the source tree.
const std::string& shipped_parameters();

// The parameter text with every header value and name kept, only the node units
// (third field) replaced: small nodes give deep trees from a few records.
std::string parameters_with_node_units(const std::string& text, int units);

// A field naming a path outside the work directory ('/', '\' or a drive ':')
// would let an input reach other files; such inputs are skipped.
bool names_only_local_files(const uint8_t* data, std::size_t size);

// A bundle is a run of files, each as a 16-bit little-endian length and its bytes.
// Length 0xFFFF marks an absent file; a file cut short by the end of the input
// keeps the bytes that are there, and files after the end are absent.
constexpr uint16_t ABSENT = 0xFFFF;
struct BundleFile {
    bool present;
    Bytes bytes;
};
std::vector<BundleFile> split_bundle(const uint8_t* data, std::size_t size, std::size_t count,
                                     std::size_t* consumed = nullptr);
Bytes join_bundle(const std::vector<BundleFile>& files);

Bytes read_file(const std::string& name);
void write_file(const std::string& name, const Bytes& bytes);
void write_file(const std::string& name, const std::string& text);

// Creates the set of parameter file CRV.P in the current directory (mode 1) and
// adds records_per_file records to every data file. When file 0 and 1 have the
// board's message and text record lengths, each message gets a text chain of
// one to three pieces; other records are patterns with distinct key bytes.
// Returns false when the set cannot be made.
bool build_board(int records_per_file);

// The data and index file names of a parameter text, in file order.
std::vector<std::string> set_file_names(const std::string& parameters);

}  // namespace fuzz
