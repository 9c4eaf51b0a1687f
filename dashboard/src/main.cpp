// zordashboard: one instance per user; a second start hands the running one an
// empty message, which brings its window to the front, and ends.
#include "ApplicationWindow.h"
#include "EmbeddedFonts.h"
#include "QtSingleApplication.h"

int main(int argc, char** argv)
{
    QtSingleApplication app(argc, argv, true);
    if (app.isRunning())
        return app.sendMessage(QString(), 5000) ? 0 : 1;

    LoadEmbeddedFonts();

    ApplicationWindow window;
    app.setActivationWindow(&window, true);
    window.show();
    return app.exec();
}
