/*
 * Builds a modal dialog from the shared option table. For each group in kGroups it makes a tab
 * with one form row for every row that is neither a main-window field nor without a control, and
 * it keeps each control with its row in m_fields. load and store both go through a SettingValues
 * that wraps a WindowSnapshot, so each row's get, set, clear and entries turn fields into text and
 * back. accept stores the controls into a designed snapshot and runs option_problems on it. It
 * either closes the dialog or emits refused, whose handler shows the messages while the dialog
 * stays open.
 */
#include "ui/qt/advanced_dialog.hpp"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

#include "support/language.hpp"
#include "ui/options.hpp"
#include "ui/qt/convert.hpp"
#include "ui/qt/widgets.hpp"
#include "ui/settings_table.hpp"

namespace cartolane {

namespace {

constexpr int kNumberWidth = 90;
// Pattern boxes keep this fixed height, so a long list scrolls inside its box instead of
// stretching the tab.
constexpr int kPatternBoxHeight = 60;

// pick chooses one of the two texts by the current language; both are read as UTF-8.
QString tx(const char* chinese, const char* english) { return QString::fromUtf8(pick(chinese, english)); }

QString help_of(const OptionRow& row) { return QString::fromUtf8(pick(row.help_zh, row.help_en)); }

// The tooltip: the help, what is accepted, and the key in config.ini.
QString tooltip_of(const OptionRow& row) {
  QString tip = help_of(row);
  // Switches get no accepted-values line; rows with no config.ini key get no key line below.
  if (row.type != OptionType::Switch) tip += QLatin1Char('\n') + tx("可用：", "Accepted: ") + qs(accepted_values(row));
  if (!row.key.empty()) tip += QLatin1Char('\n') + QStringLiteral("config.ini: ") + qs(std::string(row.key));
  return tip;
}

// The lines of a box with white space trimmed and empty lines dropped.
std::vector<std::string> pattern_lines(const QPlainTextEdit* memo) {
  std::vector<std::string> out;
  // Splits on \n only; trimmed also removes a trailing \r, so pasted CRLF text gives the same
  // entries.
  for (const QString& line : memo->toPlainText().split(QLatin1Char('\n'))) {
    const QString t = line.trimmed();
    if (!t.isEmpty()) out.push_back(u8(t));
  }
  return out;
}

// MainWindow rows are edited in the main window and None rows have no control, so both stay out of
// the dialog.
bool in_dialog(const OptionRow& row) { return row.control != Control::MainWindow && row.control != Control::None; }

}  // namespace

AdvancedDialog::AdvancedDialog(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("frmAdvanced"));
  setWindowTitle(tx("高级设置", "Advanced settings"));
  setModal(true);

  auto* tabs = new QTabWidget(this);
  tabs->setObjectName(QStringLiteral("tabsAdvanced"));
  // A tab is made at a group's first dialog row, so a group without such rows gets no tab; tabs
  // follow kGroups and rows keep the table's order.
  for (Group group : kGroups) {
    QWidget* page = nullptr;
    QFormLayout* form = nullptr;
    for (const OptionRow& row : option_table()) {
      if (row.group != group || !in_dialog(row)) continue;
      if (page == nullptr) {
        page = new QWidget(tabs);
        form = new QFormLayout(page);
        tabs->addTab(page, qs(std::string(group_name(group, current_language()))));
      }
      const QString name = qs(std::string(row.control_name));
      QWidget* control = nullptr;
      QLayout* beside = nullptr;
      switch (row.control) {
        case Control::CheckBox:
          control = new QCheckBox(help_of(row), page);
          break;
        case Control::NumberEdit: {
          auto* edit = new QLineEdit(page);
          edit->setFixedWidth(kNumberWidth);
          control = edit;
          break;
        }
        case Control::LineEdit: {
          auto* edit = new QLineEdit(page);
          if (row.shown_default_zh != nullptr) {
            edit->setPlaceholderText(tx("空：", "empty: ") + QString::fromUtf8(pick(row.shown_default_zh, row.shown_default_en)));
          }
          control = edit;
          break;
        }
        case Control::FileEdit: {
          auto* edit = new QLineEdit(page);
          auto* browse = new QPushButton(tx("浏览...", "Browse..."), page);
          browse->setObjectName(QStringLiteral("btn") + name.mid(4));  // editCaFile -> btnCaFile
          // With autoDefault off, Enter never presses Browse; it stays with the dialog's default
          // button.
          browse->setAutoDefault(false);
          // The help text is captured by value as the chooser's caption; edit belongs to page,
          // which belongs to the dialog, so the pointer lives as long as the connection.
          connect(browse, &QPushButton::clicked, this, [this, edit, row_help = help_of(row)] {
            // The current text is where the chooser starts; a cancelled chooser returns empty and
            // the field keeps its text.
            const QString file = QFileDialog::getOpenFileName(this, row_help, edit->text());
            if (!file.isEmpty()) edit->setText(file);
          });
          auto* line = new QHBoxLayout;
          line->addWidget(edit, 1);
          line->addWidget(browse);
          beside = line;
          control = edit;
          break;
        }
        case Control::ChoiceBox: {
          auto* combo = new QComboBox(page);
          for (const ChoiceItem& item : row.choices) {
            // Each item's data is the value written to the settings, apart from the shown text;
            // load finds the item by this data.
            combo->addItem(QString::fromUtf8(pick(item.chinese, item.english)), qs(std::string(item.value)));
          }
          control = combo;
          break;
        }
        case Control::PatternList: {
          auto* memo = new QPlainTextEdit(page);
          memo->setFixedHeight(kPatternBoxHeight);
          memo->setLineWrapMode(QPlainTextEdit::NoWrap);
          // Tab moves to the next control instead of typing into the list.
          memo->setTabChangesFocus(true);
          // Examples of the three pattern forms.
          memo->setPlaceholderText(row.key == "Include"
                                       ? tx("例如：/library/*", "e.g. /library/*")
                                       : tx("例如：/library/\n/*.pdf\nre:.*\\?print=1$",
                                            "e.g. /library/\n/*.pdf\nre:.*\\?print=1$"));
          control = memo;
          break;
        }
        case Control::MainWindow:
        case Control::None:
          break;
      }
      // Reached only for MainWindow and None, which in_dialog already filters out.
      if (control == nullptr) continue;
      control->setObjectName(name);
      control->setToolTip(tooltip_of(row));
      // A one-line hint under the control: what it accepts.
      auto* hint = new QLabel(page);
      hint->setObjectName(name + QStringLiteral("Hint"));
      // The hint is disabled so it draws greyed; for switches it stays hidden and is never added
      // to the cell.
      hint->setText(row.type == OptionType::Switch ? QString() : tx("可用：", "accepted: ") + qs(accepted_values(row)));
      hint->setEnabled(false);
      hint->setVisible(row.type != OptionType::Switch);
      auto* cell = new QVBoxLayout;
      cell->setSpacing(0);
      if (beside != nullptr) {
        cell->addLayout(beside);
      } else {
        cell->addWidget(control);
      }
      if (row.type != OptionType::Switch) cell->addWidget(hint);
      // Check boxes carry their help as their own text, so their form label is empty.
      const QString label = row.control == Control::CheckBox ? QString() : help_of(row) + QLatin1Char(':');
      form->addRow(label, cell);
      // &row is kept after the loop, so this relies on option_table() returning lasting storage
      // and not a temporary.
      m_fields.push_back(Field{&row, control});
      // The pattern explanation is added once, right after the Exclude row, so it lands under both
      // lists only while Include comes before Exclude in the table.
      if (row.key == "Exclude") {
        // The three pattern forms, under the two lists.
        auto* patternHint = new QLabel(tx("/路径 匹配路径和查询（* 为通配符，末尾自带 *）；http://… 匹配整个地址；"
                                          "re:… 为正则表达式。起始地址总会抓取。",
                                          "/path matches the path and query (* a wildcard, a * implied at the end); "
                                          "http://... the whole address; re:... a regular expression. "
                                          "Start addresses are always crawled."),
                                       page);
        patternHint->setObjectName(QStringLiteral("labelPatternHint"));
        patternHint->setWordWrap(true);
        form->addRow(QString(), patternHint);
      }
    }
  }

  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  buttons->setObjectName(QStringLiteral("buttonsAdvanced"));
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(tabs);
  layout->addWidget(buttons);

  connect(buttons, &QDialogButtonBox::accepted, this, &AdvancedDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &AdvancedDialog::reject);
  // Connected within one thread, so the warning runs inside accept's emit and closes before accept
  // returns; the dialog is not closed on this path.
  connect(this, &AdvancedDialog::refused, this, [this](const QString& message) {
    QMessageBox box(QMessageBox::Warning, QStringLiteral("Cartolane"), message, QMessageBox::Ok, this);
    box.setObjectName(QStringLiteral("messageBox"));
    box.setTextFormat(Qt::PlainText);
    box.exec();
  });
}

// values starts as a copy of v, so each row's get reads from the snapshot being shown.
void AdvancedDialog::load(const WindowSnapshot& v) {
  SettingValues values;
  values.window = v;
  for (const Field& f : m_fields) {
    const std::string text = f.row->get(values);
    if (auto* box = qobject_cast<QCheckBox*>(f.control)) {
      // Switches are kept as the text "1"; any other text, empty included, shows unchecked.
      box->setChecked(text == "1");
    } else if (auto* combo = qobject_cast<QComboBox*>(f.control)) {
      const int at = combo->findData(qs(text));
      // A value with no matching item falls back to the first item instead of showing no choice.
      combo->setCurrentIndex(at >= 0 ? at : 0);
    } else if (auto* memo = qobject_cast<QPlainTextEdit*>(f.control)) {
      // Pattern lists are filled from the row's entries, one per line, not from get's single text.
      set_memo_lines(*memo, f.row->entries(values));
    } else if (auto* edit = qobject_cast<QLineEdit*>(f.control)) {
      edit->setText(qs(text));
    }
  }
}

// Works on a copy of v and moves it back at the end, so fields the dialog has no control for come
// back unchanged.
void AdvancedDialog::store(WindowSnapshot& v) const {
  SettingValues values;
  values.window = v;
  for (const Field& f : m_fields) {
    if (auto* box = qobject_cast<QCheckBox*>(f.control)) {
      f.row->set(values, box->isChecked() ? "1" : "0");
    } else if (auto* combo = qobject_cast<QComboBox*>(f.control)) {
      f.row->set(values, u8(combo->currentData().toString()));
    } else if (auto* memo = qobject_cast<QPlainTextEdit*>(f.control)) {
      // The list is cleared first, then set is called once for each non-empty trimmed line; an
      // all-blank box stores no entries.
      f.row->clear(values);
      for (const std::string& line : pattern_lines(memo)) f.row->set(values, line);
    } else if (auto* edit = qobject_cast<QLineEdit*>(f.control)) {
      // Line edits are trimmed, so a value of only spaces is stored as empty.
      f.row->set(values, u8(edit->text().trimmed()));
    }
  }
  v = std::move(values.window);
}

std::vector<std::string> AdvancedDialog::problems() const {
  // Only this dialog's values: the main window's fields keep their own rules.
  WindowSnapshot v = designed_snapshot();
  // designed_snapshot gives the main window's fields their designed values, so option_problems
  // judges only the values this dialog shows.
  store(v);
  return option_problems(v);
}

void AdvancedDialog::accept() {
  const std::vector<std::string> found = problems();
  if (found.empty()) {
    QDialog::accept();
    return;
  }
  QString message;
  // One problem per line; trimmed drops the final newline.
  for (const std::string& p : found) message += qs(p) + QLatin1Char('\n');
  emit refused(message.trimmed());
}

}  // namespace cartolane
