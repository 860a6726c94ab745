// The set lock between processes: shared with shared, never with exclusive,
// refused at once, held across other descriptors of the file, no file made.
#include "platform/set_lock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>

#include "platform/open_failure.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using platform::LockKind;
using platform::LockResult;

// What another process gets when it asks for the lock of `name`: 0 taken, 1
// refused as locked, 2 anything else. The child first drops the descriptor it
// inherited, which leaves the parent's lock in place.
int other_process_asks(const std::string& name, LockKind kind) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        platform::release_set_lock();
        const LockResult got = platform::lock_set(name, kind);
        if (got == LockResult::taken) ::_exit(0);
        ::_exit(platform::last_open_failure().reason == platform::OpenReason::locked ? 1 : 2);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 3;
}

class SetLock : public ::testing::Test {
   protected:
    void SetUp() override { test_support::write_text(crv_p, "3 0 1 0 0\n"); }
    void TearDown() override { platform::release_set_lock(); }
    test_support::TempDir dir;
    std::string crv_p = dir.file("CRV.P");
};

struct Conflict {
    LockKind held;
    LockKind asked;
    int outcome;
};

TEST_F(SetLock, ReadersShareAndWritersAreAlone) {
    const Conflict cases[] = {
        {LockKind::shared, LockKind::shared, 0},
        {LockKind::shared, LockKind::exclusive, 1},
        {LockKind::exclusive, LockKind::shared, 1},
        {LockKind::exclusive, LockKind::exclusive, 1},
    };
    for (const Conflict& c : cases) {
        SCOPED_TRACE(int(c.held) * 10 + int(c.asked));
        ASSERT_EQ(platform::lock_set(crv_p, c.held), LockResult::taken);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(other_process_asks(crv_p, c.asked), c.outcome);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
        platform::release_set_lock();
        EXPECT_EQ(other_process_asks(crv_p, c.asked), 0);
    }
}

TEST_F(SetLock, TheFirstLockOfARunStandsAndOtherDescriptorsDoNotDropIt) {
    ASSERT_EQ(platform::lock_set(crv_p, LockKind::exclusive), LockResult::taken);
    EXPECT_EQ(platform::lock_set(crv_p, LockKind::shared), LockResult::already_held);
    // Another descriptor of the file opened and closed (as a reader of CRV.P does)
    // would drop an fcntl lock; the flock stays.
    std::FILE* f = std::fopen(crv_p.c_str(), "r");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    EXPECT_EQ(other_process_asks(crv_p, LockKind::shared), 1);
    EXPECT_TRUE(platform::set_lock_held());
}

TEST_F(SetLock, FoundInAnyCaseAndLeavesNoFileBehind) {
    fs::rename(crv_p, dir.file("crv.p"));
    ASSERT_EQ(platform::lock_set(crv_p, LockKind::exclusive), LockResult::taken);
    EXPECT_EQ(other_process_asks(dir.file("Crv.p"), LockKind::exclusive), 1);
    platform::release_set_lock();
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir.path())) names.push_back(e.path().filename());
    EXPECT_EQ(names, std::vector<std::string>{"crv.p"});
}

TEST_F(SetLock, AnotherSetGivesUpTheFirst) {
    test_support::TempDir other;
    test_support::write_text(other.file("CRV.P"), "3 0 1 0 0\n");
    ASSERT_EQ(platform::lock_set(crv_p, LockKind::exclusive), LockResult::taken);
    ASSERT_EQ(platform::lock_set(other.file("CRV.P"), LockKind::exclusive), LockResult::taken);
    EXPECT_EQ(other_process_asks(crv_p, LockKind::exclusive), 0);
    EXPECT_EQ(other_process_asks(other.file("CRV.P"), LockKind::exclusive), 1);
}

// Code that closes descriptors it did not open (a harness tidying up between
// runs) must not make the lock close someone else's file or claim a lock it lost.
TEST_F(SetLock, ADescriptorClosedBehindItsBackIsForgottenNotReused) {
    ASSERT_EQ(platform::lock_set(crv_p, LockKind::exclusive), LockResult::taken);
    int closed = -1;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        if (fs::read_symlink(entry.path(), error) == fs::path(crv_p)) {
            closed = std::stoi(entry.path().filename().string());
            ::close(closed);
        }
    }
    ASSERT_GE(closed, 0);
    test_support::write_text(dir.file("OTHER.DAT"), "x");
    const int other = ::open(dir.file("OTHER.DAT").c_str(), O_RDONLY);
    ASSERT_EQ(other, closed);  // the lowest free number: the lock's old one
    EXPECT_FALSE(platform::set_lock_held());
    platform::release_set_lock();
    EXPECT_NE(::fcntl(other, F_GETFD), -1);  // still open
    EXPECT_EQ(platform::lock_set(crv_p, LockKind::exclusive), LockResult::taken);
    EXPECT_EQ(other_process_asks(crv_p, LockKind::shared), 1);
    ::close(other);
}

TEST_F(SetLock, ParameterFileThatIsNoRegularFileIsRefused) {
    fs::remove(crv_p);
    ASSERT_EQ(::mkfifo(crv_p.c_str(), 0600), 0);
    ::alarm(10);
    EXPECT_EQ(platform::lock_set(crv_p, LockKind::exclusive), LockResult::refused);
    ::alarm(0);
    EXPECT_EQ(platform::last_open_failure().reason, platform::OpenReason::not_regular);
    EXPECT_FALSE(platform::set_lock_held());
}

}  // namespace
