/*
 * Checks the status bar texts: how a message is coloured, queued, shown, expired and dropped.
 * SetText only appends to a queue; ShowNextMessage moves one message to the label and
 * ClearExpiredMessage empties the label once its time is up. Timers drive both steps in the
 * running program, while most tests here call them by hand, so that the event loop cannot
 * interfere. The left text is built with timeout 0 and keeps its last message, the right one with
 * 1000 ms.
 */
#include <QApplication>
#include <QElapsedTimer>
#include <QPalette>
#include <QTimer>
#include <QStatusBar>
#include <QTest>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "CStatus.h"

namespace
{
// An upper limit for slow machines only; qWaitFor returns as soon as its condition holds.
constexpr int kPatienceMs = 20000;

QString Font(const QString& rgb, const char* text)
{
    return QStringLiteral("<font color=%1>%2</font>").arg(rgb, QString::fromUtf8(text));
}

class CStatusTest : public ::testing::Test
{
protected:
    QStatusBar bar;
    CStatus* left = new CStatus(&bar, 0);
    CStatus* right = new CStatus(&bar, 1000);

    // The colour of a message written without one: the palette's text colour.
    QString DefaultRgb() const { return left->palette().color(QPalette::WindowText).name(); }
};

TEST_F(CStatusTest, ShowsTextInsideAFontElementWithLowerCaseRgb)
{
    struct Case
    {
        const char* color;  // null: the one-argument SetText
        const char* expectedRgb;  // null: the palette's text colour
    };
    // A three-digit colour has each digit doubled, so #0C0 becomes #00cc00. A name Qt does not
    // know ends up as black rather than as the palette's colour.
    const Case cases[] = {
        {nullptr, nullptr},     {"#F00", "#ff0000"},  {"#6698FF", "#6698ff"},
        {"red", "#ff0000"},     {"#0C0", "#00cc00"},  {"no such colour", "#000000"},
    };
    for (const Case& c : cases)
    {
        // The literal is split after \xB0 because a hex escape takes every hex digit that follows,
        // and the C would become part of it. The bold tags must come through unescaped.
        if (c.color)
            left->SetText("Temp: 31.250 \xC2\xB0""C <b>hot</b>", c.color);
        else
            left->SetText("Temp: 31.250 \xC2\xB0""C <b>hot</b>");
        left->ShowNextMessage();
        EXPECT_EQ(left->text(), Font(c.expectedRgb ? QString(c.expectedRgb) : DefaultRgb(), "Temp: 31.250 \xC2\xB0""C <b>hot</b>"))
            << (c.color ? c.color : "default");
    }
}

TEST_F(CStatusTest, ShowsOneQueuedMessagePerTickInOrderAndKeepsTheLastOnTheLeft)
{
    left->SetText("one");
    left->SetText("two");
    left->SetText("three");
    left->ShowNextMessage();
    EXPECT_EQ(left->text(), Font(DefaultRgb(), "one"));
    left->ShowNextMessage();
    EXPECT_EQ(left->text(), Font(DefaultRgb(), "two"));
    left->ShowNextMessage();
    // The queue is already empty at this call, which must leave the label as it is. With timeout 0
    // the expiry step must not clear it either.
    left->ShowNextMessage();
    left->ClearExpiredMessage();
    EXPECT_EQ(left->text(), Font(DefaultRgb(), "three"));

    // The display timer alone brings a burst through, and the left text keeps the last.
    left->SetText("four");
    left->SetText("five");
    ASSERT_TRUE(QTest::qWaitFor([&] { return left->text() == Font(DefaultRgb(), "five"); }, kPatienceMs));
    // Gives the timers time to run on after the last message, in case one of them would clear it.
    QTest::qWait(300);
    EXPECT_EQ(left->text(), Font(DefaultRgb(), "five"));
}

TEST_F(CStatusTest, RightTextIsClearedOneSecondAfterItsLatestMessageWasShown)
{
    right->SetText("first");
    right->ShowNextMessage();
    right->ClearExpiredMessage();
    EXPECT_EQ(right->text(), Font(DefaultRgb(), "first"));

    // A newer message restarts the time: the first one's second ends here, the second's does not.
    QTest::qWait(800);
    right->SetText("second");
    // Started before the message is shown, so the measured time can only be longer than the time
    // on display. If the first message's time still counted, the text would go after about 200 ms
    // and the check for 1000 would fail.
    QElapsedTimer sinceSecond;
    sinceSecond.start();
    right->ShowNextMessage();
    ASSERT_TRUE(QTest::qWaitFor([&] { return right->text().isEmpty(); }, kPatienceMs));
    EXPECT_GE(sinceSecond.elapsed(), 1000);

    // Driven by the timers alone, the message goes (the exact time is checked below).
    right->SetText("third");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !right->text().isEmpty(); }, kPatienceMs));
    ASSERT_TRUE(QTest::qWaitFor([&] { return right->text().isEmpty(); }, kPatienceMs));
}

// The expiry step, called by hand at measured times: a message is kept until
// timeoutMs after it was shown and cleared from then on. A call whose time cannot
// be told apart from the limit (a stalled machine) is measured again; the expiry
// timer itself runs four times per timeout.
TEST_F(CStatusTest, RightTextExpiresExactlyOneSecondAfterItWasShown)
{
    using Clock = std::chrono::steady_clock;
    using std::chrono::milliseconds;
    const milliseconds timeout(1000);
    // One delay lies below the limit of 1000 ms and one above it, so both the keeping and the
    // clearing are measured.
    for (const milliseconds after : {milliseconds(900), milliseconds(1050)})
    {
        bool measured = false;
        for (int attempt = 0; attempt < 20 && !measured; ++attempt)
        {
            right->SetText("expiring");
            const Clock::time_point beforeShown = Clock::now();
            right->ShowNextMessage();
            const Clock::time_point afterShown = Clock::now();
            // Sleeping the thread keeps the event loop from running, so the label's timers cannot
            // clear the text before the call by hand.
            std::this_thread::sleep_until(afterShown + after);
            const Clock::time_point beforeCall = Clock::now();
            right->ClearExpiredMessage();
            const Clock::time_point afterCall = Clock::now();
            // The exact moments inside the two calls are unknown, only their bounds. From
            // beforeShown to afterCall is the greatest possible age and from afterShown to
            // beforeCall the least. With a greatest age of 1002 ms and a least of 993 ms neither
            // branch applies, and the attempt is repeated.
            if (afterCall - beforeShown < timeout)
            {
                EXPECT_EQ(right->text(), Font(DefaultRgb(), "expiring")) << "kept before its time";
                measured = true;
            }
            else if (beforeCall - afterShown >= timeout)
            {
                EXPECT_TRUE(right->text().isEmpty()) << "cleared once its time has come";
                measured = true;
            }
        }
        // Fails if all 20 attempts were too close to the limit to decide, so a delay is not
        // skipped silently.
        EXPECT_TRUE(measured) << after.count() << " ms";
    }
    QList<int> intervals;
    for (const QTimer* timer : right->findChildren<QTimer*>())
        intervals << timer->interval();
    // A quarter of the 1000 ms timeout. The text has timers with other tasks as children too,
    // hence contains and not an exact list.
    EXPECT_TRUE(intervals.contains(250));
}

// White on the light skin's grey bar cannot be read: without a colour a message
// takes the palette's text colour, white in the dark skin; asked colours stay.
TEST(CStatusColours, DefaultFollowsTheSkinAndAskedColoursAreKept)
{
    const QPalette light = QApplication::palette();
    QPalette dark = light;
    dark.setColor(QPalette::WindowText, Qt::white);
    struct Case
    {
        const char* skin;
        QPalette palette;
        const char* color;  // null: none asked
        QString expectedRgb;
    };
    const Case cases[] = {
        {"light", light, nullptr, light.color(QPalette::WindowText).name()},
        {"light", light, "#FFFFFF", "#ffffff"},
        {"light", light, "#F00", "#ff0000"},
        {"dark", dark, nullptr, "#ffffff"},
        {"dark", dark, "#6698FF", "#6698ff"},
    };
    // Has to run before the first setPalette: a failed assertion leaves the test at once, and the
    // restoring line at the end would not be reached.
    ASSERT_NE(light.color(QPalette::WindowText).name(), QStringLiteral("#ffffff")) << "the light skin's text is dark";
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.skin) + " " + (c.color ? c.color : "default"));
        // The palette belongs to the whole application, so it is set before the bar and its text
        // are created and put back after the loop.
        QApplication::setPalette(c.palette);
        QStatusBar bar;
        CStatus* text = new CStatus(&bar, 0);
        if (c.color)
            text->SetText("Swap: No", c.color);
        else
            text->SetText("Swap: No");
        text->ShowNextMessage();
        EXPECT_EQ(text->text(), Font(c.expectedRgb, "Swap: No"));
    }
    QApplication::setPalette(light);
}

// Disabling acts on SetText, not on the queue: a message queued earlier is still shown, and those
// written meanwhile are lost rather than delayed. The third tick finds nothing left.
TEST_F(CStatusTest, DropsMessagesWrittenWhileDisabled)
{
    left->SetText("queued before");
    left->SetEnabled(false);
    left->SetText("dropped");
    left->SetText("dropped too", "#F00");
    left->SetEnabled(true);
    left->SetText("after");
    left->ShowNextMessage();
    EXPECT_EQ(left->text(), Font(DefaultRgb(), "queued before"));
    left->ShowNextMessage();
    EXPECT_EQ(left->text(), Font(DefaultRgb(), "after"));
    left->ShowNextMessage();
    EXPECT_EQ(left->text(), Font(DefaultRgb(), "after"));
}

// Both texts act on the bar they share, so hiding through the right one also hides the left one,
// and the left one can bring both back. The bar is shown first because a child of a hidden widget
// is never visible.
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
    // Four writers with 500 messages each leave 2000 in the queue, since nothing takes messages
    // out until all writers have been joined. The queue must hold them all without dropping any.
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

    // The number expected next from each writer. Messages of different writers may mix freely, but
    // each writer's own numbers must rise without gaps.
    int next[kThreads] = {};
    for (int n = 0; n < kThreads * kMessages; ++n)
    {
        left->ShowNextMessage();
        const QString shown = left->text();
        // Takes what lies between the first '>' and the following '<'. From "<font
        // color=#6698ff>2:17</font>" this leaves "2:17", thread 2 and message 17.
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
