// Shared by the tests that load the test apps of their own folder: finds the apps
// and records every call the host makes into them.
#ifndef ZOR_DASHBOARD_TEST_APPS_FIXTURE_H
#define ZOR_DASHBOARD_TEST_APPS_FIXTURE_H

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QMutex>
#include <QPluginLoader>

#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "AppInterface.h"
#include "AppManager.h"
#include "TestAppProbe.h"

struct AppCall
{
    QString app;
    QString call;
    bool underMutex;
    bool operator==(const AppCall& o) const
    {
        return app == o.app && call == o.call && underMutex == o.underMutex;
    }
};

inline std::ostream& operator<<(std::ostream& os, const AppCall& c)
{
    return os << c.app.toStdString() << "." << c.call.toStdString() << (c.underMutex ? " (locked)" : "");
}

class TestAppsFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The program's folder decides which apps load; the test apps sit beside the test.
        const QDir folder(QCoreApplication::applicationDirPath());
        for (const QString& file : folder.entryList({QStringLiteral("*App.so")}, QDir::Files))
        {
            QPluginLoader loader(folder.absoluteFilePath(file));
            QObject* root = loader.instance();
            if (auto* probe = qobject_cast<TestAppProbe*>(root))
            {
                probes[file] = probe;
                probeOf[qobject_cast<AppInterface*>(root)] = probe;
            }
        }
        ASSERT_EQ(probes.size(), 4u) << "test apps missing beside " << folder.path().toStdString();
        QFile::remove(SettingsPath());
    }

    void TearDown() override { Unwatch(); }

    // Before the watched manager goes away.
    void Unwatch()
    {
        for (auto& entry : probes)
        {
            entry.second->SetObserver(nullptr);
            entry.second->SetConsumeKeys(false);
        }
    }

    // Records calls, noting whether the manager's app mutex was held at the time.
    void Watch(AppManager& manager)
    {
        for (auto& entry : probes)
            entry.second->SetObserver([this, &manager](const QString& app, const QString& call) {
                const bool locked = !manager.mutex.tryLock();
                if (!locked)
                    manager.mutex.unlock();
                calls.push_back({app, call, locked});
            });
    }

    std::vector<AppCall> CallsOf(const QString& app) const
    {
        std::vector<AppCall> of;
        for (const AppCall& c : calls)
            if (c.app == app)
                of.push_back(c);
        return of;
    }

    TestAppProbe* Probe(AppInterface* app) { return probeOf.at(app); }

    static QString SettingsPath()
    {
        return QCoreApplication::applicationDirPath() + "/settings/DashboardSettings.cfg";
    }

    std::map<QString, TestAppProbe*> probes;
    std::map<AppInterface*, TestAppProbe*> probeOf;
    std::vector<AppCall> calls;
};

#endif
