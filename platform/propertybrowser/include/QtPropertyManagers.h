#pragma once

#include "QtProperty.h"

#include <QHash>
#include <QStringList>

#include <climits>

// A heading without a value; its sub-properties carry the values.
class QtGroupPropertyManager : public QtAbstractPropertyManager {
  Q_OBJECT

public:
  explicit QtGroupPropertyManager(QObject* parent = nullptr);
  ~QtGroupPropertyManager() override;

protected:
  bool hasValue(const QtProperty* property) const override;
  void initializeProperty(QtProperty* property) override;
};

// Integers within a range: every value set is clamped into it, and a range
// change that moves the value announces the new value. Defaults: 0 in
// [INT_MIN, INT_MAX], single step 1.
class QtIntPropertyManager : public QtAbstractPropertyManager {
  Q_OBJECT

public:
  explicit QtIntPropertyManager(QObject* parent = nullptr);
  ~QtIntPropertyManager() override;

  int value(const QtProperty* property) const;
  int minimum(const QtProperty* property) const;
  int maximum(const QtProperty* property) const;
  int singleStep(const QtProperty* property) const;

public slots:
  void setValue(QtProperty* property, int val);
  // A bound past the other one moves the other one along.
  void setMinimum(QtProperty* property, int minVal);
  void setMaximum(QtProperty* property, int maxVal);
  // Bounds given the wrong way round are swapped.
  void setRange(QtProperty* property, int minVal, int maxVal);
  // Negative steps count as 0.
  void setSingleStep(QtProperty* property, int step);

signals:
  void valueChanged(QtProperty* property, int val);
  void rangeChanged(QtProperty* property, int minVal, int maxVal);
  void singleStepChanged(QtProperty* property, int step);

protected:
  QString valueText(const QtProperty* property) const override;
  void initializeProperty(QtProperty* property) override;
  void uninitializeProperty(QtProperty* property) override;

private:
  struct Data {
    int val = 0;
    int minVal = INT_MIN;
    int maxVal = INT_MAX;
    int singleStep = 1;
  };
  QHash<const QtProperty*, Data> m_data;
};

// Doubles within a range, as QtIntPropertyManager; NaN is refused. Defaults: 0
// in [-INT_MAX, INT_MAX] (wider bounds make editors as wide as their digits),
// single step 1, 2 decimals.
class QtDoublePropertyManager : public QtAbstractPropertyManager {
  Q_OBJECT

public:
  explicit QtDoublePropertyManager(QObject* parent = nullptr);
  ~QtDoublePropertyManager() override;

  double value(const QtProperty* property) const;
  double minimum(const QtProperty* property) const;
  double maximum(const QtProperty* property) const;
  double singleStep(const QtProperty* property) const;
  int decimals(const QtProperty* property) const;

public slots:
  void setValue(QtProperty* property, double val);
  void setMinimum(QtProperty* property, double minVal);
  void setMaximum(QtProperty* property, double maxVal);
  void setRange(QtProperty* property, double minVal, double maxVal);
  void setSingleStep(QtProperty* property, double step);
  // Clamped to 0..13.
  void setDecimals(QtProperty* property, int prec);

signals:
  void valueChanged(QtProperty* property, double val);
  void rangeChanged(QtProperty* property, double minVal, double maxVal);
  void singleStepChanged(QtProperty* property, double step);
  void decimalsChanged(QtProperty* property, int prec);

protected:
  QString valueText(const QtProperty* property) const override;
  void initializeProperty(QtProperty* property) override;
  void uninitializeProperty(QtProperty* property) override;

private:
  struct Data {
    double val = 0.0;
    double minVal = -double(INT_MAX);
    double maxVal = double(INT_MAX);
    double singleStep = 1.0;
    int decimals = 2;
  };
  QHash<const QtProperty*, Data> m_data;
};

class QtBoolPropertyManager : public QtAbstractPropertyManager {
  Q_OBJECT

public:
  explicit QtBoolPropertyManager(QObject* parent = nullptr);
  ~QtBoolPropertyManager() override;

  bool value(const QtProperty* property) const;

public slots:
  void setValue(QtProperty* property, bool val);

signals:
  void valueChanged(QtProperty* property, bool val);

protected:
  QString valueText(const QtProperty* property) const override;
  void initializeProperty(QtProperty* property) override;
  void uninitializeProperty(QtProperty* property) override;

private:
  QHash<const QtProperty*, bool> m_data;
};

// A choice among named entries; the value is the index of the chosen entry,
// -1 while there are no entries. An index outside the list is refused.
class QtEnumPropertyManager : public QtAbstractPropertyManager {
  Q_OBJECT

public:
  explicit QtEnumPropertyManager(QObject* parent = nullptr);
  ~QtEnumPropertyManager() override;

  int value(const QtProperty* property) const;
  QStringList enumNames(const QtProperty* property) const;

public slots:
  void setValue(QtProperty* property, int val);
  // New entries put the value back to the first one (-1 when there are none),
  // and the value is announced even when its index stays the same.
  void setEnumNames(QtProperty* property, const QStringList& names);

signals:
  void valueChanged(QtProperty* property, int val);
  void enumNamesChanged(QtProperty* property, const QStringList& names);

protected:
  QString valueText(const QtProperty* property) const override;
  void initializeProperty(QtProperty* property) override;
  void uninitializeProperty(QtProperty* property) override;

private:
  struct Data {
    int val = -1;
    QStringList names;
  };
  QHash<const QtProperty*, Data> m_data;
};

class QtStringPropertyManager : public QtAbstractPropertyManager {
  Q_OBJECT

public:
  explicit QtStringPropertyManager(QObject* parent = nullptr);
  ~QtStringPropertyManager() override;

  QString value(const QtProperty* property) const;

public slots:
  void setValue(QtProperty* property, const QString& val);

signals:
  void valueChanged(QtProperty* property, const QString& val);

protected:
  QString valueText(const QtProperty* property) const override;
  void initializeProperty(QtProperty* property) override;
  void uninitializeProperty(QtProperty* property) override;

private:
  QHash<const QtProperty*, QString> m_data;
};
