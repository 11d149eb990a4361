/*
 * Holds the found pages for the table view: rows live in a vector with a hash from stored address
 * to row index, so each address keeps exactly one row. appendRows merges a batch of records and
 * answers into it, updating rows the view already has in place (dataChanged) and adding the new
 * ones with a single insertion. clear drops everything with one model reset. data serves the
 * decoded address for display, the stored address as tooltip and through kAddressRole, and the
 * level as a number.
 */
#include "ui/qt/results_model.hpp"

#include "support/language.hpp"
#include "ui/qt/convert.hpp"

namespace cartolane {

int ResultsModel::rowCount(const QModelIndex& parent) const {
  // A flat table: only the invisible root has children, so any valid parent reports none.
  return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

int ResultsModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : ColumnCount; }

QVariant ResultsModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() < 0 || index.row() >= static_cast<int>(m_rows.size())) return {};
  const Row& r = m_rows[static_cast<std::size_t>(index.row())];
  // Answered for every column, so a caller can take the stored address from any cell of the row.
  if (role == kAddressRole) return r.address;
  if (role == Qt::ToolTipRole && index.column() == ColumnAddress) return r.address;
  if (role != Qt::DisplayRole) return {};
  switch (index.column()) {
    case ColumnLevel:
      return r.level;  // a number, so the column sorts as numbers do
    case ColumnAddress:
      return r.shown;
    case ColumnTitle:
      return r.title;
    case ColumnAnswer:
      return r.answer;
    default:
      return {};
  }
}

QVariant ResultsModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
  switch (section) {
    case ColumnLevel:
      return QString::fromUtf8(pick("层", "Level"));
    case ColumnAddress:
      return QString::fromUtf8(pick("网址", "Address"));
    case ColumnTitle:
      return QString::fromUtf8(pick("标题", "Title"));
    case ColumnAnswer:
      return QString::fromUtf8(pick("应答", "Answer"));
    default:
      return {};
  }
}

void ResultsModel::appendRows(const std::vector<ResultRow>& rows) {
  if (rows.empty()) return;
  // An address keeps one row: a record fills in the row its answer made,
  // an answer the row its record made, in this batch or an earlier one.
  std::vector<Row> added;
  // Index into added for addresses first seen in this batch; m_rowOf is only filled after the
  // loop, so a second line for the same address in one batch is found here.
  QHash<QString, int> addedAt;
  for (const ResultRow& in : rows) {
    const QString address = qs(in.address);
    // The pointer is used only within this iteration, since a later push_back onto added may move
    // its elements.
    Row* row = nullptr;
    int existing = -1;
    if (const auto it = m_rowOf.constFind(address); it != m_rowOf.cend()) {
      existing = it.value();
      row = &m_rows[static_cast<std::size_t>(existing)];
    } else if (const auto at = addedAt.constFind(address); at != addedAt.cend()) {
      row = &added[static_cast<std::size_t>(at.value())];
    } else {
      Row r;
      r.level = in.level;
      r.address = address;
      const std::string shown = decode_address_for_display(in.address);
      // When decoding changes nothing, shown shares the stored address instead of converting it a
      // second time.
      r.shown = shown == in.address ? address : qs(shown);
      addedAt.insert(address, static_cast<int>(added.size()));
      added.push_back(std::move(r));
      row = &added.back();
    }
    // An answer touches only the answer cell and a record only level and title, so the two merge
    // in either order: an answer for A followed by a record for A leaves one row holding both.
    if (in.is_answer) {
      row->answer = qs(in.answer);
    } else {
      row->level = in.level;
      row->title = qs(in.title);
      // A cell is one line: breaks and tabs a site put in its title read as spaces.
      for (QChar& c : row->title) {
        if (c.category() == QChar::Other_Control || c == QChar::LineSeparator || c == QChar::ParagraphSeparator) {
          c = QLatin1Char(' ');
        }
      }
    }
    // Only rows the view already knows are announced here; new rows are announced by the single
    // insertion below.
    if (existing >= 0) emit dataChanged(index(existing, 0), index(existing, ColumnCount - 1), {Qt::DisplayRole});
  }
  if (added.empty()) return;
  const int first = static_cast<int>(m_rows.size());
  // One insertion covers the whole batch: with 10 rows present and 3 added it spans rows 10 to 12.
  beginInsertRows(QModelIndex(), first, first + static_cast<int>(added.size()) - 1);
  m_rows.reserve(m_rows.size() + added.size());
  for (Row& r : added) {
    m_rowOf.insert(r.address, static_cast<int>(m_rows.size()));
    m_rows.push_back(std::move(r));
  }
  endInsertRows();
}

void ResultsModel::clear() {
  beginResetModel();
  m_rows.clear();
  m_rowOf.clear();
  // clear() alone keeps the capacity; this gives back the memory of a large table.
  m_rows.shrink_to_fit();
  endResetModel();
}

QString ResultsModel::address(int row) const {
  // An out-of-range row gives an empty string.
  if (row < 0 || row >= static_cast<int>(m_rows.size())) return {};
  return m_rows[static_cast<std::size_t>(row)].address;
}

}  // namespace cartolane
