/*
 * Mirrors the graph of properties as a tree of items, one for each place where a property is
 * shown. createItem() builds a branch from the top down and removeItem() takes it apart from the
 * leaves up, each telling the derived browser through its virtual hooks. m_items leads from a
 * property to its items, which is how a manager's signal finds what to update. Managers are
 * connected when the first of their properties is shown, and follow() drops the stored addresses
 * of managers and factories that are destroyed.
 */
#include "QtAbstractPropertyBrowser.h"

QtAbstractPropertyBrowser::QtAbstractPropertyBrowser(QWidget* parent) : QWidget(parent) {}

QtAbstractPropertyBrowser::~QtAbstractPropertyBrowser() {
  // The derived browser is gone already, so items are freed without telling it;
  // their widgets are children of this widget.
  QList<QtBrowserItem*> pending = m_topLevelItems;
  while (!pending.isEmpty()) {
    QtBrowserItem* item = pending.takeLast();
    // The children join the work list before their parent is freed, since only the parent knows
    // them.
    pending.append(item->m_children);
    delete item;
  }
}

QList<QtProperty*> QtAbstractPropertyBrowser::properties() const {
  QList<QtProperty*> result;
  for (const QtBrowserItem* item : m_topLevelItems) {
    result.append(item->property());
  }
  return result;
}

// There is at most one match, because insertProperty() refuses a second top-level item for the
// same property.
QtBrowserItem* QtAbstractPropertyBrowser::topLevelItem(QtProperty* property) const {
  for (QtBrowserItem* item : m_topLevelItems) {
    if (item->property() == property) {
      return item;
    }
  }
  return nullptr;
}

void QtAbstractPropertyBrowser::clear() {
  while (!m_topLevelItems.isEmpty()) {
    removeItem(m_topLevelItems.last());
  }
}

void QtAbstractPropertyBrowser::unsetFactoryForManager(QtAbstractPropertyManager* manager) {
  // Only the lookup entry goes. The manager stays in m_followed, so setting a factory again does
  // not connect it twice.
  m_factories.remove(manager);
}

QtBrowserItem* QtAbstractPropertyBrowser::addProperty(QtProperty* property) {
  return insertProperty(property, m_topLevelItems.isEmpty() ? nullptr : m_topLevelItems.last()->property());
}

QtBrowserItem* QtAbstractPropertyBrowser::insertProperty(QtProperty* property, QtProperty* afterProperty) {
  // Only the top level is checked: a property already shown as a sub-property gets a further item.
  if (!property || topLevelItem(property)) {
    return nullptr;
  }
  QtBrowserItem* afterItem = nullptr;
  if (afterProperty) {
    afterItem = topLevelItem(afterProperty);
    if (!afterItem) {
      return nullptr;
    }
  }
  return createItem(property, nullptr, afterItem);
}

void QtAbstractPropertyBrowser::removeProperty(QtProperty* property) {
  if (QtBrowserItem* item = topLevelItem(property)) {
    removeItem(item);
  }
}

QWidget* QtAbstractPropertyBrowser::createEditor(QtProperty* property, QWidget* parent) {
  // A manager without an entry yields a default FactoryEntry, whose factory is null.
  QtAbstractEditorFactoryBase* factory = m_factories.value(property->propertyManager()).factory;
  return factory ? factory->createEditor(property, parent) : nullptr;
}

void QtAbstractPropertyBrowser::setFactory(QtAbstractPropertyManager* manager, QtAbstractEditorFactoryBase* factory) {
  // The pointer is stored twice: as the QObject address that follow() compares, and typed for
  // createEditor(). An earlier factory of this manager is replaced.
  m_factories.insert(manager, {factory, factory});
  follow(manager);
  follow(factory);
}

// Forgets a manager or factory once it is destroyed.
void QtAbstractPropertyBrowser::follow(QObject* object) {
  if (m_followed.contains(object)) {
    return;
  }
  m_followed.insert(object);
  // The object may be a manager, which is a key of m_factories, or a factory, which may stand in
  // the entries of several managers, so both are searched. Its address also leaves the two sets,
  // because a later object may get the same address and must be connected afresh.
  connect(object, &QObject::destroyed, this, [this, object]() {
    m_followed.remove(object);
    m_watched.remove(object);
    m_factories.remove(object);
    for (auto it = m_factories.begin(); it != m_factories.end();) {
      it = it->key == object ? m_factories.erase(it) : std::next(it);
    }
  });
}

void QtAbstractPropertyBrowser::watch(QtAbstractPropertyManager* manager) {
  // A second set of connections would create every inserted item twice. m_followed cannot answer
  // this, since setFactory() follows a manager before any of its properties is shown.
  if (m_watched.contains(manager)) {
    return;
  }
  m_watched.insert(manager);
  follow(manager);
  connect(manager, &QtAbstractPropertyManager::propertyInserted, this, &QtAbstractPropertyBrowser::onPropertyInserted);
  connect(manager, &QtAbstractPropertyManager::propertyRemoved, this, &QtAbstractPropertyBrowser::onPropertyRemoved);
  connect(manager, &QtAbstractPropertyManager::propertyChanged, this, &QtAbstractPropertyBrowser::onPropertyChanged);
  connect(manager, &QtAbstractPropertyManager::propertyDestroyed, this,
          &QtAbstractPropertyBrowser::onPropertyDestroyed);
}

QtBrowserItem* QtAbstractPropertyBrowser::createItem(QtProperty* property, QtBrowserItem* parent,
                                                     QtBrowserItem* afterItem) {
  auto* item = new QtBrowserItem(this, property, parent);
  QList<QtBrowserItem*>& siblings = parent ? parent->m_children : m_topLevelItems;
  // With siblings A, B and afterItem A, the index is 0 + 1, so the new item lands between them.
  siblings.insert(afterItem ? siblings.indexOf(afterItem) + 1 : 0, item);
  m_items[property].append(item);
  watch(property->propertyManager());
  itemInserted(item, afterItem);

  QtBrowserItem* previous = nullptr;
  // The item is linked and announced before its children, so a derived browser already knows the
  // parent when a child arrives. The recursion ends because a property cannot become its own
  // ancestor.
  for (QtProperty* child : property->subProperties()) {
    previous = createItem(child, item, previous);
  }
  return item;
}

void QtAbstractPropertyBrowser::removeItem(QtBrowserItem* item) {
  while (!item->m_children.isEmpty()) {
    removeItem(item->m_children.last());
  }
  // The hook comes before the unlinking: a derived browser may still need the item's parent and
  // its place among its siblings.
  itemRemoved(item);
  (item->m_parent ? item->m_parent->m_children : m_topLevelItems).removeOne(item);
  const auto it = m_items.find(item->m_property);
  if (it != m_items.end()) {
    it->removeOne(item);
    if (it->isEmpty()) {
      m_items.erase(it);
    }
  }
  delete item;
}

void QtAbstractPropertyBrowser::onPropertyInserted(QtProperty* property, QtProperty* parent, QtProperty* after) {
  // A parent shown at two places gets a new child item under each. The loop runs over a copy, as
  // createItem() changes m_items.
  for (QtBrowserItem* parentItem : items(parent)) {
    QtBrowserItem* afterItem = nullptr;
    for (QtBrowserItem* child : parentItem->m_children) {
      if (after && child->property() == after) {
        afterItem = child;
        break;
      }
    }
    // afterItem is still null when after is null, which puts the new item first.
    createItem(property, parentItem, afterItem);
  }
}

void QtAbstractPropertyBrowser::onPropertyRemoved(QtProperty* property, QtProperty* parent) {
  // A property stands at most once among one parent's sub-properties.
  for (QtBrowserItem* parentItem : items(parent)) {
    for (QtBrowserItem* child : parentItem->m_children) {
      if (child->property() == property) {
        removeItem(child);
        // removeItem() has just changed the list this loop walks, so the loop must not go on.
        break;
      }
    }
  }
}

void QtAbstractPropertyBrowser::onPropertyChanged(QtProperty* property) {
  for (QtBrowserItem* item : items(property)) {
    itemChanged(item);
  }
}

void QtAbstractPropertyBrowser::onPropertyDestroyed(QtProperty* property) {
  // Removing one item of the property never removes another of its items:
  // only descendants go with an item, and a property is never its own descendant.
  for (QtBrowserItem* item : items(property)) {
    // items() returned a copy; removeItem() shrinks the stored list and erases it with the last
    // item. Items of sub-properties below go too, though those properties may live on.
    removeItem(item);
  }
}
