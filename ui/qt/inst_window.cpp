#include "ui/qt/inst_window.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QMessageBox>
#include <QScrollBar>
#include <QVBoxLayout>

#include "core/program.hpp"
#include "support/language.hpp"
#include "ui/desktop.hpp"
#include "ui/qt/convert.hpp"
#include "ui/qt/widgets.hpp"
#include "ui/texts.hpp"

namespace cartolane {

namespace {

// Window thread only, like the window itself.
bool g_instructions_showing = false;

constexpr int kClientWidth = 600;
constexpr int kClientHeight = 555;

QString tx(const char* chinese, const char* english) { return QString::fromUtf8(pick(chinese, english)); }

}  // namespace

bool instructions_showing() { return g_instructions_showing; }

TfrmInst::TfrmInst(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("frmInst"));
  setWindowTitle(tx("提交Sitemap到各大搜索引擎", "Submitting the sitemap to search engines"));
  // Single border, only the close box.
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                 Qt::MSWindowsFixedSizeDialogHint);
  setFixedSize(kClientWidth, kClientHeight);
  setModal(true);

  // Until a run reports, the heading claims nothing.
  m_heading = new QLabel(tx("如何发布网站地图", "How to publish the sitemap"), this);
  m_heading->setObjectName(QStringLiteral("labelTitle"));
  m_heading->setTextFormat(Qt::PlainText);
  m_heading->setWordWrap(true);
  QFont big = m_heading->font();
  big.setBold(true);
  big.setPointSizeF(big.pointSizeF() * 1.3);
  m_heading->setFont(big);

  m_memoInstr = new Memo(this);
  m_memoInstr->setObjectName(QStringLiteral("memoInstr"));
  m_memoInstr->setLineWrapMode(QPlainTextEdit::NoWrap);
  m_memoInstr->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  m_memoInstr->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  m_memoInstr->setReadOnly(true);
  m_memoInstr->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  set_memo_lines(*m_memoInstr, instruction_text_lines(std::string()));

  auto* bitBtn1 = new QPushButton(tx("查看sitemap目录", "Open the sitemap folder"), this);
  bitBtn1->setObjectName(QStringLiteral("BitBtn1"));
  auto* bitBtn2 = new QPushButton(tx("查看sitemapxml目录", "Open the sitemapxml folder"), this);
  bitBtn2->setObjectName(QStringLiteral("BitBtn2"));
  auto* close = new QPushButton(tx("关闭", "Close"), this);
  close->setObjectName(QStringLiteral("btnClose"));
  for (QPushButton* b : {bitBtn1, bitBtn2, close}) {
    b->setAutoDefault(false);
    b->setMinimumWidth(130);
  }

  auto* buttons = new QHBoxLayout;
  buttons->addWidget(bitBtn1);
  buttons->addWidget(bitBtn2);
  buttons->addStretch(1);
  buttons->addWidget(close);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(10, 8, 10, 10);
  layout->addWidget(m_heading);
  layout->addWidget(m_memoInstr, 1);
  layout->addLayout(buttons);

  connect(bitBtn1, &QPushButton::clicked, this, &TfrmInst::BitBtn1Click);
  connect(bitBtn2, &QPushButton::clicked, this, &TfrmInst::BitBtn2Click);
  connect(close, &QPushButton::clicked, this, &TfrmInst::btnCloseClick);
  connect(m_memoInstr, &Memo::doubleClicked, this, &TfrmInst::memoInstrDblClick);
}

QString TfrmInst::instructionText() const { return m_memoInstr->toPlainText(); }

void TfrmInst::setInstructionText(const QString& text) { m_memoInstr->setPlainText(text); }

void TfrmInst::setHeading(const QString& text, bool success) {
  m_heading->setText(text);
  m_heading->setStyleSheet(success ? QString() : QStringLiteral("QLabel { color: #b00020; }"));
}

QString TfrmInst::heading() const { return m_heading->text(); }

int TfrmInst::firstVisibleLine() const { return m_memoInstr->verticalScrollBar()->value(); }

void TfrmInst::openOrTell(const std::string& target) {
  if (open_in_desktop(target)) return;
  QMessageBox box(QMessageBox::Warning, QStringLiteral("Cartolane"),
                  qs(pick("无法打开：", "Cannot open: ") + target +
                     pick("\n（需要 xdg-open，由 xdg-utils 软件包提供）", "\n(xdg-open from the xdg-utils package is needed)")),
                  QMessageBox::Ok, this);
  box.setObjectName(QStringLiteral("messageBox"));
  box.setTextFormat(Qt::PlainText);
  box.exec();
}

void TfrmInst::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  FormShow();
}

void TfrmInst::hideEvent(QHideEvent* event) {
  QDialog::hideEvent(event);
  FormClose();
}

void TfrmInst::FormShow() {
  g_instructions_showing = true;
  // Every showing starts at the top of the text.
  m_memoInstr->moveCursor(QTextCursor::Start);
  m_memoInstr->verticalScrollBar()->setValue(0);
  m_memoInstr->horizontalScrollBar()->setValue(0);
}

void TfrmInst::FormClose() { g_instructions_showing = false; }

void TfrmInst::BitBtn1Click() { openOrTell(program_dir() + "sitemap"); }

void TfrmInst::BitBtn2Click() { openOrTell(program_dir() + "sitemapxml"); }

void TfrmInst::btnCloseClick() { close(); }

void TfrmInst::memoInstrDblClick() {
  // Everything from the address to the end of the line goes to the opener.
  const std::string address = address_in_line(caret_line(*m_memoInstr), false);
  if (!address.empty()) openOrTell(address);
}

}  // namespace cartolane
