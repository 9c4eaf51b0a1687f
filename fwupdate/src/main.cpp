// zorfwupdate: writes the compiled-in camera firmware into the camera's boot
// EEPROM. One instance per user; a second start brings the first forward.
#include "FirmwareUpdateWindow.h"
#include "QtSingleApplication.h"

#include <QFont>
#include <QFontDatabase>

namespace {

// The first of these that registers becomes the application font.
const char* const kFontFiles[] = {
    ":/segoeui.ttf", ":/segoeuib.ttf", ":/segoeuii.ttf", ":/segoeuisl.ttf", ":/segoeuiz.ttf",
    ":/seguili.ttf", ":/seguisb.ttf",  ":/seguisbi.ttf", ":/seguisli.ttf",
};

void UseCompiledInFont()
{
    for (const char* file : kFontFiles) {
        const int id = QFontDatabase::addApplicationFont(QString::fromLatin1(file));
        if (id < 0)
            continue;
        // The compiled-in file may be a stand-in of another family: use its own name.
        const QStringList families = QFontDatabase::applicationFontFamilies(id);
        QApplication::setFont(QFont(families.isEmpty() ? QString("Segoe UI") : families.first(), 9));
        return;
    }
}

} // namespace

int main(int argc, char** argv)
{
    QtSingleApplication app(argc, argv, true);
    if (app.isRunning())
        return app.sendMessage(QString(), 5000) ? 0 : 1;

    UseCompiledInFont();

    FirmwareUpdateWindow window;
    app.setActivationWindow(&window, true);
    window.show();
    return app.exec();
}
