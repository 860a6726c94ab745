// The run's locks between processes: one per file by identity, of the kind of the
// run's SetLock and held while it lives, shared with shared, never with exclusive,
// refused at once with the holder named, held across other descriptors of the
// file, extended to files created or opened for writing, and no file made.
#include "platform/set_lock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <vector>

#include "platform/dos_path.h"
#include "platform/open_failure.h"
#include "platform/regular_file.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using platform::LockKind;
using platform::LockResult;

// What another process gets when it asks for the lock of `name` with a SetLock
// of `kind`: 0 taken, 1 refused as locked, 2 anything else. The child first drops
// the descriptors it inherited, which leaves the parent's locks in place.
int other_process_asks(const std::string& name, LockKind kind) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        platform::release_set_lock();
        const platform::SetLock own(kind);
        const LockResult got = platform::lock_file(name);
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
    void TearDown() override { run_lock.reset(); }
    // The run's SetLock, exclusive unless a test makes it again of another kind.
    void lock_as(LockKind kind) {
        run_lock.reset();
        run_lock.emplace(kind);
    }
    test_support::TempDir dir;
    std::string crv_p = dir.file("CRV.P");
    std::optional<platform::SetLock> run_lock{std::in_place, LockKind::exclusive};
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
        lock_as(c.held);
        ASSERT_EQ(platform::lock_file(crv_p), LockResult::taken);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(other_process_asks(crv_p, c.asked), c.outcome);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
        run_lock.reset();  // the end of the run's SetLock gives its locks up
        EXPECT_EQ(other_process_asks(crv_p, c.asked), 0);
    }
}

TEST_F(SetLock, ALockStandsAndOtherDescriptorsDoNotDropIt) {
    ASSERT_EQ(platform::lock_file(crv_p), LockResult::taken);
    EXPECT_EQ(platform::lock_file(crv_p), LockResult::already_held);
    // Another descriptor of the file opened and closed (as a reader of CRV.P does)
    // would drop an fcntl lock; the flock stays.
    std::FILE* f = std::fopen(crv_p.c_str(), "r");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    EXPECT_EQ(other_process_asks(crv_p, LockKind::shared), 1);
    EXPECT_TRUE(platform::set_lock_held());
    // A second file of the run takes the kind of the run's SetLock.
    test_support::write_text(dir.file("A.DAT"), "a");
    ASSERT_EQ(platform::lock_file(dir.file("A.DAT")), LockResult::taken);
    EXPECT_EQ(other_process_asks(dir.file("A.DAT"), LockKind::shared), 1);
}

// Without a SetLock nothing is locked; one made while another lives is the run's
// until it ends, and its end gives up its locks alone.
TEST_F(SetLock, TheLocksAreTheRunLocksAndLastAsLongAsIt) {
    run_lock.reset();
    EXPECT_EQ(platform::run_lock(), nullptr);
    EXPECT_EQ(platform::lock_file(crv_p), LockResult::refused);
    EXPECT_EQ(platform::last_open_failure().error, ENOLCK);
    EXPECT_EQ(other_process_asks(crv_p, LockKind::exclusive), 0);

    lock_as(LockKind::shared);
    ASSERT_EQ(platform::lock_file(crv_p), LockResult::taken);
    test_support::write_text(dir.file("A.DAT"), "a");
    {
        const platform::SetLock inner(LockKind::exclusive);
        EXPECT_EQ(platform::run_lock(), &inner);
        ASSERT_EQ(platform::lock_file(dir.file("A.DAT")), LockResult::taken);
        EXPECT_EQ(other_process_asks(dir.file("A.DAT"), LockKind::shared), 1);
    }
    EXPECT_EQ(platform::run_lock(), &*run_lock);
    EXPECT_EQ(other_process_asks(dir.file("A.DAT"), LockKind::exclusive), 0);
    EXPECT_EQ(other_process_asks(crv_p, LockKind::shared), 0);
    EXPECT_EQ(other_process_asks(crv_p, LockKind::exclusive), 1);
}

TEST_F(SetLock, FoundInAnyCaseAndLeavesNoFileBehind) {
    fs::rename(crv_p, dir.file("crv.p"));
    ASSERT_EQ(platform::lock_file(crv_p), LockResult::taken);
    EXPECT_EQ(other_process_asks(dir.file("Crv.p"), LockKind::exclusive), 1);
    platform::release_set_lock();
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir.path())) names.push_back(e.path().filename());
    EXPECT_EQ(names, std::vector<std::string>{"crv.p"});
}

// The lock is the file's, not the name's: every other name of it is the same lock,
// in this process and in another.
TEST_F(SetLock, EveryNameOfOneFileIsOneLock) {
    fs::create_directory(dir.file("B"));
    test_support::write_text(dir.file("MSGHEAD.DAT"), "data");
    fs::create_hard_link(dir.file("MSGHEAD.DAT"), dir.file("HARD.DAT"));
    fs::create_symlink(dir.file("MSGHEAD.DAT"), dir.file("LINK.DAT"));
    ASSERT_EQ(platform::lock_file("../MSGHEAD.DAT", dir.file("B")), LockResult::taken);
    for (const char* name : {"MSGHEAD.DAT", "HARD.DAT", "LINK.DAT", "B/../msghead.dat"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(platform::lock_file(dir.file(name)), LockResult::already_held);
        EXPECT_EQ(other_process_asks(dir.file(name), LockKind::shared), 1);
    }
}

// A name replaced by rename finds another file: that one is free, the locked one
// stays locked under its new name, and the run can tell the name has moved.
TEST_F(SetLock, ReplacingTheNameByRenameLeavesTheLockWithTheFile) {
    ASSERT_EQ(platform::lock_file(crv_p), LockResult::taken);
    EXPECT_TRUE(platform::names_locked_file(crv_p));
    test_support::write_text(dir.file("CRV.NEW"), "3 0 1 0 0\n");
    fs::rename(crv_p, dir.file("CRV.BAK"));
    fs::rename(dir.file("CRV.NEW"), crv_p);
    EXPECT_FALSE(platform::names_locked_file(crv_p));
    EXPECT_EQ(other_process_asks(crv_p, LockKind::exclusive), 0);
    EXPECT_EQ(other_process_asks(dir.file("CRV.BAK"), LockKind::shared), 1);
}

// While the run holds locks each directory is read once for the lookups of names;
// a name found to have moved to another file, and the end of the locks, drop what
// was read, so that the next lookup sees the directory as it is.
TEST_F(SetLock, HeldLocksKeepListingsUntilANameMovesOrTheLocksEnd) {
    const std::string base = dir.path().string();
    const auto found = [&](const char* dos_name) {
        return platform::resolve_dos_name(dos_name, base).path.substr(base.size() + 1);
    };
    ASSERT_EQ(platform::lock_file(crv_p), LockResult::taken);
    EXPECT_EQ(found("a.dat"), "a.dat");
    test_support::write_text(dir.file("A.DAT"), "a");  // behind the layer's back
    EXPECT_EQ(found("a.dat"), "a.dat");
    EXPECT_TRUE(platform::names_locked_file(crv_p));
    EXPECT_EQ(found("a.dat"), "a.dat");

    test_support::write_text(dir.file("CRV.NEW"), "3 0 1 0 0\n");
    fs::rename(dir.file("CRV.NEW"), crv_p);
    EXPECT_FALSE(platform::names_locked_file(crv_p));
    EXPECT_EQ(found("a.dat"), "A.DAT");

    test_support::write_text(dir.file("B.DAT"), "b");
    EXPECT_EQ(found("b.dat"), "b.dat");
    platform::release_set_lock();
    EXPECT_EQ(found("b.dat"), "B.DAT");
}

// Once the run holds a lock, what it creates or opens for writing is locked before
// the descriptor comes back; what it only reads is not.
TEST_F(SetLock, FilesCreatedOrOpenedForWritingJoinTheRunsLocks) {
    test_support::write_text(dir.file("OLD.DAT"), "old");
    test_support::write_text(dir.file("READ.DAT"), "read");
    ASSERT_EQ(platform::lock_file(crv_p), LockResult::taken);
    const int created = platform::create_regular(dir.file("NEW.DAT"), platform::replace_any);
    const int opened = platform::open_regular(dir.file("OLD.DAT"), platform::Access::read_write);
    const int read = platform::open_regular(dir.file("READ.DAT"), platform::Access::read);
    ASSERT_GE(created, 0);
    ASSERT_GE(opened, 0);
    ASSERT_GE(read, 0);
    ::close(created);  // the run's own descriptor keeps the lock
    ::close(opened);
    ::close(read);
    EXPECT_EQ(other_process_asks(dir.file("NEW.DAT"), LockKind::shared), 1);
    EXPECT_EQ(other_process_asks(dir.file("OLD.DAT"), LockKind::shared), 1);
    EXPECT_EQ(other_process_asks(dir.file("READ.DAT"), LockKind::exclusive), 0);
}

// A file another process holds is neither created over nor emptied.
TEST_F(SetLock, AHeldFileIsNotEmptiedByACreation) {
    test_support::write_text(dir.file("HELD.DAT"), "held");
    int to_child[2];
    int from_child[2];
    ASSERT_EQ(::pipe(to_child), 0);
    ASSERT_EQ(::pipe(from_child), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
        platform::release_set_lock();
        const platform::SetLock own(LockKind::exclusive);
        const bool ok = platform::lock_file(dir.file("HELD.DAT")) == LockResult::taken;
        char c = ok ? 'y' : 'n';
        (void)!::write(from_child[1], &c, 1);
        (void)!::read(to_child[0], &c, 1);  // held until the parent is done
        ::_exit(0);
    }
    char c = 0;
    ASSERT_EQ(::read(from_child[0], &c, 1), 1);
    ASSERT_EQ(c, 'y');
    ASSERT_EQ(platform::lock_file(crv_p), LockResult::taken);
    EXPECT_EQ(platform::create_regular(dir.file("HELD.DAT"), platform::replace_any), -1);
    const platform::OpenFailure failure = platform::last_open_failure();
    EXPECT_EQ(failure.reason, platform::OpenReason::locked);
    EXPECT_EQ(fs::file_size(dir.file("HELD.DAT")), 4u);
#ifdef __linux__
    // The holder as the system knows it: its command and process number.
    std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
    std::string command;
    std::getline(comm, command);
    EXPECT_EQ(failure.others, command + ", process " + std::to_string(pid));
    EXPECT_NE(platform::describe_open_failure(failure).find(failure.others), std::string::npos);
#endif
    (void)!::write(to_child[1], "x", 1);
    int status = 0;
    ::waitpid(pid, &status, 0);
    for (int fd : {to_child[0], to_child[1], from_child[0], from_child[1]}) ::close(fd);
}

#ifdef __linux__
// The kernel's lock table is made a page at a time as it is read, so that while
// other processes lock and unlock files (a busy machine) a read may skip the
// holder's line: the holder is named all the same. Here the table read is one that
// lacks the line altogether.
TEST_F(SetLock, TheHolderIsNamedWhenTheLockTableMissesIt) {
    const std::string held = dir.file("HELD.DAT");
    test_support::write_text(held, "held");
    const std::string table = dir.file("locks");
    test_support::write_text(table, "1: FLOCK  ADVISORY  WRITE 1 00:00:1 0 EOF\n");
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    // Each child opens the file; only the second locks it. The first, looked at
    // first (a lower process number), holds the file open without a lock.
    auto start = [&](bool lock) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            platform::release_set_lock();
            const int fd = ::open(held.c_str(), O_RDONLY);
            char c = fd >= 0 && (!lock || ::flock(fd, LOCK_EX) == 0) ? 'y' : 'n';
            (void)!::write(ready[1], &c, 1);
            ::pause();
            ::_exit(0);
        }
        char c = 0;
        EXPECT_EQ(::read(ready[0], &c, 1), 1);
        EXPECT_EQ(c, 'y');
        return pid;
    };
    const pid_t bystander = start(false);
    const pid_t holder = start(true);
    ::setenv("CRV_LOCK_TABLE", table.c_str(), 1);
    lock_as(LockKind::shared);
    const LockResult got = platform::lock_file(held);
    const platform::OpenFailure failure = platform::last_open_failure();
    ::unsetenv("CRV_LOCK_TABLE");
    std::ifstream comm("/proc/" + std::to_string(holder) + "/comm");
    std::string command;
    std::getline(comm, command);
    for (pid_t pid : {bystander, holder}) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
    ::close(ready[0]);
    ::close(ready[1]);
    EXPECT_EQ(got, LockResult::refused);
    EXPECT_EQ(failure.reason, platform::OpenReason::locked);
    EXPECT_EQ(failure.others, command + ", process " + std::to_string(holder));
}
#endif

// Code that closes descriptors it did not open (a harness tidying up between
// runs) must not make the lock close someone else's file or claim a lock it lost.
TEST_F(SetLock, ADescriptorClosedBehindItsBackIsForgottenNotReused) {
    ASSERT_EQ(platform::lock_file(crv_p), LockResult::taken);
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
    EXPECT_EQ(platform::lock_file(crv_p), LockResult::taken);
    EXPECT_EQ(other_process_asks(crv_p, LockKind::shared), 1);
    ::close(other);
}

TEST_F(SetLock, AFileThatIsNoRegularFileIsNotLocked) {
    fs::remove(crv_p);
    ASSERT_EQ(::mkfifo(crv_p.c_str(), 0600), 0);
    ::alarm(10);
    EXPECT_EQ(platform::lock_file(crv_p), LockResult::absent);
    ::alarm(0);
    EXPECT_EQ(platform::last_open_failure().reason, platform::OpenReason::not_regular);
    EXPECT_FALSE(platform::set_lock_held());
}

}  // namespace
