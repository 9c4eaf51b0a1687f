/*
 * Scales a pixmap to the widget and maps pointer positions back through the same scaling, so a
 * pick counts pixmap pixels, not screen pixels. No signal is sent: the owner reads the pick when
 * it needs it.
 */
#include "ImageOutput.h"

#include <QMouseEvent>
#include <QPainter>

#include <cmath>

namespace {

int ClampPick(int value, int size)
{
    if (value < 0)
        return 0;
    return value >= size ? size - 1 : value;
}

}  // namespace

ImageOutput::ImageOutput(QWidget* parent) : QWidget(parent), pickX(-1), pickY(-1) {}

void ImageOutput::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
    painter.drawPixmap(rect(), pixmap);
}

void ImageOutput::mousePressEvent(QMouseEvent* event)
{
    Pick(event);
}

void ImageOutput::mouseMoveEvent(QMouseEvent* event)
{
    Pick(event);
}

void ImageOutput::mouseReleaseEvent(QMouseEvent*)
{
    pickX = -1;
    pickY = -1;
}

void ImageOutput::Pick(QMouseEvent* event)
{
    if (event->buttons() != Qt::LeftButton || width() <= 0 || height() <= 0 || pixmap.isNull())
        return;
    // Halves round upward, also left of and above the view while dragging.
    const int x = static_cast<int>(std::floor(event->localPos().x() + 0.5));
    const int y = static_cast<int>(std::floor(event->localPos().y() + 0.5));
    // In a view 320 wide with a pixmap 640 wide, x = 100 gives 200. Multiplying first keeps the
    // integer division from losing the position; the clamp holds drags outside the view at the
    // border.
    pickX = ClampPick(x * pixmap.width() / width(), pixmap.width());
    pickY = ClampPick(y * pixmap.height() / height(), pixmap.height());
}
