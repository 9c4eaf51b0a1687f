/*
 * Lays out browser items in a two-column grid where each level of nesting is a group box with a
 * grid of its own. itemInserted gives an item with a value one row for name and value, and an item
 * without one its titled box straight away. groupOf makes the box of an item with a value when the
 * first sub-item arrives.
 */
#include "QtGroupBoxPropertyBrowser.h"

#include "GridRows.h"

#include <QGroupBox>

struct QtGroupBoxPropertyBrowser::Row {
  QLabel* label = nullptr;  // items with a value: name and value in one row
  gridrows::ValueCell value;
  // Items without a value are a titled group box; an item with a value gets
  // an untitled one in the row below with its first sub-item.
  QGroupBox* group = nullptr;
  QGridLayout* childLayout = nullptr;

  // An item with a value takes 1 row, or 2 once it has sub-items; an item without a value takes 1,
  // its box.
  int rows() const { return (label ? 1 : 0) + (group ? 1 : 0); }
  QList<QWidget*> widgets() const { return {label, value.widget(), group}; }
};

struct QtGroupBoxPropertyBrowser::Rows : gridrows::RowTable<Row> {
  using RowTable::RowTable;
};

QtGroupBoxPropertyBrowser::QtGroupBoxPropertyBrowser(QWidget* parent)
    : QtAbstractPropertyBrowser(parent), m_main(gridrows::AddMainGrid(this)) {
  m_rows = std::make_unique<Rows>(*this, static_cast<QGridLayout*>(m_main->layout()));
}

QtGroupBoxPropertyBrowser::~QtGroupBoxPropertyBrowser() = default;

// Recurses upwards for the parent box, and needs the item's row to be in the table already.
QWidget* QtGroupBoxPropertyBrowser::groupOf(QtBrowserItem* item) {
  Row* row = m_rows->find(item);
  if (!row->group) {
    row->group = new QGroupBox(item->parent() ? groupOf(item->parent()) : m_main);
    row->childLayout = new QGridLayout(row->group);
    row->childLayout->setColumnStretch(1, 1);
    QGridLayout* layout = m_rows->layoutOf(item);
    // An item with its label in row 4 gets its box in row 5; without a label the box takes row 4
    // itself.
    const int below = m_rows->firstRow(item) + (row->label ? 1 : 0);
    gridrows::Insert(layout, below, 1);
    layout->addWidget(row->group, below, 0, 1, 2);
  }
  return row->group;
}

void QtGroupBoxPropertyBrowser::itemInserted(QtBrowserItem* item, QtBrowserItem* /*afterItem*/) {
  // Comes before layoutOf, as it may create the grid that the item goes into.
  QWidget* host = item->parent() ? groupOf(item->parent()) : m_main;
  QGridLayout* layout = m_rows->layoutOf(item);
  QtProperty* property = item->property();
  const int first = m_rows->firstRow(item);

  Row* row = m_rows->add(item);
  if (property->hasValue()) {
    row->label = new QLabel(host);
    row->value.editor = createEditor(property, host);
    if (!row->value.editor) {
      row->value.valueLabel = new QLabel(host);
    }
    gridrows::Insert(layout, first, 1);
    layout->addWidget(row->label, first, 0);
    layout->addWidget(row->value.widget(), first, 1);
  } else {
    // Works only after the add above, because groupOf looks the row up.
    groupOf(item);
  }
  itemChanged(item);
}

void QtGroupBoxPropertyBrowser::itemRemoved(QtBrowserItem* item) {
  m_rows->remove(item);
}

void QtGroupBoxPropertyBrowser::itemChanged(QtBrowserItem* item) {
  Row* row = m_rows->find(item);
  if (!row) {
    return;
  }
  QtProperty* property = item->property();
  if (row->label) {
    row->label->setText(property->propertyName());
  } else {
    // Without a label the box was made on insertion, so it exists here. The box of an item with a
    // value stays untitled.
    row->group->setTitle(property->propertyName());
  }
  row->value.showText(property);
}
