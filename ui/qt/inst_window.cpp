/*
 * Builds the modal instructions dialog: a bold heading, a text box with the instruction lines, and
 * buttons that open the sitemap and sitemapxml folders with the desktop's opener. Showing and
 * hiding the dialog set and clear a flag that instructions_showing reports, and callers check it
 * before exec so the dialog is not run twice. A double-click in the text hands the address on that
 * line to the desktop opener.
 */
#include "ui/qt/inst_window.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "core/program.hpp"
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

}  // namespace

// The flag follows the show and hide events through FormShow and FormClose, not the start and end
// of exec.
bool instructions_showing() { return g_instructions_showing; }

TfrmInst::TfrmInst(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("frmInst"));
  setWindowTitle(QStringLiteral("提交Sitemap到各大搜索引擎"));
  // Single border, only the close box.
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                 Qt::MSWindowsFixedSizeDialogHint);
  setFixedSize(kClientWidth, kClientHeight);
  setModal(true);

  auto* heading = new QLabel(QStringLiteral("网站地图Sitemap生成成功！"), this);
  heading->setObjectName(QStringLiteral("labelTitle"));
  QFont big = heading->font();
  big.setBold(true);
  // The heading is 1.3 times the window font's point size.
  big.setPointSizeF(big.pointSizeF() * 1.3);
  heading->setFont(big);

  m_memoInstr = new Memo(this);
  m_memoInstr->setObjectName(QStringLiteral("memoInstr"));
  m_memoInstr->setLineWrapMode(QPlainTextEdit::NoWrap);
  // No wrapping and both bars always on, so long lines stay reachable by scrolling.
  m_memoInstr->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  m_memoInstr->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  // The lines shown here are made without a site address; WMSitemapDone replaces them with
  // instruction_text_lines(origin) once a site is known.
  set_memo_lines(*m_memoInstr, instruction_text_lines());

  auto* bitBtn1 = new QPushButton(QStringLiteral("查看sitemap目录"), this);
  bitBtn1->setObjectName(QStringLiteral("BitBtn1"));
  auto* bitBtn2 = new QPushButton(QStringLiteral("查看sitemapxml目录"), this);
  bitBtn2->setObjectName(QStringLiteral("BitBtn2"));
  auto* close = new QPushButton(QStringLiteral("关闭"), this);
  close->setObjectName(QStringLiteral("btnClose"));
  for (QPushButton* b : {bitBtn1, bitBtn2, close}) {
    // No button is auto-default, so none becomes the default that Enter presses.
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
  layout->addWidget(heading);
  layout->addWidget(m_memoInstr, 1);
  layout->addLayout(buttons);

  connect(bitBtn1, &QPushButton::clicked, this, &TfrmInst::BitBtn1Click);
  connect(bitBtn2, &QPushButton::clicked, this, &TfrmInst::BitBtn2Click);
  connect(close, &QPushButton::clicked, this, &TfrmInst::btnCloseClick);
  connect(m_memoInstr, &Memo::doubleClicked, this, &TfrmInst::memoInstrDblClick);
}

QString TfrmInst::instructionText() const { return m_memoInstr->toPlainText(); }

void TfrmInst::setInstructionText(const QString& text) { m_memoInstr->setPlainText(text); }

void TfrmInst::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  FormShow();
}

// Every way the dialog goes away (close box, Escape or close()) ends in a hide, so the flag is
// cleared whichever way it closes.
void TfrmInst::hideEvent(QHideEvent* event) {
  QDialog::hideEvent(event);
  FormClose();
}

void TfrmInst::FormShow() { g_instructions_showing = true; }

void TfrmInst::FormClose() { g_instructions_showing = false; }

// program_dir() ends in a slash, so this names the sitemap folder inside it.
void TfrmInst::BitBtn1Click() { open_in_desktop(program_dir() + "sitemap"); }

void TfrmInst::BitBtn2Click() { open_in_desktop(program_dir() + "sitemapxml"); }

void TfrmInst::btnCloseClick() { close(); }

// The caret sits on the double-clicked line, so that line is searched; when no address is found,
// nothing opens.
void TfrmInst::memoInstrDblClick() {
  // Everything from the address to the end of the line goes to the opener.
  const std::string address = address_in_line(caret_line(*m_memoInstr), false);
  if (!address.empty()) open_in_desktop(address);
}

}  // namespace cartolane
