// Runs a check inside a modal window (dialog, message box) that an action opens.
#ifndef ZOR_DASHBOARD_MODAL_HELPER_H
#define ZOR_DASHBOARD_MODAL_HELPER_H

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <string>

// The entry `text` of the menu titled `menu` in window's menu bar, or null.
inline QAction* MenuEntry(QMainWindow* window, const QString& menu, const QString& text)
{
    for (QAction* title : window->menuBar()->actions())
        if (title->text() == menu && title->menu())
            for (QAction* entry : title->menu()->actions())
                if (entry->text() == text)
                    return entry;
    return nullptr;
}

// Calls open and, once a modal Window shows, runs inside on it; whatever inside
// leaves open is rejected. Returns after the modal window closed.
template <typename Window>
void WhileModal(const std::function<void()>& open, const std::function<void(Window*)>& inside,
                const std::string& what = "the call")
{
    bool ran = false;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* modal = qobject_cast<Window*>(QApplication::activeModalWidget());
        if (!modal || ran)
            return;
        ran = true;
        poll.stop();
        inside(modal);
        if (modal->isVisible())
            modal->reject();
    });
    poll.start(10);
    open();
    EXPECT_TRUE(ran) << what << " showed no modal window";
}

// The same for the modal window that action opens.
template <typename Window>
void WhileModal(QAction* action, const std::function<void(Window*)>& inside)
{
    ASSERT_NE(action, nullptr);
    WhileModal<Window>([action] { action->trigger(); }, inside, action->text().toStdString());
}

#endif
