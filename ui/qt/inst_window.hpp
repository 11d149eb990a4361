// TfrmInst: the publishing instructions window, modal, fixed 600 x 555.
#pragma once

#include <QDialog>

#include <string>

class QLabel;
class QPushButton;

namespace cartolane {

class Memo;

// True from the moment the instructions window is shown until it closes.
// Window thread only.
bool instructions_showing();

class TfrmInst : public QDialog {
  Q_OBJECT
 public:
  explicit TfrmInst(QWidget* parent);

  // The whole text of memoInstr.
  QString instructionText() const;
  void setInstructionText(const QString& text);
  // The heading: success only when every file was written; otherwise it
  // names what failed.
  void setHeading(const QString& text, bool success);
  QString heading() const;
  // The first line shown at the top of the text box.
  int firstVisibleLine() const;

 public slots:
  void FormShow();
  void FormClose();
  void BitBtn1Click();
  void BitBtn2Click();
  void btnCloseClick();
  void memoInstrDblClick();

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  void openOrTell(const std::string& target);

  QLabel* m_heading;
  Memo* m_memoInstr;
};

}  // namespace cartolane
