#pragma once

#include "QtAbstractEditorFactory.h"
#include "QtProperty.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QWidget>

class QtAbstractPropertyBrowser;

// One appearance of a property in a browser: a property shown at two places
// has two items. Items belong to their browser.
class QtBrowserItem {
public:
  QtProperty* property() const { return m_property; }
  QtBrowserItem* parent() const { return m_parent; }
  QList<QtBrowserItem*> children() const { return m_children; }
  QtAbstractPropertyBrowser* browser() const { return m_browser; }

private:
  friend class QtAbstractPropertyBrowser;
  QtBrowserItem(QtAbstractPropertyBrowser* browser, QtProperty* property, QtBrowserItem* parent)
      : m_browser(browser), m_property(property), m_parent(parent) {}
  Q_DISABLE_COPY(QtBrowserItem)

  QtAbstractPropertyBrowser* const m_browser;
  QtProperty* const m_property;
  QtBrowserItem* const m_parent;
  QList<QtBrowserItem*> m_children;
};

// Shows top-level properties with all their sub-properties and follows their
// structure (sub-properties added or removed, properties renamed, changed or
// deleted). Editors come from the factory set for a property's manager; a
// property without one shows its value as text.
class QtAbstractPropertyBrowser : public QWidget {
  Q_OBJECT

public:
  explicit QtAbstractPropertyBrowser(QWidget* parent = nullptr);
  ~QtAbstractPropertyBrowser() override;

  // The top-level properties, in their order.
  QList<QtProperty*> properties() const;
  QList<QtBrowserItem*> topLevelItems() const { return m_topLevelItems; }
  QtBrowserItem* topLevelItem(QtProperty* property) const;
  // Every item showing property, top-level or nested.
  QList<QtBrowserItem*> items(QtProperty* property) const { return m_items.value(property); }
  void clear();

  // Editors for the properties of manager come from factory from now on (the
  // items shown already keep theirs).
  template <class PropertyManager>
  void setFactoryForManager(PropertyManager* manager, QtAbstractEditorFactory<PropertyManager>* factory) {
    if (!manager || !factory) {
      return;
    }
    factory->addPropertyManager(manager);
    setFactory(manager, factory);
  }
  void unsetFactoryForManager(QtAbstractPropertyManager* manager);

public slots:
  // Null when property is null or already a top-level property.
  QtBrowserItem* addProperty(QtProperty* property);
  // After afterProperty, at the top when it is null; null when afterProperty
  // is not a top-level property.
  QtBrowserItem* insertProperty(QtProperty* property, QtProperty* afterProperty);
  void removeProperty(QtProperty* property);

protected:
  // item is already among its parent's children (or the top-level items),
  // right after afterItem (first when null); its children follow.
  virtual void itemInserted(QtBrowserItem* item, QtBrowserItem* afterItem) = 0;
  // Called after the item's children were removed, while it is still linked.
  virtual void itemRemoved(QtBrowserItem* item) = 0;
  // Name or value of the item's property changed.
  virtual void itemChanged(QtBrowserItem* item) = 0;
  // The editor of the factory set for the property's manager, or null.
  QWidget* createEditor(QtProperty* property, QWidget* parent);

private:
  void setFactory(QtAbstractPropertyManager* manager, QtAbstractEditorFactoryBase* factory);
  void follow(QObject* object);
  void watch(QtAbstractPropertyManager* manager);
  QtBrowserItem* createItem(QtProperty* property, QtBrowserItem* parent, QtBrowserItem* afterItem);
  void removeItem(QtBrowserItem* item);
  void onPropertyInserted(QtProperty* property, QtProperty* parent, QtProperty* after);
  void onPropertyRemoved(QtProperty* property, QtProperty* parent);
  void onPropertyChanged(QtProperty* property);
  void onPropertyDestroyed(QtProperty* property);

  QList<QtBrowserItem*> m_topLevelItems;
  QHash<QtProperty*, QList<QtBrowserItem*>> m_items;
  // Managers and factories are kept by their QObject address, which stays
  // comparable while they are being destroyed.
  struct FactoryEntry {
    QObject* key = nullptr;
    QtAbstractEditorFactoryBase* factory = nullptr;
  };
  QHash<QObject*, FactoryEntry> m_factories;
  QSet<QObject*> m_watched;
  QSet<QObject*> m_followed;
};
