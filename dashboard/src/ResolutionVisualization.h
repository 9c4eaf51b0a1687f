// The image sensor drawn as a mosaic of coloured cells, darkened outside the
// window that the chosen resolution reads. Dragging the window's edges or corners
// resizes it about the sensor's centre, snapped to the resolutions the binning
// supports; each new snapped resolution is announced.
#ifndef ZOR_DASHBOARD_RESOLUTION_VISUALIZATION_H
#define ZOR_DASHBOARD_RESOLUTION_VISUALIZATION_H

#include <QColor>
#include <QPixmap>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QWidget>

#include <cstdint>
#include <memory>

#include "SupportedResolutions.h"
#include "ZOR.h"

class ResolutionVisualization : public QWidget
{
    Q_OBJECT
    Q_PROPERTY(ZORResolutionInfo cameraResolution READ GetCameraResolution WRITE SetCameraResolution)
    Q_PROPERTY(int sensorBinning READ GetSensorBinning WRITE SetSensorBinning)
    Q_PROPERTY(QSize sensorResolution READ GetSensorResolution WRITE SetSensorResolution)
    Q_PROPERTY(float sensorPixelSize READ GetSensorPixelSize WRITE SetSensorPixelSize)
    Q_PROPERTY(bool sensorGrayscale READ GetSensorGrayscale WRITE SetSensorGrayscale)

public:
    // Drag modes.
    enum : uint8_t
    {
        kNoDrag = 0,
        kDragLeftRight = 1,
        kDragTopBottom = 2,
        kDragCorner = 3,
    };

    explicit ResolutionVisualization(QWidget* parent = nullptr);
    ~ResolutionVisualization() override;

    ZORResolutionInfo GetCameraResolution() const { return cameraResolution; }
    // Announces the record when its binning, width or height changed (not for the
    // frame rate alone); a new binning becomes the sensor binning.
    void SetCameraResolution(const ZORResolutionInfo& resolution);
    int GetSensorBinning() const { return sensorBinning; }
    // Carries the camera window over to the new binning and snaps it. A binning
    // without resolutions keeps the window, and so its binning.
    void SetSensorBinning(int binning);
    QSize GetSensorResolution() const { return sensorResolution; }
    void SetSensorResolution(const QSize& size);
    float GetSensorPixelSize() const { return sensorPixelSize; }
    void SetSensorPixelSize(float size);
    bool GetSensorGrayscale() const { return sensorGrayscale; }
    void SetSensorGrayscale(bool grayscale);

    // The camera window in widget coordinates, centred.
    QRect CameraRect() const;
    uint8_t GetDragMode() const { return dragMode; }

signals:
    void CameraResolutionChanged(ZORResolutionInfo newResolution);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void RebuildGrid();

    ZORResolutionInfo cameraResolution{};
    QSize sensorResolution;
    float sensorPixelSize = 5.0f;
    bool sensorGrayscale = false;
    int32_t sensorBinning = 0;
    uint8_t dragMode = kNoDrag;
    QColor cellColors[3];
    QPoint pressPosition;
    QRect pressRect;
    QRect lastRect;
    // The cell grid at the widget's size, drawn once and copied at each paint.
    std::unique_ptr<QPixmap> gridImage;
};

#endif
