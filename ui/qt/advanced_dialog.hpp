// The advanced settings: every option of the settings table that the main
// window does not show, one tab per group, each control with its help as a
// tooltip and a one-line hint. OK checks every value and refuses what is
// out of range.
#pragma once

#include <QDialog>

#include <string>
#include <vector>

#include "core/window_values.hpp"

namespace cartolane {

struct OptionRow;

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
  struct Field {
    const OptionRow* row;
    QWidget* control;  // named by the row's control name
  };
  std::vector<Field> m_fields;
};

}  // namespace cartolane
