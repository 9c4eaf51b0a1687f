/*
 * Checks that editors made by the factories show the state of their manager, carry edits back to
 * it, and behave when editors, properties, managers or factories are destroyed in different
 * orders. A typed fixture runs the same cases for spin box, slider and scroll bar; the Bound
 * helper sets up one property for the other tests that need a full chain. Changes take effect
 * before the call that makes them returns, so each expectation can follow directly. The tests
 * create widgets, so a QApplication has to exist before they run.
 */
#include "QtEditorFactories.h"

#include <gtest/gtest.h>

#include <QPointer>
#include <QTest>

#include <memory>

namespace {

// The three int factories behave alike; each test runs over all of them.
template <class Factory, class Editor>
struct IntEditorKind {
  using FactoryType = Factory;
  using EditorType = Editor;
};

// Members are destroyed in reverse order: the factory, then the manager with its property, then
// the parent widget. A test may therefore leave its editors to the fixture.
template <class Kind>
class IntEditorTest : public ::testing::Test {
protected:
  using Factory = typename Kind::FactoryType;
  using Editor = typename Kind::EditorType;

  // The range comes before the value because setValue clamps to it. The property is complete
  // before the factory sees the manager, so the first editor has to read its state and cannot rely
  // on signals.
  void SetUp() override {
    property = manager.addProperty("Gain");
    manager.setRange(property, 0, 100);
    manager.setSingleStep(property, 5);
    manager.setValue(property, 10);
    factory.addPropertyManager(&manager);
  }
  // Gives null both when the factory makes no editor and when it makes one of another class, so
  // one check in the test covers both.
  Editor* MakeEditor() { return qobject_cast<Editor*>(factory.createEditor(property, &parent)); }

  QWidget parent;
  QtIntPropertyManager manager;
  Factory factory;
  // Owned by the manager, which deletes it unless a test did so first.
  QtProperty* property = nullptr;
};

using IntEditorKinds =
    ::testing::Types<IntEditorKind<QtSpinBoxFactory, QSpinBox>, IntEditorKind<QtSliderFactory, QSlider>,
                     IntEditorKind<QtScrollBarFactory, QScrollBar>>;
TYPED_TEST_SUITE(IntEditorTest, IntEditorKinds);

// Uses two editors of one property, so that an edit in the first can be seen to reach the second
// by way of the manager.
TYPED_TEST(IntEditorTest, EditorsFollowTheManagerAndEditsReachIt) {
  auto* first = this->MakeEditor();
  auto* second = this->MakeEditor();
  ASSERT_NE(nullptr, first);
  ASSERT_NE(nullptr, second);
  EXPECT_EQ(0, first->minimum());
  EXPECT_EQ(100, first->maximum());
  EXPECT_EQ(5, first->singleStep());
  EXPECT_EQ(10, first->value());

  this->manager.setValue(this->property, 40);
  EXPECT_EQ(40, first->value());
  EXPECT_EQ(40, second->value());

  first->setValue(70);  // as the user would
  EXPECT_EQ(70, this->manager.value(this->property));
  EXPECT_EQ(70, second->value());

  // The value is 70 at this point, so the new maximum of 50 must pull it down and the editors have
  // to follow both changes.
  this->manager.setRange(this->property, 0, 50);
  EXPECT_EQ(50, second->maximum());
  EXPECT_EQ(50, second->value());
  this->manager.setSingleStep(this->property, 2);
  EXPECT_EQ(2, first->singleStep());
}

// A handler of valueChanged that puts the value back (as the resolution
// editor does for sizes that do not exist) must leave every editor on the
// value the manager ends with.
TYPED_TEST(IntEditorTest, ValueSetBackInsideTheAnnouncementWins) {
  auto* editor = this->MakeEditor();
  auto* other = this->MakeEditor();
  QObject::connect(&this->manager, &QtIntPropertyManager::valueChanged, &this->manager,
                   [this](QtProperty* property, int val) {
                     // Reacts to 15 alone, so the inner setValue(10) does not trigger the
                     // handler's own change again. The inner announcement of 10 runs inside the
                     // one for 15, which still carries 15 to the receivers that come after this
                     // handler.
                     if (val == 15) {
                       this->manager.setValue(property, 10);
                     }
                   });
  editor->setValue(15);
  EXPECT_EQ(10, this->manager.value(this->property));
  EXPECT_EQ(10, editor->value());
  EXPECT_EQ(10, other->value());
}

TYPED_TEST(IntEditorTest, EditorsOutliveWhatTheyShow) {
  // A QPointer turns null when its widget is destroyed, which lets the test ask whether an editor
  // is still there.
  QPointer<typename TestFixture::Editor> kept = this->MakeEditor();
  QPointer<typename TestFixture::Editor> dropped = this->MakeEditor();
  // The next change of the manager must reach the remaining editor without touching the deleted
  // one.
  delete dropped.data();
  this->manager.setValue(this->property, 20);
  EXPECT_EQ(20, kept->value());

  // The destructor takes the property off the manager's list, so the fixture does not delete it a
  // second time. The editor stays behind as an ordinary widget with its last range, which admits
  // 30.
  delete this->property;
  kept->setValue(30);  // nothing to reach any more
  EXPECT_EQ(30, kept->value());
  ASSERT_FALSE(kept.isNull());
}

TYPED_TEST(IntEditorTest, EditorsDieWithTheirFactory) {
  QPointer<typename TestFixture::Editor> editor;
  {
    // Hides the fixture's factory and ends with this block. The parent widget lives on, so the
    // editor's end can only come from the factory.
    typename TestFixture::Factory factory;
    factory.addPropertyManager(&this->manager);
    editor = qobject_cast<typename TestFixture::Editor*>(factory.createEditor(this->property, &this->parent));
    ASSERT_FALSE(editor.isNull());
  }
  EXPECT_TRUE(editor.isNull());
}

TEST(IntEditorFactory, ServesOnlyTheManagersItWasGiven) {
  QWidget parent;
  QtIntPropertyManager served;
  QtIntPropertyManager other;
  QtSpinBoxFactory factory;
  factory.addPropertyManager(&served);
  // Being an int property is not enough: its manager must have been added to the factory. A null
  // property gives no editor either.
  EXPECT_EQ(nullptr, factory.createEditor(other.addProperty("x"), &parent));
  EXPECT_EQ(nullptr, factory.createEditor(nullptr, &parent));

  QtProperty* property = served.addProperty("y");
  auto* editor = qobject_cast<QSpinBox*>(factory.createEditor(property, &parent));
  ASSERT_NE(nullptr, editor);
  // Cuts the link in both directions while the editor still exists. The manager is then set to 7
  // and the editor to 9, and a final 7 shows that the edit did not get through.
  factory.removePropertyManager(&served);
  EXPECT_TRUE(factory.propertyManagers().isEmpty());
  served.setValue(property, 7);
  editor->setValue(9);
  EXPECT_EQ(7, served.value(property)) << "a removed manager is neither shown nor edited";
  EXPECT_EQ(nullptr, factory.createEditor(property, &parent));
}

TEST(IntEditorFactory, ManagerDestroyedBeforeItsEditors) {
  QWidget parent;
  QtScrollBarFactory factory;
  auto manager = std::make_unique<QtIntPropertyManager>();
  factory.addPropertyManager(manager.get());
  auto* editor = qobject_cast<QScrollBar*>(factory.createEditor(manager->addProperty("LEDs"), &parent));
  ASSERT_NE(nullptr, editor);
  // Destroys the property together with its manager while factory and editor live on. The factory
  // must drop the manager from its list by itself, and the edit below must not reach for either of
  // them.
  manager.reset();
  EXPECT_TRUE(factory.propertyManagers().isEmpty());
  editor->setValue(3);
}

// One property of one manager, served by one factory.
template <class Manager, class Factory, class Editor>
struct Bound {
  // Registers the manager after its property exists, so the factory has to serve properties that
  // are older than the registration.
  explicit Bound(const QString& name) : property(manager.addProperty(name)) { factory.addPropertyManager(&manager); }
  Editor* MakeEditor() { return qobject_cast<Editor*>(factory.createEditor(property, &parent)); }

  QWidget parent;
  Manager manager;
  Factory factory;
  // Has to stay below manager: members are initialised in the order of declaration, and this one
  // calls manager.addProperty.
  QtProperty* property;
};

TEST(SpinBoxFactory, TypedNumbersCountOnceComplete) {
  Bound<QtIntPropertyManager, QtSpinBoxFactory, QSpinBox> width("Width");
  QSpinBox* editor = width.MakeEditor();
  ASSERT_NE(nullptr, editor);
  // Tests the setting itself and not typed keys; with tracking off, Qt holds back valueChanged
  // until the number is finished.
  EXPECT_FALSE(editor->keyboardTracking());
}

TEST(EnumEditorFactory, ComboFollowsEntriesAndRefusedIndexesSnapBack) {
  Bound<QtEnumPropertyManager, QtEnumEditorFactory, QComboBox> binning("Binning");
  QComboBox* combo = binning.MakeEditor();
  ASSERT_NE(nullptr, combo);
  // The property has no names yet, so the combo box starts empty and must be filled by the change
  // that follows.
  EXPECT_EQ(0, combo->count());

  binning.manager.setEnumNames(binning.property, {"1x1", "1x2", "1x4", "2x1", "2x2", "2x4"});
  EXPECT_EQ(6, combo->count());
  EXPECT_EQ("2x4", combo->itemText(5));
  EXPECT_EQ(0, combo->currentIndex());

  combo->setCurrentIndex(4);
  EXPECT_EQ(4, binning.manager.value(binning.property));
  binning.manager.setValue(binning.property, 1);
  EXPECT_EQ(1, combo->currentIndex());
  // With six entries only 0 to 5 are valid. The manager keeps 1 and has no change to announce, so
  // the combo box must be put back to 1 without a signal from it.
  combo->setCurrentIndex(-1);  // the manager refuses it
  EXPECT_EQ(1, binning.manager.value(binning.property));
  EXPECT_EQ(1, combo->currentIndex());
}

TEST(CheckBoxFactory, FollowsBothWays) {
  Bound<QtBoolPropertyManager, QtCheckBoxFactory, QCheckBox> swap("Swap");
  QCheckBox* box = swap.MakeEditor();
  ASSERT_NE(nullptr, box);
  EXPECT_FALSE(box->isChecked());
  swap.manager.setValue(swap.property, true);
  EXPECT_TRUE(box->isChecked());
  // The box was checked through the manager just before, so the click unchecks it and the manager
  // must end on false.
  box->click();
  EXPECT_FALSE(swap.manager.value(swap.property));
}

TEST(DoubleSpinBoxFactory, FollowsBothWays) {
  Bound<QtDoublePropertyManager, QtDoubleSpinBoxFactory, QDoubleSpinBox> rate("Rate");
  // Three decimals let 0.125 and 0.375 survive the rounding of the spin box, which has two by
  // default.
  rate.manager.setDecimals(rate.property, 3);
  rate.manager.setRange(rate.property, -1.0, 1.0);
  rate.manager.setSingleStep(rate.property, 0.125);
  rate.manager.setValue(rate.property, 0.25);
  QDoubleSpinBox* spin = rate.MakeEditor();
  ASSERT_NE(nullptr, spin);
  EXPECT_EQ(3, spin->decimals());
  EXPECT_DOUBLE_EQ(-1.0, spin->minimum());
  EXPECT_DOUBLE_EQ(0.125, spin->singleStep());
  EXPECT_DOUBLE_EQ(0.25, spin->value());
  spin->setValue(0.5);
  EXPECT_DOUBLE_EQ(0.5, rate.manager.value(rate.property));
  // The value is 0.5 here, so the lower maximum has to bring both manager and spin box down to
  // 0.375.
  rate.manager.setRange(rate.property, 0.0, 0.375);
  EXPECT_DOUBLE_EQ(0.375, spin->value());
}

TEST(LineEditFactory, FollowsBothWays) {
  Bound<QtStringPropertyManager, QtLineEditFactory, QLineEdit> name("Name");
  QLineEdit* edit = name.MakeEditor();
  ASSERT_NE(nullptr, edit);
  name.manager.setValue(name.property, "left");
  EXPECT_EQ("left", edit->text());
  // Sends key events because setText would not emit textEdited. The earlier setText left the
  // cursor at the end, so the new character follows the old text.
  QTest::keyClicks(edit, "!");
  EXPECT_EQ("left!", name.manager.value(name.property));
}

}  // namespace
