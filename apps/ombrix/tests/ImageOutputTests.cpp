// The image view's pick: view coordinates to image pixels, clamped to the image.
#include <QApplication>
#include <QMouseEvent>

#include <gtest/gtest.h>

#include "ImageOutput.h"

namespace {

// Sends synthetic mouse events to an image view and reads back the image pixel it picked. The view
// is 376 x 240 and its pixmap 752 x 480, so one view unit spans two image pixels and a missing
// scale would show. Events are delivered synchronously, so the pick can be read right after each
// one; (-1, -1) means no pick.
class Pick : public ::testing::Test
{
protected:
    void SetUp() override
    {
        view.resize(376, 240);
        view.pixmap = QPixmap(752, 480);
    }

    // Qt separates the button that caused the event from those held down: a move has no causing
    // button, so Drag passes only the held ones.
    void Send(QEvent::Type type, QPointF at, Qt::MouseButton button, Qt::MouseButtons held)
    {
        QMouseEvent event(type, at, button, held, Qt::NoModifier);
        QApplication::sendEvent(&view, &event);
    }
    void Press(QPointF at) { Send(QEvent::MouseButtonPress, at, Qt::LeftButton, Qt::LeftButton); }
    void Drag(QPointF at, Qt::MouseButtons held = Qt::LeftButton) { Send(QEvent::MouseMove, at, Qt::NoButton, held); }
    std::pair<int, int> Picked() const { return {view.pickX, view.pickY}; }

    ImageOutput view;
};

TEST_F(Pick, ANewViewHasNoPick)
{
    ImageOutput fresh;
    EXPECT_EQ(fresh.pickX, -1);
    EXPECT_EQ(fresh.pickY, -1);
    EXPECT_TRUE(fresh.pixmap.isNull());
}

TEST_F(Pick, PressAndDragPickTheImagePixelUnderThePointerClampedToTheImage)
{
    // The position is rounded before it is scaled: 187.5 becomes 188 and gives 376, while 187.4
    // becomes 187 and gives 374.
    const struct
    {
        QPointF at;
        int x, y;
    } cases[] = {
        {{188, 120}, 376, 240},       // the centre of the view
        {{187.5, 119.5}, 376, 240},   // halves round upward
        {{187.4, 119.4}, 374, 238},
        {{0, 0}, 0, 0},
        {{375, 239}, 750, 478},
        {{376, 240}, 751, 479},       // the edge itself is the last pixel, never 752
        {{900, 120}, 751, 240},       // dragged past the right edge
        {{-30, -0.6}, 0, 0},          // and past the left and top ones
    };
    for (const auto& c : cases)
    {
        Press(c.at);
        EXPECT_EQ(Picked(), std::make_pair(c.x, c.y)) << "press at " << c.at.x() << "," << c.at.y();
        // Moves the pick away to (20, 20), so the next check can pass only if the second drag sets
        // it.
        Drag(QPointF(10, 10));
        Drag(c.at);
        EXPECT_EQ(Picked(), std::make_pair(c.x, c.y)) << "drag to " << c.at.x() << "," << c.at.y();
    }
}

TEST_F(Pick, OnlyTheLeftButtonAlonePicksAndAnyReleaseClearsThePick)
{
    Press({188, 120});
    Drag({10, 10}, Qt::LeftButton | Qt::RightButton);
    EXPECT_EQ(Picked(), std::make_pair(376, 240)) << "two buttons held pick nothing new";
    Send(QEvent::MouseButtonPress, {10, 10}, Qt::RightButton, Qt::RightButton);
    EXPECT_EQ(Picked(), std::make_pair(376, 240));
    // The left button is still held here, yet releasing the right one clears the pick.
    Send(QEvent::MouseButtonRelease, {10, 10}, Qt::RightButton, Qt::LeftButton);
    EXPECT_EQ(Picked(), std::make_pair(-1, -1));
    Drag({10, 10}, Qt::NoButton);
    EXPECT_EQ(Picked(), std::make_pair(-1, -1)) << "moving without a button picks nothing";
}

}  // namespace
