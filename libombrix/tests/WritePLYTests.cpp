// The PLY text byte for byte, and a strict reader that takes a whole file back.
#include <dirent.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cmath>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <atomic>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include "ChildProcess.h"
#include "FifoReader.h"
#include "FileSizeLimit.h"
#include "WritePLY.h"

namespace {

const char kHeaderHead[] = "ply\nformat ascii 1.0\ncomment made by XQ Ombrix\nelement vertex ";
const char kHeaderTail[] =
    "property float32 x\nproperty float32 y\nproperty float32 z\n"
    "property uchar red\nproperty uchar green\nproperty uchar blue\n"
    "element face 0\nend_header\n";

std::string Header(int n)
{
    return kHeaderHead + std::to_string(n) + "\n" + kHeaderTail;
}

std::string Slurp(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Names in a folder that start with a dot: temporary files left behind.
std::vector<std::string> HiddenNames(const std::string& folder)
{
    std::vector<std::string> names;
    if (DIR* dir = opendir(folder.c_str()))
    {
        while (dirent* e = readdir(dir))
        {
            const std::string name = e->d_name;
            if (name[0] == '.' && name != "." && name != "..")
                names.push_back(name);
        }
        closedir(dir);
    }
    return names;
}

class WritePLYTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        char dir[] = "/tmp/ombrix_plyXXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        folder = dir;
        path = folder + "/cloud.ply";
    }
    void TearDown() override
    {
        std::remove(path.c_str());
        rmdir(folder.c_str());
    }
    std::string folder, path;
};

struct Vertex
{
    float x, y, z;
    int r, g, b;
};

// Reads an ASCII PLY file as a general reader does: header grammar, declared
// element counts, one line per vertex with exactly the declared properties.
bool ReadPLY(const std::string& text, std::vector<Vertex>& out, std::string& why)
{
    std::istringstream in(text);
    std::string line;
    if (!std::getline(in, line) || line != "ply")
        return why = "magic", false;
    long vertices = -1, faces = -1;
    std::vector<std::string> props;
    std::string current;
    while (std::getline(in, line))
    {
        std::istringstream words(line);
        std::string w;
        words >> w;
        if (w == "end_header")
            break;
        if (w == "format")
        {
            std::string f, v;
            words >> f >> v;
            if (f != "ascii" || v != "1.0")
                return why = "format", false;
        }
        else if (w == "comment")
            continue;
        else if (w == "element")
        {
            long n;
            words >> current >> n;
            if (!words)
                return why = "element", false;
            (current == "vertex" ? vertices : faces) = n;
        }
        else if (w == "property")
        {
            std::string type, name;
            words >> type >> name;
            if (current != "vertex" || !words)
                return why = "property", false;
            props.push_back(type + " " + name);
        }
        else
            return why = "keyword " + w, false;
    }
    const std::vector<std::string> want = {"float32 x",   "float32 y",     "float32 z",
                                           "uchar red",   "uchar green",   "uchar blue"};
    if (props != want || vertices < 0 || faces != 0)
        return why = "declarations", false;
    for (long i = 0; i < vertices; ++i)
    {
        if (!std::getline(in, line))
            return why = "short body", false;
        std::istringstream fields(line);
        Vertex v;
        fields >> v.x >> v.y >> v.z >> v.r >> v.g >> v.b;
        std::string rest;
        if (!fields || (fields >> rest) || v.r < 0 || v.r > 255 || v.g != v.r || v.b != v.r)
            return why = "vertex line " + line, false;
        out.push_back(v);
    }
    if (std::getline(in, line))
        return why = "trailing data", false;
    return true;
}

// Half a unit of the sixth significant digit, plus the float reading's own rounding.
double SixDigits(float v)
{
    const double a = std::abs(static_cast<double>(v));
    return a == 0.0 ? 1e-30 : 0.5 * std::pow(10.0, std::floor(std::log10(a)) - 5) + a * 1.2e-7;
}

}  // namespace

TEST_F(WritePLYTest, ExactTextOfSmallCloud)
{
    cv::Mat_<cv::Vec3f> points(2, 2);
    points(0, 0) = cv::Vec3f(0.5f, 0.0f, 1234.5678f);        // y = 0 gives -0
    points(1, 0) = cv::Vec3f(-0.00001f, -2.0f, 9999.99f);    // just below the missing depth
    points(0, 1) = cv::Vec3f(1.0f, 1.0f, 10000.0f);          // missing
    points(1, 1) = cv::Vec3f(-3.0f, 4.25f, -0.0f);
    cv::Mat_<uchar> image(3, 4, uchar(0));  // larger than the cloud
    image(0, 0) = 0;
    image(1, 0) = 255;
    image(1, 1) = 17;
    ASSERT_TRUE(WritePLY(path, image, points));
    EXPECT_EQ(Slurp(path), Header(3) +
                               "0.5 -0 -1234.57 0 0 0\n"
                               "-1e-05 2 -9999.99 255 255 255\n"
                               "-3 -4.25 0 17 17 17\n");
}

TEST_F(WritePLYTest, HeaderOnlyWhenNoPixelHasDepth)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const cv::Mat_<cv::Vec3f> none[] = {
        cv::Mat_<cv::Vec3f>(4, 3, cv::Vec3f(1, 2, 10000.0f)),
        cv::Mat_<cv::Vec3f>(2, 2, cv::Vec3f(1, 2, nan)),
        cv::Mat_<cv::Vec3f>(2, 2, cv::Vec3f(1, 2, 20000.0f)),
        cv::Mat_<cv::Vec3f>(),
        cv::Mat_<cv::Vec3f>(0, 5),
    };
    const cv::Mat_<uchar> image(4, 5, uchar(9));
    for (const auto& p : none)
    {
        ASSERT_TRUE(WritePLY(path, image, p));
        EXPECT_EQ(Slurp(path), Header(0));
    }
    // An empty cloud needs no image.
    ASSERT_TRUE(WritePLY(path, cv::Mat(), cv::Mat_<cv::Vec3f>()));
    EXPECT_EQ(Slurp(path), Header(0));
}

TEST_F(WritePLYTest, ColumnMajorOrderAndExistingFileReplaced)
{
    {
        std::ofstream old(path);
        old << std::string(100000, 'x');
    }
    cv::Mat_<cv::Vec3f> points(3, 2);
    cv::Mat_<uchar> image(3, 2);
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 2; ++c)
        {
            points(r, c) = cv::Vec3f(float(c), float(r), 1.0f);
            image(r, c) = static_cast<uchar>(10 * r + c);
        }
    ASSERT_TRUE(WritePLY(path, image, points));
    EXPECT_EQ(Slurp(path), Header(6) +
                               "0 -0 -1 0 0 0\n0 -1 -1 10 10 10\n0 -2 -1 20 20 20\n"
                               "1 -0 -1 1 1 1\n1 -1 -1 11 11 11\n1 -2 -1 21 21 21\n");
}

TEST_F(WritePLYTest, FailuresWriteNoFile)
{
    const cv::Mat_<cv::Vec3f> points(2, 2, cv::Vec3f(1, 2, 3));
    const cv::Mat_<uchar> image(2, 2, uchar(1));
    EXPECT_FALSE(WritePLY(folder + "/no/such/folder/cloud.ply", image, points));
    EXPECT_NE(access((folder + "/no").c_str(), F_OK), 0);
    // An image smaller than the cloud, or of another type, would be read outside its buffer.
    EXPECT_FALSE(WritePLY(path, cv::Mat_<uchar>(1, 2), points));
    EXPECT_FALSE(WritePLY(path, cv::Mat_<float>(2, 2), points));
    EXPECT_FALSE(WritePLY(path, image, cv::Mat_<float>(2, 2)));
    EXPECT_NE(access(path.c_str(), F_OK), 0);
}

TEST_F(WritePLYTest, FullFrameReadsBackAsThePointCloud)
{
    const int rows = 480, cols = 752;
    cv::Mat_<cv::Vec3f> points(rows, cols);
    cv::Mat_<uchar> image(rows, cols);
    cv::RNG rng(3);
    std::vector<cv::Point> kept;
    for (int c = 0; c < cols; ++c)
        for (int r = 0; r < rows; ++r)
        {
            const bool missing = rng.uniform(0, 5) == 0;
            points(r, c) = cv::Vec3f(rng.uniform(-3000.f, 3000.f), rng.uniform(-2000.f, 2000.f),
                                     missing ? 10000.0f : rng.uniform(100.f, 9999.f));
            image(r, c) = static_cast<uchar>(rng.uniform(0, 256));
            if (!missing)
                kept.emplace_back(c, r);
        }
    ASSERT_TRUE(WritePLY(path, image, points));
    std::vector<Vertex> read;
    std::string why;
    ASSERT_TRUE(ReadPLY(Slurp(path), read, why)) << why;
    ASSERT_EQ(read.size(), kept.size());
    for (size_t i = 0; i < kept.size(); ++i)
    {
        const cv::Vec3f p = points(kept[i]);
        const Vertex& v = read[i];
        ASSERT_NEAR(v.x, p[0], SixDigits(p[0])) << i;
        ASSERT_NEAR(v.y, -p[1], SixDigits(p[1])) << i;
        ASSERT_NEAR(v.z, -p[2], SixDigits(p[2])) << i;
        ASSERT_EQ(v.r, image(kept[i]));
    }
}

// A write that fails part-way (a full disk, a file size limit) is a failure,
// and no cut-off cloud stays behind: a new file is not made, an existing one
// (also one reached through a link, which stays a link) keeps its content,
// and no temporary file is left; a device that answers "disk full" (a private
// node of /dev/full's kind, so that not even a broken writer could remove the
// system's) stays.
TEST_F(WritePLYTest, AFailedWriteLeavesNoCutOffCloud)
{
    enum Target
    {
        NewFile,
        ExistingFile,
        LinkToExistingFile,
        FullDevice
    };
    struct
    {
        const char* what;
        Target target;
        rlim_t limit;
        int side;  // of the cloud: 200 gives about 1.2 MB, many chunks
    } cases[] = {
        {"full device", FullDevice, RLIM_INFINITY, 2},
        {"new file, limit inside the header", NewFile, 100, 2},
        {"new file, limit after some chunks", NewFile, 150000, 200},
        {"existing file", ExistingFile, 1000, 200},
        {"existing file, limit inside the header", ExistingFile, 100, 2},
        {"link to an existing file", LinkToExistingFile, 100, 2},
    };
    const cv::Mat_<uchar> image(200, 200, uchar(200));
    const std::string target = folder + "/target.ply";
    const std::string device = folder + "/full";
    const std::string old(5000, 'x');
    if (mknod(device.c_str(), S_IFCHR | 0666, makedev(1, 7)) != 0)
    {
        // No right to make nodes: then none to remove /dev/full either.
        ASSERT_EQ(symlink("/dev/full", device.c_str()), 0);
    }
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        std::remove(path.c_str());
        std::remove(target.c_str());
        std::string name = path;
        if (c.target == FullDevice)
            name = device;
        else if (c.target != NewFile)
        {
            std::ofstream(c.target == ExistingFile ? path : target) << old;
            if (c.target == LinkToExistingFile)
            {
                ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0);
            }
        }
        {
            FileSizeLimit limit(c.limit);
            const cv::Mat_<cv::Vec3f> points(c.side, c.side, cv::Vec3f(1234.5f, -123.25f, 4567.75f));
            EXPECT_FALSE(WritePLY(name, image, points));
        }
        struct stat st;
        switch (c.target)
        {
        case NewFile:
            EXPECT_NE(lstat(path.c_str(), &st), 0) << "the partial file is removed";
            break;
        case ExistingFile:
            ASSERT_EQ(lstat(path.c_str(), &st), 0);
            EXPECT_TRUE(S_ISREG(st.st_mode));
            EXPECT_EQ(Slurp(path), old) << "the old file survives";
            break;
        case LinkToExistingFile:
            ASSERT_EQ(lstat(path.c_str(), &st), 0);
            EXPECT_TRUE(S_ISLNK(st.st_mode)) << "a link the writer did not make stays";
            EXPECT_EQ(Slurp(target), old) << "the file it names survives";
            break;
        case FullDevice:
            ASSERT_EQ(stat(device.c_str(), &st), 0) << "the device is never removed";
            EXPECT_TRUE(S_ISCHR(st.st_mode));
            break;
        }
        EXPECT_TRUE(HiddenNames(folder).empty()) << "a temporary file was left: " << HiddenNames(folder)[0];
    }
    // The limit is gone again: the same cloud is written whole.
    std::remove(path.c_str());
    EXPECT_TRUE(WritePLY(path, image, cv::Mat_<cv::Vec3f>(200, 200, cv::Vec3f(1, 2, 3))));
    std::remove(target.c_str());
    std::remove(device.c_str());
}

// A cloud written whole over an existing file and through a link: the link
// stays a link to its file, which gets the cloud and keeps its permissions.
TEST_F(WritePLYTest, ReplacingKeepsLinksAndPermissions)
{
    const std::string target = folder + "/target.ply";
    std::ofstream(target) << std::string(100000, 'x');
    ASSERT_EQ(chmod(target.c_str(), 0640), 0);
    ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0);
    const cv::Mat_<cv::Vec3f> points(1, 1, cv::Vec3f(1, 2, 3));
    ASSERT_TRUE(WritePLY(path, cv::Mat_<uchar>(1, 1, uchar(7)), points));
    struct stat st;
    ASSERT_EQ(lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    ASSERT_EQ(stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_EQ(Slurp(target), Header(1) + "1 -2 -3 7 7 7\n");
    EXPECT_TRUE(HiddenNames(folder).empty());
    std::remove(target.c_str());
}

namespace {

std::atomic<int> pipeSignals{0};
void CountPipeSignal(int)
{
    ++pipeSignals;
}

}  // namespace

// A pipe is written in place, but never waits for a reader that is not there
// and never ends the caller's process when its reader leaves: whatever the
// caller does with SIGPIPE, the write just fails. Each case runs in a child
// under a watchdog, so a hang or the signal fails the case.
TEST_F(WritePLYTest, PipesNeitherHangNorKill)
{
    enum Disposition
    {
        Default,  // the signal ends the process
        Handler,
        Blocked   // blocked by the caller, nothing pending before
    };
    constexpr size_t kAll = 0;  // the reader takes the whole cloud
    struct
    {
        const char* what;
        bool reader;
        size_t leaveAfter;
        Disposition disposition;
        bool written;
    } cases[] = {
        {"no reader", false, 0, Default, false},
        {"reader leaves after 10 bytes", true, 10, Default, false},
        {"reader leaves after 10 bytes, caller handles SIGPIPE", true, 10, Handler, false},
        {"reader leaves after 10 bytes, caller blocks SIGPIPE", true, 10, Blocked, false},
        {"reader takes the whole cloud", true, kAll, Default, true},
    };
    const std::string fifo = folder + "/cloud.fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // Far more than a pipe holds, so the writer waits for its reader.
    const cv::Mat_<cv::Vec3f> points(200, 200, cv::Vec3f(1234.5f, -123.25f, 4567.75f));
    const cv::Mat_<uchar> image(200, 200, uchar(200));
    ASSERT_TRUE(WritePLY(path, image, points));
    const std::string whole = Slurp(path);
    ASSERT_GT(whole.size(), 1000000u);

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        std::unique_ptr<FifoReader> reader;
        if (c.reader)
        {
            reader.reset(new FifoReader(fifo, c.leaveAfter == kAll ? whole.size() : c.leaveAfter));
            ASSERT_TRUE(reader->IsOpen());
        }
        const int inherited = reader ? reader->ReadEnd() : -1;
        const ChildOutcome outcome = RunInChild([&](const std::function<void(const std::string&)>& fail) {
            if (inherited >= 0)
                close(inherited);
            sigset_t pipeOnly, mask, pending;
            sigemptyset(&pipeOnly);
            sigaddset(&pipeOnly, SIGPIPE);
            std::signal(SIGPIPE, c.disposition == Handler ? CountPipeSignal : SIG_DFL);
            pthread_sigmask(c.disposition == Blocked ? SIG_BLOCK : SIG_UNBLOCK, &pipeOnly, nullptr);
            if (WritePLY(fifo, image, points) != c.written)
                fail(c.written ? "not written" : "reported as written");
            if (pipeSignals != 0)
                fail("the caller's SIGPIPE handler ran");
            pthread_sigmask(SIG_BLOCK, nullptr, &mask);
            if ((sigismember(&mask, SIGPIPE) == 1) != (c.disposition == Blocked))
                fail("the caller's signal mask changed");
            sigpending(&pending);
            if (sigismember(&pending, SIGPIPE) == 1)
                fail("SIGPIPE left pending");
        });
        EXPECT_TRUE(outcome.Clean()) << outcome.Describe();
        if (reader && c.leaveAfter == kAll)
        {
            EXPECT_EQ(reader->Received(), whole);
        }
    }
    std::remove(fifo.c_str());
}
