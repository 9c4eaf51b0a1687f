#pragma once
// Runs part of a test in a child process under a watchdog, so that a hang or a
// fatal signal there fails the test instead of stopping the whole suite.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

struct ChildOutcome
{
    bool timedOut = false;  // killed by the watchdog
    int signal = 0;         // the signal that ended the child, 0 when none
    int exitCode = -1;      // when it ended on its own
    std::string failures;   // what the child found wrong, one line each

    bool Clean() const { return !timedOut && signal == 0 && exitCode == 0 && failures.empty(); }
    std::string Describe() const
    {
        if (timedOut)
            return "the child hung and was killed; " + failures;
        if (signal != 0)
            return "the child died of signal " + std::to_string(signal) + "; " + failures;
        return "exit code " + std::to_string(exitCode) + "; " + failures;
    }
};

namespace childprocess {

constexpr const char* kPartVariable = "ZOR_TEST_CHILD_PART";

// Waits for the child under the watchdog, reading its reports (fd `report`,
// -1 for none) meanwhile.
inline ChildOutcome Await(pid_t pid, int report, std::chrono::seconds timeout);

}  // namespace childprocess

// body(fail) runs in a forked child; fail(text) records a failed check there.
// The child leaves with _exit, so nothing of the parent's runs twice. Only for
// code that starts no thread pools: a forked child has none of the parent's
// threads, and a pool that counts on them waits for ever.
inline ChildOutcome RunInChild(const std::function<void(const std::function<void(const std::string&)>&)>& body,
                               std::chrono::seconds timeout = std::chrono::seconds(120))
{
    ChildOutcome outcome;
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0)
    {
        outcome.failures = "no pipe";
        return outcome;
    }
    const pid_t pid = fork();
    if (pid == 0)
    {
        close(report[0]);
        bool failed = false;
        const auto fail = [&](const std::string& text) {
            failed = true;
            const std::string line = text + "\n";
            (void)!write(report[1], line.data(), line.size());
        };
        try
        {
            body(fail);
        }
        catch (...)
        {
            fail("exception");
        }
        _exit(failed ? 1 : 0);
    }
    close(report[1]);
    if (pid < 0)
    {
        close(report[0]);
        outcome.failures = "no fork";
        return outcome;
    }
    return childprocess::Await(pid, report[0], timeout);
}

// The part of the current test named `part` when this process is the child
// that RunThisTestInChild started for it; null in the parent.
inline const char* ChildPart()
{
    return std::getenv(childprocess::kPartVariable);
}

// Runs the current test again in a new process (the test program itself,
// filtered to this test, with ChildPart() giving `part`), so the child starts
// clean, with no thread pool or lock of the parent's. Its failures appear in
// its own output; the outcome tells how it ended.
inline ChildOutcome RunThisTestInChild(const std::string& part,
                                       std::chrono::seconds timeout = std::chrono::seconds(120))
{
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string filter = std::string("--gtest_filter=") + test->test_suite_name() + "." + test->name();
    ChildOutcome outcome;
    const pid_t pid = fork();
    if (pid == 0)
    {
        setenv(childprocess::kPartVariable, part.c_str(), 1);
        execl("/proc/self/exe", "/proc/self/exe", filter.c_str(), "--gtest_brief=1", static_cast<char*>(nullptr));
        _exit(127);
    }
    if (pid < 0)
    {
        outcome.failures = "no fork";
        return outcome;
    }
    return childprocess::Await(pid, -1, timeout);
}

// The whole of a test in a child: in the parent it runs the current test there,
// expects it to end cleanly and answers true; in the child it answers false, and
// the test goes on with its body.
inline bool RanInChild()
{
    if (ChildPart() != nullptr)
        return false;
    const ChildOutcome outcome = RunThisTestInChild("all");
    EXPECT_TRUE(outcome.Clean()) << outcome.Describe();
    return true;
}

inline ChildOutcome childprocess::Await(pid_t pid, int report, std::chrono::seconds timeout)
{
    ChildOutcome outcome;
    // Read while waiting, so that a chatty child never blocks on a full pipe.
    if (report >= 0)
        fcntl(report, F_SETFL, O_NONBLOCK);
    const auto drain = [&] {
        char buffer[512];
        ssize_t n;
        while (report >= 0 && (n = read(report, buffer, sizeof buffer)) > 0)
            outcome.failures.append(buffer, static_cast<size_t>(n));
    };
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    int status = 0;
    for (;;)
    {
        drain();
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid)
            break;
        if (done < 0 && errno != EINTR)
        {
            outcome.failures += "waitpid failed";
            if (report >= 0)
                close(report);
            return outcome;
        }
        if (std::chrono::steady_clock::now() > deadline)
        {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            outcome.timedOut = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    drain();
    if (report >= 0)
        close(report);
    if (!outcome.timedOut)
    {
        if (WIFSIGNALED(status))
            outcome.signal = WTERMSIG(status);
        else if (WIFEXITED(status))
            outcome.exitCode = WEXITSTATUS(status);
    }
    return outcome;
}
