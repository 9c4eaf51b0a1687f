// Instances run as child processes of this same program ("--instance <mode>"),
// so they share one program path and therefore one instance key.
#include "QtSingleApplication.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>

#include <csignal>
#include <cstdio>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

namespace {

// An upper bound for one wait on a child process, not a delay: the waits end as soon as the
// expected line or exit is seen.
constexpr int kWaitMs = 60000;

// Standard output is a pipe here and therefore fully buffered. Without the flush the parent would
// wait for lines still held in the child, and the crash mode would lose its "ready" altogether.
void Say(const QByteArray& line) {
  std::fprintf(stdout, "%s\n", line.constData());
  std::fflush(stdout);
}

// The child's side of the tests. The exit code is the verdict the parent reads through Finish(): 0
// for success, 1 when sendMessage() returned false, 3 when the process found itself in the wrong
// role for its mode or lacked arguments.
int RunInstance(int argc, char** argv) {
  const std::string mode = argv[2];
  // Qt is shown only the program name, so it does not try to interpret the mode arguments. The
  // variable is declared before the application because that keeps a reference to it.
  int appArgc = 1;
  QtSingleApplication app(appArgc, argv, true);
  Say(app.isRunning() ? "running=1" : "running=0");

  if (mode == "send") {
    if (!app.isRunning() || argc < 5) {
      return 3;
    }
    // "-": the message comes on standard input, for sizes no argument may have.
    std::string hex = argv[3];
    if (hex == "-") {
      std::getline(std::cin, hex);
    }
    // The text travels as hex digits of its UTF-8 bytes, so an empty message is just an empty line
    // and no character can be changed by the console encoding or taken for a line end.
    const QString message = QString::fromUtf8(QByteArray::fromHex(QByteArray::fromStdString(hex)));
    return app.sendMessage(message, std::atoi(argv[4])) ? 0 : 1;
  }
  if (app.isRunning()) {
    // Losing the race is an expected outcome; in the other modes a second primary candidate means
    // the test was set up wrongly.
    return mode == "race" ? 0 : 3;
  }
  if (mode == "crash") {
    Say("ready");
    // SIGKILL cannot be caught, so no destructor runs and nothing gets the chance to remove the
    // lock file or the socket.
    std::raise(SIGKILL);
  }
  if (mode == "hold") {
    // Primary, but never serves its event loop: senders must give up.
    Say("ready");
    std::string line;
    // Blocks until the parent closes the pipe or kills the process; the lock stays held meanwhile.
    std::getline(std::cin, line);
    return 0;
  }

  QWidget window;
  // Starting minimized makes the activation observable: the state changes only if a message really
  // restores the window.
  window.showMinimized();
  app.setActivationWindow(&window, true);
  QObject::connect(&app, &QtSingleApplication::messageReceived, &app, [&](const QString& message) {
    Say("message=" + message.toUtf8().toHex());
    // The window is brought forward right after the handlers ran.
    QTimer::singleShot(0, &app, [&window]() { Say(window.isMinimized() ? "minimized=1" : "minimized=0"); });
    if (message == QLatin1String("quit")) {
      // Quitting from the event loop lets this handler and the code that emitted the signal finish
      // first.
      QTimer::singleShot(0, &app, &QCoreApplication::quit);
    }
  });
  Say("ready");
  return app.exec();
}

// The parent's side: owns one child process and collects what it prints. Destroying it kills a
// child that still runs, so a failed assertion leaves no process behind.
class Instance {
public:
  Instance(const QString& program, const QStringList& args, const QProcessEnvironment& env) {
    process_.setProgram(program);
    process_.setArguments(QStringList{"--instance"} + args);
    process_.setProcessEnvironment(env);
    process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process_.start();
  }
  ~Instance() {
    if (process_.state() != QProcess::NotRunning) {
      process_.kill();
      process_.waitForFinished(kWaitMs);
    }
  }

  // Can be used once per child, because closing the channel is what marks the end of its input.
  void Input(const QByteArray& data) {
    process_.waitForStarted(kWaitMs);
    process_.write(data);
    process_.closeWriteChannel();
  }

  // Succeeds at once if the line was already read earlier. It also returns when the child ends, so
  // waiting for a line that a finished process never printed does not use up the whole limit.
  bool WaitForLine(const QByteArray& line) {
    QElapsedTimer clock;
    clock.start();
    while (!HasLine(line)) {
      if (clock.elapsed() > kWaitMs || process_.state() == QProcess::NotRunning) {
        // Picks up what the child wrote between the last read and its exit before the final check.
        output_ += process_.readAllStandardOutput();
        return HasLine(line);
      }
      process_.waitForReadyRead(100);
      output_ += process_.readAllStandardOutput();
    }
    return true;
  }
  // Searches only the output read so far and fetches nothing itself, so a WaitForLine() or
  // Finish() has to come first.
  bool HasLine(const QByteArray& line) const { return output_.split('\n').contains(line); }

  // Exit code, or -1 when it did not end normally in time.
  int Finish() {
    if (process_.state() != QProcess::NotRunning) {
      process_.waitForFinished(kWaitMs);
    }
    if (process_.state() != QProcess::NotRunning || process_.exitStatus() != QProcess::NormalExit) {
      output_ += process_.readAllStandardOutput();
      return -1;
    }
    output_ += process_.readAllStandardOutput();
    return process_.exitCode();
  }
  const QByteArray& Output() const { return output_; }

private:
  QProcess process_;
  QByteArray output_;
};

class SingleApplicationTest : public ::testing::Test {
protected:
  // A fresh runtime folder for each test keeps its lock and socket apart from those of other tests
  // and of the user's own session.
  void SetUp() override {
    ASSERT_TRUE(runtime_.isValid());
    env_ = QProcessEnvironment::systemEnvironment();
    env_.insert("XDG_RUNTIME_DIR", runtime_.path());
  }

  std::unique_ptr<Instance> Start(const QStringList& args, const QString& program = QString()) {
    return std::make_unique<Instance>(program.isEmpty() ? QCoreApplication::applicationFilePath() : program, args,
                                      env_);
  }
  // Standard input is used because 200000 characters become 400000 hex digits, more than Linux
  // accepts in a single argument.
  std::unique_ptr<Instance> StartSender(const QString& message, int timeoutMs = 5000,
                                        const QString& program = QString()) {
    auto sender = Start({"send", "-", QString::number(timeoutMs)}, program);
    sender->Input(message.toUtf8().toHex() + '\n');
    return sender;
  }
  int Send(const QString& message, int timeoutMs = 5000, const QString& program = QString()) {
    return StartSender(message, timeoutMs, program)->Finish();
  }

  QTemporaryDir runtime_;
  QProcessEnvironment env_;
};

TEST_F(SingleApplicationTest, SecondStartDeliversItsMessageAndBringsTheWindowForward) {
  auto first = Start({"serve"});
  ASSERT_TRUE(first->WaitForLine("ready")) << first->Output().constData();
  EXPECT_TRUE(first->HasLine("running=0"));

  const std::vector<QString> messages = {QString(), QStringLiteral("hello"), QStringLiteral("Grüße ✓ °/s"),
                                         QString(200000, QLatin1Char('x'))};
  for (const QString& message : messages) {
    auto second = StartSender(message);
    EXPECT_EQ(0, second->Finish()) << "message of " << message.size() << " characters";
    EXPECT_TRUE(second->HasLine("running=1"));
    EXPECT_TRUE(first->WaitForLine("message=" + message.toUtf8().toHex())) << first->Output().size();
  }
  EXPECT_TRUE(first->WaitForLine("minimized=0"));
  EXPECT_FALSE(first->HasLine("minimized=1"));

  EXPECT_EQ(0, Send("quit"));
  EXPECT_EQ(0, first->Finish());
}

TEST_F(SingleApplicationTest, FirstStartIsAloneAndHasNobodyToMessage) {
  auto alone = StartSender("hello", 1000);
  // Code 3 comes from the role check in RunInstance(): the lone process became the primary itself
  // and left before calling sendMessage().
  EXPECT_EQ(3, alone->Finish());
  EXPECT_TRUE(alone->HasLine("running=0"));
}

TEST_F(SingleApplicationTest, InstanceThatDoesNotAnswerIsReportedUndelivered) {
  auto stuck = Start({"hold"});
  ASSERT_TRUE(stuck->WaitForLine("ready"));
  // The stuck process still holds the lock, so the sender passes its role check and gets 1 from
  // the timeout, not 3.
  EXPECT_EQ(1, Send("wake up", 1000));
}

TEST_F(SingleApplicationTest, CrashedInstanceDoesNotBlockTheNextStart) {
  auto crashed = Start({"crash"});
  ASSERT_TRUE(crashed->WaitForLine("ready"));
  EXPECT_EQ(-1, crashed->Finish());
  // The crash left its lock and socket behind.
  const QStringList leftovers = QDir(runtime_.path()).entryList(QDir::Files | QDir::System);
  EXPECT_EQ(2, leftovers.size()) << leftovers.join(' ').toStdString();

  auto next = Start({"serve"});
  ASSERT_TRUE(next->WaitForLine("ready")) << next->Output().constData();
  EXPECT_TRUE(next->HasLine("running=0"));
  EXPECT_EQ(0, Send("quit"));
  EXPECT_EQ(0, next->Finish());
}

TEST_F(SingleApplicationTest, SimultaneousStartsLeaveExactlyOneInstance) {
  std::vector<std::unique_ptr<Instance>> starts;
  for (int i = 0; i < 4; ++i) {
    starts.push_back(Start({"race"}));
  }
  int primaries = 0;
  for (auto& start : starts) {
    // A loser exits right after printing "running=1", which ends the wait for "running=0"; the
    // second check then reads the drained output.
    ASSERT_TRUE(start->WaitForLine("running=0") || start->HasLine("running=1")) << start->Output().constData();
    primaries += start->HasLine("running=0") ? 1 : 0;
  }
  EXPECT_EQ(1, primaries);
  EXPECT_EQ(0, Send("quit"));
  for (auto& start : starts) {
    EXPECT_EQ(0, start->Finish());
  }
}

TEST_F(SingleApplicationTest, AnotherProgramHasItsOwnInstance) {
  QTemporaryDir copyDir;
  ASSERT_TRUE(copyDir.isValid());
  const QString copy = copyDir.filePath("other_program");
  ASSERT_TRUE(QFile::copy(QCoreApplication::applicationFilePath(), copy));

  auto first = Start({"serve"});
  ASSERT_TRUE(first->WaitForLine("ready"));
  auto other = Start({"serve"}, copy);
  ASSERT_TRUE(other->WaitForLine("ready")) << other->Output().constData();
  EXPECT_TRUE(other->HasLine("running=0"));

  // The sender must be started from the copy too, since the program path decides which instance it
  // reaches.
  EXPECT_EQ(0, Send("quit", 5000, copy));
  EXPECT_EQ(0, other->Finish());
  EXPECT_TRUE(first->HasLine("running=0")) << "the first program heard nothing";
  EXPECT_FALSE(first->HasLine("message=" + QByteArray("quit").toHex()));
  EXPECT_EQ(0, Send("quit"));
  EXPECT_EQ(0, first->Finish());
}

}  // namespace

int main(int argc, char** argv) {
  // Decided before any application object exists, because RunInstance() creates its own and Qt
  // allows one per process.
  if (argc >= 3 && std::string(argv[1]) == "--instance") {
    return RunInstance(argc, argv);
  }
  QCoreApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
