// The firmware tool's window against the virtual camera, off screen, and its
// version rule.
#include "CompiledFirmware.h"
#include "FirmwareUpdateWindow.h"
#include "VersionCheck.h"
#include "VirtualCamera.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QPushButton>
#include <QTextBlock>
#include <QTextEdit>
#include <QTimer>

#include <memory>

namespace {

// Lines of the log with their colours.
struct Log {
    // Borrowed from the window, which owns the widget, so a Log must not be used once that window
    // is destroyed.
    QTextEdit* edit;

    bool Has(const QString& line) const { return Colour(line).isValid(); }
    // Goes through the document's blocks and their fragments and returns the colour of the first
    // fragment that holds the whole line. Part of a line does not match. Without a match the
    // QColor is invalid, which is what Has tests for.
    QColor Colour(const QString& line) const
    {
        for (QTextBlock b = edit->document()->begin(); b.isValid(); b = b.next()) {
            for (auto it = b.begin(); !it.atEnd(); ++it) {
                // Lines of one colour may share a fragment, each ended by the <br>.
                if (it.fragment().text().split(QChar::LineSeparator).contains(line))
                    return it.fragment().charFormat().foreground().color();
            }
        }
        return QColor();
    }
    QString Text() const { return edit->toPlainText(); }
};

// Builds the window and looks up its widgets for a test. The window must stay the first member:
// the others are initialised from it, and as it is destroyed last their raw pointers stay valid
// until then. The tests read the log right after construction, so the first look for a camera has
// to happen inside the constructor.
struct Window {
    std::unique_ptr<FirmwareUpdateWindow> window = std::make_unique<FirmwareUpdateWindow>();
    Log log{window->findChild<QTextEdit*>()};
    QPushButton* update = window->findChild<QPushButton*>();
    QTimer* poll = window->findChild<QTimer*>("pollTimer");
};

// Runs the Qt event loop until the condition holds or the time is up. The condition is checked
// first, so one that already holds returns true without handling an event.
template <typename Condition>
bool WaitFor(Condition condition, int timeoutMs = 30000)
{
    QElapsedTimer clock;
    clock.start();
    while (!condition()) {
        if (clock.elapsed() > timeoutMs)
            return false;
        // Timers fire only while events are processed; without this call neither the window's poll
        // timer nor a test's single shot would run, and the wait would end in a timeout.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    return true;
}

const QColor kInfo("#80BFFF");
// The short form doubles each digit, so this is #00CC00.
const QColor kDevice("#0c0");
const QColor kError("#FF0000");
// Log::Has compares whole lines, so this must match the window's message to the last character.
const QString kRepairLine("To repair the firmware, plug in the ZOR device and start this tool again "
                          "(hold Shift if no update is offered).");

class FirmwareUpdateWindowTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(zorvirtual::Reset()); }
    // A test may end with the camera unplugged, so it is plugged in again here for the next one.
    // The windows are locals of the test bodies and already destroyed at this point, so a node
    // still open was leaked.
    void TearDown() override
    {
        zorvirtual::Replug();
        EXPECT_EQ(0, zorvirtual::OpenNodes()) << "the window keeps no camera open";
    }
};

} // namespace

TEST(VersionRule, ComparesInOrderOfSignificance)
{
    struct Case { const char* image; const char* device; bool force; bool offered; };
    const Case cases[] = {
        {"1.0.80.20", "1.0.80.20", false, false},  // equal
        {"1.0.80.20", "0.0.80.20", false, true},   // older in each place
        {"1.0.80.20", "1.-1.80.20", false, true},
        {"1.0.80.20", "1.0.79.30", false, true},
        {"1.0.80.20", "1.0.80.19", false, true},
        {"1.0.80.20", "1.0.72.4", false, true},
        {"1.0.80.20", "1.0.81.5", false, false},   // newer
        {"1.0.80.20", "2.0.0.0", false, false},
        {"1.0.80.20", "1.1.0.0", false, false},
        {"1.0.80.20", "1.0.80.21", false, false},
        {"1.0.80.20", "1.0.80", false, true},      // unreadable firmware: offered
        {"1.0.80.20", "", false, true},
        {"1.0.80.20", nullptr, false, true},
        {"", "1.0.72.4", false, false},            // image without a version
        {"", nullptr, false, false},
        {"1.0.80.20", "1.0.80.20", true, true},    // Shift held: always offered
        {"1.0.80.20", "2.0.0.0", true, true},
        {"1.0.80.20", "1.0.80", true, true},
        {"", "1.0.72.4", true, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.offered, IsFirmwareUpdateAvailable(c.image, c.device, c.force))
            << c.image << " / " << (c.device ? c.device : "(none)") << (c.force ? " forced" : "");
    }
}

TEST_F(FirmwareUpdateWindowTest, ShowsTheCameraAndUpdatesIt)
{
    // Kept outside the first window's scope so that the serial number can be compared with the one
    // a new window shows after the update.
    QString serialLine;
    {
        Window w;
        EXPECT_EQ(kInfo, w.log.Colour("Firmware To Flash: v1.0.80.20"));
        EXPECT_EQ(kDevice, w.log.Colour("Device Name: ZOR Stereo Camera"));
        EXPECT_EQ(kDevice, w.log.Colour("Device Firmware Version: v1.0.72.4"));
        EXPECT_EQ(kDevice, w.log.Colour("Device EEPROM Size: 16K"));
        EXPECT_EQ(kInfo, w.log.Colour("Device Firmware update available."));
        EXPECT_TRUE(w.log.Text().contains("Device Firmware Build: "));
        for (const QString& line : w.log.Text().split('\n')) {
            if (line.startsWith("Device Serial Number: "))
                serialLine = line;
        }
        // The prefix "Device Serial Number: " has 22 characters and a GUID has 36: 32 hexadecimal
        // digits and 4 hyphens. This also fails if the loop found no such line.
        ASSERT_EQ(22 + 36, serialLine.size());
        EXPECT_TRUE(w.update->isEnabled());
        EXPECT_FALSE(w.poll->isActive());
        EXPECT_EQ(0, zorvirtual::OpenNodes());
        EXPECT_EQ("ZOR Firmware Update Tool", w.window->windowTitle());
        EXPECT_EQ(3, w.window->windowIcon().availableSizes().size()) << "the icon's 16, 32 and 48 pixel images";

        // click() runs the handler before it returns, so the outcome can be checked on the next
        // lines without running the event loop.
        w.update->click();
        EXPECT_EQ(kError, w.log.Colour("Do not unplug the ZOR device."));
        EXPECT_EQ(kInfo, w.log.Colour("Writing firmware..."));
        EXPECT_EQ(kInfo, w.log.Colour("Firmware was written successfully."));
        EXPECT_EQ(kInfo, w.log.Colour("Please unplug and then plug-in the ZOR device."));
        EXPECT_FALSE(w.log.Has(kRepairLine));
        EXPECT_FALSE(w.log.Has("Firmware To Flash: v1.0.80.20")) << "the log was cleared";
        EXPECT_FALSE(w.update->isEnabled());
    }
    // A second window opens the camera anew and so sees the texts of the image just written. Its
    // version now equals the compiled-in one, so no update is offered, and the serial line must be
    // the one from before.
    Window again;
    EXPECT_TRUE(again.log.Has("Device Firmware Version: v1.0.80.20"));
    EXPECT_TRUE(again.log.Has(serialLine));
    EXPECT_TRUE(again.log.Has("Device Firmware up to date."));
    EXPECT_FALSE(again.update->isEnabled());
}

TEST_F(FirmwareUpdateWindowTest, FailedWriteIsReportedInRed)
{
    Window w;
    ASSERT_TRUE(w.update->isEnabled());
    // Set after the window has read the camera, so that the failure hits the update. 5,000 bytes
    // are fewer than the image's 6,061, so the write cannot complete.
    zorvirtual::FailEepromAfter(5000);
    w.update->click();
    EXPECT_EQ(kError, w.log.Colour("Firmware write failed."));
    EXPECT_FALSE(w.log.Has("Firmware was written successfully."));
    EXPECT_FALSE(w.update->isEnabled());
    // What to do next comes right after the failure.
    EXPECT_EQ(kInfo, w.log.Colour(kRepairLine));
    // Empty parts are dropped so that a trailing line break cannot shift the last two lines, which
    // are the ones compared.
    const QStringList lines = w.log.Text().split('\n', Qt::SkipEmptyParts);
    EXPECT_EQ(lines.mid(lines.size() - 2).join('|').toStdString(),
              "Firmware write failed.|" + kRepairLine.toStdString());
}

// A write cut short leaves a camera whose firmware texts cannot be read; the
// next start must still offer the update that repairs it.
TEST_F(FirmwareUpdateWindowTest, AnInterruptedWriteIsOfferedAgainAtTheNextStart)
{
    // The image goes out in chunks of 4,096 and 1,965 bytes: a budget of 2,000 ends inside the
    // first chunk, one of 5,000 inside the second.
    for (const int64_t budget : {2000, 5000}) {
        SCOPED_TRACE(budget);
        // The round before ends with a repaired, up-to-date camera, for which the button would
        // stay disabled, so each round needs the old firmware back.
        ASSERT_TRUE(zorvirtual::Reset());
        {
            Window w;
            ASSERT_TRUE(w.update->isEnabled());
            zorvirtual::FailEepromAfter(budget);
            w.update->click();
            ASSERT_TRUE(w.log.Has("Firmware write failed."));
            EXPECT_TRUE(w.log.Has(kRepairLine)) << "the start that follows offers the repair";
            // The budget must be lifted before the next window opens, or the repair write below
            // would fail as well.
            zorvirtual::FailEepromAfter(-1);
        }
        {
            Window again;
            EXPECT_FALSE(again.log.Text().contains("Device Firmware Version")) << again.log.Text().toStdString();
            EXPECT_EQ(kError, again.log.Colour("Device firmware could not be read."));
            EXPECT_EQ(kInfo, again.log.Colour("Device Firmware update available."));
            EXPECT_FALSE(again.log.Has("Device Firmware up to date."));
            // An unreadable device version counts as older than the image, so the update is
            // offered without Shift.
            ASSERT_TRUE(again.update->isEnabled());
            again.update->click();
            EXPECT_TRUE(again.log.Has("Firmware was written successfully."));
        }
        Window repaired;
        EXPECT_TRUE(repaired.log.Has("Device Firmware Version: v1.0.80.20"));
        EXPECT_FALSE(repaired.log.Has("Device firmware could not be read."));
    }
}

TEST_F(FirmwareUpdateWindowTest, AWriteThatReadsBackWrongIsReportedInRed)
{
    Window w;
    ASSERT_TRUE(w.update->isEnabled());
    // The write itself still goes through; it is the comparison with the bytes read back that has
    // to fail it. Reads are corrupted only after the window has shown the camera, so the update is
    // still on offer.
    zorvirtual::CorruptEepromReads(true);
    w.update->click();
    zorvirtual::CorruptEepromReads(false);
    EXPECT_EQ(kError, w.log.Colour("Firmware write failed."));
    EXPECT_FALSE(w.log.Has("Firmware was written successfully."));
    EXPECT_TRUE(w.log.Has(kRepairLine));
}

// The stand-in image's code is filler: only the virtual camera may take it.
TEST_F(FirmwareUpdateWindowTest, TheStandInImageIsNotOfferedToARealCamera)
{
    // The refusal checked below depends on this flag; with a real firmware image compiled in, the
    // update would be offered and the test would make no sense.
    ASSERT_TRUE(kFirmwareImageIsStandIn) << "the tests are built without a camera firmware image";
    const std::vector<uint8_t> before = zorvirtual::EepromContents();
    zorvirtual::PresentAsRealCamera(true);
    {
        Window w;
        EXPECT_EQ(kDevice, w.log.Colour("Device Name: ZOR Stereo Camera")) << "the camera is still shown";
        EXPECT_EQ(kDevice, w.log.Colour("Device Firmware Version: v1.0.72.4"));
        EXPECT_EQ(kError, w.log.Colour(
            "This build of zorfwupdate carries no camera firmware, only a stand-in for the virtual camera."));
        EXPECT_EQ(kError, w.log.Colour(
            "To update a camera, build zorfwupdate with cmake -DZOR_FIRMWARE_IMAGE=<camera firmware image>."));
        EXPECT_FALSE(w.log.Text().contains("update available"));
        EXPECT_FALSE(w.update->isEnabled());
        // A disabled button ignores click(), so the slot is called directly to show that it
        // refuses by itself and does not rely on the button's state.
        w.window->OnUpdateClicked();
        EXPECT_FALSE(w.log.Has("Writing firmware..."));
    }
    zorvirtual::PresentAsRealCamera(false);
    EXPECT_EQ(before, zorvirtual::EepromContents()) << "nothing was written";
}

TEST_F(FirmwareUpdateWindowTest, UpdateWithoutACamera)
{
    Window w;
    // Unplugged only after the window has enabled its button, so the click has to discover the
    // loss when it opens the camera again.
    zorvirtual::Unplug();
    w.update->click();
    EXPECT_EQ(kError, w.log.Colour("Error opening ZOR device."));
    EXPECT_FALSE(w.log.Has("Writing firmware..."));
}

TEST_F(FirmwareUpdateWindowTest, PollsUntilACameraAppears)
{
    // Has to come before the window is built: its constructor starts the poll timer when it finds
    // no camera.
    zorvirtual::Unplug();
    Window w;
    EXPECT_EQ(kInfo, w.log.Colour("Please plug-in your ZOR device."));
    EXPECT_FALSE(w.log.Text().contains("Device Name"));
    ASSERT_TRUE(w.poll->isActive());
    EXPECT_EQ(250, w.poll->interval());
    EXPECT_FALSE(w.update->isEnabled());

    // At 250 ms a poll, about four polls find nothing before the camera returns. The shot fires
    // from within WaitFor, which processes the events.
    QTimer::singleShot(1000, [] { zorvirtual::Replug(); });
    ASSERT_TRUE(WaitFor([&] { return w.log.Has("Device Firmware update available."); }));
    EXPECT_TRUE(w.log.Has("Device Name: ZOR Stereo Camera"));
    EXPECT_FALSE(w.poll->isActive()) << "polling stops once the camera answered";
    EXPECT_TRUE(w.update->isEnabled());
    // The polls that found no camera, and the one that did, must not leave the device lines in the
    // log twice.
    EXPECT_EQ(1, w.log.Text().count("Device Name:"));
}

TEST_F(FirmwareUpdateWindowTest, MessagesAreShownAsText)
{
    Window w;
    // The log holds rich text, so an unescaped message would lose its tags, and the lookup of the
    // literal line would then return an invalid colour.
    const QString text = "Device Name: <b>ZOR</b> & <img src=\":/firmware.ico\">";
    w.window->AppendMessage(text, kDevice);
    EXPECT_EQ(kDevice, w.log.Colour(text));
}

TEST_F(FirmwareUpdateWindowTest, EepromSizeLine)
{
    // A null line means that no size line may appear at all, as for an erased part, whose size
    // cannot be told.
    struct Case { uint32_t part; bool erased; const char* line; };
    const Case cases[] = {{8192, false, "Device EEPROM Size: 8K"}, {16384, true, nullptr}};
    for (const Case& c : cases) {
        ASSERT_TRUE(zorvirtual::Reset());
        zorvirtual::Settings settings = zorvirtual::CurrentSettings();
        settings.eepromBytes = c.part;
        zorvirtual::Configure(settings);
        // Erased before the window exists, because the window reads the size while it is being
        // constructed.
        if (c.erased)
            zorvirtual::WriteEeprom(0, std::vector<uint8_t>(c.part, 0xFF));
        Window w;
        if (c.line)
            EXPECT_TRUE(w.log.Has(c.line)) << w.log.Text().toStdString();
        else
            EXPECT_FALSE(w.log.Text().contains("EEPROM Size")) << w.log.Text().toStdString();
    }
}

int main(int argc, char** argv)
{
    // Widgets need a QApplication, so it is created before any test runs and outlives them all. It
    // also takes Qt's own options out of argv before GoogleTest parses the rest.
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
