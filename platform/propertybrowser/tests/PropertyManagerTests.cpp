/*
 * Pins down the rules of the property managers without any browser: which values they accept, what
 * they announce and how properties link to each other. A manager creates its properties, stores
 * their values and limits, and emits signals when something really changes; the tests count those
 * signals with spies or record them in order. Integer and double managers pull a value into its
 * range, while the enum manager refuses an index it has no entry for. The structure tests cover
 * sub-property links, which may cross from one manager to another and must vanish when either end
 * is deleted.
 */
#include "QtPropertyManagers.h"

#include <gtest/gtest.h>

#include <QSignalSpy>

#include <climits>
#include <cmath>
#include <memory>
#include <vector>

namespace {

// Records the value announcements of one int-valued manager (int or enum).
template <class Manager>
struct IntValueLog {
  // The connection has no receiver object, so it lasts as long as the manager and keeps pointing
  // at this log. The log must therefore not be copied or moved while connected, and the manager
  // must announce no value after the log is gone.
  explicit IntValueLog(Manager& manager) {
    QObject::connect(&manager, &Manager::valueChanged, [this](QtProperty*, int val) { values.push_back(val); });
  }
  std::vector<int> values;
};

TEST(IntPropertyManager, ClampsEveryValueIntoItsRange) {
  struct Case {
    int minVal, maxVal, set, expected;
  };
  // Each row reads minimum, maximum, value set, value expected. The INT_MIN and INT_MAX rows rule
  // out arithmetic that overflows at the extremes, and the range -5 to -5 leaves just one possible
  // value, so setting 7 gives -5.
  const Case cases[] = {{0, 100, 50, 50}, {0, 100, -1, 0},         {0, 100, 101, 100},
                        {2, 16, INT_MIN, 2}, {2, 16, INT_MAX, 16}, {-5, -5, 7, -5}};
  for (const Case& c : cases) {
    // A new manager for each case, so no range or value carries over from the previous one.
    QtIntPropertyManager manager;
    QtProperty* property = manager.addProperty("Gain");
    manager.setRange(property, c.minVal, c.maxVal);
    manager.setValue(property, c.set);
    EXPECT_EQ(c.expected, manager.value(property)) << c.minVal << ".." << c.maxVal << " set " << c.set;
    EXPECT_EQ(QString::number(c.expected), property->valueText());
  }
}

TEST(IntPropertyManager, StartsAtZeroOverTheWholeIntRange) {
  QtIntPropertyManager manager;
  QtProperty* property = manager.addProperty("Width");
  EXPECT_EQ(0, manager.value(property));
  EXPECT_EQ(INT_MIN, manager.minimum(property));
  EXPECT_EQ(INT_MAX, manager.maximum(property));
  EXPECT_EQ(1, manager.singleStep(property));
  EXPECT_TRUE(property->hasValue());
  EXPECT_EQ("Width", property->propertyName());
}

TEST(IntPropertyManager, RangeThatMovesTheValueAnnouncesIt) {
  QtIntPropertyManager manager;
  QtProperty* property = manager.addProperty("Disparities");
  IntValueLog<QtIntPropertyManager> log(manager);
  QSignalSpy ranges(&manager, &QtIntPropertyManager::rangeChanged);

  manager.setRange(property, 2, 16);  // 0 is below the range
  manager.setValue(property, 2);      // already there
  // One entry only: the new range lifted the value from 0 to 2, after which setting 2 was no
  // change.
  EXPECT_EQ(std::vector<int>{2}, log.values);
  ASSERT_EQ(1, ranges.count());
  // Argument 0 of the signal is the property, so the bounds are arguments 1 and 2.
  EXPECT_EQ(2, ranges.at(0).at(1).toInt());
  EXPECT_EQ(16, ranges.at(0).at(2).toInt());

  manager.setRange(property, 0, 32);  // 2 stays inside: no value announcement
  manager.setRange(property, 0, 32);  // unchanged: nothing at all
  EXPECT_EQ(std::vector<int>{2}, log.values);
  // Two announcements for three calls: 2 to 16, then 0 to 32, while the repeated 0 to 32 stays
  // silent.
  EXPECT_EQ(2, ranges.count());

  manager.setValue(property, 30);
  // Lowering only the maximum keeps the minimum at 0 and pulls the value from 30 to 10, which is
  // announced like any other change.
  manager.setMaximum(property, 10);
  EXPECT_EQ((std::vector<int>{2, 30, 10}), log.values);
  EXPECT_EQ(0, manager.minimum(property));
}

TEST(IntPropertyManager, BoundsStayOrdered) {
  QtIntPropertyManager manager;
  QtProperty* property = manager.addProperty("p");
  // Bounds given the wrong way round are swapped, not refused: 10 and 0 become 0 to 10.
  manager.setRange(property, 10, 0);
  EXPECT_EQ(0, manager.minimum(property));
  EXPECT_EQ(10, manager.maximum(property));
  // A minimum above the current maximum pushes the maximum along, so 0 to 10 becomes 20 to 20 and
  // the value follows. The call with -3 below does the same downwards.
  manager.setMinimum(property, 20);
  EXPECT_EQ(20, manager.maximum(property));
  EXPECT_EQ(20, manager.value(property));
  manager.setMaximum(property, -3);
  EXPECT_EQ(-3, manager.minimum(property));
  EXPECT_EQ(-3, manager.value(property));
  // A negative step is raised to 0 rather than stored or turned positive.
  manager.setSingleStep(property, -4);
  EXPECT_EQ(0, manager.singleStep(property));
  manager.setSingleStep(property, 4);
  EXPECT_EQ(4, manager.singleStep(property));
}

TEST(IntPropertyManager, AnnouncesTheChangeBeforeTheValue) {
  QtIntPropertyManager manager;
  QtProperty* property = manager.addProperty("p");
  std::vector<std::string> order;
  // Both handlers run directly inside setValue, so the vector shows the true order: the general
  // signal first, then the typed one, once each.
  QObject::connect(&manager, &QtAbstractPropertyManager::propertyChanged, [&](QtProperty*) { order.push_back("changed"); });
  QObject::connect(&manager, &QtIntPropertyManager::valueChanged, [&](QtProperty*, int) { order.push_back("value"); });
  manager.setValue(property, 3);
  EXPECT_EQ((std::vector<std::string>{"changed", "value"}), order);
}

// A manager must neither change nor announce a property it did not create. Asked for its value, it
// answers the default 0, and the real owner still holds 0 as well.
TEST(IntPropertyManager, IgnoresPropertiesOfOtherManagers) {
  QtIntPropertyManager manager;
  QtIntPropertyManager other;
  QtProperty* foreign = other.addProperty("p");
  QSignalSpy values(&manager, &QtIntPropertyManager::valueChanged);
  manager.setValue(foreign, 5);
  manager.setRange(foreign, 1, 2);
  EXPECT_EQ(0, values.count());
  EXPECT_EQ(0, other.value(foreign));
  EXPECT_EQ(0, manager.value(foreign));
}

TEST(EnumPropertyManager, RefusesIndexesOutsideItsEntries) {
  QtEnumPropertyManager manager;
  QtProperty* property = manager.addProperty("Flip");
  // -1 stands for no entry selected, the only possible state while the list is empty.
  EXPECT_EQ(-1, manager.value(property));
  manager.setValue(property, 0);
  EXPECT_EQ(-1, manager.value(property)) << "no entries yet";

  manager.setEnumNames(property, {"None", "Horizontal", "Vertical", "Horizontal + Vertical"});
  manager.setValue(property, 2);
  // Created after the value was set to 2, so that change is not counted and the total has to stay
  // at zero.
  QSignalSpy values(&manager, &QtEnumPropertyManager::valueChanged);
  // Four entries make 0 to 3 valid, so 4 is the first index past the end. Refused indexes leave
  // the value at 2 instead of being clamped to the nearest entry.
  for (int refused : {-1, 4, 6, INT_MAX, INT_MIN}) {
    manager.setValue(property, refused);
    EXPECT_EQ(2, manager.value(property)) << refused;
  }
  manager.setValue(property, 2);
  EXPECT_EQ(0, values.count());
  EXPECT_EQ("Vertical", property->valueText());
}

TEST(EnumPropertyManager, NewEntriesStartAtTheFirstAndAnnounceIt) {
  QtEnumPropertyManager manager;
  QtProperty* property = manager.addProperty("Mode");
  IntValueLog<QtEnumPropertyManager> log(manager);
  QSignalSpy names(&manager, &QtEnumPropertyManager::enumNamesChanged);

  manager.setEnumNames(property, {"BM", "SGBM", "BM HQ", "SGBM HQ"});
  manager.setValue(property, 0);  // already the first: nothing
  manager.setValue(property, 3);
  manager.setEnumNames(property, {"BM", "SGBM", "BM HQ", "SGBM HQ"});  // same list: nothing
  manager.setEnumNames(property, {"A", "B"});
  manager.setEnumNames(property, {});
  // The trace: the first list moves -1 to 0, then 3 is set, the list of A and B resets to 0, and
  // the empty list leads back to -1. Passing the same list again neither resets the 3 nor counts
  // as a change of names.
  EXPECT_EQ((std::vector<int>{0, 3, 0, -1}), log.values);
  EXPECT_EQ(3, names.count());
  EXPECT_EQ(QStringList(), manager.enumNames(property));
  EXPECT_EQ(QString(), property->valueText());
}

TEST(DoublePropertyManager, ClampsRefusesNaNAndFormatsWithItsDecimals) {
  QtDoublePropertyManager manager;
  QtProperty* property = manager.addProperty("Scale");
  EXPECT_EQ(2, manager.decimals(property));
  EXPECT_DOUBLE_EQ(-double(INT_MAX), manager.minimum(property));
  manager.setRange(property, -1.5, 2.5);
  manager.setValue(property, 1.25);
  // NaN compares false with both bounds, so clamping by comparison would let it through; it has to
  // be refused separately.
  manager.setValue(property, std::nan(""));
  EXPECT_DOUBLE_EQ(1.25, manager.value(property));
  // One NaN bound rejects the whole call: the maximum stays 2.5 instead of becoming 0.0.
  manager.setRange(property, std::nan(""), 0.0);
  EXPECT_DOUBLE_EQ(2.5, manager.maximum(property));
  manager.setValue(property, 99.0);
  EXPECT_DOUBLE_EQ(2.5, manager.value(property));
  // Narrowing the range pulls the value from 2.5 to 1.0, which the text check at the end then
  // shows with three decimals.
  manager.setRange(property, 0.0, 1.0);
  EXPECT_DOUBLE_EQ(1.0, manager.value(property));
  manager.setDecimals(property, 20);
  // The number of decimals is capped at 13, so a request for 20 is reduced, not ignored.
  EXPECT_EQ(13, manager.decimals(property));
  manager.setDecimals(property, 3);
  EXPECT_EQ("1.000", property->valueText());
}

TEST(BoolAndStringPropertyManagers, AnnounceOnlyRealChanges) {
  QtBoolPropertyManager bools;
  QtStringPropertyManager strings;
  QtProperty* flag = bools.addProperty("Swap");
  QtProperty* text = strings.addProperty("Name");
  QSignalSpy boolValues(&bools, &QtBoolPropertyManager::valueChanged);
  QSignalSpy stringValues(&strings, &QtStringPropertyManager::valueChanged);

  // Setting the value a property already starts with must stay silent, as must setting the same
  // value twice, which leaves one announcement per manager.
  bools.setValue(flag, false);
  bools.setValue(flag, true);
  bools.setValue(flag, true);
  strings.setValue(text, QString());
  strings.setValue(text, "abc");
  strings.setValue(text, "abc");
  EXPECT_EQ(1, boolValues.count());
  EXPECT_EQ(1, stringValues.count());
  EXPECT_EQ("True", flag->valueText());
  EXPECT_EQ("abc", text->valueText());
}

TEST(PropertyStructure, RefusesDuplicatesAndCycles) {
  QtGroupPropertyManager groups;
  QtProperty* camera = groups.addProperty("Camera");
  QtProperty* inner = groups.addProperty("Inner");
  QtProperty* leaf = groups.addProperty("Leaf");
  EXPECT_FALSE(camera->hasValue());

  camera->addSubProperty(inner);
  inner->addSubProperty(leaf);
  // Four links that must be refused in turn: a duplicate, a property under itself, a loop from
  // Leaf back to Camera, and null. A loop would leave a recursive walk through the sub-properties
  // without an end.
  camera->addSubProperty(inner);
  camera->addSubProperty(camera);
  leaf->addSubProperty(camera);
  inner->addSubProperty(nullptr);
  EXPECT_EQ(QList<QtProperty*>{inner}, camera->subProperties());
  EXPECT_EQ(QList<QtProperty*>{leaf}, inner->subProperties());
  EXPECT_TRUE(leaf->subProperties().isEmpty());
}

TEST(PropertyStructure, InsertsInOrderAndAnnouncesStructure) {
  QtGroupPropertyManager groups;
  QtIntPropertyManager ints;
  QtProperty* group = groups.addProperty("Group");
  QtProperty* a = ints.addProperty("a");
  QtProperty* b = ints.addProperty("b");
  QtProperty* c = ints.addProperty("c");
  // The spies watch the manager of the parent. The sub-properties belong to ints, yet gaining or
  // losing one is announced by the manager of the group.
  QSignalSpy inserted(&groups, &QtAbstractPropertyManager::propertyInserted);
  QSignalSpy removed(&groups, &QtAbstractPropertyManager::propertyRemoved);

  group->addSubProperty(c);
  group->insertSubProperty(a, nullptr);
  group->insertSubProperty(b, a);
  group->insertSubProperty(b, a);           // already there
  // The group is not among its own sub-properties, so the insertion is refused. The property d has
  // been created all the same and stays in ints without a parent.
  group->insertSubProperty(ints.addProperty("d"), group);  // not a sub-property to follow
  EXPECT_EQ((QList<QtProperty*>{a, b, c}), group->subProperties());
  EXPECT_EQ(3, inserted.count());

  group->removeSubProperty(b);
  group->removeSubProperty(b);
  EXPECT_EQ((QList<QtProperty*>{a, c}), group->subProperties());
  EXPECT_EQ(1, removed.count());

  // A deleted property leaves every parent.
  delete c;
  EXPECT_EQ(QList<QtProperty*>{a}, group->subProperties());
  // One removal for b and one for c; the second attempt to remove b counted for nothing.
  EXPECT_EQ(2, removed.count());
  // Four were created and c was deleted, which leaves a, b and the unattached d.
  EXPECT_EQ(3, ints.properties().size());
}

TEST(PropertyStructure, ManagerDeletesItsPropertiesAndTheirLinks) {
  QtGroupPropertyManager groups;
  QtProperty* group = groups.addProperty("Group");
  auto ints = std::make_unique<QtIntPropertyManager>();
  QtProperty* value = ints->addProperty("v");
  QtProperty* child = groups.addProperty("child");
  // The chain crosses managers twice: group and child belong to groups, while the property between
  // them belongs to ints.
  value->addSubProperty(child);
  group->addSubProperty(value);

  QSignalSpy destroyed(ints.get(), &QtAbstractPropertyManager::propertyDestroyed);
  ints.reset();
  EXPECT_TRUE(group->subProperties().isEmpty());
  EXPECT_EQ((QList<QtProperty*>{group, child}), groups.properties()) << "the child of a deleted property stays";
  // The spy keeps its own record and can be read after the manager is gone. It holds one entry
  // because only v belonged to ints.
  EXPECT_EQ(1, destroyed.count());

  groups.clear();
  EXPECT_TRUE(groups.properties().isEmpty());
}

TEST(PropertyStructure, RenamingAnnouncesAChange) {
  QtBoolPropertyManager manager;
  QtProperty* property = manager.addProperty("old");
  QSignalSpy changed(&manager, &QtAbstractPropertyManager::propertyChanged);
  property->setPropertyName("new");
  property->setPropertyName("new");
  // Renaming uses the same general signal as a value change, and setting the current name again is
  // not announced.
  EXPECT_EQ(1, changed.count());
  EXPECT_EQ("new", property->propertyName());
}

}  // namespace
