// A test app that offers a settings tab of its own.
#include <QLabel>
#include <QObject>

#include "AppInterface.h"

// Needs no camera and draws nothing: Start and Stop only flip the flag that IsRunning reports, and
// HandleEvent returns false for every event. What sets it apart is the widget from
// GetSettingsWidget.
class GammaApp : public QObject, public AppInterface
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID "com.zorvu.test.Gamma")
    Q_INTERFACES(AppInterface)

public:
    bool IsCameraRequired() override { return false; }
    QString GetName() override { return QStringLiteral("Gamma"); }
    QString GetVersion() override { return QStringLiteral("1.0.80.20"); }
    QString GetDescription() override { return QStringLiteral("Test app with settings"); }
    QIcon GetIcon() override { return QIcon(); }
    void Start() override { running = true; }
    void Stop() override { running = false; }
    bool IsRunning() override { return running; }
    void Update() override {}
    bool HandleEvent(QEvent*) override { return false; }
    QWidget* GetSettingsWidget(QWidget* parent) override
    {
        // A new label for each call, owned by the parent through Qt's parent-child tree. With a
        // null parent the caller would own it.
        auto* widget = new QLabel(QStringLiteral("Gamma settings"), parent);
        widget->setObjectName(QStringLiteral("GammaSettings"));
        return widget;
    }

private:
    bool running = false;
};

#include "GammaApp.moc"
