/*
 * Lays out browser items as rows of a two-column grid and keeps the sub-items of an item in a
 * container widget that a tool button opens and closes. itemInserted builds the widgets of an item
 * and first asks containerOf for its parent's container, which comes into being with the first
 * sub-item. showContainer and hideContainer add and take away the grid row below the item, and
 * setExpanded calls them while keeping the button's check state and arrow in step. The expanded
 * flag must match the layout, because Row::rows() counts from it.
 */
#include "QtButtonPropertyBrowser.h"

#include "GridRows.h"

#include <QToolButton>

namespace {

constexpr int kSubItemIndent = 12;

// Being checkable, the button has already flipped its check state when clicked is emitted. The
// right arrow stands for the collapsed state that each item starts in.
QToolButton* MakeGroupButton(QWidget* parent) {
  auto* button = new QToolButton(parent);
  button->setCheckable(true);
  button->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  button->setStyleSheet(QStringLiteral(
      "padding-left:5px;border-radius:0px;border-style: solid;border-color: red;min-width:50px;min-height:15px;"));
  button->setArrowType(Qt::RightArrow);
  button->setIconSize(QSize(16, 16));
  return button;
}

}  // namespace

struct QtButtonPropertyBrowser::Row {
  QToolButton* button = nullptr;  // top-level items and items without a value
  QLabel* label = nullptr;        // the other items
  gridrows::ValueCell value;
  // The sub-items, made with the first one; shown in the row below this
  // item's while expanded (always, for an item without a button).
  QWidget* container = nullptr;
  QGridLayout* childLayout = nullptr;
  bool expanded = false;

  // An expanded item starting at row 3 takes rows 3 and 4; collapsed, or without sub-items, it
  // takes row 3 alone.
  int rows() const { return container && expanded ? 2 : 1; }
  QList<QWidget*> widgets() const { return {button, label, value.widget(), container}; }
};

struct QtButtonPropertyBrowser::Rows : gridrows::RowTable<Row> {
  using RowTable::RowTable;
};

QtButtonPropertyBrowser::QtButtonPropertyBrowser(QWidget* parent)
    : QtAbstractPropertyBrowser(parent), m_main(gridrows::AddMainGrid(this)) {
  m_rows = std::make_unique<Rows>(*this, static_cast<QGridLayout*>(m_main->layout()));
}

// Defined here because Rows is complete only in this file and has to be complete where it is
// deleted.
QtButtonPropertyBrowser::~QtButtonPropertyBrowser() = default;

// Creates the container on first use and recurses upwards for the parent widget. The item must
// already have its row, since the result of find is used unchecked.
QWidget* QtButtonPropertyBrowser::containerOf(QtBrowserItem* item) {
  Row* row = m_rows->find(item);
  if (!row->container) {
    row->container = new QWidget(item->parent() ? containerOf(item->parent()) : m_main);
    row->childLayout = new QGridLayout(row->container);
    row->childLayout->setContentsMargins(kSubItemIndent, 0, 0, 0);
    row->childLayout->setColumnStretch(1, 1);
    row->container->hide();
    // An item without a button has nothing to open it with, so its container is shown at once;
    // with a button it stays out of the grid until setExpanded.
    if (!row->button) {
      showContainer(item, row);
    }
  }
  return row->container;
}

void QtButtonPropertyBrowser::showContainer(QtBrowserItem* item, Row* row) {
  QGridLayout* layout = m_rows->layoutOf(item);
  const int below = m_rows->firstRow(item) + 1;
  gridrows::Insert(layout, below, 1);
  layout->addWidget(row->container, below, 0, 1, 2);
  row->container->show();
  row->expanded = true;
}

// Takes the container out of the layout before its row is removed. The widget and its sub-items
// are kept for the next expansion.
void QtButtonPropertyBrowser::hideContainer(QtBrowserItem* item, Row* row) {
  QGridLayout* layout = m_rows->layoutOf(item);
  layout->removeWidget(row->container);
  row->container->hide();
  gridrows::Remove(layout, m_rows->firstRow(item) + 1, 1);
  row->expanded = false;
}

void QtButtonPropertyBrowser::setExpanded(QtBrowserItem* item, bool expanded) {
  Row* row = m_rows->find(item);
  // Leaves alone unknown items, items without sub-items, items that are already in the wanted
  // state, and items with a label, whose container stays open.
  if (!row || !row->button || !row->container || row->expanded == expanded) {
    return;
  }
  if (expanded) {
    showContainer(item, row);
  } else {
    hideContainer(item, row);
  }
  row->button->setChecked(expanded);
  row->button->setArrowType(expanded ? Qt::DownArrow : Qt::RightArrow);
}

bool QtButtonPropertyBrowser::isExpanded(QtBrowserItem* item) const {
  const Row* row = m_rows->find(item);
  return row && row->expanded;
}

void QtButtonPropertyBrowser::itemInserted(QtBrowserItem* item, QtBrowserItem* /*afterItem*/) {
  // Has to come before layoutOf, as containerOf may only now create the grid that the item goes
  // into.
  QWidget* host = item->parent() ? containerOf(item->parent()) : m_main;
  QGridLayout* layout = m_rows->layoutOf(item);
  QtProperty* property = item->property();
  const bool hasValue = property->hasValue();
  const int first = m_rows->firstRow(item);

  Row* row = m_rows->add(item);
  QWidget* header = nullptr;
  if (!item->parent() || !hasValue) {
    row->button = MakeGroupButton(host);
    header = row->button;
    // A click toggles the button by itself; its state must follow the item's,
    // which stays as it is when there is nothing to show.
    connect(row->button, &QToolButton::clicked, this, [this, item]() {
      // For an item without sub-items the click checks the button, setExpanded returns early and
      // setChecked(false) undoes the check. setChecked does not emit clicked, so this does not
      // recurse.
      Row* clicked = m_rows->find(item);
      setExpanded(item, !clicked->expanded);
      clicked->button->setChecked(clicked->expanded);
    });
  } else {
    row->label = new QLabel(host);
    header = row->label;
  }

  gridrows::Insert(layout, first, 1);
  if (hasValue) {
    row->value.editor = createEditor(property, host);
    if (!row->value.editor) {
      row->value.valueLabel = new QLabel(host);
    }
    layout->addWidget(header, first, 0);
    layout->addWidget(row->value.widget(), first, 1);
  } else {
    layout->addWidget(header, first, 0, 1, 2);
  }
  // Fills in the texts, so it has to wait until the button or label and the value cell exist.
  itemChanged(item);
}

void QtButtonPropertyBrowser::itemRemoved(QtBrowserItem* item) {
  m_rows->remove(item);
}

void QtButtonPropertyBrowser::itemChanged(QtBrowserItem* item) {
  Row* row = m_rows->find(item);
  if (!row) {
    return;
  }
  QtProperty* property = item->property();
  if (row->button) {
    row->button->setText(property->propertyName());
  } else {
    row->label->setText(property->propertyName());
  }
  row->value.showText(property);
}
