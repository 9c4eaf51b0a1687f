// A Qt plug-in that is no app: its root object does not answer the app interface.
#include <QObject>

class ForeignPlugin : public QObject
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID "com.zorvu.test.Foreign")
};

#include "ForeignApp.moc"
