// The found pages as a table model: rows are appended in batches (one
// insertion per batch), so a view stays smooth at hundreds of thousands
// of rows. Window thread only.
#pragma once

#include <QAbstractTableModel>
#include <QHash>
#include <QString>

#include <vector>

#include "ui/result_rows.hpp"

namespace cartolane {

class ResultsModel : public QAbstractTableModel {
  Q_OBJECT
 public:
  enum Column { ColumnLevel, ColumnAddress, ColumnTitle, ColumnAnswer, ColumnCount };
  // The stored (encoded) address of a row, for copying and opening.
  static constexpr int kAddressRole = Qt::UserRole + 1;

  using QAbstractTableModel::QAbstractTableModel;

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

  void appendRows(const std::vector<ResultRow>& rows);
  void clear();
  QString address(int row) const;

 private:
  struct Row {
    int level = 0;
    QString address;  // as stored
    QString shown;    // decoded for reading
    QString title;
    QString answer;
  };
  std::vector<Row> m_rows;
  QHash<QString, int> m_rowOf;  // address -> its row, so an address has one row
};

}  // namespace cartolane
