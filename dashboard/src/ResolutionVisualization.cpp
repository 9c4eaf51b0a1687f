/*
 * Draws the sensor with the window a resolution reads, and turns mouse drags into new resolutions.
 * A press picks a drag mode and stores the window as it stands; each move derives a rectangle from
 * that stored one, converts it to binned pixels and snaps it through
 * SupportedResolutions::FindNearest. Drags and binning changes both end in SetCameraResolution,
 * which stores the record and emits the signal. The cell mosaic is cached in gridImage, so a new
 * widget size or sensor binning has to go through RebuildGrid before the next paint.
 */
#include "ResolutionVisualization.h"

#include <QApplication>
#include <QCursor>
#include <QMouseEvent>
#include <QPainter>
#include <QPen>

#include <algorithm>
#include <cstdlib>

namespace
{
// A press this close to an edge line grabs it.
constexpr int kGrabDistance = 8;
constexpr double kShadeAlpha = 0.82;
const QSize kFallbackSensor(752, 480);

int HorizontalFactor(int binning)
{
    // The 4x bit is tested first and wins over the 2x bit; with neither set, one binned pixel is
    // one sensor pixel wide.
    return (binning & ZORBinHorizontal4) ? 4 : (binning & ZORBinHorizontal2) ? 2 : 1;
}

int VerticalFactor(int binning)
{
    return (binning & ZORBinVertical4) ? 4 : (binning & ZORBinVertical2) ? 2 : 1;
}

// Share of the sensor a window of `size` binned pixels covers. Records of the
// table never exceed the sensor; anything else is held inside it.
double Coverage(int size, int sensorSize, int factor)
{
    // An unset sensor size counts as fully covered, which also keeps the division below away from
    // zero.
    if (sensorSize <= 0)
        return 1.0;
    // The sensor is measured in binned pixels first: 376 of 752 covers 0.5 unbinned, but 376 /
    // (752 / 2) = 1.0 with 2x binning.
    return std::clamp(size / (static_cast<double>(sensorSize) / factor), 0.0, 1.0);
}

// Holds one axis of a dragged rectangle inside the widget.
void ClampAxis(int& low, int& high, int extent)
{
    // Both ends are inclusive, so an extent of 100 runs from 0 to 99 and a longer span simply
    // fills the axis.
    if (high - low > extent - 1)
    {
        low = 0;
        high = extent - 1;
        return;
    }
    const int unclampedLow = low;
    low = std::max(low, 0);
    if (high - low < -1)
        high = unclampedLow - 1;
}

// RebuildGrid picks the entry by adding the column's and the row's parity: 0 for even-even cells,
// 2 for odd-odd, 1 for the mixed ones. The middle colour therefore fills twice as many cells as
// either of the others.
void SetCellColors(QColor* colors, bool grayscale)
{
    if (grayscale)
    {
        colors[0] = QColor(96, 96, 96);
        colors[1] = QColor(64, 64, 64);
        colors[2] = QColor(32, 32, 32);
    }
    else
    {
        colors[0] = QColor(255, 0, 0);
        colors[1] = QColor(0, 255, 0);
        colors[2] = QColor(0, 0, 255);
    }
}
}  // namespace

ResolutionVisualization::ResolutionVisualization(QWidget* parent)
    : QWidget(parent), pressRect(QPoint(0, 0), QPoint(-1, -1)), lastRect(QPoint(0, 0), QPoint(-1, -1))
{
    SetCellColors(cellColors, false);
    ZORResolutionInfo largest{};
    // The largest unbinned record stands for the whole sensor, and CameraRect measures the window
    // against it.
    if (SupportedResolutions::GetLargest(ZORBinNone, &largest))
    {
        sensorResolution = QSize(largest.width, largest.height);
    }
    else
    {
        // No table: a window of the whole sensor at that size.
        sensorResolution = kFallbackSensor;
        largest.width = kFallbackSensor.width();
        largest.height = kFallbackSensor.height();
        largest.binning = ZORBinNone;
    }
    SetCameraResolution(largest);
}

ResolutionVisualization::~ResolutionVisualization()
{
    // The override cursor belongs to the application, so a widget destroyed in mid-drag would
    // leave it on screen for every window.
    if (dragMode != kNoDrag)
        QApplication::restoreOverrideCursor();
}

void ResolutionVisualization::SetCameraResolution(const ZORResolutionInfo& resolution)
{
    // Compared before the assignment below overwrites the old record.
    const bool changed = resolution.binning != cameraResolution.binning ||
                         resolution.width != cameraResolution.width || resolution.height != cameraResolution.height;
    cameraResolution = resolution;
    if (cameraResolution.binning != sensorBinning)
    {
        sensorBinning = cameraResolution.binning;
        RebuildGrid();
    }
    if (changed)
    {
        update();
        // Sent once the new state is stored, so a slot that hands the same resolution back finds
        // nothing changed and the exchange ends there.
        emit CameraResolutionChanged(cameraResolution);
    }
}

void ResolutionVisualization::SetSensorBinning(int binning)
{
    if (binning == sensorBinning)
        return;
    const int oldBinning = sensorBinning;
    sensorBinning = binning;

    // Binning parts: 0 for 1x, 1 for 2x, 2 for 4x.
    const int oldH = oldBinning & 3, newH = binning & 3;
    // The low two bits hold the horizontal part and the next two the vertical one. Each part is a
    // power of two, so the difference is the shift: going from 0 to 5 turns 752x480 into 376x240,
    // and going back doubles both again.
    const int oldV = (oldBinning >> 2) & 3, newV = (binning >> 2) & 3;
    int width = cameraResolution.width;
    int height = cameraResolution.height;
    if (newH > oldH)
        width >>= newH - oldH;
    else if (newH < oldH)
        width <<= oldH - newH;
    if (newV > oldV)
        height >>= newV - oldV;
    else if (newV < oldV)
        height <<= oldV - newV;

    // Starts as the current record because FindNearest leaves it alone when the binning has no
    // resolutions. SetCameraResolution then finds the old binning in it, puts sensorBinning back
    // and rebuilds the grid for it.
    ZORResolutionInfo snapped = cameraResolution;
    SupportedResolutions::FindNearest(width, height, binning, &snapped);
    // sensorBinning already holds the new value, so SetCameraResolution sees no difference for a
    // snapped record and would not rebuild the grid itself.
    RebuildGrid();
    SetCameraResolution(snapped);
    update();
}

void ResolutionVisualization::SetSensorResolution(const QSize& size)
{
    if (size == sensorResolution)
        return;
    sensorResolution = size;
    update();
}

void ResolutionVisualization::SetSensorPixelSize(float size)
{
    if (size == sensorPixelSize)
        return;
    sensorPixelSize = size;
    update();
}

void ResolutionVisualization::SetSensorGrayscale(bool grayscale)
{
    sensorGrayscale = grayscale;
    SetCellColors(cellColors, grayscale);
    update();
}

QRect ResolutionVisualization::CameraRect() const
{
    const int w = width();
    const int h = height();
    const double fx =
        Coverage(cameraResolution.width, sensorResolution.width(), HorizontalFactor(cameraResolution.binning));
    const double fy =
        Coverage(cameraResolution.height, sensorResolution.height(), VerticalFactor(cameraResolution.binning));
    // The right and bottom ends are inclusive, hence the -1 below. With a widget 400 wide and half
    // the sensor covered, left is 100 and right is 100 - 1 + 200 = 299; full coverage gives 0 to
    // 399.
    const int left = static_cast<int>(w * 0.5 * (1.0 - fx));
    const int top = static_cast<int>(h * 0.5 * (1.0 - fy));
    const int right = left - 1 + static_cast<int>(fx * w);
    const int bottom = top - 1 + static_cast<int>(fy * h);
    return QRect(QPoint(left, top), QPoint(right, bottom));
}

void ResolutionVisualization::RebuildGrid()
{
    const int w = width();
    const int h = height();
    // Created even for an empty widget, so that paintEvent has a pixmap to dereference.
    gridImage = std::make_unique<QPixmap>(std::max(w, 0), std::max(h, 0));
    if (w <= 0 || h <= 0)
        return;
    gridImage->fill(Qt::black);

    // A cell grows with the binning to show the merged pixels: a pixel size of 5 gives cells 10
    // wide at 2x and 20 at 4x.
    double cellWidth = sensorPixelSize;
    if (sensorBinning & ZORBinHorizontal2)
        cellWidth *= 2.0;
    if (sensorBinning & ZORBinHorizontal4)
        cellWidth *= 4.0;
    double cellHeight = sensorPixelSize;
    if (sensorBinning & ZORBinVertical2)
        cellHeight *= 2.0;
    if (sensorBinning & ZORBinVertical4)
        cellHeight *= 4.0;
    // A cell narrower than a pixel would never advance.
    if (!(cellWidth >= 1.0) || !(cellHeight >= 1.0))
        return;

    QPainter painter(gridImage.get());
    int row = 0;
    for (double y = 0.0; y < h; y += cellHeight, ++row)
    {
        int column = 0;
        for (double x = 0.0; x < w; x += cellWidth, ++column)
        {
            // Position and size are truncated separately, so fractional cells leave black gaps.
            // Cells of 2.5 start at 0, 2 and 5 and are 2 wide, which leaves pixel 4 black.
            painter.fillRect(static_cast<int>(x), static_cast<int>(y), static_cast<int>(cellWidth),
                             static_cast<int>(cellHeight), cellColors[(column & 1) + (row & 1)]);
        }
    }
}

void ResolutionVisualization::paintEvent(QPaintEvent*)
{
    const int w = width();
    const int h = height();
    if (!gridImage)
        RebuildGrid();
    QPainter painter(this);
    painter.drawPixmap(QRect(0, 0, w, h), *gridImage);

    const QRect window = CameraRect();
    const int left = window.left(), top = window.top(), bottom = window.bottom();
    QColor shade(Qt::black);
    shade.setAlphaF(kShadeAlpha);
    // The top and bottom bands span the full width and the side bands only the rows between them,
    // because translucent shade laid twice would come out darker.
    painter.fillRect(QRect(QPoint(0, 0), QPoint(w - 1, top - 1)), shade);
    painter.fillRect(QRect(QPoint(0, bottom + 1), QPoint(w - 1, h - 1)), shade);
    painter.fillRect(QRect(QPoint(0, top), QPoint(left - 1, bottom)), shade);
    // Mirrors the left band, so the window reads as centred even when its width is odd.
    painter.fillRect(QRect(QPoint(w - left, top), QPoint(w - 1, bottom)), shade);

    QColor frame(Qt::white);
    frame.setAlphaF(0.5);
    painter.setPen(QPen(frame, 1));
    painter.setBrush(Qt::NoBrush);
    // A one pixel pen draws the right and bottom lines just past the rectangle, so ending at w - 2
    // and h - 2 puts them on the widget's last column and row.
    painter.drawRect(QRect(QPoint(0, 0), QPoint(w - 2, h - 2)));

    painter.setPen(QPen(QBrush(Qt::white), 2, Qt::DotLine, Qt::SquareCap, Qt::RoundJoin));
    painter.drawRect(window);
}

void ResolutionVisualization::resizeEvent(QResizeEvent* event)
{
    RebuildGrid();
    QWidget::resizeEvent(event);
}

void ResolutionVisualization::mousePressEvent(QMouseEvent*)
{
    // The cursor's own position, not the event's: the drag follows the pointer.
    const QPoint p = mapFromGlobal(QCursor::pos());
    const QRect window = CameraRect();
    // Distances are taken to the endless lines through the edges, not to the edges themselves, so
    // a press level with an edge but beyond the window's corner grabs it too.
    const int dx = std::min(std::abs(p.x() - window.left()), std::abs(p.x() - window.right()));
    const int dy = std::min(std::abs(p.y() - window.top()), std::abs(p.y() - window.bottom()));

    uint8_t mode = kNoDrag;
    Qt::CursorShape shape = Qt::ArrowCursor;
    if (dx < kGrabDistance && dy < kGrabDistance)
    {
        mode = kDragCorner;
        // Opposite corners share a cursor: top left and bottom right get one diagonal, the other
        // two corners the other.
        const bool leftHalf = p.x() < width() / 2;
        const bool topHalf = p.y() < height() / 2;
        shape = leftHalf == topHalf ? Qt::SizeFDiagCursor : Qt::SizeBDiagCursor;
    }
    else if (dy <= dx)
    {
        if (dy < kGrabDistance)
        {
            mode = kDragTopBottom;
            shape = Qt::SizeVerCursor;
        }
    }
    else if (dx < kGrabDistance)
    {
        mode = kDragLeftRight;
        shape = Qt::SizeHorCursor;
    }

    // Only the cursor this widget set is ever taken back.
    if (dragMode != kNoDrag)
        QApplication::restoreOverrideCursor();
    // From here on a mode other than kNoDrag means that exactly one override cursor of this widget
    // is in place; the release handler and the destructor rely on it.
    dragMode = mode;
    if (mode == kNoDrag)
        return;
    QApplication::setOverrideCursor(QCursor(shape));
    pressPosition = p;
    // Moves are worked out from this rectangle and not from the previous move, so rounding and
    // snapping do not add up during a drag.
    pressRect = window;
    lastRect = window;
}

void ResolutionVisualization::mouseMoveEvent(QMouseEvent* event)
{
    if (dragMode == kNoDrag)
        return;
    const int w = width();
    const int h = height();
    if (w <= 0 || h <= 0)
        return;
    const QPoint p = event->pos();

    // Moving away from the centre grows the window.
    int ddx = p.x() - pressPosition.x();
    // In the left half, outward means towards smaller x, so the sign is turned.
    if (pressPosition.x() < w / 2)
        ddx = -ddx;
    int ddy = p.y() - pressPosition.y();
    if (pressPosition.y() < h / 2)
        ddy = -ddy;

    int left = pressRect.left(), right = pressRect.right();
    int top = pressRect.top(), bottom = pressRect.bottom();
    if (dragMode == kDragLeftRight || dragMode == kDragCorner)
    {
        left = pressRect.left() - ddx;
        // Both edges move by ddx, which keeps the centre in place. Pressing at 299 on a window
        // from 100 to 299 and dragging 10 outwards gives left 90 and right 90 - 1 + 220 = 309.
        right = left - 1 + (2 * ddx + pressRect.width());
    }
    if (dragMode == kDragTopBottom || dragMode == kDragCorner)
    {
        top = pressRect.top() - ddy;
        bottom = top - 1 + (2 * ddy + pressRect.height());
    }
    ClampAxis(left, right, w);
    ClampAxis(top, bottom, h);
    const QRect rect(QPoint(left, top), QPoint(right, bottom));
    if (rect == lastRect)
        return;
    lastRect = rect;

    const int binning = cameraResolution.binning;
    // The rectangle's share of the widget becomes sensor pixels, then binned pixels: 200 of 400 on
    // a 752 wide sensor is 376, or 188 with 2x binning.
    double cw = (right - left + 1) / static_cast<double>(w) * sensorResolution.width();
    if (binning & ZORBinHorizontal2)
        cw *= 0.5;
    if (binning & ZORBinHorizontal4)
        cw *= 0.25;
    double ch = (bottom - top + 1) / static_cast<double>(h) * sensorResolution.height();
    if (binning & ZORBinVertical2)
        ch *= 0.5;
    if (binning & ZORBinVertical4)
        ch *= 0.25;

    ZORResolutionInfo snapped = cameraResolution;
    SupportedResolutions::FindNearest(static_cast<int>(cw), static_cast<int>(ch), binning, &snapped);
    // Only a new size is passed on, so snapping to the size already shown keeps the current
    // record, its frame rate included.
    if (snapped.width != cameraResolution.width || snapped.height != cameraResolution.height)
        SetCameraResolution(snapped);
    update();
}

void ResolutionVisualization::mouseReleaseEvent(QMouseEvent*)
{
    // dragMode still tells whether a cursor has to be taken back, so it is cleared only
    // afterwards.
    if (dragMode != kNoDrag)
        QApplication::restoreOverrideCursor();
    dragMode = kNoDrag;
}
