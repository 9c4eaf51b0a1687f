// The property panel: its reports, signals and camera calls, over the recording
// stand-in for libZOR.
#include <QSignalSpy>
#include <QToolButton>

#include <gtest/gtest.h>

#include <memory>

#include "AppTestSupport.h"
#include "FakeZOR.h"
#include "StereoPropertiesControl.h"
#include "ZORCameraDevice.h"

namespace {

using Texts = std::vector<std::string>;

class Panel : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Comes before the panel is built, so calls made during its construction would be recorded
        // and noticed.
        fakezor::Reset();
        panel = std::make_unique<StereoPropertiesControl>(&status);
    }

    // A camera stage over the stand-in, handed to the panel.
    void Attach()
    {
        camera = std::make_unique<ZORCameraDevice>(0, 64, 48, 30.0f);
        ASSERT_TRUE(camera->IsOpen());
        panel->camera = camera.get();
        // Drops the calls and texts recorded up to here, so that the exact lists in the tests
        // start empty.
        fakezor::ClearCalls();
        status.Clear();
    }

    // Finds a group's button by its visible text, and gives null when none matches.
    QToolButton* GroupButton(const QString& text)
    {
        for (QToolButton* b : panel->browser->findChildren<QToolButton*>())
            if (b->text() == text)
                return b;
        return nullptr;
    }
    // Gives the first browser item that shows the group, or null if it has none.
    QtBrowserItem* Item(QtProperty* group) { return panel->browser->items(group).value(0); }

    // Declared before the panel, which receives its address, so it is destroyed after it.
    RecordingStatusText status;
    std::unique_ptr<StereoPropertiesControl> panel;
    std::unique_ptr<ZORCameraDevice> camera;
};

TEST_F(Panel, BuildingItReportsTheSixValuesTheKitAnnouncesAndLeavesTheCameraAlone)
{
    // SetUp does not clear the status, so these are the texts from construction. The disparities
    // value 2 is reported as 2 * 16 = 32.
    EXPECT_EQ(status.Texts(), Texts({"Scale: None", "Mode: BM", "Disparities: 32", "SAD WindowSize Size: 5",
                                     "PreFilterCap: 1", "Uniqueness Ratio: 1"}));
    EXPECT_TRUE(fakezor::Calls().empty());
    EXPECT_EQ(panel->sizeHint(), QSize(275, 1));

    // Groups in order, each expanded; the sub-properties with their initial values.
    QStringList groups;
    for (QtProperty* p : panel->browser->properties())
        groups << p->propertyName();
    EXPECT_EQ(groups, QStringList({"Camera", "IMU", "Correspondence", "Post-Filtering", "Display"}));
    // Expansion belongs to the browser item, not to the property, hence the lookup through Item.
    for (QtProperty* g : panel->browser->properties())
        EXPECT_TRUE(panel->browser->isExpanded(Item(g))) << g->propertyName().toStdString();
    QStringList camera;
    for (QtProperty* p : panel->cameraGroup->subProperties())
        camera << p->propertyName();
    EXPECT_EQ(camera, QStringList({"Gain", "Exposure", "Auto Exposure", "LEDs", "Flip", "Swap", "Undistort"}));
    EXPECT_EQ(panel->enumManager.value(panel->samplingRateProperty), 1);
    EXPECT_EQ(panel->intManager.value(panel->disparitiesProperty), 2);
    EXPECT_EQ(panel->intManager.minimum(panel->speckleWindowSizeProperty), 0);
    EXPECT_EQ(panel->intManager.maximum(panel->speckleWindowSizeProperty), 256);
    EXPECT_EQ(panel->enumManager.enumNames(panel->gyroscopeProperty).value(3), QString::fromUtf8("Range 2000°/s"));
    EXPECT_EQ(panel->propertyInitializers.size(), 30u);
}

TEST_F(Panel, DepthAndDisplayChangesAreReportedAndAnnouncedWithOrWithoutACamera)
{
    // The spies are created after the panel, so signals from its construction are not counted.
    QSignalSpy stereo(panel.get(), &StereoPropertiesControl::stereoValueChanged);
    QSignalSpy cameraSignal(panel.get(), &CameraPropertiesControl::cameraValueChanged);
    status.Clear();
    // Some values are reported in converted form: disparities 5 as 5 * 16 = 80, and window size 4
    // as 2 * 4 + 1 = 9. Each step has to change the value, because the property managers do not
    // signal when the same value is set again.
    panel->intManager.setValue(panel->disparitiesProperty, 5);
    panel->intManager.setValue(panel->windowSizeProperty, 4);
    panel->enumManager.setValue(panel->modeProperty, 1);
    panel->enumManager.setValue(panel->scaleProperty, 3);
    panel->intManager.setValue(panel->preFilterCapProperty, 63);
    panel->intManager.setValue(panel->uniquenessRatioProperty, 15);
    panel->intManager.setValue(panel->speckleWindowSizeProperty, 100);
    panel->intManager.setValue(panel->speckleRangeProperty, 4);
    panel->boolManager.setValue(panel->colorizeDepthMapProperty, true);
    panel->boolManager.setValue(panel->overlayInputImageProperty, true);
    panel->boolManager.setValue(panel->overlayInputImageProperty, false);
    EXPECT_EQ(status.Texts(),
              Texts({"Disparities: 80", "SAD WindowSize Size: 9", "Mode: SGBM", "Scale: X&Y", "PreFilterCap: 63",
                     "Uniqueness Ratio: 15", "SpeckleWindowSize: 100", "SpeckleRange: 4", "Colorize Depth Map: Yes",
                     "Overlay Input Image: Yes", "Overlay Input Image: No"}));
    // One signal for each of the eleven changes, the overlay switched on and off counting as two.
    EXPECT_EQ(stereo.count(), 11);
    EXPECT_EQ(cameraSignal.count(), 0);

    // Out of range: clamped, and the clamped value is what is reported.
    status.Clear();
    // 40 is cut to the maximum of 16, which is reported as 16 * 16 = 256.
    panel->intManager.setValue(panel->disparitiesProperty, 40);
    EXPECT_EQ(status.Texts(), Texts({"Disparities: 256"}));
    // Unlike a number, an enum index outside the list is not clamped: the mode stays at 1 and no
    // second text appears.
    panel->enumManager.setValue(panel->modeProperty, 9);
    EXPECT_EQ(panel->enumManager.value(panel->modeProperty), 1) << "an index outside the list is refused";
    EXPECT_EQ(status.Texts().size(), 1u);
}

TEST_F(Panel, CameraChangesWithoutACameraOnlyChangeThePanel)
{
    QSignalSpy cameraSignal(panel.get(), &CameraPropertiesControl::cameraValueChanged);
    status.Clear();
    fakezor::ClearCalls();
    // One number, one enum and one switch are changed, so each of the three managers is covered
    // without a camera.
    panel->intManager.setValue(panel->gainProperty, 40);
    panel->enumManager.setValue(panel->flipProperty, 3);
    panel->boolManager.setValue(panel->swapProperty, true);
    // With no camera set, the full update must also return without making a call.
    panel->UpdateCamera();
    EXPECT_EQ(panel->intManager.value(panel->gainProperty), 40);
    EXPECT_TRUE(status.Texts().empty());
    EXPECT_EQ(cameraSignal.count(), 0);
    EXPECT_TRUE(fakezor::Calls().empty());
}

TEST_F(Panel, CameraChangesGoToTheCameraAreReportedAndAnnounced)
{
    // The camera has to be attached before the values change, since changes made without one are
    // not sent.
    Attach();
    QSignalSpy cameraSignal(panel.get(), &CameraPropertiesControl::cameraValueChanged);
    QSignalSpy stereo(panel.get(), &StereoPropertiesControl::stereoValueChanged);
    // Both IMU ranges travel in one call, accelerometer first. Changing the gyroscope to 2
    // therefore sends "0 2", and changing the accelerometer afterwards sends "2 2".
    panel->enumManager.setValue(panel->gyroscopeProperty, 2);
    panel->enumManager.setValue(panel->accelerometerProperty, 2);
    panel->intManager.setValue(panel->gainProperty, 40);
    panel->intManager.setValue(panel->exposureProperty, 55);
    // 120 is clamped to 100 before it is sent and reported.
    panel->intManager.setValue(panel->ledsProperty, 120);
    panel->boolManager.setValue(panel->autoExposureProperty, true);
    panel->boolManager.setValue(panel->swapProperty, true);
    panel->boolManager.setValue(panel->undistortProperty, true);
    panel->boolManager.setValue(panel->undistortProperty, false);
    // The flip index works as two bits, 1 for horizontal and 2 for vertical, and both are sent
    // each time: index 2 gives HFlip 0 and VFlip 1, index 3 gives 1 and 1.
    panel->enumManager.setValue(panel->flipProperty, 2);
    panel->enumManager.setValue(panel->flipProperty, 3);
    // The camera receives the rate in Hz, not the list index: 0 becomes 50 and 4 becomes 250.
    panel->enumManager.setValue(panel->samplingRateProperty, 0);
    panel->enumManager.setValue(panel->samplingRateProperty, 4);
    EXPECT_EQ(fakezor::Calls(),
              Texts({"SetZORIMURange 0 2", "SetZORIMURange 2 2", "SetZORGain 40", "SetZORExposure 55",
                     "SetZORLedPWM 100", "SetZORAutoExposure 1", "SetZORCameraSwap 1", "SetZORUndistort 1",
                     "SetZORUndistort 0", "SetZORHFlip 0", "SetZORVFlip 1", "SetZORHFlip 1", "SetZORVFlip 1",
                     "SetZORIMURate 50", "SetZORIMURate 250"}));
    EXPECT_EQ(status.Texts(),
              Texts({QString::fromUtf8("Gyroscope Range: 1000°/s").toStdString(), "Accelerometer Range: +/- 8g",
                     "Gain: 40%", "Exposure: 55%", "LEDs: 100%", "AutoExposure: Yes", "Swap: Yes", "Undistort: Yes",
                     "Undistort: No", "Flip: Vertical", "Flip: Horizontal + Vertical", "IMU Sampling Rate: 50 Hz",
                     "IMU Sampling Rate: 250 Hz"}));
    // Thirteen changes give thirteen signals but fifteen calls, because each of the two flip
    // changes makes two calls.
    EXPECT_EQ(cameraSignal.count(), 13);
    EXPECT_EQ(stereo.count(), 0);
}

TEST_F(Panel, UpdateCameraSendsEveryCameraValueInOrderSilently)
{
    // Set while no camera is attached, so these values rest in the panel until UpdateCamera sends
    // them. Swap is left alone and goes out as 0.
    panel->intManager.setValue(panel->gainProperty, 12);
    panel->intManager.setValue(panel->exposureProperty, 34);
    panel->boolManager.setValue(panel->autoExposureProperty, true);
    panel->intManager.setValue(panel->ledsProperty, 56);
    panel->enumManager.setValue(panel->flipProperty, 1);
    panel->boolManager.setValue(panel->undistortProperty, true);
    panel->enumManager.setValue(panel->samplingRateProperty, 2);
    panel->enumManager.setValue(panel->accelerometerProperty, 3);
    panel->enumManager.setValue(panel->gyroscopeProperty, 1);
    Attach();
    QSignalSpy cameraSignal(panel.get(), &CameraPropertiesControl::cameraValueChanged);
    // Sends the stored values straight to the camera, without the text and signal that a change of
    // a property brings. The two ranges go out together as "3 1".
    panel->UpdateCamera();
    EXPECT_EQ(fakezor::Calls(),
              Texts({"SetZORGain 12", "SetZORExposure 34", "SetZORAutoExposure 1", "SetZORLedPWM 56", "SetZORHFlip 1",
                     "SetZORVFlip 0", "SetZORCameraSwap 0", "SetZORUndistort 1", "SetZORIMURate 150",
                     "SetZORIMURange 3 1"}));
    EXPECT_TRUE(status.Texts().empty());
    EXPECT_EQ(cameraSignal.count(), 0);
}

TEST_F(Panel, GroupButtonsToggleTheirGroups)
{
    QToolButton* camera = GroupButton("Camera");
    ASSERT_NE(camera, nullptr);
    QtBrowserItem* item = Item(panel->cameraGroup);
    EXPECT_TRUE(camera->isChecked());
    EXPECT_EQ(camera->arrowType(), Qt::DownArrow);
    EXPECT_EQ(camera->styleSheet(), QStringLiteral("padding-left:5px;border-radius:0px;border-style: solid;"
                                                   "border-color: red;min-width:50px;min-height:15px;"));

    // The group starts expanded, so this must not act as a toggle; the click after it has to
    // collapse the group.
    panel->browser->setExpanded(item, true);
    EXPECT_TRUE(panel->browser->isExpanded(item)) << "expanding an expanded group changes nothing";
    camera->click();
    EXPECT_FALSE(panel->browser->isExpanded(item));
    // One click expands and the next collapses, so the button must end unchecked with its arrow to
    // the right, in step with the group.
    camera->click();
    camera->click();
    EXPECT_FALSE(panel->browser->isExpanded(item)) << "clicked twice more: collapsed again";
    EXPECT_FALSE(camera->isChecked());
    EXPECT_EQ(camera->arrowType(), Qt::RightArrow);
}

}  // namespace
