#pragma once
// One image view of the app: draws its pixmap stretched over the whole view and,
// while the left mouse button alone is held on it, keeps the image pixel under
// the pointer as the pick.
#include <QPixmap>
#include <QWidget>

class ImageOutput : public QWidget
{
public:
    explicit ImageOutput(QWidget* parent = nullptr);

    QPixmap pixmap;  // null until the owner gives the view an image
    int pickX;       // pixmap pixel; (-1, -1): no pick
    int pickY;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void Pick(QMouseEvent* event);
};
