/*
 * Stores the values of the property types in hashes keyed by property and announces their changes.
 * A setter looks up the entry, fits or refuses the request, and returns silently if the property
 * is unknown or nothing would change; otherwise it stores first and then emits propertyChanged,
 * followed by the more specific signals. addProperty in the base class creates an entry through
 * initializeProperty, and the destructor of a property removes it through uninitializeProperty.
 */
#include "QtPropertyManagers.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace {

// The int and double managers share their range logic; the signals of a
// Qt 5 object are public, so these helpers announce for the manager.

template <class Manager, class Data, class Value>
void ChangeRange(Manager* manager, QHash<const QtProperty*, Data>& data, QtProperty* property, Value minVal,
                 Value maxVal) {
  // Stores the bounds, then fits the value to them. With 0 to 100 and a value of 70, a request for
  // 50 to 0 is swapped to 0 to 50, the value becomes 50, and valueChanged follows rangeChanged.
  // Had the value been 30, only the range would be announced.
  const auto it = data.find(property);
  if (it == data.end()) {
    return;
  }
  // Keeps the lower bound from exceeding the upper one, which std::clamp requires here and in
  // ChangeClampedValue.
  if (maxVal < minVal) {
    std::swap(minVal, maxVal);
  }
  if (it->minVal == minVal && it->maxVal == maxVal) {
    return;
  }
  const Value before = it->val;
  it->minVal = minVal;
  it->maxVal = maxVal;
  it->val = std::clamp(it->val, minVal, maxVal);
  // A handler may add properties and so move the data: announce from a copy.
  const Data now = it.value();
  emit manager->propertyChanged(property);
  emit manager->rangeChanged(property, now.minVal, now.maxVal);
  if (now.val != before) {
    emit manager->valueChanged(property, now.val);
  }
}

template <class Manager, class Data, class Value>
void ChangeClampedValue(Manager* manager, QHash<const QtProperty*, Data>& data, QtProperty* property, Value val) {
  const auto it = data.find(property);
  if (it == data.end()) {
    return;
  }
  // Compared after clamping: with a maximum of 100 that is already the value, a request for 250
  // changes nothing and is not announced.
  const Value clamped = std::clamp(val, it->minVal, it->maxVal);
  if (clamped == it->val) {
    return;
  }
  it->val = clamped;
  // From here on the local copy is used and not the iterator, which a handler could invalidate by
  // adding properties.
  emit manager->propertyChanged(property);
  emit manager->valueChanged(property, clamped);
}

template <class Manager, class Data, class Value>
void ChangeSingleStep(Manager* manager, QHash<const QtProperty*, Data>& data, QtProperty* property, Value step) {
  const auto it = data.find(property);
  if (it == data.end() || it->singleStep == step) {
    return;
  }
  it->singleStep = step;
  emit manager->propertyChanged(property);
  emit manager->singleStepChanged(property, step);
}

// For the managers whose data is the bare value.
template <class Manager, class Value>
void ChangePlainValue(Manager* manager, QHash<const QtProperty*, Value>& data, QtProperty* property,
                      const Value& val) {
  const auto it = data.find(property);
  // Stopping on an equal value also means that writing back the value just announced sets off no
  // further signals.
  if (it == data.end() || it.value() == val) {
    return;
  }
  it.value() = val;
  emit manager->propertyChanged(property);
  emit manager->valueChanged(property, val);
}

}  // namespace

// ---- group

QtGroupPropertyManager::QtGroupPropertyManager(QObject* parent) : QtAbstractPropertyManager(parent) {}

QtGroupPropertyManager::~QtGroupPropertyManager() {
  clear();
}

// Marks the property as a mere heading, so the browsers give it no value cell.
bool QtGroupPropertyManager::hasValue(const QtProperty*) const {
  return false;
}

void QtGroupPropertyManager::initializeProperty(QtProperty*) {}

// ---- int

QtIntPropertyManager::QtIntPropertyManager(QObject* parent) : QtAbstractPropertyManager(parent) {}

// clear runs here, while this class's uninitializeProperty and m_data still exist. In the base
// destructor the virtual call would no longer reach this class.
QtIntPropertyManager::~QtIntPropertyManager() {
  clear();
}

// For an unknown property QHash::value returns a default Data without inserting it, so the getters
// give defaults and leave the hash as it is.
int QtIntPropertyManager::value(const QtProperty* property) const {
  return m_data.value(property).val;
}

int QtIntPropertyManager::minimum(const QtProperty* property) const {
  return m_data.value(property).minVal;
}

int QtIntPropertyManager::maximum(const QtProperty* property) const {
  return m_data.value(property).maxVal;
}

int QtIntPropertyManager::singleStep(const QtProperty* property) const {
  return m_data.value(property).singleStep;
}

QString QtIntPropertyManager::valueText(const QtProperty* property) const {
  // The lookup tells an unknown property, which gives an empty text, from one that holds the
  // default value.
  return m_data.contains(property) ? QString::number(value(property)) : QString();
}

void QtIntPropertyManager::setValue(QtProperty* property, int val) {
  ChangeClampedValue(this, m_data, property, val);
}

void QtIntPropertyManager::setMinimum(QtProperty* property, int minVal) {
  // A minimum above the maximum takes the maximum along: on a range of 0 to 100, 120 gives 120 to
  // 120 and the value becomes 120. Without std::max, ChangeRange would swap the two into 100 to
  // 120.
  setRange(property, minVal, std::max(minVal, maximum(property)));
}

void QtIntPropertyManager::setMaximum(QtProperty* property, int maxVal) {
  // The mirror case: on a range of 20 to 100, a maximum of 10 moves the minimum down to 10 as
  // well.
  setRange(property, std::min(minimum(property), maxVal), maxVal);
}

void QtIntPropertyManager::setRange(QtProperty* property, int minVal, int maxVal) {
  ChangeRange(this, m_data, property, minVal, maxVal);
}

void QtIntPropertyManager::setSingleStep(QtProperty* property, int step) {
  // A negative step is stored as 0.
  ChangeSingleStep(this, m_data, property, std::max(step, 0));
}

void QtIntPropertyManager::initializeProperty(QtProperty* property) {
  // The setters ignore properties without an entry, so this has to happen before a first value can
  // be set.
  m_data.insert(property, Data());
}

void QtIntPropertyManager::uninitializeProperty(QtProperty* property) {
  m_data.remove(property);
}

// ---- double

QtDoublePropertyManager::QtDoublePropertyManager(QObject* parent) : QtAbstractPropertyManager(parent) {}

QtDoublePropertyManager::~QtDoublePropertyManager() {
  clear();
}

double QtDoublePropertyManager::value(const QtProperty* property) const {
  return m_data.value(property).val;
}

double QtDoublePropertyManager::minimum(const QtProperty* property) const {
  return m_data.value(property).minVal;
}

double QtDoublePropertyManager::maximum(const QtProperty* property) const {
  return m_data.value(property).maxVal;
}

double QtDoublePropertyManager::singleStep(const QtProperty* property) const {
  return m_data.value(property).singleStep;
}

int QtDoublePropertyManager::decimals(const QtProperty* property) const {
  return m_data.value(property).decimals;
}

QString QtDoublePropertyManager::valueText(const QtProperty* property) const {
  // Fixed notation with the property's own decimals: 0.5 with three decimals reads 0.500.
  return m_data.contains(property) ? QString::number(value(property), 'f', decimals(property)) : QString();
}

void QtDoublePropertyManager::setValue(QtProperty* property, double val) {
  // NaN passes through std::clamp unchanged and never equals the stored value, so it would be
  // stored, and announced again at each call.
  if (std::isnan(val)) {
    return;
  }
  ChangeClampedValue(this, m_data, property, val);
}

void QtDoublePropertyManager::setMinimum(QtProperty* property, double minVal) {
  if (!std::isnan(minVal)) {
    setRange(property, minVal, std::max(minVal, maximum(property)));
  }
}

void QtDoublePropertyManager::setMaximum(QtProperty* property, double maxVal) {
  if (!std::isnan(maxVal)) {
    setRange(property, std::min(minimum(property), maxVal), maxVal);
  }
}

void QtDoublePropertyManager::setRange(QtProperty* property, double minVal, double maxVal) {
  // Comparisons with NaN are false, so neither the swap nor the test for an unchanged range in
  // ChangeRange would catch it.
  if (std::isnan(minVal) || std::isnan(maxVal)) {
    return;
  }
  ChangeRange(this, m_data, property, minVal, maxVal);
}

void QtDoublePropertyManager::setSingleStep(QtProperty* property, double step) {
  // NaN is tested separately because std::max(step, 0.0) would return it.
  ChangeSingleStep(this, m_data, property, std::isnan(step) ? 0.0 : std::max(step, 0.0));
}

// Changes how the value is written, not the value: 0.125 with one decimal reads 0.1 and is still
// stored as 0.125.
void QtDoublePropertyManager::setDecimals(QtProperty* property, int prec) {
  const auto it = m_data.find(property);
  // Done before the comparison, so asking for 20 when 13 is already set announces nothing.
  prec = std::clamp(prec, 0, 13);
  if (it == m_data.end() || it->decimals == prec) {
    return;
  }
  it->decimals = prec;
  emit propertyChanged(property);
  emit decimalsChanged(property, prec);
}

void QtDoublePropertyManager::initializeProperty(QtProperty* property) {
  m_data.insert(property, Data());
}

void QtDoublePropertyManager::uninitializeProperty(QtProperty* property) {
  m_data.remove(property);
}

// ---- bool

QtBoolPropertyManager::QtBoolPropertyManager(QObject* parent) : QtAbstractPropertyManager(parent) {}

QtBoolPropertyManager::~QtBoolPropertyManager() {
  clear();
}

bool QtBoolPropertyManager::value(const QtProperty* property) const {
  return m_data.value(property, false);
}

// An unknown property gives an empty text, which keeps it apart from False.
QString QtBoolPropertyManager::valueText(const QtProperty* property) const {
  if (!m_data.contains(property)) {
    return QString();
  }
  return value(property) ? QStringLiteral("True") : QStringLiteral("False");
}

void QtBoolPropertyManager::setValue(QtProperty* property, bool val) {
  ChangePlainValue(this, m_data, property, val);
}

void QtBoolPropertyManager::initializeProperty(QtProperty* property) {
  m_data.insert(property, false);
}

void QtBoolPropertyManager::uninitializeProperty(QtProperty* property) {
  m_data.remove(property);
}

// ---- enum

QtEnumPropertyManager::QtEnumPropertyManager(QObject* parent) : QtAbstractPropertyManager(parent) {}

QtEnumPropertyManager::~QtEnumPropertyManager() {
  clear();
}

int QtEnumPropertyManager::value(const QtProperty* property) const {
  return m_data.value(property).val;
}

QStringList QtEnumPropertyManager::enumNames(const QtProperty* property) const {
  return m_data.value(property).names;
}

QString QtEnumPropertyManager::valueText(const QtProperty* property) const {
  const Data d = m_data.value(property);
  // An index of -1, as set for an empty list of names, falls outside the list and gives an empty
  // text.
  return d.val >= 0 && d.val < d.names.size() ? d.names.at(d.val) : QString();
}

void QtEnumPropertyManager::setValue(QtProperty* property, int val) {
  const auto it = m_data.find(property);
  // Out-of-range indexes are refused, not clamped as in the int manager: with six names 0 to 5 are
  // valid, and with no names nothing is.
  if (it == m_data.end() || val < 0 || val >= it->names.size() || val == it->val) {
    return;
  }
  it->val = val;
  emit propertyChanged(property);
  emit valueChanged(property, val);
}

void QtEnumPropertyManager::setEnumNames(QtProperty* property, const QStringList& names) {
  const auto it = m_data.find(property);
  if (it == m_data.end() || it->names == names) {
    return;
  }
  it->names = names;
  // New names always reset the selection to the first entry, even if the old one is still in the
  // list; -1 means there is none to select.
  it->val = names.isEmpty() ? -1 : 0;
  // Copied before the signals, since a handler that adds properties could invalidate the iterator.
  const int val = it->val;
  emit propertyChanged(property);
  emit enumNamesChanged(property, names);
  // Emitted even when the index was 0 before, because 0 may now stand for another name.
  emit valueChanged(property, val);
}

void QtEnumPropertyManager::initializeProperty(QtProperty* property) {
  m_data.insert(property, Data());
}

void QtEnumPropertyManager::uninitializeProperty(QtProperty* property) {
  m_data.remove(property);
}

// ---- string

QtStringPropertyManager::QtStringPropertyManager(QObject* parent) : QtAbstractPropertyManager(parent) {}

QtStringPropertyManager::~QtStringPropertyManager() {
  clear();
}

QString QtStringPropertyManager::value(const QtProperty* property) const {
  return m_data.value(property);
}

QString QtStringPropertyManager::valueText(const QtProperty* property) const {
  return value(property);
}

void QtStringPropertyManager::setValue(QtProperty* property, const QString& val) {
  ChangePlainValue(this, m_data, property, val);
}

void QtStringPropertyManager::initializeProperty(QtProperty* property) {
  // A new property holds an empty string, so setting an empty string on it counts as no change.
  m_data.insert(property, QString());
}

void QtStringPropertyManager::uninitializeProperty(QtProperty* property) {
  m_data.remove(property);
}
