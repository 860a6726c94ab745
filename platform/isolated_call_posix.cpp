// The child process of call_isolated: fork, limits, an answer through a pipe
// (a byte saying whether there is one, then its text), a deadline with poll.
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>

#include "platform/isolated_call.h"

namespace platform {

namespace {

// The sanitizers reserve far more address space than any limit would leave.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool LIMIT_ADDRESS_SPACE = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool LIMIT_ADDRESS_SPACE = false;
#else
constexpr bool LIMIT_ADDRESS_SPACE = true;
#endif
#else
constexpr bool LIMIT_ADDRESS_SPACE = true;
#endif

void write_all(int fd, const char* data, std::size_t length) {
    while (length > 0) {
        const ssize_t n = ::write(fd, data, length);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        data += n;
        length -= std::size_t(n);
    }
}

[[noreturn]] void run_child(int out, const std::function<std::optional<std::string>()>& work,
                            long timeout_ms, std::size_t memory_limit) {
    ::signal(SIGINT, SIG_IGN);  // the program decides what an interrupt ends
    ::signal(SIGTERM, SIG_DFL);
    const rlim_t seconds = rlim_t(timeout_ms / 1000 + 1);
    const rlimit cpu{seconds, seconds + 1};
    ::setrlimit(RLIMIT_CPU, &cpu);
    if (LIMIT_ADDRESS_SPACE) {
        const rlimit memory{rlim_t(memory_limit), rlim_t(memory_limit)};
        ::setrlimit(RLIMIT_AS, &memory);
    }
    const std::optional<std::string> answer = work();
    const char given = answer ? 1 : 0;
    write_all(out, &given, 1);
    if (answer) write_all(out, answer->data(), answer->size());
    ::_exit(0);
}

}  // namespace

std::optional<std::string> call_isolated(const std::function<std::optional<std::string>()>& work,
                                         long timeout_ms, std::size_t memory_limit) {
    // What the program has printed goes out before the fork: a child that ended
    // through exit after all (a library's own exit, a sanitizer's) would
    // otherwise print the copy of the buffer it was born with a second time.
    std::fflush(stdout);
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) return std::nullopt;
    const pid_t child = ::fork();
    if (child < 0) {
        ::close(pipe_fds[0]);
        ::close(pipe_fds[1]);
        return std::nullopt;
    }
    if (child == 0) {
        ::close(pipe_fds[0]);
        run_child(pipe_fds[1], work, timeout_ms, memory_limit);
    }
    ::close(pipe_fds[1]);

    std::string bytes;
    bool complete = false;
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms + 500);
    for (;;) {
        const long left = long(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   deadline - std::chrono::steady_clock::now())
                                   .count());
        if (left <= 0) break;
        pollfd ready{pipe_fds[0], POLLIN, 0};
        const int polled = ::poll(&ready, 1, int(left));
        if (polled < 0 && errno == EINTR) break;  // an interrupt: the program stops soon
        if (polled <= 0) break;
        char chunk[4096];
        const ssize_t n = ::read(pipe_fds[0], chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) break;
        if (n <= 0) {
            complete = n == 0;
            break;
        }
        bytes.append(chunk, std::size_t(n));
    }
    ::close(pipe_fds[0]);
    int status = 0;
    if (!complete) ::kill(child, SIGKILL);
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    const bool answered = complete && WIFEXITED(status) && WEXITSTATUS(status) == 0 &&
                          !bytes.empty() && bytes[0] == 1;
    if (!answered) return std::nullopt;
    return bytes.substr(1);
}

}  // namespace platform
