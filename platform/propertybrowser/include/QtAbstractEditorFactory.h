#pragma once

#include "QtProperty.h"

#include <QHash>
#include <QList>
#include <QMetaObject>
#include <QObject>

class QWidget;

// What a browser needs of a factory: an editor for one property.
class QtAbstractEditorFactoryBase : public QObject {
  Q_OBJECT

public:
  // Null when the property's manager was not given to this factory.
  virtual QWidget* createEditor(QtProperty* property, QWidget* parent) = 0;

protected:
  explicit QtAbstractEditorFactoryBase(QObject* parent = nullptr) : QObject(parent) {}
};

// A factory of editors for the properties of managers of one type. A manager
// is served from addPropertyManager until removePropertyManager or its
// destruction.
template <class PropertyManager>
class QtAbstractEditorFactory : public QtAbstractEditorFactoryBase {
public:
  explicit QtAbstractEditorFactory(QObject* parent = nullptr) : QtAbstractEditorFactoryBase(parent) {}

  QWidget* createEditor(QtProperty* property, QWidget* parent) override {
    PropertyManager* manager = propertyManager(property);
    return manager ? createEditorFor(manager, property, parent) : nullptr;
  }

  void addPropertyManager(PropertyManager* manager) {
    if (!manager || m_managers.contains(manager)) {
      return;
    }
    // The key is the base pointer a property reports; the destroyed handler
    // only drops it, as the manager is no longer of our type by then.
    QtAbstractPropertyManager* key = manager;
    m_managers.insert(key, {manager, QObject::connect(manager, &QObject::destroyed, this, [this, key]() {
                                        m_managers.remove(key);
                                      })});
    connectPropertyManager(manager);
  }

  void removePropertyManager(PropertyManager* manager) {
    const auto it = m_managers.find(manager);
    if (it == m_managers.end()) {
      return;
    }
    QObject::disconnect(it->destroyedConnection);
    m_managers.erase(it);
    disconnectPropertyManager(manager);
  }

  QList<PropertyManager*> propertyManagers() const {
    QList<PropertyManager*> managers;
    for (const Served& served : m_managers) {
      managers.append(served.manager);
    }
    return managers;
  }

  // The property's manager when this factory serves it, else null.
  PropertyManager* propertyManager(QtProperty* property) const {
    return property ? m_managers.value(property->propertyManager()).manager : nullptr;
  }

protected:
  virtual void connectPropertyManager(PropertyManager* manager) = 0;
  virtual QWidget* createEditorFor(PropertyManager* manager, QtProperty* property, QWidget* parent) = 0;
  virtual void disconnectPropertyManager(PropertyManager* manager) = 0;

private:
  struct Served {
    PropertyManager* manager = nullptr;
    QMetaObject::Connection destroyedConnection;
  };
  QHash<QtAbstractPropertyManager*, Served> m_managers;
};
