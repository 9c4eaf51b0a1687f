/*
 * Drives the resolution editor through its real widgets and checks that the editors, the drawing
 * and the stored record stay in step. Each test builds the widget with Make from a record of the
 * camera's resolution table, then types, steps keys, moves the slider or sets a record, and
 * compares the result with another table record. ExpectShowing does the shared comparison but
 * leaves out the frame rate and the binning editor, so tests that care about those check them
 * separately. Make has to come first, because the editor pointers are null until then.
 */
#include <QApplication>
#include <QComboBox>
#include <QSlider>
#include <QSpinBox>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "QtPropertyBrowser.h"
#include "ResolutionSettings.h"
#include "ResolutionVisualization.h"

namespace
{
constexpr int kPatienceMs = 30000;

// Asks the table for a single record and expects to get one, so a size missing from the table
// shows up as a failure here. The message names the request, as many tests share this call.
ZORResolutionInfo TableRecord(int width, int height, int binning, float fps = -1.0f)
{
    ZORResolutionInfo r{};
    EXPECT_EQ(EnumerateZORResolutions(&r, 1, width, height, binning, fps), 1)
        << width << " x " << height << " binning " << binning << " at " << fps;
    return r;
}

class ResolutionSettingsTest : public ::testing::Test
{
protected:
    // Shows the widget and waits until it is exposed, as the tests send it key presses and focus.
    // The editors are then looked up in the widget tree.
    void Make(const ZORResolutionInfo& r)
    {
        settings = std::make_unique<ResolutionSettings>(r);
        settings->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(settings.get(), kPatienceMs));
        // Only direct children count, so browsers nested deeper cannot shift the order: binning,
        // width, height. The size check guards the three index accesses below.
        const auto browsers =
            settings->topRow->findChildren<QtGroupBoxPropertyBrowser*>(QString(), Qt::FindDirectChildrenOnly);
        ASSERT_EQ(browsers.size(), 3);
        binningEditor = browsers[0]->findChild<QComboBox*>();
        widthEditor = browsers[1]->findChild<QSpinBox*>();
        heightEditor = browsers[2]->findChild<QSpinBox*>();
        fpsEditor = settings->framerateRow->findChild<QSpinBox*>();
        fpsSlider = settings->framerateRow->findChild<QSlider*>();
        ASSERT_TRUE(binningEditor && widthEditor && heightEditor && fpsEditor && fpsSlider);
    }

    // Width, Height and Fps read the property manager's values, not the spin boxes, so a test can
    // check the model apart from what an editor displays.
    int Width() const { return settings->intManager->value(settings->widthProperty); }
    int Height() const { return settings->intManager->value(settings->heightProperty); }
    int Fps() const { return settings->intManager->value(settings->framerateProperty); }
    ZORResolutionInfo Drawn() const { return settings->visualization->GetCameraResolution(); }

    // Selecting everything first makes the text replace the old value instead of adding to it;
    // Return commits the entry.
    void Type(QSpinBox* editor, const QString& text)
    {
        editor->setFocus();
        editor->selectAll();
        QTest::keyClicks(editor, text);
        QTest::keyClick(editor, Qt::Key_Return);
    }

    // Editors, drawing and record agree on r's size and binning.
    void ExpectShowing(const ZORResolutionInfo& r)
    {
        EXPECT_EQ(settings->resolution.width, r.width);
        EXPECT_EQ(settings->resolution.height, r.height);
        EXPECT_EQ(settings->resolution.binning, r.binning);
        EXPECT_EQ(widthEditor->value(), r.width);
        EXPECT_EQ(heightEditor->value(), r.height);
        EXPECT_EQ(Drawn().width, r.width);
        EXPECT_EQ(Drawn().height, r.height);
        EXPECT_EQ(Drawn().binning, r.binning);
        // The limits of the spin boxes depend on the binning, so they are compared with the
        // table's range for r.binning. A binning without a range stops the check here.
        int minW, minH, maxW, maxH;
        ASSERT_TRUE(SupportedResolutions::GetRange(r.binning, &minW, &minH, &maxW, &maxH));
        EXPECT_EQ(widthEditor->minimum(), minW);
        EXPECT_EQ(widthEditor->maximum(), maxW);
        EXPECT_EQ(heightEditor->minimum(), minH);
        EXPECT_EQ(heightEditor->maximum(), maxH);
    }

    // Owns the whole widget tree. The pointers below are borrowed from it and are valid only as
    // long as this object lives.
    std::unique_ptr<ResolutionSettings> settings;
    QComboBox* binningEditor = nullptr;
    QSpinBox* widthEditor = nullptr;
    QSpinBox* heightEditor = nullptr;
    QSpinBox* fpsEditor = nullptr;
    QSlider* fpsSlider = nullptr;
};

TEST_F(ResolutionSettingsTest, ConstructionShowsTheRecordAsUnchanged)
{
    const ZORResolutionInfo r = TableRecord(640, 480, 0, 30.0f);
    Make(r);
    EXPECT_FALSE(settings->changed);
    EXPECT_EQ(binningEditor->currentText(), QStringLiteral("1x1"));
    EXPECT_EQ(binningEditor->count(), 6);
    ExpectShowing(r);
    EXPECT_EQ(fpsEditor->value(), 30);
    EXPECT_EQ(fpsSlider->value(), 30);
    EXPECT_EQ(fpsEditor->minimum(), static_cast<int>(r.minFps));
    EXPECT_EQ(fpsEditor->maximum(), static_cast<int>(r.maxFps));
    EXPECT_EQ(widthEditor->singleStep(), 4);
    EXPECT_EQ(settings->property("Resolution").value<ZORResolutionInfo>().fps, 30.0f);
}

// Binning 10 is not among the editor's choices, so the combo box stays on "1x1" while the record
// and the drawing keep 10. The combo box text therefore must not be taken for the record's
// binning.
TEST_F(ResolutionSettingsTest, AFourTimesHorizontalBinningLeavesTheBinningEditorOnItsFirstChoice)
{
    ZORResolutionInfo r{};
    ASSERT_TRUE(SupportedResolutions::GetLargest(10, &r));
    Make(r);
    EXPECT_EQ(binningEditor->currentText(), QStringLiteral("1x1"));
    ExpectShowing(r);
    EXPECT_FALSE(settings->changed);
}

TEST_F(ResolutionSettingsTest, AnUnlistedBinningLeavesTheEditorsAsBuilt)
{
    ZORResolutionInfo r = TableRecord(640, 480, 0);
    // Binning 3 has no sizes in the table, so no range is applied: the editors keep the limits 0
    // to 752 and 0 to 480 and the value 0, while the record keeps its 640.
    r.binning = 3;
    Make(r);
    EXPECT_EQ(widthEditor->minimum(), 0);
    EXPECT_EQ(widthEditor->maximum(), 752);
    EXPECT_EQ(heightEditor->maximum(), 480);
    EXPECT_EQ(widthEditor->value(), 0);
    EXPECT_EQ(settings->resolution.binning, 3);
    EXPECT_FALSE(settings->changed);

    // An edit with no group to search in changes nothing but the flag.
    QTest::keyClick(widthEditor, Qt::Key_Up);
    EXPECT_TRUE(settings->changed);
    EXPECT_EQ(settings->resolution.width, 640);
}

TEST_F(ResolutionSettingsTest, SteppingWidthLandsOnTheNextExistingWidthOrStays)
{
    Make(TableRecord(640, 480, 0));
    QTest::keyClick(widthEditor, Qt::Key_Up);  // 644: widths with height 480 are multiples of 16
    // One step asks for 644, which does not exist at height 480; going up, the next multiple of 16
    // is 656. Stepping down asks for 652 and lands on 640 again.
    ExpectShowing(TableRecord(656, 480, 0));
    EXPECT_TRUE(settings->changed);
    QTest::keyClick(widthEditor, Qt::Key_Down);
    ExpectShowing(TableRecord(640, 480, 0));

    // With height 476 only multiples of 128 exist: nothing above 640, 512 below.
    settings->SetResolution(TableRecord(640, 476, 0));
    // The step asks for 644, but the next multiple of 128 is 768, beyond the sensor's 752, so the
    // width goes back to 640. Down asks for 636 and reaches 512.
    QTest::keyClick(widthEditor, Qt::Key_Up);
    ExpectShowing(TableRecord(640, 476, 0));
    QTest::keyClick(widthEditor, Qt::Key_Down);
    ExpectShowing(TableRecord(512, 476, 0));

    // Heights step the same way, along the current width.
    QTest::keyClick(heightEditor, Qt::Key_Up);  // 480 with width 512
    ExpectShowing(TableRecord(512, 480, 0));
}

TEST_F(ResolutionSettingsTest, ATypedWidthAboveEveryWidthPutsTheEditorBack)
{
    Make(TableRecord(640, 476, 0));
    Type(widthEditor, QStringLiteral("700"));
    ExpectShowing(TableRecord(640, 476, 0));
    // The flag records that the user edited something, even though the size ended up where it was.
    EXPECT_TRUE(settings->changed);

    // Typed below: the search runs down to the next width that exists.
    Type(widthEditor, QStringLiteral("600"));
    ExpectShowing(TableRecord(512, 476, 0));
}

// The wanted size is the old one scaled by the binning: 752 x 480 at 2x2 becomes 376 x 240, and
// the nearest table entry to that is taken. In records "2x2" is 5.
TEST_F(ResolutionSettingsTest, ChoosingABinningMovesToTheNearestSizeOfThatBinning)
{
    Make(TableRecord(752, 480, 0));
    binningEditor->setCurrentIndex(binningEditor->findText(QStringLiteral("2x2")));
    ZORResolutionInfo expected{};
    SupportedResolutions::FindNearest(376, 240, 5, &expected);
    ExpectShowing(expected);
    EXPECT_TRUE(settings->changed);
    // The table's frame rate of the new size.
    EXPECT_EQ(settings->resolution.fps, expected.fps);
    EXPECT_EQ(fpsEditor->value(), static_cast<int>(expected.fps));
    EXPECT_EQ(settings->visualization->GetSensorBinning(), 5);
}

TEST_F(ResolutionSettingsTest, TheFrameRateAloneChangesOnlyTheRate)
{
    const ZORResolutionInfo r = TableRecord(640, 480, 0, 30.0f);
    Make(r);
    Type(fpsEditor, QStringLiteral("40"));
    EXPECT_TRUE(settings->changed);
    EXPECT_EQ(settings->resolution.fps, 40.0f);
    EXPECT_EQ(fpsSlider->value(), 40);
    ExpectShowing(r);
    // An edit of the rate alone is not passed on to the drawing, which still holds the 30 it was
    // built with.
    EXPECT_EQ(Drawn().fps, 30.0f);

    // The editor's lowest whole number lies below the size's own minimum rate;
    // the record keeps a rate the camera accepts.
    ASSERT_LT(fpsEditor->minimum(), r.minFps);
    fpsSlider->setValue(fpsSlider->minimum());
    // The spin box and slider hold whole numbers, so their minimum is minFps with its fraction cut
    // off. The record is raised to the exact minFps instead of taking that lower number.
    EXPECT_EQ(settings->resolution.fps, r.minFps);
}

// A taller image allows a lower top rate: 98 fits at height 240 but not at 244. The record then
// takes the exact new maximum, while the editor shows it cut to a whole number.
TEST_F(ResolutionSettingsTest, ASizeChangeKeepsTheRateInsideTheNewSizesRange)
{
    const ZORResolutionInfo fast = TableRecord(640, 240, 0, 98.0f);
    Make(fast);
    ASSERT_EQ(Fps(), 98);
    QTest::keyClick(heightEditor, Qt::Key_Up);
    const ZORResolutionInfo next = TableRecord(640, 244, 0);
    ASSERT_LT(next.maxFps, 98.0f);
    ExpectShowing(next);
    EXPECT_EQ(settings->resolution.fps, next.maxFps);
    EXPECT_EQ(Fps(), static_cast<int>(next.maxFps));

    // A rate inside the new range is kept as the editor shows it.
    fpsSlider->setValue(50);
    QTest::keyClick(heightEditor, Qt::Key_Up);
    EXPECT_EQ(settings->resolution.height, 248);
    EXPECT_EQ(settings->resolution.fps, 50.0f);
}

TEST_F(ResolutionSettingsTest, TheDrawingAndANewRecordUpdateTheEditors)
{
    Make(TableRecord(640, 480, 0));
    // The opposite direction: a size set on the drawing reaches the editors and the record, and
    // counts as a change.
    settings->visualization->SetCameraResolution(TableRecord(320, 240, 0));
    ExpectShowing(TableRecord(320, 240, 0));
    EXPECT_TRUE(settings->changed);

    // Writing the property after construction: everything shows it exactly.
    ZORResolutionInfo r{};
    SupportedResolutions::FindNearest(376, 240, 5, &r);
    // A whole rate can be shown by the integer editor without loss, so the record and the editor
    // can be compared exactly.
    r.fps = std::floor(r.fps);
    settings->setProperty("Resolution", QVariant::fromValue(r));
    ExpectShowing(r);
    EXPECT_EQ(binningEditor->currentText(), QStringLiteral("2x2"));
    EXPECT_EQ(settings->resolution.fps, r.fps);
    EXPECT_EQ(Fps(), static_cast<int>(r.fps));
}
}  // namespace
