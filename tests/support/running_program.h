// Running a program binary that must not hang: with a deadline, or started and
// held at one of its prompts while the test does something else, then answered.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace test_support {

// run_program with a deadline: a program still running after `seconds` is killed,
// and its result has exit_code -1 and timed_out set.
struct TimedResult : RunResult {
    bool timed_out = false;
};
TimedResult run_program_within(const std::string& program, const std::vector<std::string>& args,
                               const std::filesystem::path& dir, const std::string& input,
                               int seconds, const std::vector<std::string>& env = {});

// A program started in `dir` with its standard input left open. Its standard output
// comes through a pipe, so that a test can wait for a prompt; standard error goes
// to a file. A program still running when the object ends is killed.
class RunningProgram {
   public:
    RunningProgram(const std::string& program, const std::vector<std::string>& args,
                   const std::filesystem::path& dir, const std::vector<std::string>& env = {});
    ~RunningProgram();
    RunningProgram(const RunningProgram&) = delete;
    RunningProgram& operator=(const RunningProgram&) = delete;

    // Reads standard output until it ends with `text`; false after `seconds`
    // without it, or when the output ends.
    bool wait_for(const std::string& text, int seconds);
    // Writes input to the program, leaving its standard input open.
    void type(const std::string& input);
    // Sends the program a signal, as an operator's interrupt (SIGINT) or a
    // shutdown (SIGTERM) would. On Windows SIGINT is a Ctrl-Break event to the
    // program's process group, and anything else ends it at once.
    void send(int signal);
    // Writes the rest of the input, closes standard input and waits, at most
    // `seconds`, for the program to end (killed after that: exit_code -1).
    RunResult finish(const std::string& input, int seconds);

   private:
    TempDir io_;
    // A process id and two descriptors on POSIX; a process handle, its id and
    // two pipe handles on Windows.
    intptr_t pid_ = -1;
    intptr_t process_ = -1;
    intptr_t to_child_ = -1;
    intptr_t from_child_ = -1;
    std::string out_;
};

}  // namespace test_support
