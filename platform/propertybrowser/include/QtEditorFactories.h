/*
 * Ties Qt input widgets to property managers. The template does the bookkeeping, and the seven
 * subclasses name the widget and manager types and declare how a widget is made and filled.
 * createEditorFor() registers a new widget under its property. From then on a propertyChanged
 * signal reaches it through refresh(), and a user edit goes the other way through commit(). Three
 * maps link properties and editors, and they have to change together whenever a property or an
 * editor goes away.
 */
#pragma once

#include "QtAbstractEditorFactory.h"
#include "QtPropertyManagers.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLineEdit>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QSlider>
#include <QSpinBox>

// Editors of one widget type for managers of one type, kept in step with the
// manager both ways: whatever the manager announces for a property is shown
// in all of that property's editors, and an edit goes to the manager, after
// which the editor shows what the manager kept (a clamped or refused value).
// Editors belong to their parent widget; those still alive die with the
// factory.
template <class PropertyManager, class Editor>
class QtTypedEditorFactory : public QtAbstractEditorFactory<PropertyManager> {
public:
  using QtAbstractEditorFactory<PropertyManager>::QtAbstractEditorFactory;

  ~QtTypedEditorFactory() override {
    // Editors destroyed earlier have already left m_editorOf through forgetEditor(), so what is
    // listed here is still alive and is deleted once.
    const QList<Editor*> editors = m_editorOf.values();
    m_editorOf.clear();
    m_propertyOf.clear();
    m_editors.clear();
    for (Editor* editor : editors) {
      // Cuts the destroyed connection first, so the delete below does not call back into
      // forgetEditor().
      QObject::disconnect(editor, nullptr, this, nullptr);
      delete editor;
    }
  }

protected:
  // A new editor whose user edits call commit().
  virtual Editor* makeEditor(QWidget* parent) = 0;
  // Shows the manager's state of property; the editor's signals are blocked.
  virtual void showState(const PropertyManager& manager, QtProperty* property, Editor* editor) const = 0;

  template <class Value>
  void commit(Editor* editor, const Value& value) {
    // An editor outlives its link to a property: after forgetProperty() there is no entry here.
    QtProperty* property = m_propertyOf.value(editor);
    PropertyManager* manager = this->propertyManager(property);
    if (!manager) {
      return;
    }
    manager->setValue(property, value);
    // Needed whether or not setValue() announced a change. With a maximum of 10 and a value of 10,
    // typing 15 is clamped to 10 again, and the editor has to go back from 15 to 10.
    refresh(property);
  }

  void connectPropertyManager(PropertyManager* manager) override {
    QObject::connect(manager, &QtAbstractPropertyManager::propertyChanged, this,
                     [this](QtProperty* property) { refresh(property); });
    QObject::connect(manager, &QtAbstractPropertyManager::propertyDestroyed, this,
                     [this](QtProperty* property) { forgetProperty(property); });
  }

  void disconnectPropertyManager(PropertyManager* manager) override {
    // A lambda cannot be named for disconnecting, so everything this factory connected to the
    // signal is dropped.
    QObject::disconnect(manager, &QtAbstractPropertyManager::propertyChanged, this, nullptr);
    QObject::disconnect(manager, &QtAbstractPropertyManager::propertyDestroyed, this, nullptr);
    // Editors already made stay, but no longer follow the manager.
    for (QtProperty* property : manager->properties()) {
      forgetProperty(property);
    }
  }

  QWidget* createEditorFor(PropertyManager* manager, QtProperty* property, QWidget* parent) override {
    Editor* editor = makeEditor(parent);
    // The QObject address is taken while the editor is whole. When destroyed is emitted, the
    // Editor part is already gone and only this address can be compared.
    QObject* key = editor;
    m_editors[property].append(key);
    m_propertyOf.insert(key, property);
    m_editorOf.insert(key, editor);
    QObject::connect(editor, &QObject::destroyed, this, [this, key]() { forgetEditor(key); });
    // Without the block, filling in the first value would look like a user edit and run commit().
    const QSignalBlocker block(editor);
    showState(*manager, property, editor);
    return editor;
  }

private:
  void refresh(QtProperty* property) {
    PropertyManager* manager = this->propertyManager(property);
    if (!manager) {
      return;
    }
    // Walks a copy of the list. A key listed in m_editors also has its entry in m_editorOf, so the
    // editor found here is not null.
    for (QObject* key : m_editors.value(property)) {
      Editor* editor = m_editorOf.value(key);
      const QSignalBlocker block(editor);
      showState(*manager, property, editor);
    }
  }

  // Leaves m_editorOf alone: the widgets stay on screen with their last state, and the destructor
  // still has to delete them.
  void forgetProperty(QtProperty* property) {
    for (QObject* key : m_editors.take(property)) {
      m_propertyOf.remove(key);
    }
  }

  // Runs while the editor is being destroyed: only its address is used.
  void forgetEditor(QObject* key) {
    m_editorOf.remove(key);
    // When the property was forgotten first, take() gives null, no list is found and nothing is
    // left to do.
    const auto it = m_editors.find(m_propertyOf.take(key));
    if (it == m_editors.end()) {
      return;
    }
    it->removeAll(key);
    if (it->isEmpty()) {
      m_editors.erase(it);
    }
  }

  // Editors to refresh for each property; a list that becomes empty is erased with its key.
  QHash<QtProperty*, QList<QObject*>> m_editors;
  QHash<QObject*, QtProperty*> m_propertyOf;
  // Every living editor made here, including those whose property was forgotten, which makes it
  // the list the destructor works from.
  QHash<QObject*, Editor*> m_editorOf;
};

// Q_OBJECT stands in the concrete classes because moc does not accept class templates. This
// factory and the next two serve the same manager type; a browser holds one factory per manager,
// so setting another replaces it for editors made later.
class QtSpinBoxFactory : public QtTypedEditorFactory<QtIntPropertyManager, QSpinBox> {
  Q_OBJECT

public:
  explicit QtSpinBoxFactory(QObject* parent = nullptr);

protected:
  QSpinBox* makeEditor(QWidget* parent) override;
  void showState(const QtIntPropertyManager& manager, QtProperty* property, QSpinBox* editor) const override;
};

class QtSliderFactory : public QtTypedEditorFactory<QtIntPropertyManager, QSlider> {
  Q_OBJECT

public:
  explicit QtSliderFactory(QObject* parent = nullptr);

protected:
  QSlider* makeEditor(QWidget* parent) override;
  void showState(const QtIntPropertyManager& manager, QtProperty* property, QSlider* editor) const override;
};

class QtScrollBarFactory : public QtTypedEditorFactory<QtIntPropertyManager, QScrollBar> {
  Q_OBJECT

public:
  explicit QtScrollBarFactory(QObject* parent = nullptr);

protected:
  QScrollBar* makeEditor(QWidget* parent) override;
  void showState(const QtIntPropertyManager& manager, QtProperty* property, QScrollBar* editor) const override;
};

// The manager refuses NaN and clamps to its range, so the editor can show another number after an
// edit than the one entered.
class QtDoubleSpinBoxFactory : public QtTypedEditorFactory<QtDoublePropertyManager, QDoubleSpinBox> {
  Q_OBJECT

public:
  explicit QtDoubleSpinBoxFactory(QObject* parent = nullptr);

protected:
  QDoubleSpinBox* makeEditor(QWidget* parent) override;
  void showState(const QtDoublePropertyManager& manager, QtProperty* property,
                 QDoubleSpinBox* editor) const override;
};

class QtCheckBoxFactory : public QtTypedEditorFactory<QtBoolPropertyManager, QCheckBox> {
  Q_OBJECT

public:
  explicit QtCheckBoxFactory(QObject* parent = nullptr);

protected:
  QCheckBox* makeEditor(QWidget* parent) override;
  void showState(const QtBoolPropertyManager& manager, QtProperty* property, QCheckBox* editor) const override;
};

// The value is an entry's index. The manager's -1 for an empty list is also QComboBox's index for
// no current item.
class QtEnumEditorFactory : public QtTypedEditorFactory<QtEnumPropertyManager, QComboBox> {
  Q_OBJECT

public:
  explicit QtEnumEditorFactory(QObject* parent = nullptr);

protected:
  QComboBox* makeEditor(QWidget* parent) override;
  void showState(const QtEnumPropertyManager& manager, QtProperty* property, QComboBox* editor) const override;
};

// A commit() leads back to showState() on the editor the user is working in, and
// QLineEdit::setText() moves the cursor to the end.
class QtLineEditFactory : public QtTypedEditorFactory<QtStringPropertyManager, QLineEdit> {
  Q_OBJECT

public:
  explicit QtLineEditFactory(QObject* parent = nullptr);

protected:
  QLineEdit* makeEditor(QWidget* parent) override;
  void showState(const QtStringPropertyManager& manager, QtProperty* property, QLineEdit* editor) const override;
};
