// The advanced settings: the less common options of a crawl, each with its
// settings key. OK checks every value and refuses what is out of range.
#pragma once

#include <QDialog>

#include "core/window_values.hpp"

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPlainTextEdit;

namespace cartolane {

class AdvancedDialog : public QDialog {
  Q_OBJECT
 public:
  explicit AdvancedDialog(QWidget* parent);

  // Fills the controls from values.
  void load(const WindowSnapshot& values);
  // Copies the controls into values (the other fields stay).
  void store(WindowSnapshot& values) const;
  // The problems of the values shown, one message each; empty when all
  // are acceptable.
  std::vector<std::string> problems() const;

 public slots:
  void accept() override;

 signals:
  // The problems OK found; the dialog shows them and stays open.
  void refused(const QString& message);

 private:
  QCheckBox* m_chkVerify;
  QLineEdit* m_editMaxPages;
  QPlainTextEdit* m_memoInclude;
  QPlainTextEdit* m_memoExclude;
  QLineEdit* m_editCaFile;
  QLineEdit* m_editTimeout;
  QLineEdit* m_editUserAgent;
  QCheckBox* m_chkIgnoreRobots;
  QComboBox* m_comboTitles;
  QComboBox* m_comboLastmod;
  QComboBox* m_comboLanguage;
};

}  // namespace cartolane
