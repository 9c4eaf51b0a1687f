/*
 * Drives a ResolutionVisualization widget with real presses, hand-built moves and releases, and
 * checks the camera records it announces, its drag modes, its cursors and its pixels. The fixture
 * shows the widget, counts paints through an event filter and collects announced records in order.
 * A test normally begins with Show, which sets the start record and clears both tallies, so later
 * counts stem from the test's own steps. Expected sizes come from the resolution table through
 * FindNearest or are fixed numbers. The override cursor belongs to the whole application, so each
 * press must be matched by a release before the test ends.
 */
#include <QApplication>
#include <QCursor>
#include <QImage>
#include <QMouseEvent>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "ResolutionVisualization.h"

namespace
{
// Upper bound for the window to appear. The wait ends as soon as it is exposed, so only a failing
// run takes this long.
constexpr int kPatienceMs = 30000;

ZORResolutionInfo TableRecord(int width, int height, int binning)
{
    // Zeroed, so the fields start out defined even if the lookup below finds nothing.
    ZORResolutionInfo r{};
    // The size must be in the table exactly once for these arguments. EXPECT is used because
    // ASSERT cannot return from a function with a result; on failure the caller still gets r.
    EXPECT_EQ(EnumerateZORResolutions(&r, 1, width, height, binning, -1.0f), 1)
        << width << " x " << height << " binning " << binning;
    return r;
}

// Counts the paints the widget receives.
class PaintCounter : public QObject
{
public:
    int paints = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        // A filter sees the event before the widget does, so a paint is counted even if it changes
        // no pixel.
        if (event->type() == QEvent::Paint)
            ++paints;
        // False passes the event on. True would swallow the paints and the widget would stop
        // drawing.
        return false;
    }
};

// Shape on top of the application's override stack. An empty stack gives BitmapCursor, which lets
// the case table below state "no override" as just another expected shape.
Qt::CursorShape OverrideShape()
{
    const QCursor* cursor = QApplication::overrideCursor();
    return cursor ? cursor->shape() : Qt::BitmapCursor;
}

// A widget as large as the sensor, so one widget pixel is one sensor pixel.
class ResolutionVisualizationTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        widget.resize(752, 480);
        widget.show();
        // The filter and the signal are attached only after this wait, so the first paints of the
        // new window are not counted.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&widget, kPatienceMs));
        widget.installEventFilter(&counter);
        QObject::connect(&widget, &ResolutionVisualization::CameraResolutionChanged,
                         [this](ZORResolutionInfo r) { announced.push_back(r); });
    }

    void TearDown() override
    {
        // No override cursor may outlive a test.
        EXPECT_EQ(QApplication::overrideCursor(), nullptr);
        // Override cursors form a stack and each restore pops one entry. Emptying it keeps one
        // failed test from failing the ones after it.
        while (QApplication::overrideCursor())
            QApplication::restoreOverrideCursor();
    }

    // Puts the widget into a known start state. The vector is cleared after the record is set, so
    // an announcement of the start size itself never counts, and index 0 is the first change the
    // test causes.
    void Show(const ZORResolutionInfo& r)
    {
        widget.SetCameraResolution(r);
        announced.clear();
        Settle();
    }

    // Lets pending paints happen and starts counting afresh.
    void Settle()
    {
        // Events first, then the reset: the other way round, paints still pending would be counted
        // against the next step.
        QApplication::processEvents();
        counter.paints = 0;
    }

    // The drawing reads a press's position from the cursor, as a user's press has it.
    void Press(QPoint p)
    {
        // The cursor goes first because mousePress runs the widget's handler before it returns,
        // and by then the position must be right.
        QCursor::setPos(widget.mapToGlobal(p));
        QTest::mousePress(&widget, Qt::LeftButton, Qt::NoModifier, p);
    }

    void Move(QPoint p)
    {
        // No button changed, but the left one is held, as in a real drag. The position may lie
        // outside the widget. The cursor itself stays where the press put it, so the drag has to
        // follow the event.
        QMouseEvent move(QEvent::MouseMove, p, widget.mapToGlobal(p), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        // Delivered at once, so any announcement is in the vector when Move returns. Repaints are
        // only scheduled and need processEvents.
        QApplication::sendEvent(&widget, &move);
    }

    void Release(QPoint p) { QTest::mouseRelease(&widget, Qt::LeftButton, Qt::NoModifier, p); }

    ResolutionVisualization widget;
    PaintCounter counter;
    // Records in the order the signal sent them, so the size is the number of changes since Show.
    std::vector<ZORResolutionInfo> announced;
};

TEST_F(ResolutionVisualizationTest, StartsWithTheWholeSensorAndItsProperties)
{
    // A widget of its own, since the fixture's has already been resized and shown.
    ResolutionVisualization fresh;
    EXPECT_EQ(fresh.GetSensorResolution(), QSize(752, 480));
    EXPECT_EQ(fresh.GetCameraResolution().width, 752);
    EXPECT_EQ(fresh.GetCameraResolution().height, 480);
    EXPECT_EQ(fresh.GetCameraResolution().binning, 0);
    EXPECT_EQ(fresh.GetSensorBinning(), 0);
    EXPECT_EQ(fresh.GetSensorPixelSize(), 5.0f);
    EXPECT_FALSE(fresh.GetSensorGrayscale());
    EXPECT_EQ(fresh.GetDragMode(), ResolutionVisualization::kNoDrag);

    // The Qt properties reach the same values.
    EXPECT_EQ(fresh.property("sensorResolution").toSize(), QSize(752, 480));
    // value<> yields the record only if the property holds that very type; otherwise it gives a
    // default one and the width check fails.
    EXPECT_EQ(fresh.property("cameraResolution").value<ZORResolutionInfo>().width, 752);
    // Writing by name must end in the same state as the setter, here read back through the getter.
    fresh.setProperty("sensorBinning", 5);
    EXPECT_EQ(fresh.GetSensorBinning(), 5);
}

TEST_F(ResolutionVisualizationTest, FrameRateAloneIsStoredSilently)
{
    ZORResolutionInfo r = TableRecord(640, 480, 0);
    Show(r);
    // Width, height and binning stay as they are, so only the rate differs. It is kept as given,
    // not replaced by a rate from the table.
    r.fps = 12.0f;
    widget.SetCameraResolution(r);
    QApplication::processEvents();
    EXPECT_TRUE(announced.empty());
    // Show has zeroed the counter, so a paint here could only come from storing the rate.
    EXPECT_EQ(counter.paints, 0);
    EXPECT_EQ(widget.GetCameraResolution().fps, 12.0f);

    // A new size is announced once and repainted.
    widget.SetCameraResolution(TableRecord(320, 240, 0));
    QApplication::processEvents();
    ASSERT_EQ(announced.size(), 1u);
    EXPECT_EQ(announced[0].width, 320);
    EXPECT_GT(counter.paints, 0);
}

TEST_F(ResolutionVisualizationTest, ABinningChangeCarriesTheWindowOverAndSnaps)
{
    Show(TableRecord(640, 480, 0));
    // At binning 5 the same window has half as many pixels each way: 640 x 480 becomes 320 x 240,
    // and the announced size is the table's nearest to that.
    widget.SetSensorBinning(5);
    ZORResolutionInfo expected{};
    SupportedResolutions::FindNearest(320, 240, 5, &expected);
    ASSERT_EQ(announced.size(), 1u);
    EXPECT_EQ(announced[0].width, expected.width);
    EXPECT_EQ(announced[0].height, expected.height);
    EXPECT_EQ(announced[0].binning, 5);
    EXPECT_EQ(widget.GetSensorBinning(), 5);
    // The record comes from the table, frame rates included.
    EXPECT_EQ(widget.GetCameraResolution().fps, expected.fps);

    // Back to 1x1 doubles both sides again.
    widget.SetSensorBinning(0);
    ASSERT_EQ(announced.size(), 2u);
    // The record serves as input and output. The doubled sides are computed before the call
    // overwrites it, so the second search starts from the first result.
    SupportedResolutions::FindNearest(expected.width * 2, expected.height * 2, 0, &expected);
    EXPECT_EQ(announced[1].width, expected.width);
    EXPECT_EQ(announced[1].height, expected.height);

    // A binning without resolutions keeps the window and its binning.
    const ZORResolutionInfo before = widget.GetCameraResolution();
    widget.SetSensorBinning(3);
    // Still the two earlier announcements, so the refused binning sent no signal.
    EXPECT_EQ(announced.size(), 2u);
    EXPECT_EQ(widget.GetSensorBinning(), before.binning);
    EXPECT_EQ(widget.GetCameraResolution().width, before.width);
}

TEST_F(ResolutionVisualizationTest, DraggingAnEdgeGrowsTheWindowAboutTheCentreAndSnaps)
{
    Show(TableRecord(640, 480, 0));
    const QRect start = widget.CameraRect();
    // Three pixels inside the left edge and at half height, far from both corners, so that only
    // the width can be dragged.
    const QPoint grab(start.left() + 3, 240);
    Press(grab);
    EXPECT_EQ(widget.GetDragMode(), ResolutionVisualization::kDragLeftRight);
    EXPECT_EQ(OverrideShape(), Qt::SizeHorCursor);

    // 10 pixels outwards: 20 pixels wider, nearest 1x1 size to 660 x 480.
    Move(grab - QPoint(10, 0));
    // The opposite edge moves by the same amount, so 10 pixels count twice: 640 + 20 = 660, and
    // the height stays 480.
    ASSERT_EQ(announced.size(), 1u);
    EXPECT_EQ(announced[0].width, 656);
    EXPECT_EQ(announced[0].height, 480);
    EXPECT_EQ(announced[0].binning, 0);
    const QRect grown = widget.CameraRect();
    // Centred but for the truncation of each side's position.
    EXPECT_LE(std::abs(grown.left() - (widget.width() - 1 - grown.right())), 3) << "not centred";
    EXPECT_LT(grown.left(), start.left());

    // The same rectangle again does nothing, not even a repaint.
    Settle();
    Move(grab - QPoint(10, 0));
    QApplication::processEvents();
    EXPECT_EQ(counter.paints, 0);
    EXPECT_EQ(announced.size(), 1u);

    // A rectangle that snaps to the same size repaints but announces nothing.
    Move(grab - QPoint(11, 0));
    QApplication::processEvents();
    EXPECT_GT(counter.paints, 0);
    EXPECT_EQ(announced.size(), 1u);

    // Beyond the widget: the whole sensor.
    Move(QPoint(-200, 240));
    // The edge is pulled out by some 259 pixels, which would ask for well over 1100 columns. The
    // width stops at the sensor's 752.
    ASSERT_EQ(announced.size(), 2u);
    EXPECT_EQ(announced[1].width, 752);
    EXPECT_EQ(announced[1].height, 480);

    // Inwards past the centre: the smallest 1x1 size with that height.
    Move(QPoint(500, 240));
    // Column 500 lies right of the centre at 376, so the edge has crossed over. The width must end
    // at a small table size and neither turn negative nor grow again.
    ASSERT_EQ(announced.size(), 3u);
    EXPECT_LT(announced[2].width, 200);
    EXPECT_EQ(announced[2].height, 480);

    Release(QPoint(500, 240));
    EXPECT_EQ(widget.GetDragMode(), ResolutionVisualization::kNoDrag);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    // Moves after the release are no drag.
    Move(QPoint(0, 240));
    // Move still reports the left button as held, so it is the ended drag mode that must stop this
    // one.
    EXPECT_EQ(announced.size(), 3u);
}

TEST_F(ResolutionVisualizationTest, WhereAPressLandsDecidesTheDrag)
{
    Show(TableRecord(320, 240, 0));
    const QRect r = widget.CameraRect();
    // Room on the outer sides, so that the points up to 7 pixels outside the window still fall on
    // the widget.
    ASSERT_GT(r.top(), 20);
    ASSERT_GT(r.left(), 20);

    struct Case
    {
        QPoint at;
        uint8_t mode;
        Qt::CursorShape shape;
    };
    // An edge can be grabbed up to 7 pixels away on either side; at 8 the press misses. A point
    // near two edges at once is a corner. Opposite corners share a cursor: top left and bottom
    // right use one diagonal, top right the other.
    const Case cases[] = {
        {QPoint(r.left() + 7, r.top() + 20), ResolutionVisualization::kDragLeftRight, Qt::SizeHorCursor},
        {QPoint(r.left() - 7, r.center().y()), ResolutionVisualization::kDragLeftRight, Qt::SizeHorCursor},
        {QPoint(r.center().x(), r.bottom() + 5), ResolutionVisualization::kDragTopBottom, Qt::SizeVerCursor},
        {QPoint(r.left() + 2, r.top() + 3), ResolutionVisualization::kDragCorner, Qt::SizeFDiagCursor},
        {QPoint(r.right() - 2, r.top() + 3), ResolutionVisualization::kDragCorner, Qt::SizeBDiagCursor},
        {QPoint(r.right() + 4, r.bottom() - 1), ResolutionVisualization::kDragCorner, Qt::SizeFDiagCursor},
        {QPoint(r.left() + 8, r.top() + 8), ResolutionVisualization::kNoDrag, Qt::BitmapCursor},
        {r.center(), ResolutionVisualization::kNoDrag, Qt::BitmapCursor},
    };
    for (const Case& c : cases)
    {
        // Names the pressed point in any failure of this round.
        SCOPED_TRACE(::testing::Message() << c.at.x() << ", " << c.at.y());
        Press(c.at);
        EXPECT_EQ(widget.GetDragMode(), c.mode);
        EXPECT_EQ(OverrideShape(), c.shape);
        Release(c.at);
        // Checked after misses too: a release without a drag must not leave or pop a cursor
        // wrongly.
        EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    }
    // Pressing and releasing without a move never changes the record.
    EXPECT_TRUE(announced.empty());
}

TEST_F(ResolutionVisualizationTest, DraggingACornerSnapsBothSides)
{
    Show(TableRecord(320, 240, 0));
    const QRect r = widget.CameraRect();
    // One pixel inside both edges, which makes it a corner grab.
    const QPoint grab(r.right() - 1, r.bottom() - 1);
    Press(grab);
    ASSERT_EQ(widget.GetDragMode(), ResolutionVisualization::kDragCorner);
    Move(grab + QPoint(40, 30));
    ASSERT_EQ(announced.size(), 1u);
    ZORResolutionInfo expected{};
    // Both sides grow by twice the move, 2 x 40 and 2 x 30, so a 320 x 240 window asks for 400 x
    // 300.
    SupportedResolutions::FindNearest(r.width() + 80, r.height() + 60, 0, &expected);
    EXPECT_EQ(announced[0].width, expected.width);
    EXPECT_EQ(announced[0].height, expected.height);
    // Ends the drag so that the override cursor is gone before TearDown looks for it.
    Release(grab);
}

// Pixel classes of a grab.
bool Pure(QRgb c, int level)
{
    const int r = qRed(c), g = qGreen(c), b = qBlue(c);
    return (r == level && g == 0 && b == 0) || (r == 0 && g == level && b == 0) || (r == 0 && g == 0 && b == level);
}

TEST_F(ResolutionVisualizationTest, DrawsTheMosaicDarkenedOutsideTheDottedWindow)
{
    Show(TableRecord(320, 240, 0));
    const QImage image = widget.grab().toImage();
    // Holds only at one image pixel per widget pixel. The reads below use widget coordinates
    // directly and depend on it.
    ASSERT_EQ(image.size(), QSize(752, 480));
    const QRect r = widget.CameraRect();

    // Inside the window: the full-strength red, green and blue mosaic.
    int colours[3] = {0, 0, 0};
    // The margin of 3 pixels keeps the dotted outline out of the samples.
    for (int y = r.top() + 3; y <= r.bottom() - 3; ++y)
    {
        for (int x = r.left() + 3; x <= r.right() - 3; ++x)
        {
            const QRgb c = image.pixel(x, y);
            ASSERT_TRUE(Pure(c, 255)) << x << ", " << y << ": " << std::hex << c;
            // Just one channel is set after the check above, so the first non-zero one names the
            // colour: 0 red, 1 green, 2 blue.
            colours[qRed(c) ? 0 : qGreen(c) ? 1 : 2]++;
        }
    }
    EXPECT_GT(colours[0], 0);
    EXPECT_GT(colours[1], colours[0]);  // green takes half the cells, as in a Bayer mosaic
    EXPECT_GT(colours[2], 0);

    // Outside: the same mosaic under black at 82 %.
    int shaded = 0;
    // One probe on each side of the window: left, above, below and right. Each reads ten columns
    // in a row.
    for (const QPoint& p : {QPoint(r.left() / 2, r.center().y()), QPoint(r.center().x(), r.top() / 2),
                            QPoint(r.center().x(), (r.bottom() + 480) / 2), QPoint((r.right() + 752) / 2, 300)})
    {
        for (int dx = 0; dx < 10; ++dx)
        {
            const QRgb c = image.pixel(p + QPoint(dx, 0));
            // Black at 82 % leaves 18 % of the mosaic: 255 x 0.18 is about 46, below the limit of
            // 60 and above the 30 counted next.
            EXPECT_LE(qMax(qRed(c), qMax(qGreen(c), qBlue(c))), 60) << p.x() + dx << ", " << p.y();
            shaded += qMax(qRed(c), qMax(qGreen(c), qBlue(c))) > 30;
        }
    }
    // More than 10 of the 40 samples must still show colour, so a plain black border would fail.
    EXPECT_GT(shaded, 10);

    // The window's outline: white dots along each edge.
    int white = 0;
    for (int x = r.left(); x <= r.right(); ++x)
        white += image.pixel(x, r.top()) == qRgb(255, 255, 255);
    // For a 320 pixel window more than 80 and fewer than 320 white pixels: dots, neither a missing
    // line nor a solid one.
    EXPECT_GT(white, r.width() / 4);
    EXPECT_LT(white, r.width());
}

TEST_F(ResolutionVisualizationTest, GreyCellsShowOnceTheGridIsRebuilt)
{
    // The window covers the whole sensor, so no shaded area mixes with the grey levels.
    Show(TableRecord(752, 480, 0));
    widget.SetSensorGrayscale(true);
    EXPECT_TRUE(widget.GetSensorGrayscale());
    // Qt sends no resize event for an unchanged size, so the height goes to 479 and back to have
    // the grid rebuilt at its old size.
    widget.resize(752, 479);
    widget.resize(752, 480);
    QApplication::processEvents();
    const QImage image = widget.grab().toImage();
    // Starting 10 pixels in keeps the outline at the widget's border out of the samples. A step of
    // 3 is enough to meet many cells quickly.
    for (int y = 10; y < 470; y += 3)
    {
        for (int x = 10; x < 740; x += 3)
        {
            const QRgb c = image.pixel(x, y);
            ASSERT_TRUE(c == qRgb(96, 96, 96) || c == qRgb(64, 64, 64) || c == qRgb(32, 32, 32))
                << x << ", " << y << ": " << std::hex << c;
        }
    }
}
}  // namespace
