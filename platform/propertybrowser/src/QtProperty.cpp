/*
 * Links properties into a graph and gives managers the base that creates and deletes them. A
 * property can have several parents, so each link is stored on both sides, in m_subProperties and
 * m_parents, and changes are announced through signals of the property's manager. A property takes
 * itself off its manager's list when it is destroyed, whoever deletes it.
 */
#include "QtProperty.h"

QtProperty::QtProperty(QtAbstractPropertyManager* manager) : m_manager(manager) {}

QtProperty::~QtProperty() {
  // A copy, because removeSubProperty takes entries out of m_parents during the loop.
  const QList<QtProperty*> parents = m_parents;
  for (QtProperty* parent : parents) {
    parent->removeSubProperty(this);
  }
  // Sub-properties are only unlinked, not deleted; they belong to their manager.
  for (QtProperty* child : m_subProperties) {
    child->m_parents.removeAll(this);
  }
  m_subProperties.clear();
  // Announced before uninitializeProperty, so listeners can still read the value.
  emit m_manager->propertyDestroyed(this);
  m_manager->uninitializeProperty(this);
  m_manager->m_properties.removeAll(this);
}

void QtProperty::setPropertyName(const QString& name) {
  if (name == m_name) {
    return;
  }
  m_name = name;
  emit m_manager->propertyChanged(this);
}

bool QtProperty::hasValue() const {
  return m_manager->hasValue(this);
}

QString QtProperty::valueText() const {
  return m_manager->valueText(this);
}

void QtProperty::addSubProperty(QtProperty* property) {
  insertSubProperty(property, m_subProperties.isEmpty() ? nullptr : m_subProperties.last());
}

bool QtProperty::contains(const QtProperty* property) const {
  if (property == this) {
    return true;
  }
  for (const QtProperty* child : m_subProperties) {
    if (child->contains(property)) {
      return true;
    }
  }
  return false;
}

void QtProperty::insertSubProperty(QtProperty* property, QtProperty* afterProperty) {
  // The last test prevents cycles: if A already contains B, adding A below B is refused. contains
  // also counts the property itself, so it cannot become its own child.
  if (!property || m_subProperties.contains(property) || property->contains(this)) {
    return;
  }
  int position = 0;
  if (afterProperty) {
    // indexOf gives -1 for a property that is not a child, which becomes 0 here and is refused; a
    // child at index 2 gives position 3.
    position = m_subProperties.indexOf(afterProperty) + 1;
    if (position == 0) {
      return;
    }
  }
  m_subProperties.insert(position, property);
  property->m_parents.append(this);
  emit m_manager->propertyInserted(property, this, afterProperty);
}

void QtProperty::removeSubProperty(QtProperty* property) {
  if (!m_subProperties.removeOne(property)) {
    return;
  }
  property->m_parents.removeAll(this);
  emit m_manager->propertyRemoved(property, this);
}

QtAbstractPropertyManager::QtAbstractPropertyManager(QObject* parent) : QObject(parent) {
  // Lets the managers' signals travel through queued connections and spies.
  qRegisterMetaType<QtProperty*>();
}

QtAbstractPropertyManager::~QtAbstractPropertyManager() {
  clear();
}

void QtAbstractPropertyManager::clear() {
  // Each deletion shortens m_properties through the property's destructor, which is what ends the
  // loop.
  while (!m_properties.isEmpty()) {
    delete m_properties.last();
  }
}

QtProperty* QtAbstractPropertyManager::addProperty(const QString& name) {
  QtProperty* property = createProperty();
  if (!property) {
    return nullptr;
  }
  // Set directly, not through setPropertyName, so the first name is not announced as a change.
  property->m_name = name;
  initializeProperty(property);
  m_properties.append(property);
  return property;
}

bool QtAbstractPropertyManager::hasValue(const QtProperty*) const {
  return true;
}

QString QtAbstractPropertyManager::valueText(const QtProperty*) const {
  return QString();
}

void QtAbstractPropertyManager::uninitializeProperty(QtProperty*) {}

QtProperty* QtAbstractPropertyManager::createProperty() {
  return new QtProperty(this);
}
