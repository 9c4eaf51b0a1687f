#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "AsyncCall.h"
#include "FileSizeLimit.h"
#include "OpenDescriptors.h"
#include "OtherUser.h"
#include "ReplaceFile.h"
#include "Event.h"
#include "ObjectCache.h"
#include "SafeThread.h"
#include "WaitableQueue.h"

using namespace std::chrono;

TEST(WaitableQueue, CapacityNHoldsNMinusOne)
{
    WaitableQueue<int> q(48);
    for (int i = 0; i < 47; ++i)
        ASSERT_TRUE(q.Push(i));
    EXPECT_FALSE(q.Push(47));
    EXPECT_EQ(q.Size(), 47);
    int v = -1;
    ASSERT_TRUE(q.Pop(v, 0));
    EXPECT_EQ(v, 0);  // oldest first
    EXPECT_TRUE(q.Push(99));
    q.Clear();
    EXPECT_EQ(q.Size(), 0);
}

TEST(WaitableQueue, TimedPopExpiresAndWakesOnPush)
{
    WaitableQueue<int> q(4);
    int v = 0;
    auto t0 = steady_clock::now();
    EXPECT_FALSE(q.Pop(v, 300));
    EXPECT_GE(steady_clock::now() - t0, milliseconds(290));
    EXPECT_FALSE(q.Pop(v, 0));

    std::thread producer([&] {
        std::this_thread::sleep_for(milliseconds(50));
        q.Push(7);
    });
    t0 = steady_clock::now();
    ASSERT_TRUE(q.Pop(v, 60000));
    EXPECT_EQ(v, 7);
    EXPECT_LT(steady_clock::now() - t0, seconds(30));
    producer.join();
}

TEST(Event, AutoResetAndTimedWait)
{
    Event e;
    e.Set();
    e.Set();
    e.Wait();                       // two sets release one wait
    EXPECT_FALSE(e.TimedWait(50));  // and only one
    e.Set();
    EXPECT_TRUE(e.TimedWait(0));
    EXPECT_FALSE(e.TimedWait(0));  // left clear
    e.Set();
    e.Reset();
    EXPECT_FALSE(e.TimedWait(10));

    std::thread setter([&] { e.Set(); });
    EXPECT_TRUE(e.TimedWait(60000));
    setter.join();
}

TEST(SafeThread, StartHandshakeStopAndSecondStartIgnored)
{
    SafeThread t("frameCallbackThread");
    EXPECT_FALSE(t.IsRunning());
    std::atomic<int> passes{0};
    std::atomic<bool> secondRan{false};
    t.Start([&] {
        while (t.IsRunning())
        {
            ++passes;
            std::this_thread::sleep_for(milliseconds(1));
        }
    });
    EXPECT_TRUE(t.IsRunning());  // already running when Start returns
    t.Start([&] { secondRan = true; });
    auto deadline = steady_clock::now() + seconds(60);
    while (passes.load() == 0 && steady_clock::now() < deadline)
        std::this_thread::yield();
    t.Stop();
    EXPECT_FALSE(t.IsRunning());
    EXPECT_FALSE(secondRan);
    EXPECT_GT(passes.load(), 0);
    EXPECT_STREQ(t.Name(), "frameCallbackThread");

    // Restart after a stop runs the new function.
    Event ran;
    t.Start([&] { ran.Set(); });
    EXPECT_TRUE(ran.TimedWait(60000));
    t.Stop();
}

TEST(AsyncCall, ResultAfterDone)
{
    AsyncCall<int> call([] { return 42; });
    EXPECT_TRUE(call.done.TimedWait(60000));
    call.Join();
    EXPECT_EQ(call.result, 42);
}

TEST(ObjectCache, RotationWithWrapAround)
{
    int objs[3] = {0, 1, 2};
    int made = 0;
    ObjectCache<int> cache(3);
    cache.CreateObjects([&] { return &objs[made++]; });

    EXPECT_EQ(cache.Get(), &objs[0]);
    EXPECT_EQ(cache.Get(), &objs[1]);
    EXPECT_EQ(cache.Get(), &objs[2]);
    EXPECT_EQ(cache.Get(), nullptr);
    cache.Release(&objs[1]);
    EXPECT_EQ(cache.Get(), &objs[1]);
    EXPECT_EQ(cache.Get(), nullptr);
    int stranger = 5;
    cache.Release(&stranger);  // not in the cache: nothing changes
    EXPECT_EQ(cache.Get(), nullptr);
    cache.ReleaseAll();
    EXPECT_EQ(cache.Get(), &objs[2]);  // next was left at 2

    int destroyed = 0;
    cache.DestroyObjects([&](int*) { ++destroyed; });
    EXPECT_EQ(destroyed, 3);
}

TEST(ObjectCache, EmptyCacheGivesNull)
{
    ObjectCache<int> cache(0);
    EXPECT_EQ(cache.Get(), nullptr);
}

TEST(ObjectCacheDeathTest, DestroyedWhileObjectsExist)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            static int obj;
            ObjectCache<int> cache(1);
            cache.CreateObjects([] { return &obj; });
        },
        "_objectCache\\[i\\]\\.obj == __null");
}

namespace
{
std::string ReadAll(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// Files in folder other than the ones named.
int OtherFiles(const std::string& folder)
{
    std::string cmd = "ls -A '" + folder + "' | wc -l";
    FILE* p = popen(cmd.c_str(), "r");
    int n = -1;
    if (p)
    {
        if (fscanf(p, "%d", &n) != 1)
            n = -1;
        pclose(p);
    }
    return n;
}

std::string NewFolder()
{
    char folderTemplate[] = "/tmp/replacefileXXXXXX";
    return mkdtemp(folderTemplate) ? folderTemplate : "";
}
} // namespace

TEST(ReplaceFile, FailedWriteLeavesTheOldFileAndNoTemporary)
{
    const std::string folder = NewFolder();
    ASSERT_FALSE(folder.empty());
    const std::string path = folder + "/settings.cfg";

    ASSERT_TRUE(Velcore::ReplaceFile(path, std::string("old content\n")));
    chmod(path.c_str(), 0640);
    const std::string big(64 * 1024, 'x');
    const int descriptors = OpenDescriptors();
    {
        FileSizeLimit limit(1000); // a full disk part way through the write
        EXPECT_FALSE(Velcore::ReplaceFile(path, big));
    }
    EXPECT_EQ(ReadAll(path), "old content\n");
    EXPECT_FALSE(Velcore::ReplaceFile(path, [](FILE* f) { return fputs("half", f) >= 0 && false; }));
    EXPECT_FALSE(Velcore::ReplaceFile(path, [](FILE*) -> bool { throw std::runtime_error("writer"); }));
    EXPECT_EQ(ReadAll(path), "old content\n");
    EXPECT_EQ(OtherFiles(folder), 1);
    const std::string fifo = folder + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_FALSE(Velcore::ReplaceFile(fifo, big)) << "a FIFO without a reader";
    unlink(fifo.c_str());
    EXPECT_EQ(OpenDescriptors(), descriptors) << "a failed write left a descriptor open";

    // A write that succeeds replaces the content whole and keeps the permissions.
    ASSERT_TRUE(Velcore::ReplaceFile(path, big));
    EXPECT_EQ(ReadAll(path), big);
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_EQ(OtherFiles(folder), 1);

    EXPECT_FALSE(Velcore::ReplaceFile(folder + "/missing/x.cfg", big));
    EXPECT_FALSE(Velcore::ReplaceFile("", big));
    unlink(path.c_str());
    rmdir(folder.c_str());
}

// A FIFO whose reader leaves after a few bytes fails the write, as a pipe
// does, and leaves no descriptor of the writer's open.
TEST(ReplaceFile, AReaderThatLeavesFailsTheWriteAndNothingStaysOpen)
{
    const std::string folder = NewFolder();
    ASSERT_FALSE(folder.empty());
    const std::string fifo = folder + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const int descriptors = OpenDescriptors();
    // Opened before the writer, which never waits for a reader.
    const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    int writerDone[2];
    ASSERT_EQ(pipe2(writerDone, O_CLOEXEC), 0);
    std::string received;
    std::thread leaving([&] {
        // Until the content comes, or the writer has answered without it.
        pollfd ready[2] = {{reader, POLLIN, 0}, {writerDone[0], POLLIN, 0}};
        char few[16];
        ssize_t n = 0;
        if (poll(ready, 2, 120000) > 0 && (ready[0].revents & POLLIN))
            n = read(reader, few, sizeof few);
        received.assign(few, n > 0 ? static_cast<size_t>(n) : 0);
        close(reader);
    });
    EXPECT_FALSE(Velcore::ReplaceFile(fifo, std::string(4 << 20, 'x')));
    (void)!write(writerDone[1], "", 1);
    leaving.join();
    close(writerDone[0]);
    close(writerDone[1]);
    EXPECT_EQ(received, std::string(16, 'x')) << "the FIFO was not written";
    EXPECT_EQ(OpenDescriptors(), descriptors) << "a descriptor was left open";
    unlink(fifo.c_str());
    rmdir(folder.c_str());
}

// A read-only file in a folder anyone may write stays refused, as a write in
// place would be; the rename alone would replace it, and a file of the user's
// own would even take its owner back. The saving user is an unprivileged one,
// since root may write anything; whether it may write is asked for the
// effective user, as the open asks, also where the real user is root (a
// service that saves for a user).
TEST(ReplaceFile, ReadOnlyFileIsRefused)
{
    const struct
    {
        const char* what;
        bool usersOwn;       // else root's file
        bool effectiveOnly;  // root stays the real user
    } cases[] = {
        {"the user's own file", true, false},
        {"the user's own file, root the real user", true, true},
        {"another user's file", false, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        if (geteuid() != 0 && (c.effectiveOnly || !c.usersOwn))
        {
            std::printf("[  SKIPPED ] %s: only root saves as another user\n", c.what);
            continue;
        }
        const std::string folder = NewFolder();
        ASSERT_FALSE(folder.empty());
        const std::string path = folder + "/OmbrixApp.cfg";
        ASSERT_TRUE(Velcore::ReplaceFile(path, std::string("kept\n")));
        ASSERT_EQ(chmod(folder.c_str(), 0777), 0);
        if (geteuid() == 0 && c.usersOwn)
        {
            ASSERT_EQ(chown(path.c_str(), kOtherUser, kOtherUser), 0);
        }
        ASSERT_EQ(chmod(path.c_str(), 0444), 0);

        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0)
        {
            if (geteuid() == 0 &&
                !(c.effectiveOnly ? setegid(kOtherUser) == 0 && seteuid(kOtherUser) == 0 : BecomeOtherUser()))
                _exit(3);
            _exit(Velcore::ReplaceFile(path, std::string("replaced\n")) ? 1 : 0);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0) << "1: the read-only file was replaced; 3: could not drop privileges";
        EXPECT_EQ(ReadAll(path), "kept\n");
        EXPECT_EQ(OtherFiles(folder), 1);
        unlink(path.c_str());
        rmdir(folder.c_str());
    }
}

// Two writers replacing one file at once: a reader only ever sees one whole
// content or the other, never a mix or a cut-off file.
TEST(ReplaceFile, WritersAtOnceNeverLeaveATornFile)
{
    const std::string folder = NewFolder();
    ASSERT_FALSE(folder.empty());
    const std::string path = folder + "/settings.cfg";
    const std::string a(256 * 1024, 'a'), b(256 * 1024, 'b');
    ASSERT_TRUE(Velcore::ReplaceFile(path, a));

    std::atomic<bool> failed{false};
    std::atomic<int> done{0};
    auto writer = [&](const std::string& content) {
        for (int n = 0; n < 50; ++n)
            if (!Velcore::ReplaceFile(path, content))
                failed = true;
        ++done;
    };
    std::thread first(writer, a), second(writer, b);
    int torn = 0;
    while (done < 2)
    {
        const std::string seen = ReadAll(path);
        torn += seen != a && seen != b;
    }
    first.join();
    second.join();
    EXPECT_FALSE(failed);
    EXPECT_EQ(torn, 0);
    EXPECT_EQ(OtherFiles(folder), 1);
    unlink(path.c_str());
    rmdir(folder.c_str());
}

// The temporary file that replaces a file is readable by its owner alone while
// its content is written, whatever the old mode, and takes the old mode only
// when complete; a new file is made as fopen would make it, under the umask.
TEST(ReplaceFile, TemporaryFileIsPrivateUntilComplete)
{
    const std::string folder = NewFolder();
    ASSERT_FALSE(folder.empty());
    chmod(folder.c_str(), 0755);
    const mode_t umaskWas = umask(022);
    const struct
    {
        const char* name;
        mode_t old;       // 0: no file yet
        mode_t whileWritten;
        mode_t after;
    } cases[] = {
        {"private.cfg", 0600, 0600, 0600},
        {"readable.cfg", 0644, 0600, 0644},
        {"everyones.cfg", 0666, 0600, 0666},
        {"new.cfg", 0, 0644, 0644},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::string path = folder + "/" + c.name;
        if (c.old != 0)
        {
            ASSERT_TRUE(Velcore::ReplaceFile(path, std::string("old\n")));
            ASSERT_EQ(chmod(path.c_str(), c.old), 0);
        }
        mode_t seen = 0;
        ASSERT_TRUE(Velcore::ReplaceFile(path, [&](FILE* f) {
            struct stat st;
            seen = fstat(fileno(f), &st) == 0 ? st.st_mode & 07777 : 07777;
            return fputs("new\n", f) >= 0;
        }));
        EXPECT_EQ(seen, c.whileWritten);
        struct stat st;
        ASSERT_EQ(stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, c.after);
        EXPECT_EQ(ReadAll(path), "new\n");
        unlink(path.c_str());
    }
    umask(umaskWas);
    rmdir(folder.c_str());
}

// Where the file system has no fallocate, the room for a longer content is
// taken by writing its part beyond the old end first: a full disk fails that
// before the old content changes, and the file keeps its old length.
TEST(ReplaceFile, RoomWithoutFallocateIsTakenBeyondTheOldEndFirst)
{
    const std::string folder = NewFolder();
    ASSERT_FALSE(folder.empty());
    const std::string path = folder + "/cloud.ply";
    const std::string old(26, 'o');
    const std::string longer(4096, 'n');
    const auto noFallocate = [](int, int, off_t, off_t) -> int {
        errno = EOPNOTSUPP;
        return -1;
    };
    for (const bool full : {true, false})
    {
        SCOPED_TRACE(full ? "a full disk" : "room enough");
        ASSERT_TRUE(Velcore::ReplaceFile(path, old));
        const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        bool reserved;
        {
            FileSizeLimit limit(full ? 1000 : RLIM_INFINITY);
            reserved = Velcore::detail::Reserve(fd, static_cast<off_t>(old.size()), longer, noFallocate);
        }
        close(fd);
        EXPECT_EQ(reserved, !full);
        // Nothing of the old content changed; the new tail is there only when it fit.
        EXPECT_EQ(ReadAll(path), full ? old : old + longer.substr(old.size()));
    }
    unlink(path.c_str());
    rmdir(folder.c_str());
}
