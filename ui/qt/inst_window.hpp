// TfrmInst: the publishing instructions window, modal, fixed 600 x 555.
#pragma once

#include <QDialog>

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
  Memo* m_memoInstr;
};

}  // namespace cartolane
