#pragma once
#include <QColor>
#include <QMainWindow>
#include <QMetaObject>
#include <QString>
#include <QTimer>

#include <string>

class FirmwareDevice;
class QPushButton;
class QTextEdit;

// The one window of zorfwupdate: shows the compiled-in image's version, finds
// the camera (at once or by a 250 ms poll), shows its information and whether
// the image is newer, and writes the image on "Update". Everything runs on the
// GUI thread; USB transfers block it, so each message is delivered before the
// next blocking step.
class FirmwareUpdateWindow : public QMainWindow {
    Q_OBJECT

public:
    FirmwareUpdateWindow();
    ~FirmwareUpdateWindow() override;

    static void ApplyStyle();
    void AppendMessage(const QString& text, const QColor& colour);
    void ShowDeviceInfo(FirmwareDevice* device);
    bool IsUpdateAvailable(const char* deviceVersion) const;
    void OnPollTimer();
    void OnUpdateClicked();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void CheckVersion(FirmwareDevice* device);
    // Says so and answers true when the image must not go to the camera.
    bool RefuseStandInImage();

    QTextEdit* log = nullptr;
    QPushButton* updateButton = nullptr;
    QTimer pollTimer;
    QMetaObject::Connection pollConnection;
    bool force = false;
    std::string imageVersion;
};
