#include <QElapsedTimer>
#include <QStatusBar>
#include <QTest>

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "CStatus.h"

namespace
{
constexpr int kPatienceMs = 20000;

QString Font(const char* rgb, const char* text)
{
    return QStringLiteral("<font color=%1>%2</font>").arg(QLatin1String(rgb), QString::fromUtf8(text));
}

class CStatusTest : public ::testing::Test
{
protected:
    QStatusBar bar;
    CStatus* left = new CStatus(&bar, 0);
    CStatus* right = new CStatus(&bar, 1000);
};

TEST_F(CStatusTest, ShowsTextInsideAFontElementWithLowerCaseRgb)
{
    struct Case
    {
        const char* color;  // null: the one-argument SetText
        const char* expectedRgb;
    };
    const Case cases[] = {
        {nullptr, "#ffffff"},   {"#F00", "#ff0000"},  {"#6698FF", "#6698ff"},
        {"red", "#ff0000"},     {"#0C0", "#00cc00"},  {"no such colour", "#000000"},
    };
    for (const Case& c : cases)
    {
        if (c.color)
            left->SetText("Temp: 31.250 \xC2\xB0""C <b>hot</b>", c.color);
        else
            left->SetText("Temp: 31.250 \xC2\xB0""C <b>hot</b>");
        left->ShowNextMessage();
        EXPECT_EQ(left->text(), Font(c.expectedRgb, "Temp: 31.250 \xC2\xB0""C <b>hot</b>"))
            << (c.color ? c.color : "default");
    }
}

TEST_F(CStatusTest, ShowsOneQueuedMessagePerTickInOrderAndKeepsTheLastOnTheLeft)
{
    left->SetText("one");
    left->SetText("two");
    left->SetText("three");
    left->ShowNextMessage();
    EXPECT_EQ(left->text(), Font("#ffffff", "one"));
    left->ShowNextMessage();
    EXPECT_EQ(left->text(), Font("#ffffff", "two"));
    left->ShowNextMessage();
    left->ShowNextMessage();
    left->ClearExpiredMessage();
    EXPECT_EQ(left->text(), Font("#ffffff", "three"));

    // The display timer alone brings a burst through, and the left text keeps the last.
    left->SetText("four");
    left->SetText("five");
    ASSERT_TRUE(QTest::qWaitFor([&] { return left->text() == Font("#ffffff", "five"); }, kPatienceMs));
    QTest::qWait(300);
    EXPECT_EQ(left->text(), Font("#ffffff", "five"));
}

TEST_F(CStatusTest, RightTextIsClearedOneSecondAfterItsLatestMessageWasShown)
{
    right->SetText("first");
    right->ShowNextMessage();
    right->ClearExpiredMessage();
    EXPECT_EQ(right->text(), Font("#ffffff", "first"));

    // A newer message restarts the time: the first one's second ends here, the second's does not.
    QTest::qWait(800);
    right->SetText("second");
    QElapsedTimer sinceSecond;
    sinceSecond.start();
    right->ShowNextMessage();
    ASSERT_TRUE(QTest::qWaitFor([&] { return right->text().isEmpty(); }, kPatienceMs));
    EXPECT_GE(sinceSecond.elapsed(), 1000);

    // Driven by the timers alone: cleared 1000 to 1250 ms after it was shown (the upper
    // bound is checked loosely, the machine may be loaded).
    QElapsedTimer sinceQueued;
    sinceQueued.start();
    right->SetText("third");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !right->text().isEmpty(); }, kPatienceMs));
    ASSERT_TRUE(QTest::qWaitFor([&] { return right->text().isEmpty(); }, kPatienceMs));
    EXPECT_GE(sinceQueued.elapsed(), 1000);
    EXPECT_LT(sinceQueued.elapsed(), 1250 + 3000);
}

TEST_F(CStatusTest, DropsMessagesWrittenWhileDisabled)
{
    left->SetText("queued before");
    left->SetEnabled(false);
    left->SetText("dropped");
    left->SetText("dropped too", "#F00");
    left->SetEnabled(true);
    left->SetText("after");
    left->ShowNextMessage();
    EXPECT_EQ(left->text(), Font("#ffffff", "queued before"));
    left->ShowNextMessage();
    EXPECT_EQ(left->text(), Font("#ffffff", "after"));
    left->ShowNextMessage();
    EXPECT_EQ(left->text(), Font("#ffffff", "after"));
}

TEST_F(CStatusTest, SetVisibleShowsOrHidesTheWholeStatusBar)
{
    bar.show();
    ASSERT_TRUE(left->isVisible());
    right->SetVisible(false);
    EXPECT_FALSE(bar.isVisible());
    EXPECT_FALSE(left->isVisible());
    EXPECT_FALSE(right->isVisible());
    left->SetVisible(true);
    EXPECT_TRUE(bar.isVisible());
    EXPECT_TRUE(right->isVisible());
}

TEST_F(CStatusTest, KeepsTheOrderOfEachWriterThread)
{
    constexpr int kThreads = 4;
    constexpr int kMessages = 500;
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t)
        writers.emplace_back([this, t] {
            for (int i = 0; i < kMessages; ++i)
                left->SetText(std::to_string(t) + ":" + std::to_string(i), "#6698FF");
        });
    for (std::thread& w : writers)
        w.join();

    int next[kThreads] = {};
    for (int n = 0; n < kThreads * kMessages; ++n)
    {
        left->ShowNextMessage();
        const QString shown = left->text();
        const QString body = shown.mid(shown.indexOf('>') + 1).section('<', 0, 0);
        const int thread = body.section(':', 0, 0).toInt();
        ASSERT_TRUE(thread >= 0 && thread < kThreads) << shown.toStdString();
        ASSERT_EQ(body.section(':', 1, 1).toInt(), next[thread]) << shown.toStdString();
        ++next[thread];
    }
    for (int t = 0; t < kThreads; ++t)
        EXPECT_EQ(next[t], kMessages);
}
}  // namespace
