/*
 * Runs the main window. It builds the top panel with start addresses and settings, the
 * run-information pane, the table of found pages, an optional web pane and the status bar, and it
 * copies every field edit into the shared window_values through syncWindowValues. Lines from crawl
 * threads arrive in a QueuedSink that a 30 ms timer drains on the window thread, while a
 * one-second timer asks timer_tick for the counts, the progress and the Start button. The end of
 * sitemap writing arrives as an event posted to the application object; this window's event filter
 * catches it, then opens the index and the instructions dialog. FormShow loads seeds and settings
 * at the first show, and FormClose saves them once before the crawl is shut down.
 */
#include "ui/qt/main_window.hpp"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLinearGradient>
#include <QFontMetricsF>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QScrollBar>
#include <QSplitter>
#include <QStatusBar>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>
#include <QAction>
#include <QClipboard>
#include <QHeaderView>
#include <QProgressBar>
#include <QSortFilterProxyModel>
#include <QStackedWidget>
#include <QTableView>
#include <QTextBrowser>

#include <algorithm>
#include <array>

#include "core/crawl_state.hpp"
#include "core/program.hpp"
#include "core/window_values.hpp"
#include "crawl/crawl_controller.hpp"
#include "store/link_store.hpp"
#include "output/default_template.hpp"
#include "output/generate.hpp"
#include "output/staged_folder.hpp"
#include "support/charset.hpp"
#include "support/home.hpp"
#include "support/language.hpp"
#include "support/text.hpp"
#include "support/text_file.hpp"
#include "ui/crawl_options.hpp"
#include "ui/desktop.hpp"
#include "ui/program_folder.hpp"
#include "ui/progress.hpp"
#include "ui/qt/advanced_dialog.hpp"
#include "ui/qt/browser_policy.hpp"
#include "ui/qt/results_model.hpp"
#include "ui/qt/convert.hpp"
#include "ui/qt/inst_window.hpp"
#include "ui/qt/widgets.hpp"
#include "ui/qt/window_sink.hpp"
#include "ui/settings.hpp"
#include "ui/start_stop.hpp"
#include "ui/texts.hpp"

#ifdef CARTOLANE_WITH_WEBENGINE
#include <QWebEngineView>

#include "ui/qt/browser_page.hpp"
#endif

namespace cartolane {

namespace {

// Designed client size in pixels; the splitter sizes in buildLowerArea are worked out from it so
// the panes fill it exactly at start.
constexpr int kClientWidth = 792;
constexpr int kClientHeight = 573;
constexpr int kTopPanelHeight = 132;
constexpr int kDebugPaneWidth = 305;
constexpr int kBrowserPaneHeight = 115;
constexpr int kSplitterWidth = 3;
constexpr int kStatusBarHeight = 19;
// Counts, then level and time, then the hints; the progress bar at the right.
constexpr std::array<int, 3> kStatusPanelWidths = {300, 170, 50};
constexpr int kProgressBarWidth = 110;
// Range of the bar while the level's size is known; setRange(0, 0) elsewhere turns it into a busy
// indicator.
constexpr int kPercentWhole = 100;
constexpr int kRowHeight = 20;
// Level, address, title, answer; the address column takes the room left.
constexpr std::array<int, 4> kResultColumnWidths = {36, 300, 150, 90};
// Timer1 refreshes the counts, the progress and the Start button once a second.
constexpr int kTimerIntervalMs = 1000;
// Lines from other threads wait at most this long before they are shown;
// each drain applies everything queued as one update per pane.
constexpr int kDrainIntervalMs = 30;
// Logo size in device-independent pixels; the three buttons below it take the same width.
constexpr int kLogoWidth = 100;
constexpr int kLogoHeight = 39;
constexpr int kSitemapPathSize = 1024;
// Files a failed heading names before it says "and N more".
constexpr std::size_t kFailedFilesNamed = 3;

// Dynamic property holding a control's status-bar hint; eventFilter shows a hint only for objects
// that carry it.
constexpr const char* kHintProperty = "cartolaneHint";

// File names below config_dir(), which ends in a slash.
const char* const kSeedsFile = "seeds.txt";
const char* const kConfigFile = "config.ini";

// Carries the done notice across threads as a posted event of type kWmSitemapDone; the wparam lets
// WMSitemapDone ignore events of that type with another value.
class SitemapDoneEvent : public QEvent {
 public:
  explicit SitemapDoneEvent(int wparam) : QEvent(static_cast<QEvent::Type>(kWmSitemapDone)), m_wparam(wparam) {}
  int wparam() const { return m_wparam; }

 private:
  int m_wparam;
};

// A pane line is one line whatever the caller formatted into it.
QString one_pane_line(const std::string& line) {
  // Converted first, so Unicode line and paragraph separators are caught as well as \n and \r;
  // each becomes one space, so "a\r\nb" becomes "a  b".
  QString text = qs(line);
  for (QChar& c : text) {
    if (c == QLatin1Char('\n') || c == QLatin1Char('\r') || c == QChar::ParagraphSeparator ||
        c == QChar::LineSeparator) {
      c = QLatin1Char(' ');
    }
  }
  return text;
}

// Draws at ratio times the logo size and tags the pixmap with that ratio, so it stays sharp on
// dense screens while it lays out as 100 x 39.
QPixmap draw_logo(qreal ratio) {
  QPixmap pixmap(QSize(kLogoWidth, kLogoHeight) * ratio);
  pixmap.setDevicePixelRatio(ratio);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  // Vertical gradient over the logo's height, lighter at the top.
  QLinearGradient fill(0, 0, 0, kLogoHeight);
  fill.setColorAt(0, QColor(0x2b, 0x7b, 0xd6));
  fill.setColorAt(1, QColor(0x15, 0x4a, 0x8f));
  p.setBrush(fill);
  p.setPen(Qt::NoPen);
  // The half-pixel inset keeps the antialiased edge inside the pixmap.
  p.drawRoundedRect(QRectF(0.5, 0.5, kLogoWidth - 1, kLogoHeight - 1), 5, 5);
  // A small map pin.
  p.setBrush(QColor(0xff, 0xc8, 0x3d));
  p.drawEllipse(QRectF(7, 9, 14, 14));
  // The pin's point hangs below its head; the dark dot drawn next makes the hole.
  p.drawPolygon(QPolygonF({QPointF(9, 19), QPointF(19, 19), QPointF(14, 31)}));
  p.setBrush(QColor(0x15, 0x4a, 0x8f));
  p.drawEllipse(QRectF(11.5, 13.5, 5, 5));
  QFont font = QApplication::font();
  font.setBold(true);
  font.setPixelSize(14);
  p.setFont(font);
  // Shrink the name until it fits beside the pin, whatever the font's width.
  const QRectF room(23, 0, kLogoWidth - 25, kLogoHeight);
  // Steps down one pixel at a time and stops at 8 whether or not the name fits by then; the room
  // starts at 23, right of the pin, and is 75 wide, leaving 2 pixels at the right edge.
  while (font.pixelSize() > 8 && QFontMetricsF(font).horizontalAdvance(QStringLiteral("Cartolane")) > room.width()) {
    font.setPixelSize(font.pixelSize() - 1);
    p.setFont(font);
  }
  p.setPen(Qt::white);
  p.drawText(room, Qt::AlignVCenter | Qt::AlignLeft, QStringLiteral("Cartolane"));
  return pixmap;
}

QString tx(const char* chinese, const char* english) { return QString::fromUtf8(pick(chinese, english)); }

QPushButton* make_button(const char* name, const QString& caption, QWidget* parent) {
  auto* b = new QPushButton(caption, parent);
  b->setObjectName(QString::fromLatin1(name));
  // Not auto-default, so Enter in a field never presses a button.
  b->setAutoDefault(false);
  return b;
}

// name is optional: an unnamed label keeps an empty object name.
QLabel* make_label(const QString& caption, QWidget* parent, const char* name = nullptr) {
  auto* l = new QLabel(caption, parent);
  if (name != nullptr) l->setObjectName(QString::fromLatin1(name));
  return l;
}

}  // namespace

// m_sink is made here, so it exists before FormCreate installs it.
TfrmMain::TfrmMain(MainWindowOptions options, QWidget* parent)
    : QMainWindow(parent), m_options(options), m_sink(std::make_shared<QueuedSink>()) {
  setObjectName(QStringLiteral("frmMain"));
  FormCreate();
}

// Undoes what FormCreate installed, so threads no longer log into this window and the application
// filter no longer calls into it once it is gone.
TfrmMain::~TfrmMain() {
  install_message_sink(nullptr);
  install_done_notifier(nullptr);
  qApp->removeEventFilter(this);
}

void TfrmMain::FormCreate() {
  // Made before the window is built, so the first generation run finds sitemap and sitemapxml in
  // place.
  create_output_folders(program_dir());
  buildWindow();

  install_message_sink(m_sink);
  // The notice may come from any thread: it only posts. The application
  // object is the receiver because it outlives every window; this window
  // picks the event up through its filter on the window thread.
  qApp->installEventFilter(this);
  // The lambda captures nothing and finds the application when it is called, so any thread may
  // call it, and it posts nothing once the application is gone.
  install_done_notifier([] {
    if (QCoreApplication* app = QCoreApplication::instance()) {
      QCoreApplication::postEvent(app, new SitemapDoneEvent(kSitemapDoneWParam));
    }
  });

  m_timer1 = new QTimer(this);
  m_timer1->setObjectName(QStringLiteral("Timer1"));
  m_timer1->setInterval(kTimerIntervalMs);
  connect(m_timer1, &QTimer::timeout, this, &TfrmMain::Timer1Timer);
  m_timer1->start();

  m_drainTimer = new QTimer(this);
  m_drainTimer->setObjectName(QStringLiteral("drainTimer"));
  m_drainTimer->setInterval(kDrainIntervalMs);
  connect(m_drainTimer, &QTimer::timeout, this, &TfrmMain::drainMessages);
  m_drainTimer->start();

  // Copies the designed field values into window_values before the first show loads the settings.
  syncWindowValues();
}

void TfrmMain::buildWindow() {
  setWindowTitle(tx("Cartolane 网站地图生成器", "Cartolane sitemap generator"));

  auto* central = new QWidget(this);
  central->setObjectName(QStringLiteral("central"));
  auto* layout = new QVBoxLayout(central);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(buildTopPanel());
  layout->addWidget(buildLowerArea(), 1);
  setCentralWidget(central);

  auto* status = new QStatusBar(this);
  status->setObjectName(QStringLiteral("StatusBar1"));
  status->setFixedHeight(kStatusBarHeight);
  // Three text panels: 0 counts, 1 level and time, 2 hints; only the first two have fixed widths.
  for (int i = 0; i < 3; ++i) {
    auto* panel = new QLabel(status);
    panel->setObjectName(QStringLiteral("StatusPanel%1").arg(i));
    panel->setTextFormat(Qt::PlainText);
    panel->setContentsMargins(2, 0, 2, 0);
    if (i < 2) {
      panel->setFixedWidth(kStatusPanelWidths[static_cast<std::size_t>(i)]);
      status->addWidget(panel);
    } else {
      // The last panel reaches to the right edge, as a status bar's last part does.
      panel->setMinimumWidth(kStatusPanelWidths[2]);
      status->addWidget(panel, 1);
    }
    m_statusPanels[i] = panel;
  }
  m_progress = new QProgressBar(status);
  m_progress->setObjectName(QStringLiteral("progressCrawl"));
  m_progress->setFixedWidth(kProgressBarWidth);
  m_progress->setRange(0, kPercentWhole);
  m_progress->setValue(0);
  m_progress->setTextVisible(true);
  // As a permanent widget the bar sits right of the panels, and temporary status messages do not
  // cover it.
  status->addPermanentWidget(m_progress);
  setStatusBar(status);

  // Hidden boxes that hold the texts written at first start.
  m_memoReadme = new Memo(central);
  m_memoReadme->setObjectName(QStringLiteral("memoReadme"));
  // FormShow writes these lines to the usage file when that file does not exist yet.
  set_memo_lines(*m_memoReadme, usage_text_lines());
  m_memoReadme->hide();
  m_memoTemp = new Memo(central);
  m_memoTemp->setObjectName(QStringLiteral("memoTemp"));
  // Carriage returns are removed, so the hidden box holds text with \n line ends only.
  m_memoTemp->setPlainText(qs(default_template_text()).remove(QLatin1Char('\r')));
  m_memoTemp->hide();

  // Both dialogs are made once and kept hidden; this window is their parent, so they are destroyed
  // with it.
  m_frmInst = new TfrmInst(this);
  m_frmInst->hide();
  m_frmAdvanced = new AdvancedDialog(this);
  m_frmAdvanced->hide();

  hookHints();

  resize(kClientWidth, kClientHeight);
  // Centred on the primary screen's available area; without a screen the window stays where the
  // system puts it.
  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    const QRect area = screen->availableGeometry();
    move(area.center() - QPoint(kClientWidth / 2, kClientHeight / 2));
  }
}

QWidget* TfrmMain::buildTopPanel() {
  auto* top = new QWidget(this);
  top->setObjectName(QStringLiteral("panelTop"));
  top->setFixedHeight(kTopPanelHeight);
  auto* row = new QHBoxLayout(top);
  row->setContentsMargins(6, 4, 6, 4);
  row->setSpacing(8);

  // Logo and the three main buttons.
  auto* left = new QVBoxLayout;
  left->setSpacing(4);
  m_imgLogo = make_label(QString(), top, "imgLogo");
  m_imgLogo->setFixedSize(kLogoWidth, kLogoHeight);
  // Scaled contents keep the pixmap at the label's fixed size whatever its pixel ratio.
  m_imgLogo->setScaledContents(true);
  m_imgLogo->setPixmap(draw_logo(devicePixelRatioF()));
  m_imgLogo->setCursor(Qt::PointingHandCursor);
  m_imgLogo->setToolTip(qs(logo_tooltip()));
  // The filter turns presses on the logo into clicks; see eventFilter.
  m_imgLogo->installEventFilter(this);
  left->addWidget(m_imgLogo);
  // The Start caption goes through localized_format, like the captions that start_press and
  // timer_tick hand back.
  m_btnStart = make_button("btnStart", qs(localized_format(kCaptionStart.data())), top);
  m_btnMake = make_button("btnMake", tx("生成网站地图", "Make sitemap"), top);
  m_btnInstr = make_button("btnInstr", tx("如何发布？", "How to publish?"), top);
  for (QPushButton* b : {m_btnStart, m_btnMake, m_btnInstr}) {
    // Buttons are as wide as the logo, so the left column lines up.
    b->setFixedSize(kLogoWidth, 24);
    left->addWidget(b);
  }
  left->addStretch(1);
  row->addLayout(left);

  // The start addresses.
  auto* middle = new QVBoxLayout;
  middle->setSpacing(2);
  middle->addWidget(make_label(tx("网站起始地址：", "Start addresses:"), top, "labelURLs"));
  m_memoURLs = new Memo(top);
  m_memoURLs->setObjectName(QStringLiteral("memoURLs"));
  m_memoURLs->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  m_memoURLs->setTabChangesFocus(true);
  // Designed start lines until FormShow loads seeds.txt and the settings.
  set_memo_lines(*m_memoURLs, designed_start_lines());
  middle->addWidget(m_memoURLs, 1);
  m_cbSubdomain = new QCheckBox(tx("允许抓取子域名网址", "Crawl sub-domains too"), top);
  m_cbSubdomain->setObjectName(QStringLiteral("cbSubdomain"));
  middle->addWidget(m_cbSubdomain);
  row->addLayout(middle, 1);

  // The parameters.
  const WindowSnapshot designed = designed_snapshot();
  // Designed values seed each field here; the saved ones arrive later through applyWindowValues.
  auto* group = new QGroupBox(tx("参数设置", "Settings"), top);
  group->setObjectName(QStringLiteral("groupParams"));
  auto* rows = new QVBoxLayout(group);
  rows->setContentsMargins(8, 4, 8, 4);
  rows->setSpacing(4);

  auto* r1 = new QHBoxLayout;
  r1->setSpacing(4);
  r1->addWidget(make_label(tx("线程数：", "Threads:"), group, "labelThreads"));
  m_editThreads = new QLineEdit(qs(designed.threads), group);
  m_editThreads->setObjectName(QStringLiteral("editThreads"));
  m_editThreads->setFixedWidth(42);
  r1->addWidget(m_editThreads);
  r1->addWidget(new UpDown(m_editThreads, 1, 100, group));
  r1->addSpacing(10);
  r1->addWidget(make_label(tx("链接深度：", "Link depth:"), group, "labelLinkDepth"));
  m_editLinkDepth = new QLineEdit(qs(designed.link_depth), group);
  m_editLinkDepth->setObjectName(QStringLiteral("editLinkDepth"));
  m_editLinkDepth->setFixedWidth(42);
  r1->addWidget(m_editLinkDepth);
  r1->addWidget(new UpDown(m_editLinkDepth, 1, 100, group));
  r1->addSpacing(10);
  r1->addWidget(make_label(tx("每页链接：", "Per page:"), group, "labelUrlsPerPage"));
  m_editUrlsPerPage = new QLineEdit(qs(designed.urls_per_page), group);
  m_editUrlsPerPage->setObjectName(QStringLiteral("editUrlsPerPage"));
  m_editUrlsPerPage->setFixedWidth(60);
  r1->addWidget(m_editUrlsPerPage);
  r1->addStretch(1);
  rows->addLayout(r1);

  auto* r2 = new QHBoxLayout;
  r2->setSpacing(4);
  m_labelCharset = make_label(tx("网站编码：", "Charset:"), group, "labelCharset");
  r2->addWidget(m_labelCharset);
  m_comboCharset = new QComboBox(group);
  m_comboCharset->setObjectName(QStringLiteral("comboCharset"));
  // Editable with NoInsert: a charset typed by hand is used as the text but is never added to the
  // list.
  m_comboCharset->setEditable(true);
  m_comboCharset->setInsertPolicy(QComboBox::NoInsert);
  // "auto": each page's own declaration, UTF-8 where a page names none.
  for (const std::string_view choice : kCharsetChoices) m_comboCharset->addItem(qs(choice));
  m_comboCharset->setCurrentText(qs(designed.charset));
  m_comboCharset->setFixedWidth(100);
  r2->addWidget(m_comboCharset);
  r2->addSpacing(10);
  r2->addWidget(make_label(tx("XML文件：", "XML files:"), group, "labelXml"));
  // Both radios share the group box, so checking one clears the other; the designed value checks
  // one of them.
  m_radioCompress = new QRadioButton(tx("压缩", "gzip"), group);
  m_radioCompress->setObjectName(QStringLiteral("radioCompress"));
  m_radioNoCompress = new QRadioButton(tx("不压缩", "plain"), group);
  m_radioNoCompress->setObjectName(QStringLiteral("radioNoCompress"));
  (designed.compress ? m_radioCompress : m_radioNoCompress)->setChecked(true);
  r2->addWidget(m_radioCompress);
  r2->addWidget(m_radioNoCompress);
  r2->addStretch(1);
  m_btnAdvanced = make_button("btnAdvanced", tx("高级设置...", "Advanced..."), group);
  r2->addWidget(m_btnAdvanced);
  rows->addLayout(r2);

  auto* r3 = new QHBoxLayout;
  r3->setSpacing(4);
  // One heading label plus one label per level, and one combo per level.
  const char* labelNames[4] = {"labelFreq", "labelFreq1", "labelFreq2", "labelFreq3"};
  const QString labelTexts[4] = {tx("更新频率：", "Change frequency:"), tx("一级", "Level 1"), tx("二级", "Level 2"),
                                 tx("其他", "Deeper")};
  const char* comboNames[3] = {"comboFreq1", "comboFreq2", "comboFreq3"};
  QStringList frequencies;
  for (std::string_view f : kFrequencies) frequencies << qs(f);
  m_labelFreq[0] = make_label(labelTexts[0], group, labelNames[0]);
  r3->addWidget(m_labelFreq[0]);
  for (int i = 0; i < 3; ++i) {
    if (i > 0) r3->addSpacing(6);
    m_labelFreq[i + 1] = make_label(labelTexts[i + 1], group, labelNames[i + 1]);
    r3->addWidget(m_labelFreq[i + 1]);
    m_comboFreq[i] = new QComboBox(group);
    m_comboFreq[i]->setObjectName(QString::fromLatin1(comboNames[i]));
    m_comboFreq[i]->addItems(frequencies);
    // The index is the frequency's position in kFrequencies; the designed index is used as it is.
    m_comboFreq[i]->setCurrentIndex(designed.freq_index[static_cast<std::size_t>(i)]);
    m_comboFreq[i]->setFixedWidth(84);
    r3->addWidget(m_comboFreq[i]);
  }
  r3->addStretch(1);
  rows->addLayout(r3);
  row->addWidget(group, 0);

  connect(m_btnStart, &QPushButton::clicked, this, &TfrmMain::btnStartClick);
  connect(m_btnMake, &QPushButton::clicked, this, &TfrmMain::btnMakeClick);
  connect(m_btnInstr, &QPushButton::clicked, this, &TfrmMain::btnInstrClick);
  connect(m_btnAdvanced, &QPushButton::clicked, this, &TfrmMain::btnAdvancedClick);

  // Each main-window field pushes into window_values as soon as it changes; m_applying stops the
  // echo while applyWindowValues sets them.
  connect(m_memoURLs, &QPlainTextEdit::textChanged, this, &TfrmMain::syncWindowValues);
  connect(m_cbSubdomain, &QCheckBox::toggled, this, &TfrmMain::syncWindowValues);
  connect(m_editThreads, &QLineEdit::textChanged, this, &TfrmMain::syncWindowValues);
  connect(m_editLinkDepth, &QLineEdit::textChanged, this, &TfrmMain::syncWindowValues);
  connect(m_editUrlsPerPage, &QLineEdit::textChanged, this, &TfrmMain::syncWindowValues);
  connect(m_comboCharset, &QComboBox::currentTextChanged, this, &TfrmMain::syncWindowValues);
  connect(m_radioCompress, &QRadioButton::toggled, this, &TfrmMain::syncWindowValues);
  for (QComboBox* c : m_comboFreq) {
    connect(c, &QComboBox::currentIndexChanged, this, &TfrmMain::syncWindowValues);
  }
  return top;
}

QWidget* TfrmMain::buildLowerArea() {
  // Outer vertical splitter: the panes above, the web pane below; the inner one splits run
  // information from the table.
  m_splitterBrowser = new QSplitter(Qt::Vertical, this);
  m_splitterBrowser->setObjectName(QStringLiteral("Splitter2"));
  m_splitterBrowser->setHandleWidth(kSplitterWidth);
  // Neither pane can be dragged shut.
  m_splitterBrowser->setChildrenCollapsible(false);

  m_splitterPanes = new QSplitter(Qt::Horizontal, m_splitterBrowser);
  m_splitterPanes->setObjectName(QStringLiteral("Splitter1"));
  m_splitterPanes->setHandleWidth(kSplitterWidth);
  m_splitterPanes->setChildrenCollapsible(false);

  // Run information.
  auto* debugPanel = new QWidget(m_splitterPanes);
  debugPanel->setObjectName(QStringLiteral("panelDebug"));
  auto* debugLayout = new QVBoxLayout(debugPanel);
  debugLayout->setContentsMargins(0, 0, 0, 0);
  debugLayout->setSpacing(0);
  auto* debugHead = new QHBoxLayout;
  debugHead->setContentsMargins(4, 1, 2, 1);
  debugHead->addWidget(make_label(tx("运行信息：", "Run information:"), debugPanel, "labelDebug"));
  debugHead->addStretch(1);
  m_btnClearDebug = make_button("btnClearDebug", tx("清空", "Clear"), debugPanel);
  m_btnClearDebug->setFixedSize(44, 20);
  debugHead->addWidget(m_btnClearDebug);
  debugLayout->addLayout(debugHead);
  m_memoDebug = new Memo(debugPanel);
  m_memoDebug->setObjectName(QStringLiteral("memoDebug"));
  debugLayout->addWidget(m_memoDebug, 1);

  // Found pages.
  auto* resultPanel = new QWidget(m_splitterPanes);
  resultPanel->setObjectName(QStringLiteral("panelResult"));
  auto* resultLayout = new QVBoxLayout(resultPanel);
  resultLayout->setContentsMargins(0, 0, 0, 0);
  resultLayout->setSpacing(0);
  auto* resultHead = new QHBoxLayout;
  resultHead->setContentsMargins(4, 1, 2, 1);
  resultHead->setSpacing(4);
  m_labelURL = make_label(tx("已获取网站页面：", "Pages found:"), resultPanel, "labelURL");
  m_labelURLCount = make_label(QStringLiteral("0"), resultPanel, "labelURLCount");
  resultHead->addWidget(m_labelURL);
  resultHead->addWidget(m_labelURLCount);
  resultHead->addStretch(1);
  m_chkboxHideResult = new QCheckBox(tx("不显示（高速）", "Hide (faster)"), resultPanel);
  m_chkboxHideResult->setObjectName(QStringLiteral("chkboxHideResult"));
  m_chkboxHideResult->setToolTip(tx("不显示获取的页面可以大大提高生成速度，降低系统负荷", "Not showing the found pages makes the crawl faster and lighter"));
  resultHead->addWidget(m_chkboxHideResult);
  m_btnClearResult = make_button("btnClearResult", tx("清空", "Clear"), resultPanel);
  m_btnClearResult->setFixedSize(44, 20);
  resultHead->addWidget(m_btnClearResult);
  resultLayout->addLayout(resultHead);
  auto* filterRow = new QHBoxLayout;
  filterRow->setContentsMargins(4, 1, 2, 1);
  filterRow->setSpacing(4);
  m_editFilter = new QLineEdit(resultPanel);
  m_editFilter->setObjectName(QStringLiteral("editFilter"));
  m_editFilter->setPlaceholderText(tx("筛选：输入网址或标题中的文字", "Filter: text in the address or title"));
  m_editFilter->setClearButtonEnabled(true);
  filterRow->addWidget(m_editFilter, 1);
  m_btnCopy = make_button("btnCopy", tx("复制网址", "Copy addresses"), resultPanel);
  filterRow->addWidget(m_btnCopy);
  resultLayout->addLayout(filterRow);

  // The proxy sorts and filters for the view; rows are added only to the model beneath it.
  m_results = new ResultsModel(this);
  m_results->setObjectName(QStringLiteral("resultsModel"));
  m_resultsView = new QSortFilterProxyModel(this);
  m_resultsView->setSourceModel(m_results);
  m_resultsView->setFilterCaseSensitivity(Qt::CaseInsensitive);
  m_resultsView->setFilterKeyColumn(-1);  // any column
  m_tableResult = new QTableView(resultPanel);
  m_tableResult->setObjectName(QStringLiteral("tableResult"));
  m_tableResult->setModel(m_resultsView);
  m_tableResult->setSelectionBehavior(QAbstractItemView::SelectRows);
  // Extended selection lets one copy take many rows.
  m_tableResult->setSelectionMode(QAbstractItemView::ExtendedSelection);
  m_tableResult->setEditTriggers(QAbstractItemView::NoEditTriggers);
  m_tableResult->setWordWrap(false);
  m_tableResult->setAlternatingRowColors(true);
  m_tableResult->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
  // Fixed row heights and column widths: nothing is measured per row, so
  // appending stays cheap however long the table grows.
  m_tableResult->verticalHeader()->hide();
  m_tableResult->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  m_tableResult->verticalHeader()->setDefaultSectionSize(kRowHeight);
  QHeaderView* columns = m_tableResult->horizontalHeader();
  columns->setSectionResizeMode(QHeaderView::Interactive);
  for (int c = 0; c < static_cast<int>(kResultColumnWidths.size()); ++c) {
    columns->resizeSection(c, kResultColumnWidths[static_cast<std::size_t>(c)]);
  }
  // The answer column stays in sight at the window's designed width.
  columns->setSectionResizeMode(ResultsModel::ColumnAddress, QHeaderView::Stretch);
  // Arrival order until a column is clicked.
  m_tableResult->setSortingEnabled(true);
  // Section -1 means no sorted column yet; appendResults reads this to decide whether to follow
  // new rows.
  columns->setSortIndicator(-1, Qt::AscendingOrder);
  auto* copy = new QAction(tx("复制网址", "Copy addresses"), m_tableResult);
  copy->setObjectName(QStringLiteral("actionCopy"));
  copy->setShortcut(QKeySequence::Copy);
  // The shortcut acts only while the table or a child has focus, so Ctrl+C elsewhere still copies
  // text.
  copy->setShortcutContext(Qt::WidgetWithChildrenShortcut);
  m_tableResult->addAction(copy);
  m_tableResult->setContextMenuPolicy(Qt::ActionsContextMenu);
  connect(copy, &QAction::triggered, this, &TfrmMain::copySelectedAddresses);
  resultLayout->addWidget(m_tableResult, 1);

  for (Memo* pane : {m_memoDebug}) {
    // Panes that the channels fill: read-only, so the line model stays exact,
    // with a caret for the double-click; both scroll bars.
    pane->setReadOnly(true);
    pane->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    pane->setLineWrapMode(QPlainTextEdit::NoWrap);
    pane->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    pane->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    pane->setUndoRedoEnabled(false);
  }

  m_splitterPanes->addWidget(debugPanel);
  m_splitterPanes->addWidget(resultPanel);
  // Only the table grows when the window widens.
  m_splitterPanes->setStretchFactor(0, 0);
  m_splitterPanes->setStretchFactor(1, 1);
  // At the designed width the table gets 792 - 305 - 3 = 484 pixels.
  m_splitterPanes->setSizes({kDebugPaneWidth, kClientWidth - kDebugPaneWidth - kSplitterWidth});

  m_cppBrowser = buildBrowserPane();
  m_splitterBrowser->addWidget(m_splitterPanes);
  m_splitterBrowser->addWidget(m_cppBrowser);
  m_splitterBrowser->setStretchFactor(0, 1);
  m_splitterBrowser->setStretchFactor(1, 0);
  const int lower = kClientHeight - kTopPanelHeight - kStatusBarHeight;
  // The lower area is 573 - 132 - 19 = 422 pixels high, so the panes get 422 - 115 - 3 = 304 above
  // the web pane.
  m_splitterBrowser->setSizes({lower - kBrowserPaneHeight - kSplitterWidth, kBrowserPaneHeight});

  connect(m_btnClearDebug, &QPushButton::clicked, this, &TfrmMain::btnClearDebugClick);
  connect(m_btnClearResult, &QPushButton::clicked, this, &TfrmMain::btnClearResultClick);
  connect(m_tableResult, &QTableView::doubleClicked, this, &TfrmMain::tableResultDblClick);
  connect(m_btnCopy, &QPushButton::clicked, this, &TfrmMain::copySelectedAddresses);
  connect(m_editFilter, &QLineEdit::textChanged, this, &TfrmMain::filterResults);
  // Hide (faster) is stored in window_values like the other fields.
  connect(m_chkboxHideResult, &QCheckBox::toggled, this, &TfrmMain::syncWindowValues);
  return m_splitterBrowser;
}

QWidget* TfrmMain::buildBrowserPane() {
  m_browserStack = new QStackedWidget(m_splitterBrowser);
  m_browserStack->setObjectName(QStringLiteral("cppBrowser"));
  m_browserStack->setMinimumHeight(20);
  // The built-in page is made in every build: it is the only page without the web engine or with
  // the browser option off, and the fallback after a failed load.
  m_builtInPage = buildBuiltInPage();
#ifdef CARTOLANE_WITH_WEBENGINE
  if (m_options.browser) {
    auto* view = new QWebEngineView(m_browserStack);
    view->setObjectName(QStringLiteral("webView"));
    // The page allows a load when cppBrowserBeforeNavigate2 returns false, which is when
    // before_navigate accepts it; the address is compared in its fully encoded form.
    auto* page = new HomePage(
        [this](const QUrl& url) { return !cppBrowserBeforeNavigate2(url.toString(QUrl::FullyEncoded)); }, view);
    view->setPage(page);
    connect(view, &QWebEngineView::loadFinished, this, &TfrmMain::cppBrowserLoadFinished);
    // Added before the built-in page, so the view is the stack's current widget from the start.
    m_browserStack->addWidget(view);
  }
#endif
  m_browserStack->addWidget(m_builtInPage);
  return m_browserStack;
}

QWidget* TfrmMain::buildBuiltInPage() {
  // Shown when the home page cannot be loaded (offline, or no browser
  // engine): what the program does and the three steps, never an error.
  auto* page = new QTextBrowser(m_browserStack);
  page->setObjectName(QStringLiteral("builtInPage"));
  // Links are not followed inside the box.
  page->setOpenLinks(false);
  page->setFrameShape(QFrame::NoFrame);
  page->setHtml(tx("<p><b>Cartolane 网站地图生成器</b> —— 爬行您的整个网站，生成搜索引擎使用的 XML 网站地图"
                   "和供访客浏览的 HTML 网站地图。</p>"
                   "<p>1，在“网站起始地址”中输入您网站的地址；&nbsp; 2，点击“开始抓取”；&nbsp; "
                   "3，点击“如何发布？”，按照说明上传网站地图并提交给搜索引擎。</p>",
                   "<p><b>Cartolane sitemap generator</b> crawls your whole site and writes the XML sitemap "
                   "search engines read and an HTML sitemap for your visitors.</p>"
                   "<p>1. Enter your site's address under Start addresses; &nbsp;2. Press Start; &nbsp;"
                   "3. Press How to publish? and follow the steps to upload the sitemap and submit it.</p>"));
  return page;
}

std::string TfrmMain::homeUrl() const {
  // An empty home_url option falls back to the built-in address.
  return m_options.home_url.empty() ? std::string(HOME_PAGE_URL) : m_options.home_url;
}

// True while the fallback page is shown, whether by build, by option or after a failed load.
bool TfrmMain::showsBuiltInPage() const { return m_browserStack->currentWidget() == m_builtInPage; }

void TfrmMain::cppBrowserLoadFinished(bool ok) {
  // A failed load switches to the built-in page; nothing here switches back after a later good
  // load.
  if (!ok) m_browserStack->setCurrentWidget(m_builtInPage);
}

void TfrmMain::hookHints() {
  // Each hinted control gets the text as a property and this window as its event filter;
  // eventFilter puts the text in status panel 2 on Enter and clears it on Leave.
  const auto hint = [this](QObject* control, const char* chinese, const char* english) {
    control->setProperty(kHintProperty, tx(chinese, english));
    control->installEventFilter(this);
  };
  hint(m_btnStart, "开始从网站起始地址抓取并生成网站地图", "Crawl from the start addresses and write the sitemap");
  hint(m_btnMake, "立即把已经抓取到的网站URL生成网站地图(不影响抓取工作)", "Write the sitemap of the addresses found so far now (the crawl goes on)");
  hint(m_memoURLs, "请在这里输入网站的多个入口地址，将从这些地址开始爬行整个网站", "Enter one or more addresses of your site here; the whole site is crawled from them");
  hint(m_btnInstr, "详细说明如何将网站地图上传到您的网站和提交给各大搜索引擎", "How to upload the sitemap to your site and submit it to search engines");
  hint(m_editThreads, "爬行网站URL的线程数，线程数越大速度越快。请不要设置太高，以免网站承受过高负荷", "Pages fetched at once; more is faster, but do not set it so high that the site is overloaded");
  hint(m_editLinkDepth, "从入口地址开始的爬行链接深度，爬行深度越大，获取越全面，一般网站不超过4", "How many links deep to crawl from the start addresses; deeper finds more, 4 is enough for most sites");
  hint(m_radioCompress, "生成压缩格式的搜索引擎Sitemap XML文件", "Write gzip-compressed XML sitemap files");
  hint(m_radioNoCompress, "生成未压缩格式的搜索引擎Sitemap XML文件", "Write plain XML sitemap files");
  hint(m_labelCharset, "网站所使用的编码方式，请根据实际情况确定", "The character set of the site's pages");
  hint(m_comboCharset, "网站所使用的编码方式，请根据实际情况确定", "The character set of the site's pages");
  hint(m_editUrlsPerPage, "生成的网站地图中每个列表包含的网站URL数量，推荐1000-20000", "Addresses per sitemap file and HTML page; 1000 to 20000 is a good choice");
  // All four frequency labels share one hint.
  for (QLabel* l : m_labelFreq) hint(l, "为搜索引擎推荐来访频率，一级深度链接，二级深度链接和其他深度链接", "Change frequency suggested to search engines for level-1, level-2 and deeper links");
  hint(m_memoDebug, "网站地图抓取和生成过程信息", "What the crawl and the sitemap writing are doing");
  hint(m_tableResult, "已经抓取到的网站页面：点击列标题排序，可以筛选、复制网址（Ctrl+C），双击打开",
       "The pages found so far: click a column to sort; filter, copy addresses (Ctrl+C), double-click to open");
  hint(m_editFilter, "只显示网址或标题中含有这些文字的页面", "Show only pages whose address or title holds this text");
  hint(m_btnCopy, "把选中页面的网址复制到剪贴板", "Copy the addresses of the selected pages");
  hint(m_btnAdvanced, "检查页面、页面数上限、包含和排除的地址、证书、超时、User-Agent、robots.txt、标题、lastmod、语言",
       "Page checks, page limit, included and excluded addresses, certificates, time-out, User-Agent, robots.txt, "
       "titles, lastmod, language");
  hint(m_progress, "当前层已完成的比例", "Share of the current level done");
  hint(m_btnClearDebug, "清空运行信息", "Clear the run information");
  hint(m_btnClearResult, "清空URL信息，不会清空后台保存的URL，不影响地图抓取和生产", "Clear the table; the found addresses are kept and the sitemap is not affected");
  hint(m_chkboxHideResult, "不显示抓取到的URL信息，只保存到后台，可大大提高抓取速度", "Do not show the found addresses (they are all kept); the crawl runs faster");
  hint(m_labelURL, "已经抓取到的网站URL", "Addresses found so far");
  hint(m_labelURLCount, "已经抓取到的网站URL", "Addresses found so far");
  // The logo only gets the property: its filter was installed in buildTopPanel.
  m_imgLogo->setProperty(kHintProperty, qs(logo_hint()));
}

bool TfrmMain::eventFilter(QObject* watched, QEvent* event) {
  const int type = event->type();
  // The done notice is recognised by both its type and its receiver, the application; it is
  // consumed here so nothing else handles it.
  if (type == static_cast<int>(kWmSitemapDone) && watched == QCoreApplication::instance()) {
    WMSitemapDone(static_cast<SitemapDoneEvent*>(event)->wparam());
    return true;
  }
  // Other events sent to the application pass untouched, so only this window's controls are tested
  // for hints.
  if (watched == qApp) return false;
  if (type == QEvent::Enter && watched->property(kHintProperty).isValid()) {
    btnStartMouseMove(watched);
  } else if (type == QEvent::Leave && watched->property(kHintProperty).isValid()) {
    btnStartMouseLeave(watched);
  } else if (watched == m_imgLogo && (type == QEvent::MouseButtonPress || type == QEvent::MouseButtonRelease) &&
             static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
    // A label ignores presses; taking the press here makes the release come
    // back to the logo, and the click counts on release as a button's does.
    const QPoint at = static_cast<QMouseEvent*>(event)->position().toPoint();
    // A release outside the logo cancels the click, as it does for a button.
    if (type == QEvent::MouseButtonRelease && m_imgLogo->rect().contains(at)) imgLogoClick();
    return true;
  }
  return QMainWindow::eventFilter(watched, event);
}

void TfrmMain::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  // FormShow runs at the first show only; later shows do nothing.
  if (!m_shown) {
    m_shown = true;
    FormShow();
  }
}

void TfrmMain::closeEvent(QCloseEvent* event) {
  FormClose();
  // The close is always accepted; FormClose reports what it could not save but does not stop the
  // close.
  event->accept();
}

void TfrmMain::FormShow() {
  const std::string dir = program_dir();
  // seeds.txt replaces the designed lines only when it can be read.
  if (auto seeds = read_text_lines(config_dir() + kSeedsFile)) set_memo_lines(*m_memoURLs, *seeds);
  setWindowTitle(qs(versioned_caption()));
  // Synced first, so load_settings starts from the fields as shown; applyWindowValues then puts
  // the loaded values into the controls.
  syncWindowValues();
  load_settings(window_values());
  applyWindowValues();
#ifdef CARTOLANE_WITH_WEBENGINE
  if (auto* view = m_browserStack->findChild<QWebEngineView*>()) {
    view->setUrl(QUrl(qs(homeUrl())));
  }
#endif
  const std::string usage = dir + usage_file_name();
  // modified == 0 is taken as no usage file, and only then is it written, so a copy the user
  // changed is kept.
  if (file_info(usage.c_str()).modified == 0 && !write_text_lines(usage, memo_lines(*m_memoReadme))) {
    log_message("%s%s", kCannotCreate.data(), usage.c_str());
  }
  if (!write_default_template_if_missing()) {
    log_message("%s%s", kCannotCreate.data(), (dir + "sitemap_template.html").c_str());
  }
}

void TfrmMain::FormClose() {
  // m_closed makes the saving and the shutdown run once, even when closeEvent comes again.
  if (m_closed) return;
  m_closed = true;
  // Hiding the instructions dialog also clears instructions_showing through its hideEvent.
  m_frmInst->hide();
  const std::string dir = config_dir();
  std::string failed;
  if (!write_text_lines(dir + kSeedsFile, memo_lines(*m_memoURLs))) failed += dir + kSeedsFile + "\n";
  // Synced again, so the saved settings hold the last edits.
  syncWindowValues();
  if (!save_settings(window_values())) failed += dir + kConfigFile + "\n";
  // The close goes on either way; the user learns what was not kept.
  if (!failed.empty()) showMessage("无法保存文件：\n" + failed);
  // The callback runs the window's pending events each time close_protocol calls it.
  close_protocol(crawl_state(), [] { QCoreApplication::processEvents(); });
  // The timers stop only after the crawl has been closed.
  m_timer1->stop();
  m_drainTimer->stop();
}

void TfrmMain::syncWindowValues() {
  // m_applying stops the write-back while applyWindowValues sets controls one at a time, which
  // would otherwise store half-applied values; the null checks skip calls made before both parts
  // of the window exist.
  if (m_applying || m_comboFreq[2] == nullptr || m_chkboxHideResult == nullptr) return;
  // Only the fields of this window: the advanced ones live in their dialog.
  const std::vector<std::string> lines = memo_lines(*m_memoURLs);
  const std::string threads = u8(m_editThreads->text());
  const std::string depth = u8(m_editLinkDepth->text());
  const bool subdomains = m_cbSubdomain->isChecked();
  const std::string charset = u8(m_comboCharset->currentText());
  const std::string per_page = u8(m_editUrlsPerPage->text());
  // All fields are read before update, so the lambda only copies values and makes no widget calls.
  std::array<int, 3> freq{};
  for (std::size_t i = 0; i < 3; ++i) freq[i] = m_comboFreq[i]->currentIndex();
  const bool compress = m_radioCompress->isChecked();
  const bool hide = m_chkboxHideResult->isChecked();
  window_values().update([&](WindowSnapshot& s) {
    s.start_lines = lines;
    s.threads = threads;
    s.link_depth = depth;
    s.allow_subdomains = subdomains;
    s.charset = charset;
    s.urls_per_page = per_page;
    s.freq_index = freq;
    s.compress = compress;
    s.hide_results = hide;
  });
}

void TfrmMain::applyWindowValues() {
  const WindowSnapshot s = window_values().snapshot();
  m_applying = true;
  // The memo is reset only when its lines differ, so an unchanged box keeps its caret and scroll
  // position.
  if (memo_lines(*m_memoURLs) != s.start_lines) set_memo_lines(*m_memoURLs, s.start_lines);
  m_editThreads->setText(qs(s.threads));
  m_editLinkDepth->setText(qs(s.link_depth));
  m_cbSubdomain->setChecked(s.allow_subdomains);
  m_comboCharset->setCurrentText(qs(s.charset));
  m_editUrlsPerPage->setText(qs(s.urls_per_page));
  for (std::size_t i = 0; i < 3; ++i) {
    const int index = s.freq_index[i];
    // An index outside the combo's range shows no choice (-1) instead of a wrong one.
    m_comboFreq[i]->setCurrentIndex(index >= 0 && index < m_comboFreq[i]->count() ? index : -1);
  }
  // Exactly one of the two is always chosen.
  (s.compress ? m_radioCompress : m_radioNoCompress)->setChecked(true);
  m_chkboxHideResult->setChecked(s.hide_results);
  m_applying = false;
  // Synced once at the end, so whatever the controls show after applying, such as a cleared combo,
  // is what gets stored.
  syncWindowValues();
}

void TfrmMain::showMessage(const std::string& text) {
  QMessageBox box(QMessageBox::NoIcon, QStringLiteral("Cartolane"), qs(text), QMessageBox::Ok, this);
  box.setObjectName(QStringLiteral("messageBox"));
  // Plain text, so paths and addresses holding < or & show as written.
  box.setTextFormat(Qt::PlainText);
  box.exec();
}

void TfrmMain::updateMakeButton() {
  // Two generation runs never write the folders at once.
  m_btnMake->setEnabled(!generation_in_progress());
}

QString TfrmMain::statusPanelText(int panel) const {
  // Panel numbers outside 0..2 give an empty text.
  if (panel < 0 || panel > 2) return {};
  return m_statusPanels[panel]->text();
}

namespace {

// Lines are joined with \n and no final newline; an empty list gives an empty text.
std::string join_lines(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) {
    if (!text.empty()) text += '\n';
    text += line;
  }
  return text;
}

}  // namespace

void TfrmMain::drainMessages() {
  // The batch is taken even when it is then dropped, so the queue does not grow after the close.
  std::deque<PaneMessage> batch = m_sink->take_all();
  // The Make button is refreshed on every 30 ms tick, whether or not lines came.
  updateMakeButton();
  // Once the window closes, lines still waiting are dropped.
  if (crawl_state().alive.load() == 0) return;
  std::vector<std::string> debug;
  for (PaneMessage& m : batch) {
    switch (m.kind) {
      case PaneMessage::Kind::Log:
        debug.push_back(std::move(m.text));
        break;
      case PaneMessage::Kind::Result:
      case PaneMessage::Kind::Answer:
        // One queue keeps a page's row ahead of its answer.
        m_pendingResults.push_back(std::move(m));
        break;
      case PaneMessage::Kind::Status:
        // A status text goes straight to the panel named in the message; within one batch the last
        // text for a panel wins.
        m_statusPanels[m.panel]->setText(qs(m.text));
        break;
    }
  }
  // All log lines of the batch go in with one append, before the results.
  appendLines(m_memoDebug, m_debugLines, debug);
  appendResults();
}

void TfrmMain::appendResults() {
  if (m_pendingResults.empty()) return;
  std::vector<ResultRow> rows;
  // At most kResultRowsPerDrain rows per drain; the rest wait for the next tick, so one drain
  // handles a bounded number of rows.
  const std::size_t take = std::min(m_pendingResults.size(), static_cast<std::size_t>(kResultRowsPerDrain));
  rows.reserve(take);
  for (std::size_t i = 0; i < take; ++i) {
    const PaneMessage& m = m_pendingResults.front();
    // A line that does not read as a record is dropped, but it is still taken from the queue.
    if (auto row = read_result_line(m.text)) {
      // An answer line reads as a record whose third field is the answer.
      if (m.kind == PaneMessage::Kind::Answer) {
        row->answer = std::move(row->title);
        row->title.clear();
        row->is_answer = true;
      }
      rows.push_back(std::move(*row));
    }
    m_pendingResults.pop_front();
  }
  // Follow the new rows only when the user is at the end and has not
  // sorted: reading further up or in another order is left alone.
  QScrollBar* bar = m_tableResult->verticalScrollBar();
  // Read before the rows are added, because adding rows moves the maximum.
  const bool follow = bar->value() == bar->maximum() && m_tableResult->horizontalHeader()->sortIndicatorSection() < 0;
  m_results->appendRows(rows);
  if (follow) m_tableResult->scrollToBottom();
}

// model tracks the lines the pane holds. When its append reports that the limit was passed, the
// lines gathered so far go with the pane's text: of three lines where the second trips the limit,
// only the third is shown.
void TfrmMain::appendLines(Memo* memo, PaneLines& model, const std::vector<std::string>& lines) {
  if (lines.empty()) return;
  bool emptied = false;
  QStringList pending;
  for (const std::string& line : lines) {
    if (model.append(line)) {
      // Past the limit the pane empties, this line with it.
      emptied = true;
      pending.clear();
    } else {
      pending << one_pane_line(line);
    }
  }
  if (emptied) memo->clear();
  // One appendPlainText for the whole batch, joined by \n, so the pane adds them as separate lines
  // in a single update.
  if (!pending.isEmpty()) memo->appendPlainText(pending.join(QLatin1Char('\n')));
  QScrollBar* bar = memo->verticalScrollBar();
  // The pane always scrolls to its end after an append, unlike the table.
  bar->setValue(bar->maximum());
}

void TfrmMain::btnStartClick() {
  // Synced first, so the options are built from the fields as they are now.
  syncWindowValues();
  std::string fault;
  // On failure fault holds the pattern text that failed, and nothing is started.
  std::optional<CrawlOptions> options = crawl_options_from(window_values().snapshot(), &fault);
  if (!options) {
    showMessage(pick("无效的地址模式：", "invalid address pattern: ") + fault);
    return;
  }
  // start_press decides from the state and the start lines; the controller is made only if it
  // calls the lambda, and only then is options moved from.
  const PressOutcome outcome = start_press(crawl_state(), memo_lines(*m_memoURLs),
                                           [&] { return start_crawl_controller(std::move(*options)); });
  if (outcome.button) {
    m_btnStart->setText(qs(localized_format(outcome.button->caption.c_str())));
    m_btnStart->setEnabled(outcome.button->enabled);
  }
  if (outcome.started) {
    m_running = true;
    m_runClock.start();
    // Busy mode until a tick knows the level's size.
    m_progress->setRange(0, 0);
    showProgress();
    const WindowSnapshot values = window_values().snapshot();
    if (values.ignore_robots) log_message("%s", pick("警告：不遵守 robots.txt", "warning: robots.txt is not obeyed"));
  }
  if (!outcome.refusal.empty()) showMessage(localized_format(outcome.refusal.c_str()));
}

void TfrmMain::Timer1Timer() {
  const TickOutcome tick = timer_tick(crawl_state());
  // A skipped tick changes nothing on screen.
  if (tick.skipped) return;
  m_labelURLCount->setText(qs(tick.count_label));
  showProgress();
  if (tick.button) {
    m_btnStart->setText(qs(localized_format(tick.button->caption.c_str())));
    m_btnStart->setEnabled(tick.button->enabled);
    // A new button state during a run marks its end; runEnded clears m_running, so this happens
    // once per run.
    if (m_running) runEnded();
  }
  updateMakeButton();
}

void TfrmMain::showProgress() {
  const ProgressCounts counts = read_progress(crawl_state());
  // Elapsed seconds advance only during a run; afterwards the last value stays in panel 1.
  if (m_running) m_lastElapsed = m_runClock.elapsed() / 1000;
  const std::string line = progress_counts_text(counts);
  m_statusPanels[0]->setText(qs(line));
  m_statusPanels[1]->setText(qs(progress_level_text(counts, m_lastElapsed)));
  // Outside a run the bar is left as runEnded set it.
  if (!m_running) return;
  if (counts.level_total > 0) {
    m_progress->setRange(0, kPercentWhole);
    m_progress->setValue(level_percent(counts));
  } else {
    m_progress->setRange(0, 0);  // busy until the level's size is known
  }
}

void TfrmMain::runEnded() {
  m_running = false;
  m_lastElapsed = m_runClock.elapsed() / 1000;
  m_progress->setRange(0, kPercentWhole);
  // The bar ends at 100 whatever share the last level reached.
  m_progress->setValue(kPercentWhole);
  showProgress();
  const GenerationReport report = last_generation_report();
  // The summary uses the last generation report for the written and failed counts.
  log_message("%s", summary_line(read_progress(crawl_state()), m_lastElapsed, report.records, report.failed).c_str());
  // alive being non-zero keeps a closing window from asking.
  const CrawlEnd end = last_crawl_end();
  // Only a complete crawl replaces the sitemap by itself; after a stop the
  // user chooses.
  if (end.stopped && end.listed > 0 && crawl_state().alive.load() != 0) askWritePartial(end);
}

void TfrmMain::askWritePartial(const CrawlEnd& end) {
  const std::string found = std::to_string(end.listed);
  const std::string before = std::to_string(end.previous_listed);
  std::string text = current_language() == Language::Chinese
                         ? "是否按目前找到的 " + found + " 个页面写入网站地图？"
                         : "Write a sitemap of the " + found + " pages found so far?";
  if (end.previous_listed > 0) {
    text += current_language() == Language::Chinese ? "它将替换现有的 " + before + " 个地址的网站地图。"
                                                    : " It replaces the current one of " + before + " addresses.";
  }
  // No is the default button, so Enter keeps the current sitemap.
  const auto answer = QMessageBox::question(this, qs(pick("网站地图", "Sitemap")), qs(text),
                                            QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
  // Yes goes the same way as the Make button, with its check for a run already writing.
  if (answer == QMessageBox::Yes) btnMakeClick();
}

void TfrmMain::btnMakeClick() {
  if (generation_in_progress()) return;  // the button is disabled while a run writes
  // Disabled before the run, so a second click during generate_sitemaps has no effect;
  // updateMakeButton then sets it again from generation_in_progress.
  m_btnMake->setEnabled(false);
  const OutputOptions options = output_options_from(window_values().snapshot());
  // make_press decides from whether results are present and either calls the lambda or returns a
  // non-empty refusal text.
  const std::string refusal = make_press(result_store().present(), [&] { generate_sitemaps(options); });
  updateMakeButton();
  if (!refusal.empty()) showMessage(localized_format(refusal.c_str()));
}

void TfrmMain::btnInstrClick() {
  // The flag keeps a second exec from starting while the dialog is up.
  if (!instructions_showing()) m_frmInst->exec();
}

void TfrmMain::btnClearDebugClick() {
  m_memoDebug->clear();
  // The line model is cleared with the pane, so both match again.
  m_debugLines.clear();
}

void TfrmMain::btnClearResultClick() {
  m_results->clear();
  // Rows queued but not yet shown are dropped too; the stored results behind the sitemap are not
  // touched here.
  m_pendingResults.clear();
}

void TfrmMain::tableResultDblClick(const QModelIndex& index) {
  // kAddressRole gives the row's address from whichever column was clicked.
  const QString address = index.data(ResultsModel::kAddressRole).toString();
  if (!address.isEmpty()) openOrTell(u8(address));
}

void TfrmMain::copySelectedAddresses() {
  QStringList addresses;
  // In the order the table shows them.
  QModelIndexList rows = m_tableResult->selectionModel()->selectedRows(ResultsModel::ColumnAddress);
  // selectedRows comes in selection order; sorting by proxy row gives the order on screen.
  std::sort(rows.begin(), rows.end(), [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
  for (const QModelIndex& row : rows) addresses << row.data(ResultsModel::kAddressRole).toString();
  if (addresses.isEmpty()) return;
  // One address per line, with a final newline.
  QGuiApplication::clipboard()->setText(addresses.join(QLatin1Char('\n')) + QLatin1Char('\n'));
}

// A fixed, case-insensitive string matched in every column.
void TfrmMain::filterResults(const QString& text) { m_resultsView->setFilterFixedString(text); }

void TfrmMain::btnAdvancedClick() {
  // Loaded before exec, so the dialog shows the current values; a cancel leaves window_values as
  // it was.
  m_frmAdvanced->load(window_values().snapshot());
  if (m_frmAdvanced->exec() != QDialog::Accepted) return;
  // The dialog writes only its own fields: the main window's stay as they are.
  window_values().update([&](WindowSnapshot& s) { m_frmAdvanced->store(s); });
}

void TfrmMain::openOrTell(const std::string& target) {
  // Only when the opener fails does the message name xdg-open.
  if (open_in_desktop(target)) return;
  showMessage(pick("无法打开：", "Cannot open: ") + target +
              pick("\n（需要 xdg-open，由 xdg-utils 软件包提供）", "\n(xdg-open from the xdg-utils package is needed)"));
}

void TfrmMain::btnStartMouseMove(QObject* control) {
  const QVariant hint = control->property(kHintProperty);
  if (!hint.isValid()) return;
  // The hint goes to the third status panel.
  set_status(2, "%s", u8(hint.toString()).c_str());
}

// Leaving clears the panel; entering another hinted control fills it again.
void TfrmMain::btnStartMouseLeave(QObject*) { set_status(2, "%s", ""); }

void TfrmMain::imgLogoClick() { openOrTell(home_address()); }

bool TfrmMain::cppBrowserBeforeNavigate2(const QString& address) {
  // true means cancel, the opposite of before_navigate, which also passes outside web addresses to
  // the desktop.
  return !before_navigate(u8(address), homeUrl());
}

void TfrmMain::WMSitemapDone(int wparam) {
  // Events of the done type carrying another wparam are ignored.
  if (wparam != kSitemapDoneWParam) return;
  // A notice that arrives while the window closes opens nothing.
  if (m_closed || crawl_state().alive.load() == 0) return;
  // Lines logged before the notice (files that failed) are taken first.
  drainMessages();
  // The index path is formatted into this bounded buffer.
  char path[kSitemapPathSize];
  format_bounded(path, sizeof path, "%ssitemap/index.html", program_dir().c_str());
  // The index opens only when it exists; modified == 0 stands for a missing file.
  if (file_info(path).modified != 0) openOrTell(path);

  // Without a report source the report is empty: no origin from the run and no failures, so the
  // heading reads as success.
  const GenerationReport report = m_reportSource ? m_reportSource() : GenerationReport{};
  // The address search engines will be given: the one the run wrote into
  // the index, or the first start address's site.
  std::string start_origin;
  // Only once a crawl has named its site: before that the box may hold anything.
  for (const std::string& line : crawl_state().site_host().empty() ? std::vector<std::string>()
                                                                   : window_values().start_lines()) {
    // The first start line that yields an origin wins.
    start_origin = site_origin_of(complete_start_address(line));
    if (!start_origin.empty()) break;
  }
  // published_origin chooses between the run's origin and the start line's; with neither, the
  // instruction text stays as it was.
  const std::string origin = published_origin(report.site_origin, start_origin);
  if (!origin.empty()) m_frmInst->setInstructionText(qs(join_lines(instruction_text_lines(origin))));

  if (report.failed_files.empty() && report.failed == 0) {
    m_frmInst->setHeading(tx("网站地图Sitemap生成成功！", "The sitemap was written."), true);
  } else {
    std::string named;
    const std::vector<FileFailure>& files = report.failed_files;
    // With 5 failed files the first 3 are named, each with its reason when there is one, then "...
    // and 2 more".
    for (std::size_t k = 0; k < files.size() && k < kFailedFilesNamed; ++k) {
      const std::string reason = file_error_text(files[k].error);
      named += "\n" + files[k].path + (reason.empty() ? "" : " (" + reason + ")");
    }
    if (files.size() > kFailedFilesNamed) {
      named += "\n" + std::string(pick("……另有 ", "... and ")) + std::to_string(files.size() - kFailedFilesNamed) +
               pick(" 个", " more");
    }
    // The larger count is shown, so the heading never names fewer failures than the files listed.
    const int failed = std::max(report.failed, static_cast<int>(files.size()));
    m_frmInst->setHeading(qs(std::string(pick("网站地图没有完整生成：", "The sitemap is incomplete: ")) +
                             std::to_string(failed) + pick(" 个文件无法写入", " file(s) could not be written") + named),
                          false);
  }
  // exec is modal and returns when the dialog hides; it is skipped while the dialog already shows.
  if (!instructions_showing()) m_frmInst->exec();
}

}  // namespace cartolane
