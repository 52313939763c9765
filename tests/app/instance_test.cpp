// A second copy started while the first runs says so and ends without touching any device; the
// first goes on undisturbed.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "temp_pc.h"

namespace pellix::test {
namespace {

namespace fs = std::filesystem;

struct Child {
    pid_t pid = -1;
    int out = -1;
};

Child start(const fs::path& description) {
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) return {};
    pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(pipeFds[1], 1);
        ::close(pipeFds[0]);
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        ::alarm(60);  // a copy that waits in a window it should never have opened ends anyway
        ::execl(PELLIX_PROBE, PELLIX_PROBE, description.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(pipeFds[1]);
    return {pid, pipeFds[0]};
}

std::string readAll(int fd) {
    std::string out;
    char buf[512];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
    ::close(fd);
    return out;
}

// True while some process holds the named mutex's lock file.
bool held(const fs::path& lockFile) {
    int fd = ::open(lockFile.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    bool busy = ::flock(fd, LOCK_EX | LOCK_NB) != 0;
    ::close(fd);
    return busy;
}

TEST(SecondInstance, IsToldTheFirstRunsAndEndsWithoutTouchingAnything) {
    TempFolder folder("pellix-inst");
    const fs::path& dir = folder.path();
    writeHostFile(dir / "pc.json", R"({"windows": "5.1", "drives": {
        "C": {"folder": "c"}, "E": {"folder": "e", "device": {"serial": "0123456789AB"}}}})");

    Child first = start(dir / "pc.json");
    ASSERT_GT(first.pid, 0);
    // The simulated PC keeps its named mutexes as lock files beside its description.
    const fs::path lock = dir / ".mutex-VornateSecurePellix";
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!held(lock) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(held(lock)) << "the first copy never took the mutex";

    // The second copy says so and ends; had it gone on, it would wait in a window and be ended
    // by its alarm, which the exit status shows.
    Child second = start(dir / "pc.json");
    std::string said = readAll(second.out);
    int status = 0;
    ASSERT_EQ(::waitpid(second.pid, &status, 0), second.pid);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(said, "box|PellixLock|Secure Application is running\nend|0\n");

    // The first is still running and still holds the mutex.
    EXPECT_EQ(::waitpid(first.pid, &status, WNOHANG), 0);
    EXPECT_TRUE(held(lock));
    ::kill(first.pid, SIGKILL);
    ::waitpid(first.pid, &status, 0);
    ::close(first.out);
    EXPECT_FALSE(held(lock));
}

}  // namespace
}  // namespace pellix::test
