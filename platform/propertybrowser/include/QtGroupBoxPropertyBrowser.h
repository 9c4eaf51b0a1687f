#pragma once

#include "QtAbstractPropertyBrowser.h"

#include <memory>

// Shows properties with a value as rows of name and editor, and properties
// without a value as group boxes holding their sub-properties.
class QtGroupBoxPropertyBrowser : public QtAbstractPropertyBrowser {
  Q_OBJECT

public:
  explicit QtGroupBoxPropertyBrowser(QWidget* parent = nullptr);
  ~QtGroupBoxPropertyBrowser() override;

protected:
  void itemInserted(QtBrowserItem* item, QtBrowserItem* afterItem) override;
  void itemRemoved(QtBrowserItem* item) override;
  void itemChanged(QtBrowserItem* item) override;

private:
  struct Row;
  struct Rows;
  QWidget* groupOf(QtBrowserItem* item);

  QWidget* m_main = nullptr;
  std::unique_ptr<Rows> m_rows;
};
