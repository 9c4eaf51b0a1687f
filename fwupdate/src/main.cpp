// zorfwupdate: writes the compiled-in camera firmware into the camera's boot
// EEPROM. One instance per user; a second start brings the first forward.
#include "EmbeddedFonts.h"
#include "FirmwareUpdateWindow.h"
#include "QtSingleApplication.h"

int main(int argc, char** argv)
{
    QtSingleApplication app(argc, argv, true);
    if (app.isRunning())
        return app.sendMessage(QString(), 5000) ? 0 : 1;

    LoadEmbeddedFonts();

    FirmwareUpdateWindow window;
    app.setActivationWindow(&window, true);
    window.show();
    return app.exec();
}
