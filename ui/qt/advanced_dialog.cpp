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
#include <QVBoxLayout>

#include "support/language.hpp"
#include "ui/options.hpp"
#include "ui/qt/convert.hpp"
#include "ui/qt/widgets.hpp"

namespace cartolane {

namespace {

QString tx(const char* chinese, const char* english) { return QString::fromUtf8(pick(chinese, english)); }

QComboBox* make_choice(QWidget* parent, const char* name,
                       std::initializer_list<std::pair<const char*, QString>> items) {
  auto* combo = new QComboBox(parent);
  combo->setObjectName(QString::fromLatin1(name));
  for (const auto& [value, text] : items) combo->addItem(text, QString::fromLatin1(value));
  return combo;
}

void choose(QComboBox* combo, const std::string& value) {
  const int at = combo->findData(qs(value));
  combo->setCurrentIndex(at >= 0 ? at : 0);
}

std::string chosen(const QComboBox* combo) { return u8(combo->currentData().toString()); }

// The lines of a box with white space trimmed and empty lines dropped.
std::vector<std::string> pattern_lines(const QPlainTextEdit* memo) {
  std::vector<std::string> out;
  for (const QString& line : memo->toPlainText().split(QLatin1Char('\n'))) {
    const QString t = line.trimmed();
    if (!t.isEmpty()) out.push_back(u8(t));
  }
  return out;
}

QLineEdit* make_edit(QWidget* parent, const char* name, int width = 0) {
  auto* edit = new QLineEdit(parent);
  edit->setObjectName(QString::fromLatin1(name));
  if (width > 0) edit->setFixedWidth(width);
  return edit;
}

}  // namespace

AdvancedDialog::AdvancedDialog(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("frmAdvanced"));
  setWindowTitle(tx("高级设置", "Advanced settings"));
  setModal(true);

  m_chkVerify = new QCheckBox(tx("只列出能正常访问的页面（逐个检查地址）", "List only pages that answer (check every address)"), this);
  m_chkVerify->setObjectName(QStringLiteral("chkVerify"));
  m_editMaxPages = make_edit(this, "editMaxPages", 90);
  m_memoInclude = new QPlainTextEdit(this);
  m_memoInclude->setObjectName(QStringLiteral("memoInclude"));
  m_memoExclude = new QPlainTextEdit(this);
  m_memoExclude->setObjectName(QStringLiteral("memoExclude"));
  m_memoInclude->setPlaceholderText(tx("例如：/library/*", "e.g. /library/*"));
  m_memoExclude->setPlaceholderText(tx("例如：/library/\n/*.pdf\nre:.*\\?print=1$", "e.g. /library/\n/*.pdf\nre:.*\\?print=1$"));
  for (QPlainTextEdit* memo : {m_memoInclude, m_memoExclude}) {
    memo->setFixedHeight(60);
    memo->setLineWrapMode(QPlainTextEdit::NoWrap);
    memo->setTabChangesFocus(true);
  }
  m_editCaFile = make_edit(this, "editCaFile");
  auto* browse = new QPushButton(tx("浏览...", "Browse..."), this);
  browse->setObjectName(QStringLiteral("btnCaFile"));
  browse->setAutoDefault(false);
  m_editTimeout = make_edit(this, "editTimeout", 90);
  m_editUserAgent = make_edit(this, "editUserAgent");
  m_editUserAgent->setPlaceholderText(tx("空：程序自己的 User-Agent", "empty: the program's own"));
  m_chkIgnoreRobots = new QCheckBox(tx("不遵守 robots.txt（不推荐）", "Ignore robots.txt (not recommended)"), this);
  m_chkIgnoreRobots->setObjectName(QStringLiteral("chkIgnoreRobots"));
  m_comboTitles = make_choice(this, "comboTitles",
                              {{"page", tx("页面的 <title>", "the page's <title>")},
                               {"link", tx("链接文字", "the link text")}});
  m_comboLastmod = make_choice(this, "comboLastmod",
                               {{"server", tx("服务器给出的修改时间", "Last-Modified from the server")},
                                {"run", tx("本次生成的日期", "the date of this run")},
                                {"none", tx("不写", "none")}});
  m_comboLanguage = make_choice(this, "comboLanguage",
                                {{"", tx("跟随系统", "as the system")},
                                 {"zh", QStringLiteral("中文")},
                                 {"en", QStringLiteral("English")}});

  auto* caRow = new QHBoxLayout;
  caRow->addWidget(m_editCaFile, 1);
  caRow->addWidget(browse);

  auto* form = new QFormLayout;
  form->addRow(QString(), m_chkVerify);
  form->addRow(tx("最多页面数（0 为不限）：", "Maximum pages (0: no limit):"), m_editMaxPages);
  form->addRow(tx("只抓取匹配的地址（每行一个）：", "Crawl only addresses matching (one per line):"), m_memoInclude);
  form->addRow(tx("不抓取匹配的地址（每行一个）：", "Leave out addresses matching (one per line):"), m_memoExclude);
  auto* patternHint = new QLabel(tx("/路径 匹配路径和查询（* 为通配符，末尾自带 *）；http://… 匹配整个地址；"
                                    "re:… 为正则表达式。起始地址总会抓取。",
                                    "/path matches the path and query (* a wildcard, a * implied at the end); "
                                    "http://... the whole address; re:... a regular expression. "
                                    "Start addresses are always crawled."),
                                 this);
  patternHint->setObjectName(QStringLiteral("labelPatternHint"));
  patternHint->setWordWrap(true);
  form->addRow(QString(), patternHint);
  form->addRow(tx("附加 CA 证书文件（PEM）：", "Extra CA certificate file (PEM):"), caRow);
  form->addRow(tx("超时（秒）：", "Time-out (seconds):"), m_editTimeout);
  form->addRow(QStringLiteral("User-Agent:"), m_editUserAgent);
  form->addRow(QString(), m_chkIgnoreRobots);
  form->addRow(tx("页面标题取自：", "Page titles from:"), m_comboTitles);
  form->addRow(tx("lastmod（最后修改时间）：", "lastmod:"), m_comboLastmod);
  form->addRow(tx("语言（重新启动后生效）：", "Language (after a restart):"), m_comboLanguage);

  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  buttons->setObjectName(QStringLiteral("buttonsAdvanced"));
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(form);
  layout->addWidget(buttons);

  connect(buttons, &QDialogButtonBox::accepted, this, &AdvancedDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &AdvancedDialog::reject);
  connect(browse, &QPushButton::clicked, this, [this] {
    const QString file = QFileDialog::getOpenFileName(this, tx("选择 CA 证书文件", "Choose a CA certificate file"),
                                                      m_editCaFile->text());
    if (!file.isEmpty()) m_editCaFile->setText(file);
  });
  connect(this, &AdvancedDialog::refused, this, [this](const QString& message) {
    QMessageBox box(QMessageBox::Warning, QStringLiteral("Cartolane"), message, QMessageBox::Ok, this);
    box.setObjectName(QStringLiteral("messageBox"));
    box.setTextFormat(Qt::PlainText);
    box.exec();
  });
}

void AdvancedDialog::load(const WindowSnapshot& v) {
  m_chkVerify->setChecked(v.verify);
  m_editMaxPages->setText(qs(v.max_pages));
  set_memo_lines(*m_memoInclude, v.include_patterns);
  set_memo_lines(*m_memoExclude, v.exclude_patterns);
  m_editCaFile->setText(qs(v.ca_file));
  m_editTimeout->setText(qs(v.timeout_seconds));
  m_editUserAgent->setText(qs(v.user_agent));
  m_chkIgnoreRobots->setChecked(v.ignore_robots);
  choose(m_comboTitles, v.titles);
  choose(m_comboLastmod, v.lastmod);
  choose(m_comboLanguage, v.language);
}

void AdvancedDialog::store(WindowSnapshot& v) const {
  v.verify = m_chkVerify->isChecked();
  v.max_pages = u8(m_editMaxPages->text().trimmed());
  v.include_patterns = pattern_lines(m_memoInclude);
  v.exclude_patterns = pattern_lines(m_memoExclude);
  v.ca_file = u8(m_editCaFile->text().trimmed());
  v.timeout_seconds = u8(m_editTimeout->text().trimmed());
  v.user_agent = u8(m_editUserAgent->text().trimmed());
  v.ignore_robots = m_chkIgnoreRobots->isChecked();
  v.titles = chosen(m_comboTitles);
  v.lastmod = chosen(m_comboLastmod);
  v.language = chosen(m_comboLanguage);
}

std::vector<std::string> AdvancedDialog::problems() const {
  // Only this dialog's values: the main window's fields keep their own rules.
  WindowSnapshot v = designed_snapshot();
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
  for (const std::string& p : found) message += qs(p) + QLatin1Char('\n');
  emit refused(message.trimmed());
}

}  // namespace cartolane
