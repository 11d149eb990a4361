/*
 * Small controls the windows are built from. Memo signals a double-click only after the base
 * handler has run. memo_lines and set_memo_lines turn the box text into lines and back, and
 * caret_line reads the line that holds the caret. UpDown drives a buddy edit box: its arrows read
 * the text as a number and step it within min..max.
 */
#include "ui/qt/widgets.hpp"

#include <QLineEdit>
#include <QTextBlock>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

#include "support/text.hpp"
#include "ui/qt/convert.hpp"

namespace cartolane {

void Memo::mouseDoubleClickEvent(QMouseEvent* event) {
  // The base handler runs first so the caret is already in the clicked line when listeners read
  // it.
  QPlainTextEdit::mouseDoubleClickEvent(event);
  emit doubleClicked();
}

std::vector<std::string> memo_lines(const QPlainTextEdit& memo) {
  std::vector<std::string> lines;
  const QString text = memo.toPlainText();
  if (text.isEmpty()) return lines;
  const QStringList parts = text.split(QLatin1Char('\n'));
  for (const QString& part : parts) lines.push_back(u8(part));
  // "a\nb\n" splits into "a", "b" and ""; only that one trailing empty part is dropped, giving two
  // lines.
  if (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

void set_memo_lines(QPlainTextEdit& memo, const std::vector<std::string>& lines) {
  QStringList parts;
  for (const std::string& line : lines) parts << qs(line);
  // Joined with no trailing break, so memo_lines reads back the same lines as long as the last one
  // is not empty.
  memo.setPlainText(parts.join(QLatin1Char('\n')));
}

std::string caret_line(const QPlainTextEdit& memo) { return u8(memo.textCursor().block().text()); }

UpDown::UpDown(QLineEdit* buddy, int min, int max, QWidget* parent)
    : QWidget(parent), m_buddy(buddy), m_min(min), m_max(max) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  auto* up = new QToolButton(this);
  auto* down = new QToolButton(this);
  up->setArrowType(Qt::UpArrow);
  down->setArrowType(Qt::DownArrow);
  for (QToolButton* b : {up, down}) {
    b->setFixedSize(16, 11);
    b->setAutoRepeat(true);
    b->setFocusPolicy(Qt::NoFocus);
    layout->addWidget(b);
  }
  // The arrows are named after the buddy's object name with "Up" or "Down" added.
  up->setObjectName(buddy->objectName() + QStringLiteral("Up"));
  down->setObjectName(buddy->objectName() + QStringLiteral("Down"));
  connect(up, &QToolButton::clicked, this, [this] { step(1); });
  connect(down, &QToolButton::clicked, this, [this] { step(-1); });
  setFixedWidth(16);
}

void UpDown::step(int delta) {
  long value = read_leading_number(u8(m_buddy->text()));
  value = std::clamp<long>(value, m_min, m_max);
  // The first clamp brings the typed value into range, the second keeps the step there: with 1..10
  // and text "50", up gives 10 and down gives 9.
  value = std::clamp<long>(value + delta, m_min, m_max);
  m_buddy->setText(QString::number(value));
}

}  // namespace cartolane
