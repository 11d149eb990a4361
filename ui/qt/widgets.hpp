// Small controls the windows are built from.
#pragma once

#include <QPlainTextEdit>
#include <QWidget>

#include <optional>
#include <string>
#include <vector>

class QLineEdit;
class QToolButton;

namespace cartolane {

// A multi-line text box that reports a double-click after the default
// handling has put the caret into the clicked line.
class Memo : public QPlainTextEdit {
  Q_OBJECT
 public:
  using QPlainTextEdit::QPlainTextEdit;

 signals:
  void doubleClicked();

 protected:
  void mouseDoubleClickEvent(QMouseEvent* event) override;
};

// The box's lines as the text box counts them: an empty last line (the
// text ends in a line break) is not a line, and an empty box has none.
std::vector<std::string> memo_lines(const QPlainTextEdit& memo);
void set_memo_lines(QPlainTextEdit& memo, const std::vector<std::string>& lines);
// The whole line that holds the caret.
std::string caret_line(const QPlainTextEdit& memo);

// The small up and down arrows of an edit box with a spin control. The
// edit box keeps its text as typed or loaded; only an arrow press reads it
// as a number, brings it into min..max and steps it.
class UpDown : public QWidget {
  Q_OBJECT
 public:
  UpDown(QLineEdit* buddy, int min, int max, QWidget* parent);
  void step(int delta);

 private:
  QLineEdit* m_buddy;
  int m_min;
  int m_max;
};

}  // namespace cartolane
