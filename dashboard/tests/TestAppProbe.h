// A second interface of the test apps through which tests watch and steer them.
#ifndef ZOR_DASHBOARD_TEST_APP_PROBE_H
#define ZOR_DASHBOARD_TEST_APP_PROBE_H

#include <QString>
#include <QtPlugin>

#include <functional>

class TestAppProbe
{
public:
    // Called with the app's name and the operation for every call into the app but
    // IsRunning and Update, which are only counted.
    using Observer = std::function<void(const QString& app, const QString& call)>;
    virtual void SetObserver(Observer observer) = 0;
    // Whether HandleEvent consumes key presses.
    virtual void SetConsumeKeys(bool consume) = 0;
    virtual int UpdateCount() = 0;
};

Q_DECLARE_INTERFACE(TestAppProbe, "com.zorvu.test.TestAppProbe")

#endif
