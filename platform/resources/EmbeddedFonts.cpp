#include "EmbeddedFonts.h"

#include <QFont>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QStringList>

namespace {

const char* const kFontFiles[] = {
    ":/segoeui.ttf", ":/segoeuib.ttf", ":/segoeuii.ttf", ":/segoeuisl.ttf", ":/segoeuiz.ttf",
    ":/seguili.ttf", ":/seguisb.ttf",  ":/seguisbi.ttf", ":/seguisli.ttf",
};

}  // namespace

QString LoadEmbeddedFonts() {
  for (const char* file : kFontFiles) {
    const int id = QFontDatabase::addApplicationFont(QString::fromLatin1(file));
    if (id < 0) {
      continue;
    }
    // Only this one file is registered. The file under the first name is a
    // free stand-in, so the family is the one it declares, not "Segoe UI".
    const QStringList families = QFontDatabase::applicationFontFamilies(id);
    if (families.isEmpty()) {
      return QString();
    }
    QGuiApplication::setFont(QFont(families.first(), 9));
    return families.first();
  }
  return QString();
}
