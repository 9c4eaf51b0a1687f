/*
 * Checks that the compiled-in font and images load and that LoadEmbeddedFonts makes its font the
 * application font.
 */
#include "EmbeddedFonts.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QIcon>
#include <QImage>

namespace {

TEST(UiResources, FontStandInBecomesTheApplicationFont) {
  ASSERT_TRUE(QFile::exists(":/segoeui.ttf"));
  EXPECT_FALSE(QFile::exists(":/segoeuib.ttf")) << "only the first name is supplied";
  // Must run before the checks below, which read the application font it sets.
  const QString family = LoadEmbeddedFonts();
  EXPECT_EQ("DejaVu Sans", family);
  EXPECT_EQ(family, QGuiApplication::font().family());
  EXPECT_EQ(9, QGuiApplication::font().pointSize());
  EXPECT_FALSE(QGuiApplication::font().italic());
  EXPECT_EQ(QFont::Normal, QGuiApplication::font().weight());
}

TEST(UiResources, IconsLoad) {
  const QIcon dashboard(":/default.ico");
  EXPECT_FALSE(dashboard.isNull());
  EXPECT_GE(dashboard.availableSizes().size(), 3) << "several sizes for title bar and task bar";
  const QImage app(":/Ombrix.png");
  ASSERT_FALSE(app.isNull());
  EXPECT_EQ(app.width(), app.height());
}

}  // namespace

int main(int argc, char** argv) {
  // Has to exist before the tests run, because the font database and the application font depend
  // on it.
  QGuiApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
