#pragma once

#include "QtAbstractPropertyBrowser.h"

#include <QGridLayout>
#include <QLabel>
#include <QList>
#include <QPointer>
#include <QWidget>

#include <memory>
#include <unordered_map>

// Row bookkeeping shared by the browsers' grids.
namespace gridrows {

// Moves every cell from row on count rows down, leaving count free rows.
void Insert(QGridLayout* layout, int row, int count);
// Moves every cell from row + count on count rows up; those rows must be empty.
void Remove(QGridLayout* layout, int row, int count);

// A widget at the top of browser holding the browser's own grid, with the
// free space below it.
QWidget* AddMainGrid(QWidget* browser);

// Takes a widget out of its grid and deletes it once control returns to the
// event loop: the removal may run inside one of the widget's own signals.
void Discard(QGridLayout* layout, QWidget* widget);

// The value column: the factory's editor, or a label with the value text for
// a property whose manager has no factory in this browser.
struct ValueCell {
  QPointer<QWidget> editor;
  QLabel* valueLabel = nullptr;

  QWidget* widget() const { return valueLabel ? valueLabel : editor.data(); }
  void showText(const QtProperty* property) const {
    if (valueLabel) {
      valueLabel->setText(property->valueText());
    }
  }
};

// The rows of one browser. Each item takes Row::rows() rows of its parent's
// grid (Row::childLayout of the parent; the browser's own grid for top-level
// items), right below the rows of the siblings before it. Row::widgets() are
// the widgets it placed there.
template <class Row>
class RowTable {
public:
  RowTable(const QtAbstractPropertyBrowser& browser, QGridLayout* mainLayout)
      : m_browser(browser), m_mainLayout(mainLayout) {}

  Row* find(const QtBrowserItem* item) const {
    const auto it = m_rows.find(item);
    return it == m_rows.end() ? nullptr : it->second.get();
  }

  Row* add(const QtBrowserItem* item) { return (m_rows[item] = std::make_unique<Row>()).get(); }

  QGridLayout* layoutOf(const QtBrowserItem* item) const {
    return item->parent() ? find(item->parent())->childLayout : m_mainLayout;
  }

  int firstRow(const QtBrowserItem* item) const {
    const QList<QtBrowserItem*> siblings = item->parent() ? item->parent()->children() : m_browser.topLevelItems();
    int row = 0;
    for (const QtBrowserItem* sibling : siblings) {
      if (sibling == item) {
        break;
      }
      const Row* taken = find(sibling);
      row += taken ? taken->rows() : 0;
    }
    return row;
  }

  // Takes the item's widgets out of its grid, closes up its rows and forgets it.
  void remove(const QtBrowserItem* item) {
    const Row* row = find(item);
    if (!row) {
      return;
    }
    QGridLayout* layout = layoutOf(item);
    const int first = firstRow(item);
    for (QWidget* widget : row->widgets()) {
      Discard(layout, widget);
    }
    Remove(layout, first, row->rows());
    m_rows.erase(item);
  }

private:
  const QtAbstractPropertyBrowser& m_browser;
  QGridLayout* const m_mainLayout;
  std::unordered_map<const QtBrowserItem*, std::unique_ptr<Row>> m_rows;
};

}  // namespace gridrows
