// Test of the shared error exit: exact bytes on standard error and exit code 1.
#include "board/fail.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <cstdio>
#include <string>

namespace {

struct Exit {
    int code = -1;
    std::string err;
};

#ifndef _WIN32  // the child is made with fork; the death test below runs on Windows too
// Runs fail(message) in a child whose standard error is a pipe, and collects the
// bytes and the exit status.
Exit run_fail(const char* message) {
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    std::fflush(nullptr);
    pid_t child = fork();
    if (child == 0) {
        close(fds[0]);
        dup2(fds[1], 2);
        fail(message);
    }
    close(fds[1]);
    Exit result;
    char buffer[256];
    ssize_t n;
    while ((n = read(fds[0], buffer, sizeof buffer)) > 0) result.err.append(buffer, size_t(n));
    close(fds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    if (WIFEXITED(status)) result.code = WEXITSTATUS(status);
    return result;
}

TEST(FailTest, FramesTheMessageLiterallyAndExitsWithOne) {
    Exit e = run_fail("Can't open 100%d %s.OLD");
    EXPECT_EQ(e.code, 1);
    EXPECT_EQ(e.err, "%% Can't open 100%d %s.OLD %%\a\n");
}
#endif

TEST(FailTest, IsADeathWithCodeOne) {
    EXPECT_EXIT(fail("Can't create ISAM files"), ::testing::ExitedWithCode(1),
                "%% Can't create ISAM files %%");
}

}  // namespace
