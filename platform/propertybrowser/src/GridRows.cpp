/*
 * Opens and closes gaps in a QGridLayout, which has no call to insert or delete rows: the cells
 * below are taken out and added again at shifted row numbers.
 */
#include "GridRows.h"

#include <QVBoxLayout>

#include <vector>

namespace gridrows {
namespace {

void Shift(QGridLayout* layout, int fromRow, int by) {
  struct Cell {
    QLayoutItem* item;
    int row, column, rowSpan, columnSpan;
  };
  std::vector<Cell> moved;
  // Taking from the back keeps the indexes of the cells not yet visited.
  for (int i = layout->count() - 1; i >= 0; --i) {
    Cell cell{nullptr, 0, 0, 0, 0};
    layout->getItemPosition(i, &cell.row, &cell.column, &cell.rowSpan, &cell.columnSpan);
    // A cell counts by its top row. With fromRow 2 and by 1, cells in rows 2 and 3 end up in 3 and
    // 4.
    if (cell.row >= fromRow) {
      cell.item = layout->takeAt(i);
      moved.push_back(cell);
    }
  }
  for (const Cell& cell : moved) {
    // addItem() sets the item's alignment anew, so the old one is passed along.
    layout->addItem(cell.item, cell.row + by, cell.column, cell.rowSpan, cell.columnSpan, cell.item->alignment());
  }
}

}  // namespace

void Insert(QGridLayout* layout, int row, int count) {
  Shift(layout, row, count);
}

void Remove(QGridLayout* layout, int row, int count) {
  Shift(layout, row + count, -count);
}

QWidget* AddMainGrid(QWidget* browser) {
  auto* outer = new QVBoxLayout(browser);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* main = new QWidget(browser);
  auto* grid = new QGridLayout(main);
  grid->setContentsMargins(0, 0, 0, 0);
  grid->setColumnStretch(1, 1);
  outer->addWidget(main);
  outer->addStretch();
  return main;
}

void Discard(QGridLayout* layout, QWidget* widget) {
  if (!widget) {
    return;
  }
  layout->removeWidget(widget);
  // Deletion comes later; until then the widget would remain visible at its old place.
  widget->hide();
  widget->deleteLater();
}

}  // namespace gridrows
