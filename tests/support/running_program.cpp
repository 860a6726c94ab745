// Programs run with a deadline, or held at a prompt (see running_program.h): the
// POSIX form, with fork and exec (running_program_win32.cpp has the Windows one).
#include "tests/support/running_program.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <thread>

namespace test_support {

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

// Starts programs in a child process and collects their exit code and output under a deadline.
// Both ways of starting fork, connect the standard streams and hand over to exec_program, which
// changes directory, extends the environment and replaces the child; a setup failure there ends it
// with code 127. run_program_within uses files for all three streams and returns when the program
// is over. RunningProgram keeps pipes open instead, gathers output in out_ across calls, and lets
// finish or the destructor end and reap the child.
[[noreturn]] void exec_program(const std::string& program, const std::vector<std::string>& args,
                               const fs::path& dir, const std::vector<std::string>& env) {
    // The directory changes before execv, so a relative program path is resolved from dir. _exit
    // leaves the child without running the exit handlers or flushing the buffers it copied from
    // the test process.
    if (chdir(dir.c_str()) != 0) _exit(127);
    // putenv keeps the pointer rather than a copy; the strings in env stay alive until execv
    // replaces the process.
    for (const std::string& entry : env) putenv(const_cast<char*>(entry.c_str()));
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
}

// Waits for the child until the deadline, then kills it; -1 when it was killed
// or did not exit normally.
int wait_until(pid_t pid, Clock::time_point deadline, bool* timed_out) {
    int status = 0;
    // Short programs end in a few milliseconds: look often at first, then less.
    auto pause = std::chrono::microseconds(100);
    for (;;) {
        // WNOHANG gives 0 while the child runs. Asking before the deadline test means that a
        // program which has just ended still reports its own exit code.
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) break;
        if (Clock::now() >= deadline) {
            kill(pid, SIGKILL);
            // SIGKILL cannot be caught, so this blocking wait returns soon and leaves no zombie.
            waitpid(pid, &status, 0);
            if (timed_out != nullptr) *timed_out = true;
            return -1;
        }
        std::this_thread::sleep_for(pause);
        // The pauses run 100, 200, 400 and so on to 3200 microseconds, then stay at 5000.
        pause = std::min(pause * 2, std::chrono::microseconds(5000));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

TimedResult run_program_within(const std::string& program, const std::vector<std::string>& args,
                               const fs::path& dir, const std::string& input, int seconds,
                               const std::vector<std::string>& env) {
    TempDir io;
    // Files rather than pipes let the program write any amount without blocking on a reader, and
    // the end of the input file serves as end of input. They live in their own directory, so dir
    // gains no extra files.
    const fs::path in_path = io.path() / "stdin", out_path = io.path() / "stdout",
                   err_path = io.path() / "stderr";
    write_text(in_path.string(), input);
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(seconds);
    const pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        const int in = open(in_path.c_str(), O_RDONLY);
        const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (in < 0 || out < 0 || err < 0) _exit(127);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        exec_program(program, args, dir, env);
    }
    TimedResult result;
    result.exit_code = wait_until(pid, deadline, &result.timed_out);
    // The files are read after the child is reaped, so they are complete; after a timeout they
    // hold what was written until the kill.
    result.out = slurp(out_path);
    result.err = slurp(err_path);
    return result;
}

RunningProgram::RunningProgram(const std::string& program, const std::vector<std::string>& args,
                               const fs::path& dir, const std::vector<std::string>& env) {
    int to_child[2], from_child[2];
    if (pipe(to_child) != 0 || pipe(from_child) != 0) throw std::runtime_error("pipe failed");
    const fs::path err_path = io_.path() / "stderr";
    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
        const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (err < 0) _exit(127);
        dup2(to_child[0], 0);
        dup2(from_child[1], 1);
        dup2(err, 2);
        // If the child kept the write end of its own input pipe, it would never see end of input
        // when finish closes the parent's end.
        close(to_child[1]);
        close(from_child[0]);
        exec_program(program, args, dir, env);
    }
    close(to_child[0]);
    // With the parent's copy of the write end closed, read can report the end of output once the
    // program has gone.
    close(from_child[1]);
    to_child_ = to_child[1];
    from_child_ = from_child[0];
}

RunningProgram::~RunningProgram() {
    if (to_child_ >= 0) close(int(to_child_));
    if (from_child_ >= 0) close(int(from_child_));
    if (pid_ > 0) {
        kill(pid_t(pid_), SIGKILL);
        waitpid(pid_t(pid_), nullptr, 0);
    }
}

bool RunningProgram::wait_for(const std::string& text, int seconds) {
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(seconds);
    char chunk[512];
    while (out_.size() < text.size() ||
           out_.compare(out_.size() - text.size(), text.size(), text) != 0) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return false;
        pollfd ready{int(from_child_), POLLIN, 0};
        if (poll(&ready, 1, int(left)) <= 0) return false;
        const ssize_t n = read(int(from_child_), chunk, sizeof chunk);
        if (n <= 0) return false;
        out_.append(chunk, std::size_t(n));
    }
    return true;
}

void RunningProgram::type(const std::string& input) {
    [[maybe_unused]] const ssize_t written = write(int(to_child_), input.data(), input.size());
}

void RunningProgram::send(int signal) {
    if (pid_ > 0) kill(pid_t(pid_), signal);
}

RunResult RunningProgram::finish(const std::string& input, int seconds) {
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(seconds);
    // A program that ended already takes no input; what it printed tells the test why.
    if (!input.empty()) [[maybe_unused]]
        const ssize_t written = write(int(to_child_), input.data(), input.size());
    close(int(to_child_));
    to_child_ = -1;
    char chunk[512];
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) break;
        pollfd ready{int(from_child_), POLLIN, 0};
        if (poll(&ready, 1, int(left)) <= 0) break;
        const ssize_t n = read(int(from_child_), chunk, sizeof chunk);
        if (n <= 0) break;
        out_.append(chunk, std::size_t(n));
    }
    RunResult result;
    result.exit_code = wait_until(pid_t(pid_), deadline, nullptr);
    pid_ = -1;
    result.out = out_;
    result.err = slurp(io_.path() / "stderr");
    return result;
}

}  // namespace test_support
