/*
 * Creates the widgets that edit properties and connects them back to the typed managers. Each
 * factory supplies two steps: makeEditor builds a widget and passes its change signal on to
 * commit, and showState copies the manager's limits and value into the widget. makeEditor is not
 * told the property, so a new editor holds Qt's defaults until showState has run.
 */
#include "QtEditorFactories.h"

namespace {

// Spin box, slider and scroll bar share QAbstractSlider's or QSpinBox's
// setRange / setSingleStep / setValue.
template <class Editor>
void ShowIntState(const QtIntPropertyManager& manager, QtProperty* property, Editor* editor) {
  // The range goes first because the widgets clamp setValue to their current bounds: a new spin
  // box runs from 0 to 99 and would turn 150 into 99.
  editor->setRange(manager.minimum(property), manager.maximum(property));
  editor->setSingleStep(manager.singleStep(property));
  editor->setValue(manager.value(property));
}

}  // namespace

QtSpinBoxFactory::QtSpinBoxFactory(QObject* parent) : QtTypedEditorFactory(parent) {}

QSpinBox* QtSpinBoxFactory::makeEditor(QWidget* parent) {
  auto* editor = new QSpinBox(parent);
  // A typed number counts once it is complete, not at every digit.
  editor->setKeyboardTracking(false);
  // The overload is named because valueChanged of a Qt 5 spin box also exists with a text
  // argument. With the factory as context, the connection ends when either the editor or the
  // factory is destroyed.
  connect(editor, QOverload<int>::of(&QSpinBox::valueChanged), this,
          [this, editor](int value) { commit(editor, value); });
  return editor;
}

void QtSpinBoxFactory::showState(const QtIntPropertyManager& manager, QtProperty* property,
                                 QSpinBox* editor) const {
  ShowIntState(manager, property, editor);
}

QtSliderFactory::QtSliderFactory(QObject* parent) : QtTypedEditorFactory(parent) {}

QSlider* QtSliderFactory::makeEditor(QWidget* parent) {
  auto* editor = new QSlider(Qt::Horizontal, parent);
  // Tracking is on by default in a slider, so values are committed during a drag and not just at
  // its end.
  connect(editor, &QSlider::valueChanged, this, [this, editor](int value) { commit(editor, value); });
  return editor;
}

void QtSliderFactory::showState(const QtIntPropertyManager& manager, QtProperty* property, QSlider* editor) const {
  ShowIntState(manager, property, editor);
}

QtScrollBarFactory::QtScrollBarFactory(QObject* parent) : QtTypedEditorFactory(parent) {}

QScrollBar* QtScrollBarFactory::makeEditor(QWidget* parent) {
  auto* editor = new QScrollBar(Qt::Horizontal, parent);
  connect(editor, &QScrollBar::valueChanged, this, [this, editor](int value) { commit(editor, value); });
  return editor;
}

void QtScrollBarFactory::showState(const QtIntPropertyManager& manager, QtProperty* property,
                                   QScrollBar* editor) const {
  ShowIntState(manager, property, editor);
}

QtDoubleSpinBoxFactory::QtDoubleSpinBoxFactory(QObject* parent) : QtTypedEditorFactory(parent) {}

QDoubleSpinBox* QtDoubleSpinBoxFactory::makeEditor(QWidget* parent) {
  auto* editor = new QDoubleSpinBox(parent);
  // Typing 1.25 is then reported once, on Enter or when focus leaves, instead of as 1, 1.2 and
  // 1.25.
  editor->setKeyboardTracking(false);
  connect(editor, QOverload<double>::of(&QDoubleSpinBox::valueChanged), this,
          [this, editor](double value) { commit(editor, value); });
  return editor;
}

void QtDoubleSpinBoxFactory::showState(const QtDoublePropertyManager& manager, QtProperty* property,
                                       QDoubleSpinBox* editor) const {
  // The spin box rounds bounds and value to its decimals, so those come first.
  editor->setDecimals(manager.decimals(property));
  // A new double spin box runs from 0 to 99.99, so a value of -1 set before the range would end up
  // as 0.
  editor->setRange(manager.minimum(property), manager.maximum(property));
  editor->setSingleStep(manager.singleStep(property));
  editor->setValue(manager.value(property));
}

QtCheckBoxFactory::QtCheckBoxFactory(QObject* parent) : QtTypedEditorFactory(parent) {}

QCheckBox* QtCheckBoxFactory::makeEditor(QWidget* parent) {
  auto* editor = new QCheckBox(parent);
  // toggled reports changes made by setChecked as well as clicks, but only when the state really
  // changes.
  connect(editor, &QCheckBox::toggled, this, [this, editor](bool value) { commit(editor, value); });
  return editor;
}

void QtCheckBoxFactory::showState(const QtBoolPropertyManager& manager, QtProperty* property,
                                  QCheckBox* editor) const {
  editor->setChecked(manager.value(property));
}

QtEnumEditorFactory::QtEnumEditorFactory(QObject* parent) : QtTypedEditorFactory(parent) {}

QComboBox* QtEnumEditorFactory::makeEditor(QWidget* parent) {
  auto* editor = new QComboBox(parent);
  // Bases the width on the minimum contents length instead of the longest entry, so long names do
  // not widen the editor.
  editor->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  // The value is the index of the entry, which is -1 when the combo box has no current entry, as
  // after clear.
  connect(editor, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
          [this, editor](int value) { commit(editor, value); });
  return editor;
}

void QtEnumEditorFactory::showState(const QtEnumPropertyManager& manager, QtProperty* property,
                                    QComboBox* editor) const {
  const QStringList names = manager.enumNames(property);
  QStringList shown;
  for (int i = 0; i < editor->count(); ++i) {
    shown.append(editor->itemText(i));
  }
  // Refilling moves the current index, to -1 on clear and to 0 with the first new entry, and
  // signals each move. Comparing the names first avoids that when only the value has changed.
  if (shown != names) {
    editor->clear();
    editor->addItems(names);
  }
  // Needed after a refill too, since the combo box then stands on entry 0 whatever the manager
  // holds. A value of -1 selects nothing.
  editor->setCurrentIndex(manager.value(property));
}

QtLineEditFactory::QtLineEditFactory(QObject* parent) : QtTypedEditorFactory(parent) {}

QLineEdit* QtLineEditFactory::makeEditor(QWidget* parent) {
  auto* editor = new QLineEdit(parent);
  // textEdited is emitted for the user's edits but not for setText, so text written by showState
  // does not come back as a commit.
  connect(editor, &QLineEdit::textEdited, this, [this, editor](const QString& value) { commit(editor, value); });
  return editor;
}

void QtLineEditFactory::showState(const QtStringPropertyManager& manager, QtProperty* property,
                                  QLineEdit* editor) const {
  // Setting the same text again would move the cursor while the user types.
  const QString value = manager.value(property);
  if (editor->text() != value) {
    editor->setText(value);
  }
}
