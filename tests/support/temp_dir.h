// Test helpers: a fresh temporary directory per test, file bytes in and out,
// and running a program binary with its standard input fed and outputs caught.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace test_support {

// Creates a fresh directory under the system temp dir; removes it on destruction.
class TempDir {
   public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::string file(const std::string& name) const { return (path_ / name).string(); }

   private:
    std::filesystem::path path_;
};

// Changes the working directory for the lifetime of the object.
class ScopedCwd {
   public:
    explicit ScopedCwd(const std::filesystem::path& dir);
    ~ScopedCwd();

   private:
    std::filesystem::path previous_;
};

// Sets or removes a variable of the test's own environment.
void set_env(const std::string& name, const std::string& value);
void unset_env(const std::string& name);

std::vector<uint8_t> read_file(const std::string& path);
void write_file(const std::string& path, const std::vector<uint8_t>& bytes);
void write_text(const std::string& path, const std::string& text);

struct RunResult {
    int exit_code = -1;  // -1 when the program did not exit normally
    std::string out;
    std::string err;
};

// Runs program with args in dir, feeding input on standard input (closed after
// it). env entries "NAME=value" are added to the environment.
RunResult run_program(const std::string& program, const std::vector<std::string>& args,
                      const std::filesystem::path& dir, const std::string& input,
                      const std::vector<std::string>& env = {});

}  // namespace test_support
