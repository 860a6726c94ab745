// Test helpers: temporary directories, file bytes and running program binaries.
#include "tests/support/temp_dir.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>

#include "tests/support/running_program.h"

namespace test_support {

namespace fs = std::filesystem;

// Gives each test its own directory and working directory, reads and writes whole files, and runs
// programs through run_program_within. TempDir tries up to 100 random names and throws if none can
// be created.
TempDir::TempDir() {
    std::random_device device;
    for (int attempt = 0; attempt < 100; ++attempt) {
        fs::path candidate = fs::temp_directory_path() / ("crv-test-" + std::to_string(device()));
        std::error_code error;
        // False also means that the directory already exists, so another test's directory is not
        // taken over.
        if (fs::create_directory(candidate, error)) {
            path_ = candidate;
            return;
        }
    }
    throw std::runtime_error("cannot create a temporary directory");
}

TempDir::~TempDir() {
    // The error_code form keeps a failed removal from throwing out of the destructor.
    std::error_code error;
    fs::remove_all(path_, error);
}

// The old directory is saved in the initializer, before the body changes it.
ScopedCwd::ScopedCwd(const fs::path& dir) : previous_(fs::current_path()) {
    fs::current_path(dir);
}

ScopedCwd::~ScopedCwd() {
    std::error_code error;
    fs::current_path(previous_, error);
}

void set_env(const std::string& name, const std::string& value) {
#ifdef _WIN32
    ::_putenv_s(name.c_str(), value.c_str());
#else
    ::setenv(name.c_str(), value.c_str(), 1);
#endif
}

void unset_env(const std::string& name) {
#ifdef _WIN32
    ::_putenv_s(name.c_str(), "");
#else
    ::unsetenv(name.c_str());
#endif
}

std::vector<uint8_t> read_file(const std::string& path) {
    // A file that cannot be opened yields an empty vector.
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void write_file(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

void write_text(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

// Returning the result as RunResult drops timed_out, so a timeout shows only as exit_code -1.
RunResult run_program(const std::string& program, const std::vector<std::string>& args,
                      const fs::path& dir, const std::string& input,
                      const std::vector<std::string>& env) {
    // A day is no limit for a test; the deadline only guards against a hang.
    return run_program_within(program, args, dir, input, 24 * 60 * 60, env);
}

}  // namespace test_support
