#include "UIApplicationWindow.h"

#include <QDockWidget>
#include <QGuiApplication>
#include <QIcon>
#include <QMainWindow>
#include <QScreen>
#include <QStatusBar>
#include <QStyle>

#include "CStatus.h"

namespace
{
// A dock without features or title bar, filling its background, edge to edge.
void PrepareDock(QDockWidget* dock)
{
    dock->setFeatures(QDockWidget::NoDockWidgetFeatures);
    dock->setAutoFillBackground(true);
    dock->setContentsMargins(0, 0, 0, 0);
    dock->setTitleBarWidget(new QWidget());
}
}  // namespace

void UIApplicationWindow::setupUi(QMainWindow* window)
{
    window->setWindowTitle(QStringLiteral("ZOR Dashboard"));
    window->resize(1300, 750);
    window->setWindowIcon(QIcon(QStringLiteral(":/default.ico")));
    if (QScreen* screen = QGuiApplication::primaryScreen())
        window->setGeometry(
            QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, window->size(), screen->availableGeometry()));
    window->setAnimated(false);

    centralDock = new QDockWidget();
    PrepareDock(centralDock);
    centralDock->setMinimumSize(400, 1);
    window->setCentralWidget(centralDock);

    bottomDock = new QDockWidget(window);
    bottomDock->setAllowedAreas(Qt::BottomDockWidgetArea);
    PrepareDock(bottomDock);
    // One pixel, as for the other docks: the empty title bar counts as -1 pixel high,
    // so without it a dock holding nothing asks for a negative minimum height.
    bottomDock->setMinimumHeight(1);
    window->addDockWidget(Qt::BottomDockWidgetArea, bottomDock);
    bottomDock->hide();

    rightDock = new QDockWidget(window);
    rightDock->setAllowedAreas(Qt::RightDockWidgetArea);
    PrepareDock(rightDock);
    rightDock->setMinimumSize(275, 1);
    rightDock->setMaximumWidth(400);
    window->addDockWidget(Qt::RightDockWidgetArea, rightDock);

    QStatusBar* bar = window->statusBar();
    leftStatusText = new CStatus(bar, 0);
    leftStatusText->setStyleSheet(QStringLiteral("margin-left:4px;"));
    bar->addPermanentWidget(leftStatusText, 1);
    rightStatusText = new CStatus(bar, 1000);
    rightStatusText->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    bar->addPermanentWidget(rightStatusText, 10);

    CreateMenus(window);
}
