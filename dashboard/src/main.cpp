// zordashboard: one instance per user; a second start hands the running one an
// empty message, which brings its window to the front, and ends.
#include <QFont>
#include <QFontDatabase>

#include "ApplicationWindow.h"
#include "QtSingleApplication.h"

namespace
{
// The first of these that registers becomes the application font.
const char* const kFontFiles[] = {
    ":/segoeui.ttf",  ":/segoeuib.ttf", ":/segoeuii.ttf",  ":/segoeuisl.ttf", ":/segoeuiz.ttf",
    ":/seguili.ttf",  ":/seguisb.ttf",  ":/seguisbi.ttf", ":/seguisli.ttf",
};

void UseCompiledInFont()
{
    for (const char* file : kFontFiles)
    {
        const int id = QFontDatabase::addApplicationFont(QString::fromLatin1(file));
        if (id < 0)
            continue;
        // The family is whatever the compiled-in file declares.
        const QStringList families = QFontDatabase::applicationFontFamilies(id);
        if (!families.isEmpty())
            QApplication::setFont(QFont(families.first(), 9));
        return;
    }
}
}  // namespace

int main(int argc, char** argv)
{
    QtSingleApplication app(argc, argv, true);
    if (app.isRunning())
        return app.sendMessage(QString(), 5000) ? 0 : 1;

    UseCompiledInFont();

    ApplicationWindow window;
    app.setActivationWindow(&window, true);
    window.show();
    return app.exec();
}
