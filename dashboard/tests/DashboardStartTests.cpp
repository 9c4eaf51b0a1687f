// zordashboard started as a user starts it: a copy of the program in a folder of
// its own (so its settings and its single-instance key are its own).
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>

namespace
{
// Upper limit for each wait on a process, not a fixed delay: the waits return as soon as their
// condition holds.
constexpr int kPatienceMs = 30000;

class DashboardStartTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const char* path = std::getenv("DASHBOARD_PROGRAM");
        ASSERT_NE(path, nullptr);
        program = QString::fromLocal8Bit(path);
        // The program's own folder decides where the settings lie. The file has to be gone before
        // a start, because StartFirst takes its reappearance as the sign that the window was
        // built.
        settings = QFileInfo(program).absolutePath() + "/settings/DashboardSettings.cfg";
        QFile::remove(settings);
        environment = QProcessEnvironment::systemEnvironment();
        environment.remove("ZOR_VIRTUAL_CAMERA");
    }

    void TearDown() override
    {
        // A process halted by SIGSTOP acts on SIGTERM only once it is continued, so SIGCONT comes
        // before terminate(). This covers a test that ends early with the first instance still
        // halted; kill() is the last resort if it does not end in time.
        if (first.state() != QProcess::NotRunning)
        {
            ::kill(static_cast<pid_t>(first.processId()), SIGCONT);
            first.terminate();
            if (!first.waitForFinished(kPatienceMs))
            {
                first.kill();
                first.waitForFinished(kPatienceMs);
            }
        }
    }

    // Starts the first instance and waits until its window was built: the window
    // writes the missing settings file while it is built.
    void StartFirst()
    {
        first.setProcessEnvironment(environment);
        first.setProcessChannelMode(QProcess::ForwardedChannels);
        first.start(program, QStringList());
        ASSERT_TRUE(first.waitForStarted(kPatienceMs));
        // Polls every 50 ms, so the limit is reached after 600 rounds (600 x 50 = 30000). An
        // instance that ends early fails at once instead of using up the whole limit.
        for (int waited = 0; !QFile::exists(settings); waited += 50)
        {
            ASSERT_LT(waited, kPatienceMs) << "the first instance never built its window";
            ASSERT_EQ(first.state(), QProcess::Running) << "the first instance ended";
            QThread::msleep(50);
        }
    }

    // Runs the same program with the same environment to its end and returns its exit code, which
    // tells how the hand-over went: 0 when the first instance answered, 1 when it did not.
    int RunSecond()
    {
        QProcess second;
        second.setProcessEnvironment(environment);
        second.setProcessChannelMode(QProcess::ForwardedChannels);
        second.start(program, QStringList());
        EXPECT_TRUE(second.waitForFinished(kPatienceMs));
        EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
        return second.exitCode();
    }

    QString program;
    QString settings;
    QProcessEnvironment environment;
    QProcess first;
};

TEST_F(DashboardStartTest, SecondStartHandsOverAndEndsWhileTheFirstStays)
{
    StartFirst();
    EXPECT_EQ(RunSecond(), 0);
    // A false result means the second passed without the first instance ending. The start after it
    // shows that the first can take a hand-over more than once.
    EXPECT_FALSE(first.waitForFinished(1000));
    EXPECT_EQ(first.state(), QProcess::Running);
    EXPECT_EQ(RunSecond(), 0);
    EXPECT_EQ(first.state(), QProcess::Running);
}

TEST_F(DashboardStartTest, SecondStartEndsWithOneWhenTheFirstDoesNotAnswer)
{
    StartFirst();
    // SIGSTOP keeps the process alive but unable to run, so it still exists for the second start
    // and yet cannot answer.
    ASSERT_EQ(::kill(static_cast<pid_t>(first.processId()), SIGSTOP), 0);
    EXPECT_EQ(RunSecond(), 1);
    ASSERT_EQ(::kill(static_cast<pid_t>(first.processId()), SIGCONT), 0);
    EXPECT_EQ(first.state(), QProcess::Running);
}
}  // namespace
