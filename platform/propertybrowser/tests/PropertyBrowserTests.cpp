/*
 * Checks two property browsers, widgets that turn a tree of properties into rows of editors, by
 * looking at the widgets they build. Managers own the properties and their values, factories make
 * the editors, and setFactoryForManager ties the two together for one browser; an edit travels
 * from an editor to the manager and from there to the other editors. The fixture builds a panel of
 * three groups and finds its widgets by their text, so the tests can compare position and
 * visibility. Other tests destroy managers, factories and browsers in different orders. Positions
 * are compared after Settle, since layouts are updated through posted events.
 */
#include "QtButtonPropertyBrowser.h"
#include "QtEditorFactories.h"
#include "QtGroupBoxPropertyBrowser.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QGroupBox>
#include <QLabel>
#include <QPointer>
#include <QToolButton>
#include <QVBoxLayout>

#include <memory>

namespace {

// Lets layouts settle and deferred deletions happen.
void Settle() {
  // One pass is not enough in general: handling an event can post another layout request or
  // deletion, which the next pass picks up. Deferred deletions are sent explicitly because
  // processEvents alone does not deliver them when no event loop is running.
  for (int i = 0; i < 4; ++i) {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
  }
}

// Gives the widget's upper edge in the coordinates of in, which must be an ancestor of it. Heights
// taken against the same ancestor can be compared directly, however deeply each widget is nested.
int Top(QWidget* widget, QWidget* in) {
  return widget->mapTo(in, QPoint(0, 0)).y();
}

// A panel shaped like the app's: groups of scroll bars, check boxes and
// combos in a button browser. Members go in the panel's order, so the
// factories and managers die before the browser.
class ButtonBrowserTest : public ::testing::Test {
protected:
  // The initializer passes &host on, so host has to be declared before browser. Factories are
  // assigned first and the groups join the browser last, once their sub-properties are in place.
  ButtonBrowserTest() : browser(new QtButtonPropertyBrowser(&host)) {
    (new QVBoxLayout(&host))->addWidget(browser);
    browser->setFactoryForManager(&bools, &checkBoxes);
    browser->setFactoryForManager(&ints, &scrollBars);
    browser->setFactoryForManager(&enums, &enumEditors);

    camera = AddGroup("Camera");
    gain = AddInt(camera, "Gain");
    exposure = AddInt(camera, "Exposure");
    swap = bools.addProperty("Swap");
    camera->addSubProperty(swap);
    imu = AddGroup("IMU");
    rate = enums.addProperty("Sampling Rate");
    enums.setEnumNames(rate, {"50 HZ", "100 Hz"});
    imu->addSubProperty(rate);
    display = AddGroup("Display");
    colorize = bools.addProperty("ColorizeDepthMap");
    display->addSubProperty(colorize);
    for (QtProperty* group : {camera, imu, display}) {
      browser->addProperty(group);
    }
    // The tests compare real coordinates, so the window has to be shown and its layouts settled
    // before any of them starts.
    host.resize(300, 900);
    host.show();
    Settle();
  }

  QtProperty* AddGroup(const QString& name) { return groups.addProperty(name); }
  QtProperty* AddInt(QtProperty* group, const QString& name) {
    QtProperty* property = ints.addProperty(name);
    ints.setRange(property, 0, 100);
    group->addSubProperty(property);
    return property;
  }
  // Answers the first item of the property, or null when the browser does not show it. For a
  // property shown in two places this is only one of its items.
  QtBrowserItem* Item(QtProperty* property) { return browser->items(property).value(0); }
  // Searches the live widgets on every call, so a renamed or removed group is noticed; null means
  // no button carries that text.
  QToolButton* Button(const QString& text) {
    for (QToolButton* button : browser->findChildren<QToolButton*>()) {
      if (button->text() == text) {
        return button;
      }
    }
    return nullptr;
  }
  // The editor in the row of property: the widget right of its name.
  QWidget* Editor(QtProperty* property) {
    for (QLabel* label : browser->findChildren<QLabel*>()) {
      // Matches the text of the name label, so property names must be unique in the panel. The
      // cast below relies on such a label sitting in a grid layout.
      if (label->text() == property->propertyName() && label->parentWidget()->layout()) {
        auto* grid = static_cast<QGridLayout*>(label->parentWidget()->layout());
        int row = 0, column = 0, rowSpan = 0, columnSpan = 0;
        // All four outputs have to be supplied, but only the row is used: the editor shares it
        // with the label and sits in column 1. An empty cell there gives null.
        grid->getItemPosition(grid->indexOf(label), &row, &column, &rowSpan, &columnSpan);
        QLayoutItem* cell = grid->itemAtPosition(row, 1);
        return cell ? cell->widget() : nullptr;
      }
    }
    return nullptr;
  }

  // Owns the browser as its child widget. Declared first, it is destroyed last, and the browser
  // goes with it.
  QWidget host;
  QtButtonPropertyBrowser* browser;
  QtBoolPropertyManager bools;
  QtIntPropertyManager ints;
  QtEnumPropertyManager enums;
  QtGroupPropertyManager groups;
  QtCheckBoxFactory checkBoxes;
  QtScrollBarFactory scrollBars;
  QtEnumEditorFactory enumEditors;
  // Plain pointers into the managers above, which delete their properties when they are destroyed.
  QtProperty *camera, *gain, *exposure, *swap, *imu, *rate, *display, *colorize;
};

TEST_F(ButtonBrowserTest, GroupsAreCollapsedCheckableButtons) {
  for (const char* name : {"Camera", "IMU", "Display"}) {
    QToolButton* button = Button(name);
    ASSERT_NE(nullptr, button) << name;
    EXPECT_TRUE(button->isCheckable());
    EXPECT_FALSE(button->isChecked());
    EXPECT_EQ(Qt::RightArrow, button->arrowType());
    EXPECT_EQ(Qt::ToolButtonTextBesideIcon, button->toolButtonStyle());
    EXPECT_EQ(QSize(16, 16), button->iconSize());
    EXPECT_EQ(QSizePolicy::Preferred, button->sizePolicy().horizontalPolicy());
    EXPECT_EQ(QSizePolicy::Fixed, button->sizePolicy().verticalPolicy());
    EXPECT_EQ("padding-left:5px;border-radius:0px;border-style: solid;border-color: red;min-width:50px;min-height:15px;",
              button->styleSheet());
    EXPECT_FALSE(browser->isExpanded(Item(groups.properties().at(0))));
  }
  // isVisibleTo asks whether the editor would show if the browser did, so the answer reflects the
  // collapsed group and not the state of the window.
  EXPECT_FALSE(Editor(gain)->isVisibleTo(browser));
}

TEST_F(ButtonBrowserTest, ExpandingShowsTheSubPropertiesRightBelowTheButton) {
  // Taken while everything is collapsed; the end of the test expects IMU back at exactly this
  // height, so a collapsed group may leave no gap behind.
  const int imuCollapsed = Top(Button("IMU"), browser);
  browser->setExpanded(Item(camera), true);
  Settle();
  QToolButton* button = Button("Camera");
  EXPECT_TRUE(button->isChecked());
  EXPECT_EQ(Qt::DownArrow, button->arrowType());
  EXPECT_TRUE(browser->isExpanded(Item(camera)));
  ASSERT_TRUE(Editor(gain)->isVisibleTo(browser));
  EXPECT_LT(Top(button, browser), Top(Editor(gain), browser));
  EXPECT_LT(Top(Editor(gain), browser), Top(Editor(exposure), browser));
  // Swap is the last sub-property of Camera, so its editor lying above the IMU button means the
  // whole group fits between the two buttons.
  EXPECT_LT(Top(Editor(swap), browser), Top(Button("IMU"), browser));
  const int imuExpanded = Top(Button("IMU"), browser);
  EXPECT_GT(imuExpanded, imuCollapsed);

  // Expanding again changes nothing.
  browser->setExpanded(Item(camera), true);
  Settle();
  EXPECT_EQ(imuExpanded, Top(Button("IMU"), browser));
  EXPECT_TRUE(button->isChecked());

  browser->setExpanded(Item(camera), false);
  Settle();
  EXPECT_FALSE(button->isChecked());
  EXPECT_EQ(Qt::RightArrow, button->arrowType());
  EXPECT_FALSE(Editor(gain)->isVisibleTo(browser));
  EXPECT_EQ(imuCollapsed, Top(Button("IMU"), browser));
}

// Goes through the button instead of setExpanded: the browser's expanded state, the check mark and
// the arrow must stay in step when the user starts the change.
TEST_F(ButtonBrowserTest, AGroupClickedTwiceEndsCollapsed) {
  QToolButton* button = Button("Display");
  button->click();
  Settle();
  EXPECT_TRUE(browser->isExpanded(Item(display)));
  EXPECT_TRUE(Editor(colorize)->isVisibleTo(browser));
  button->click();
  Settle();
  EXPECT_FALSE(browser->isExpanded(Item(display)));
  EXPECT_FALSE(button->isChecked());
  EXPECT_EQ(Qt::RightArrow, button->arrowType());

  // A group with nothing to show stays collapsed, its button unchecked.
  QtProperty* empty = AddGroup("Empty");
  browser->addProperty(empty);
  // A click on a checkable button checks it before the browser reacts, so the browser has to take
  // the check mark back when there is nothing to expand.
  Button("Empty")->click();
  EXPECT_FALSE(browser->isExpanded(Item(empty)));
  EXPECT_FALSE(Button("Empty")->isChecked());
  browser->setExpanded(Item(empty), true);
  EXPECT_FALSE(Button("Empty")->isChecked());
}

TEST_F(ButtonBrowserTest, ExpandedAndCollapsedGroupsStackInOrder) {
  browser->setExpanded(Item(camera), true);
  browser->setExpanded(Item(display), true);
  Settle();
  // Listed in the expected order from top to bottom, with the collapsed IMU group between two
  // expanded ones. Each entry must lie strictly below the one before it; the index in a failure
  // names the lower of the pair.
  const int order[] = {Top(Button("Camera"), browser),   Top(Editor(gain), browser),
                       Top(Editor(swap), browser),       Top(Button("IMU"), browser),
                       Top(Button("Display"), browser),  Top(Editor(colorize), browser)};
  for (size_t i = 1; i < std::size(order); ++i) {
    EXPECT_LT(order[i - 1], order[i]) << i;
  }
  EXPECT_FALSE(Editor(rate)->isVisibleTo(browser));
}

TEST_F(ButtonBrowserTest, FollowsSubPropertiesAddedRemovedAndRenamed) {
  browser->setExpanded(Item(camera), true);
  QtProperty* leds = ints.addProperty("LEDs");
  // The second argument is the sub-property to follow, so LEDs lands between Gain and Exposure.
  camera->insertSubProperty(leds, gain);
  Settle();
  ASSERT_NE(nullptr, Editor(leds));
  EXPECT_LT(Top(Editor(gain), browser), Top(Editor(leds), browser));
  EXPECT_LT(Top(Editor(leds), browser), Top(Editor(exposure), browser));

  // QPointer turns null when its widget is destroyed, which tells a deleted editor from one that
  // is merely hidden. The height is noted now because the row is about to go.
  QPointer<QWidget> gainEditor = Editor(gain);
  const int gainTop = Top(gainEditor, browser);
  // Only the link to Camera is cut. The property itself lives on in its manager, so gain may still
  // be passed to items() below.
  camera->removeSubProperty(gain);
  Settle();
  EXPECT_TRUE(gainEditor.isNull());
  EXPECT_EQ(gainTop, Top(Editor(leds), browser)) << "the rows below close up";
  EXPECT_TRUE(browser->items(gain).isEmpty());

  // Deleting the property outright must remove its row as well; Exposure then moves up to the
  // height where Gain began.
  delete leds;
  Settle();
  EXPECT_EQ(gainTop, Top(Editor(exposure), browser));

  camera->setPropertyName("Sensor");
  EXPECT_NE(nullptr, Button("Sensor"));
  EXPECT_EQ(nullptr, Button("Camera"));

  // Scroll bars edit what they show.
  auto* bar = qobject_cast<QScrollBar*>(Editor(exposure));
  ASSERT_NE(nullptr, bar);
  // Runs from editor to manager: 42 lies within the 0 to 100 set by AddInt, so it arrives
  // unchanged.
  bar->setValue(42);
  EXPECT_EQ(42, ints.value(exposure));
}

TEST_F(ButtonBrowserTest, PropertiesWithoutAFactoryShowTheirValue) {
  // No factory is set for this manager, so the row gets a label instead of an editor. The manager
  // is local and dies before the fixture's browser, while its property is still shown.
  QtStringPropertyManager strings;
  QtProperty* serial = strings.addProperty("Serial");
  strings.setValue(serial, "A1");
  camera->addSubProperty(serial);
  auto* value = qobject_cast<QLabel*>(Editor(serial));
  ASSERT_NE(nullptr, value);
  EXPECT_EQ("A1", value->text());
  // The label found earlier is checked again, so the new text has to appear in that same widget
  // and not in a replacement.
  strings.setValue(serial, "B2");
  EXPECT_EQ("B2", value->text());
}

TEST_F(ButtonBrowserTest, KnowsItsItems) {
  EXPECT_EQ((QList<QtProperty*>{camera, imu, display}), browser->properties());
  // A property that is already top-level is refused with a null item, as is a null property;
  // neither call may disturb the order checked further down.
  EXPECT_EQ(nullptr, browser->addProperty(camera));
  EXPECT_EQ(nullptr, browser->addProperty(nullptr));
  EXPECT_EQ(Item(camera), browser->topLevelItem(camera));
  // Gain is shown, but only beneath Camera, and topLevelItem does not look into groups.
  EXPECT_EQ(nullptr, browser->topLevelItem(gain));
  EXPECT_EQ(camera, Item(gain)->parent()->property());
  EXPECT_EQ(3, Item(camera)->children().size());
  EXPECT_EQ(browser, Item(gain)->browser());

  // A property shown twice has two items, each with its own editor.
  display->addSubProperty(gain);
  ASSERT_EQ(2, browser->items(gain).size());
  // Items are listed in the order they were made: index 0 is the one under Camera, index 1 the new
  // one under Display.
  EXPECT_EQ(display, browser->items(gain).at(1)->parent()->property());

  QtProperty* first = AddGroup("First");
  // A null second argument means insertion at the front, while one that is not top-level makes the
  // call fail instead of falling back to some other place.
  EXPECT_NE(nullptr, browser->insertProperty(first, nullptr));
  EXPECT_EQ(nullptr, browser->insertProperty(AddGroup("x"), gain)) << "gain is not top-level";
  EXPECT_EQ((QList<QtProperty*>{first, camera, imu, display}), browser->properties());
  // Removing a group removes the items beneath it too. The properties stay with their managers, so
  // rate and gain remain valid arguments here and after clear().
  browser->removeProperty(imu);
  EXPECT_TRUE(browser->items(rate).isEmpty());
  browser->clear();
  EXPECT_TRUE(browser->topLevelItems().isEmpty());
  EXPECT_TRUE(browser->items(gain).isEmpty());
}

TEST_F(ButtonBrowserTest, ManagerDestroyedFirstTakesItsItemsAlong) {
  // Held by pointer so that the test picks the moment each one dies: first the factory, then the
  // manager, with the browser alive throughout.
  auto extra = std::make_unique<QtIntPropertyManager>();
  auto bars = std::make_unique<QtScrollBarFactory>();
  browser->setFactoryForManager(extra.get(), bars.get());
  QtProperty* speckle = extra->addProperty("SpeckleRange");
  display->addSubProperty(speckle);
  ASSERT_EQ(1, browser->items(speckle).size());
  bars.reset();
  EXPECT_EQ(nullptr, Editor(speckle)) << "the factory took its editors along";
  extra.reset();
  // speckle was deleted with its manager and must not be touched any more, so the check goes
  // through Display, whose one remaining child is ColorizeDepthMap.
  EXPECT_EQ(1, Item(display)->children().size());
  EXPECT_EQ(nullptr, Button("SpeckleRange"));
}

TEST(GroupBoxBrowser, ShowsValueRowsAndGroupBoxes) {
  QWidget host;
  auto* browser = new QtGroupBoxPropertyBrowser(&host);
  QtGroupPropertyManager groups;
  QtEnumPropertyManager enums;
  QtEnumEditorFactory combos;
  browser->setFactoryForManager(&enums, &combos);

  QtProperty* binning = enums.addProperty("Binning");
  enums.setEnumNames(binning, {"1x1", "1x2"});
  QtProperty* group = groups.addProperty("Sensor");
  QtProperty* inner = groups.addProperty("Inner");
  QtProperty* nested = enums.addProperty("Nested");
  group->addSubProperty(inner);
  inner->addSubProperty(nested);
  browser->addProperty(binning);
  browser->addProperty(group);

  QList<QLabel*> labels = browser->findChildren<QLabel*>();
  // The labels belong to Binning and Nested. Groups contribute none, since their names appear as
  // box titles.
  ASSERT_EQ(2, labels.size());
  EXPECT_EQ(2, browser->findChildren<QComboBox*>().size());
  const QList<QGroupBox*> boxes = browser->findChildren<QGroupBox*>();
  ASSERT_EQ(2, boxes.size());
  EXPECT_EQ("Sensor", boxes.at(0)->title());
  // findChildren lists a parent before its own children, which makes index 0 the outer box.
  EXPECT_EQ(boxes.at(0), boxes.at(1)->parentWidget()) << "a group inside a group is a box inside a box";

  group->setPropertyName("Chip");
  EXPECT_EQ("Chip", boxes.at(0)->title());
  browser->removeProperty(group);
  // Gives deferred deletions a chance to run before the boxes are counted; the pointers in boxes
  // may no longer be used from here on.
  Settle();
  EXPECT_TRUE(browser->findChildren<QGroupBox*>().isEmpty());
}

// One property in two browsers with different editors, as the frame-rate
// slider and spin box: the editors follow each other through the manager.
TEST(GroupBoxBrowser, TwoBrowsersShareOneProperty) {
  QWidget host;
  QtIntPropertyManager ints;
  QtSliderFactory sliders;
  QtSpinBoxFactory spins;
  auto* sliderBrowser = new QtGroupBoxPropertyBrowser(&host);
  auto* spinBrowser = new QtGroupBoxPropertyBrowser(&host);
  // The factory is chosen per browser, so one manager can feed a slider in one and a spin box in
  // the other.
  sliderBrowser->setFactoryForManager(&ints, &sliders);
  spinBrowser->setFactoryForManager(&ints, &spins);
  QtProperty* framerate = ints.addProperty(QString());
  ints.setRange(framerate, 5, 60);
  ints.setValue(framerate, 30);
  sliderBrowser->addProperty(framerate);
  spinBrowser->addProperty(framerate);

  auto* slider = sliderBrowser->findChild<QSlider*>();
  auto* spin = spinBrowser->findChild<QSpinBox*>();
  ASSERT_NE(nullptr, slider);
  ASSERT_NE(nullptr, spin);
  EXPECT_EQ(30, slider->value());
  slider->setValue(45);
  EXPECT_EQ(45, spin->value());
  spin->setValue(12);
  EXPECT_EQ(12, slider->value());
  EXPECT_EQ(12, ints.value(framerate));
  // The value 12 falls below the new range 20 to 25, so the manager raises it to 20, and both
  // editors have to take over the value and the limits.
  ints.setRange(framerate, 20, 25);
  EXPECT_EQ(20, slider->value());
  EXPECT_EQ(20, spin->minimum());
}

// Managers, factories and browsers all children of one widget, made in that
// order (as a settings widget makes them): deleting the widget deletes the
// managers first, while their browsers still show them.
TEST(BrowserOwnership, ChildrenOfOneWidgetDieInCreationOrder) {
  auto* owner = new QWidget;
  auto* ints = new QtIntPropertyManager(owner);
  auto* enums = new QtEnumPropertyManager(owner);
  auto* spins = new QtSpinBoxFactory(owner);
  auto* combos = new QtEnumEditorFactory(owner);
  QtProperty* width = ints->addProperty("Width");
  QtProperty* binning = enums->addProperty("Binning");
  enums->setEnumNames(binning, {"1x1", "2x2"});
  // Each property gets its own browser, yet both browsers are tied to both managers and factories,
  // so every browser has links to cut when the owner goes.
  for (QtProperty* property : {width, binning}) {
    auto* browser = new QtGroupBoxPropertyBrowser(owner);
    browser->setFactoryForManager(ints, spins);
    browser->setFactoryForManager(enums, combos);
    browser->addProperty(property);
  }
  owner->show();
  Settle();
  // There is nothing to compare afterwards: the test passes if the deletion runs through without
  // touching an object that is already gone.
  delete owner;
}

TEST(BrowserOwnership, BrowserDeletedBeforeItsManagers) {
  QtIntPropertyManager ints;
  QtSliderFactory sliders;
  QtProperty* rate = ints.addProperty("Rate");
  {
    // Lives on the stack without a parent, so the closing brace destroys it and its slider while
    // manager, factory and property carry on.
    QtButtonPropertyBrowser browser;
    browser.setFactoryForManager(&ints, &sliders);
    browser.addProperty(rate);
    ASSERT_NE(nullptr, browser.findChild<QSlider*>());
  }
  // Changing and then deleting the property makes the manager announce both, and neither may reach
  // the destroyed browser or slider.
  ints.setValue(rate, 7);
  delete rate;
  EXPECT_TRUE(ints.properties().isEmpty());
}

}  // namespace
