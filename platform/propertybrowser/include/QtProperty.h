#pragma once

#include <QList>
#include <QMetaType>
#include <QObject>
#include <QString>

class QtAbstractPropertyManager;

// One named entry of a property browser. A property is made by a manager,
// which keeps its value and deletes it; it may be the sub-property of several
// parents (of any manager), and every browser showing it follows its changes.
class QtProperty {
public:
  virtual ~QtProperty();

  QtAbstractPropertyManager* propertyManager() const { return m_manager; }
  QString propertyName() const { return m_name; }
  void setPropertyName(const QString& name);
  bool hasValue() const;
  QString valueText() const;

  QList<QtProperty*> subProperties() const { return m_subProperties; }
  // Appends property; refused when it is already a sub-property here or when
  // it would become its own ancestor.
  void addSubProperty(QtProperty* property);
  // Inserts property after afterProperty, at the front when afterProperty is
  // null; refused as addSubProperty, and when afterProperty is no sub-property.
  void insertSubProperty(QtProperty* property, QtProperty* afterProperty);
  void removeSubProperty(QtProperty* property);

protected:
  explicit QtProperty(QtAbstractPropertyManager* manager);

private:
  friend class QtAbstractPropertyManager;
  Q_DISABLE_COPY(QtProperty)

  bool contains(const QtProperty* property) const;

  QtAbstractPropertyManager* const m_manager;
  QString m_name;
  QList<QtProperty*> m_subProperties;
  QList<QtProperty*> m_parents;
};

// Base of the managers: makes properties, owns them and announces their
// structure. Every change of a property's name, value or attributes is
// announced by propertyChanged before the manager's own, typed signal.
class QtAbstractPropertyManager : public QObject {
  Q_OBJECT

public:
  explicit QtAbstractPropertyManager(QObject* parent = nullptr);
  ~QtAbstractPropertyManager() override;

  // In the order they were made.
  QList<QtProperty*> properties() const { return m_properties; }
  // Deletes every property of this manager.
  void clear();
  QtProperty* addProperty(const QString& name = QString());

signals:
  void propertyInserted(QtProperty* property, QtProperty* parent, QtProperty* after);
  void propertyChanged(QtProperty* property);
  void propertyRemoved(QtProperty* property, QtProperty* parent);
  // Emitted while the property is being deleted; it is still readable then.
  void propertyDestroyed(QtProperty* property);

protected:
  virtual bool hasValue(const QtProperty* property) const;
  virtual QString valueText(const QtProperty* property) const;
  virtual void initializeProperty(QtProperty* property) = 0;
  virtual void uninitializeProperty(QtProperty* property);
  virtual QtProperty* createProperty();

private:
  friend class QtProperty;
  QList<QtProperty*> m_properties;
};

Q_DECLARE_METATYPE(QtProperty*)
