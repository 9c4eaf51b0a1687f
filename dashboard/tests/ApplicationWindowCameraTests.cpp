/*
 * Runs the main window on the virtual camera with the camera app selected, from opening through a
 * resolution change to closing. The left status text serves as the probe: its message carries
 * size, binning and measured rate, so a match with a rate above zero shows that frames are
 * flowing. The recorded app calls show how the change and the closing stop and start the app.
 */
#include <QMenuBar>
#include <QRegularExpression>
#include <QTest>

#include <gtest/gtest.h>

#include "CStatus.h"
#include "WindowFixture.h"
#include "ZORCameraDevice.h"

namespace
{
// The whole host on the virtual camera: the camera app runs the camera stage and
// the camera's rate text reaches the left status text.
TEST_F(ApplicationWindowTest, OnTheCameraShowsTheRateTextAndSurvivesAResolutionChange)
{
    WriteSettings("Camera");
    Open(true);
    ASSERT_TRUE(window->GetCameraDevice()->IsOpen());
    EXPECT_TRUE(AppNames().contains("Camera"));
    EXPECT_EQ(window->windowTitle(), QStringLiteral("ZOR Dashboard - Camera"));
    EXPECT_EQ(Titles(window->menuBar()->actions().at(1)->menu()->actions()),
              QStringList({"Apps", "Camera", "Devices"}));

    CStatus* left = static_cast<CStatus*>(window->GetStatusText(0));
    CStatus* right = static_cast<CStatus*>(window->GetStatusText(1));
    // Captures 1 and 2 are the width and height, capture 3 is the frame rate. The wait needs a
    // rate above zero, so a text that matches but reports 0.000 is not enough.
    const QRegularExpression measured(
        QStringLiteral("^<font color=#6698ff>Resolution: (\\d+)x(\\d+), Binning: [0-9x]+, FPS: +(\\d+\\.\\d{3}), "
                       "Rate: +\\d+\\.\\d{3} MB/s"));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const QRegularExpressionMatch m = measured.match(left->text());
            return m.hasMatch() && m.captured(3).toDouble() > 0.0;
        },
        kPatienceMs))
        << left->text().toStdString();
    EXPECT_GT(Probe(Current())->UpdateCount(), 0);

    // Another resolution of the table at the same rate.
    ZORResolutionInfo table[64];
    const int count = EnumerateZORResolutions(table, 64, -1, -1, -1, 30.0f);
    const ZORResolutionInfo before = window->GetResolution();
    ZORResolutionInfo next{};
    // Picks the record with the smallest area whose binning differs from the current one, the
    // first among equals. A width of 0 marks that nothing has been picked yet, and the assertion
    // after the loop catches a table without such a record.
    for (int i = 0; i < count; ++i)
        if (table[i].binning != before.binning &&
            (next.width == 0 || table[i].width * table[i].height < next.width * next.height))
            next = table[i];
    ASSERT_GT(next.width, 0);

    calls.clear();
    window->OnResolutionChanged(next);
    EXPECT_EQ(calls, std::vector<AppCall>({{"Camera", "Stop", true}, {"Camera", "Start", true}}));
    EXPECT_EQ(window->GetResolution().width, next.width);
    EXPECT_EQ(window->GetResolution().binning, next.binning);

    // The left text is never cleared by the change; it goes on with the camera's texts.
    bool leftCleared = false;
    bool startTextShown = false;
    const QString newSize = QStringLiteral("Resolution: %1x%2,").arg(next.width).arg(next.height);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            // Both flags only ever go from false to true, so a state seen in one poll is not lost
            // by the next. A cleared text is either an empty string or an empty font element.
            leftCleared |= left->text().isEmpty() || left->text().endsWith(QStringLiteral("></font>"));
            startTextShown |= right->text().contains("written during Start");
            const QRegularExpressionMatch m = measured.match(left->text());
            // The new size is required along with the rate, since messages about the old size may
            // still be shown after the change.
            return left->text().contains(newSize) && m.hasMatch() && m.captured(3).toDouble() > 0.0;
        },
        kPatienceMs))
        << left->text().toStdString();
    EXPECT_FALSE(leftCleared);
    EXPECT_FALSE(startTextShown);

    calls.clear();
    window->close();
    EXPECT_EQ(calls, std::vector<AppCall>({{"Camera", "Stop", true}}));
}
}  // namespace
