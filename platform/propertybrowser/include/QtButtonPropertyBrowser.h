#pragma once

#include "QtAbstractPropertyBrowser.h"

#include <memory>

// Shows each top-level property, and each property without a value, as a
// checkable button with an arrow; its sub-properties sit below the button
// while it is expanded (new items start collapsed). Properties with a value
// are a row of name and editor.
class QtButtonPropertyBrowser : public QtAbstractPropertyBrowser {
  Q_OBJECT

public:
  explicit QtButtonPropertyBrowser(QWidget* parent = nullptr);
  ~QtButtonPropertyBrowser() override;

  // Shows or hides the item's sub-properties. Nothing happens when the item
  // is in that state already, has no button or has no sub-properties yet.
  void setExpanded(QtBrowserItem* item, bool expanded);
  bool isExpanded(QtBrowserItem* item) const;

protected:
  void itemInserted(QtBrowserItem* item, QtBrowserItem* afterItem) override;
  void itemRemoved(QtBrowserItem* item) override;
  void itemChanged(QtBrowserItem* item) override;

private:
  struct Row;
  struct Rows;
  QWidget* containerOf(QtBrowserItem* item);
  void showContainer(QtBrowserItem* item, Row* row);
  void hideContainer(QtBrowserItem* item, Row* row);

  QWidget* m_main = nullptr;
  std::unique_ptr<Rows> m_rows;
};
