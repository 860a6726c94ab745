// Programs run with a deadline, or held at a prompt (see running_program.h): the
// Windows form, with CreateProcessW. Standard input and output are files or
// anonymous pipes handed to the child as its standard handles; the environment
// is the test's own with the given entries added; the program runs in `dir`.
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>

#include "tests/support/running_program.h"

namespace test_support {

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

std::wstring wide(const std::string& utf8) {
    if (utf8.empty()) return {};
    const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), nullptr, 0);
    std::wstring out(std::size_t(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), out.data(), n);
    return out;
}

// One argument quoted as the C runtime's parser takes it apart again.
std::wstring quoted(const std::wstring& arg) {
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) return arg;
    std::wstring out = L"\"";
    std::size_t backslashes = 0;
    for (wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        if (c == L'"')
            out.append(backslashes * 2 + 1, L'\\');
        else
            out.append(backslashes, L'\\');
        backslashes = 0;
        out += c;
    }
    out.append(backslashes * 2, L'\\');
    return out + L"\"";
}

std::wstring command_line(const std::string& program, const std::vector<std::string>& args) {
    std::wstring line = quoted(wide(program));
    for (const std::string& arg : args) line += L" " + quoted(wide(arg));
    return line;
}

// The test's environment with the entries added (an entry replaces a variable of
// its name, whatever its case), as a block sorted the way Windows keeps one.
std::wstring environment_block(const std::vector<std::string>& env) {
    std::map<std::wstring, std::wstring> vars;  // upper-cased name -> "NAME=value"
    const auto add = [&](const std::wstring& entry) {
        const std::size_t equals = entry.find(L'=', 1);
        if (equals == std::wstring::npos) return;
        std::wstring name = entry.substr(0, equals);
        for (wchar_t& c : name) c = wchar_t(towupper(c));
        vars[name] = entry;
    };
    if (wchar_t* block = GetEnvironmentStringsW()) {
        for (const wchar_t* p = block; *p != L'\0'; p += wcslen(p) + 1) add(p);
        FreeEnvironmentStringsW(block);
    }
    for (const std::string& entry : env) add(wide(entry));
    std::wstring out;
    for (const auto& [name, entry] : vars) out += entry + L'\0';
    return out + L'\0';
}

HANDLE inheritable_file(const fs::path& path, bool write) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    return CreateFileW(path.wstring().c_str(), write ? GENERIC_WRITE : GENERIC_READ,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &inherit,
                       write ? CREATE_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// Starts the program with the three handles as its standard ones, in its own
// process group (so that a Ctrl-Break can reach it alone).
PROCESS_INFORMATION start(const std::string& program, const std::vector<std::string>& args,
                          const fs::path& dir, const std::vector<std::string>& env, HANDLE in,
                          HANDLE out, HANDLE err) {
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = in;
    startup.hStdOutput = out;
    startup.hStdError = err;
    std::wstring line = command_line(program, args);
    std::wstring block = environment_block(env);
    PROCESS_INFORMATION started{};
    // Under wine, rarely and on a loaded machine, the new process ends before any
    // of the program ran and the start fails with ERROR_INTERNAL_ERROR. Such a
    // start is made again, at most twice more, and said on the test's standard
    // error; any other failure, or a third one, ends the test.
    for (int attempt = 1;; ++attempt) {
        if (CreateProcessW(wide(program).c_str(), line.data(), nullptr, nullptr, TRUE,
                           CREATE_UNICODE_ENVIRONMENT | CREATE_NEW_PROCESS_GROUP, block.data(),
                           dir.wstring().c_str(), &startup, &started))
            break;
        const DWORD error = GetLastError();
        if (error != ERROR_INTERNAL_ERROR || attempt == 3)
            throw std::runtime_error("CreateProcessW failed for " + program + " (error " +
                                     std::to_string(error) + ", attempt " +
                                     std::to_string(attempt) + ")");
        std::fprintf(stderr, "run_program: %s did not start (error %lu), starting it again\n",
                     program.c_str(), static_cast<unsigned long>(error));
    }
    CloseHandle(started.hThread);
    return started;
}

// The exit code once the process ended before the deadline; -1 (and the process
// ended) after it.
int wait_until(HANDLE process, Clock::time_point deadline, bool* timed_out) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (WaitForSingleObject(process, DWORD(std::max<long long>(left, 0))) != WAIT_OBJECT_0) {
        TerminateProcess(process, 1);
        WaitForSingleObject(process, INFINITE);
        if (timed_out != nullptr) *timed_out = true;
        return -1;
    }
    DWORD code = 0;
    GetExitCodeProcess(process, &code);
    return int(code);
}

std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Reads what the pipe holds, waiting at most until the deadline for something to
// come; false when nothing came or the writer closed it.
bool read_some(HANDLE pipe, Clock::time_point deadline, std::string* out) {
    auto pause = std::chrono::microseconds(100);
    for (;;) {
        DWORD ready = 0;
        if (!PeekNamedPipe(pipe, nullptr, 0, nullptr, &ready, nullptr)) return false;
        if (ready > 0) {
            char chunk[512];
            DWORD got = 0;
            if (!ReadFile(pipe, chunk, std::min<DWORD>(ready, sizeof chunk), &got, nullptr) ||
                got == 0)
                return false;
            out->append(chunk, got);
            return true;
        }
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, std::chrono::microseconds(5000));
    }
}

void write_all(HANDLE pipe, const std::string& input) {
    DWORD put = 0;
    if (!input.empty()) WriteFile(pipe, input.data(), DWORD(input.size()), &put, nullptr);
}

HANDLE as_handle(intptr_t value) {
    return reinterpret_cast<HANDLE>(value);
}

}  // namespace

TimedResult run_program_within(const std::string& program, const std::vector<std::string>& args,
                               const fs::path& dir, const std::string& input, int seconds,
                               const std::vector<std::string>& env) {
    TempDir io;
    const fs::path in_path = io.path() / "stdin", out_path = io.path() / "stdout",
                   err_path = io.path() / "stderr";
    write_text(in_path.string(), input);
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(seconds);
    const HANDLE in = inheritable_file(in_path, false);
    const HANDLE out = inheritable_file(out_path, true);
    const HANDLE err = inheritable_file(err_path, true);
    if (in == INVALID_HANDLE_VALUE || out == INVALID_HANDLE_VALUE || err == INVALID_HANDLE_VALUE)
        throw std::runtime_error("cannot open the standard files of " + program);
    const PROCESS_INFORMATION started = start(program, args, dir, env, in, out, err);
    CloseHandle(in);
    CloseHandle(out);
    CloseHandle(err);
    TimedResult result;
    result.exit_code = wait_until(started.hProcess, deadline, &result.timed_out);
    CloseHandle(started.hProcess);
    result.out = slurp(out_path);
    result.err = slurp(err_path);
    return result;
}

RunningProgram::RunningProgram(const std::string& program, const std::vector<std::string>& args,
                               const fs::path& dir, const std::vector<std::string>& env) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE child_in = nullptr, to_child = nullptr, from_child = nullptr, child_out = nullptr;
    if (!CreatePipe(&child_in, &to_child, &inherit, 0) ||
        !CreatePipe(&from_child, &child_out, &inherit, 0))
        throw std::runtime_error("CreatePipe failed");
    // The test's own ends stay in the test.
    SetHandleInformation(to_child, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(from_child, HANDLE_FLAG_INHERIT, 0);
    const HANDLE err = inheritable_file(io_.path() / "stderr", true);
    const PROCESS_INFORMATION started = start(program, args, dir, env, child_in, child_out, err);
    CloseHandle(child_in);
    CloseHandle(child_out);
    CloseHandle(err);
    process_ = reinterpret_cast<intptr_t>(started.hProcess);
    pid_ = intptr_t(started.dwProcessId);
    to_child_ = reinterpret_cast<intptr_t>(to_child);
    from_child_ = reinterpret_cast<intptr_t>(from_child);
}

RunningProgram::~RunningProgram() {
    if (to_child_ != -1) CloseHandle(as_handle(to_child_));
    if (from_child_ != -1) CloseHandle(as_handle(from_child_));
    if (process_ != -1) {
        TerminateProcess(as_handle(process_), 1);
        WaitForSingleObject(as_handle(process_), INFINITE);
        CloseHandle(as_handle(process_));
    }
}

bool RunningProgram::wait_for(const std::string& text, int seconds) {
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(seconds);
    while (out_.size() < text.size() ||
           out_.compare(out_.size() - text.size(), text.size(), text) != 0) {
        if (!read_some(as_handle(from_child_), deadline, &out_)) return false;
    }
    return true;
}

void RunningProgram::type(const std::string& input) {
    write_all(as_handle(to_child_), input);
}

void RunningProgram::send(int signal) {
    if (process_ == -1) return;
    if (signal == SIGINT)
        GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, DWORD(pid_));
    else
        TerminateProcess(as_handle(process_), 128 + signal);
}

RunResult RunningProgram::finish(const std::string& input, int seconds) {
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(seconds);
    write_all(as_handle(to_child_), input);
    CloseHandle(as_handle(to_child_));
    to_child_ = -1;
    while (read_some(as_handle(from_child_), deadline, &out_)) {
    }
    RunResult result;
    result.exit_code = wait_until(as_handle(process_), deadline, nullptr);
    CloseHandle(as_handle(process_));
    process_ = -1;
    result.out = out_;
    result.err = slurp(io_.path() / "stderr");
    return result;
}

}  // namespace test_support
