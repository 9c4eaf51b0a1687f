#pragma once

#include <QString>

// Registers the first compiled-in font file that loads, trying the names the
// desktop programs have always looked for (":/segoeui.ttf" first), and makes
// its family, 9 points, the application font. Answers that family (the one
// the font database reports for the file), or an empty string when no file
// loaded and the platform's font stays. Call after the application object
// exists.
QString LoadEmbeddedFonts();
