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

#include <array>

#include "core/crawl_state.hpp"
#include "core/program.hpp"
#include "core/window_values.hpp"
#include "crawl/crawl_controller.hpp"
#include "crawl/link_store.hpp"
#include "output/default_template.hpp"
#include "output/generate.hpp"
#include "support/home.hpp"
#include "support/text.hpp"
#include "support/text_file.hpp"
#include "ui/desktop.hpp"
#include "ui/program_folder.hpp"
#include "ui/qt/browser_policy.hpp"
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

constexpr int kClientWidth = 792;
constexpr int kClientHeight = 573;
constexpr int kTopPanelHeight = 132;
constexpr int kDebugPaneWidth = 305;
constexpr int kBrowserPaneHeight = 115;
constexpr int kSplitterWidth = 3;
constexpr int kStatusBarHeight = 19;
constexpr std::array<int, 3> kStatusPanelWidths = {200, 100, 50};
constexpr int kTimerIntervalMs = 1000;
// Lines from other threads wait at most this long before they are shown;
// each drain applies everything queued as one update per pane.
constexpr int kDrainIntervalMs = 30;
constexpr int kLogoWidth = 100;
constexpr int kLogoHeight = 39;
// The working buffer of the "your_site" replacement: at most 10239 bytes.
constexpr std::size_t kInstructionBufferSize = 10240;
constexpr int kSitemapPathSize = 1024;

constexpr const char* kHintProperty = "cartolaneHint";

const char* const kSeedsFile = "seeds.txt";
const char* const kConfigFile = "config.ini";

class SitemapDoneEvent : public QEvent {
 public:
  explicit SitemapDoneEvent(int wparam) : QEvent(static_cast<QEvent::Type>(kWmSitemapDone)), m_wparam(wparam) {}
  int wparam() const { return m_wparam; }

 private:
  int m_wparam;
};

// Cut to at most max bytes without splitting a UTF-8 character.
void cut_utf8(std::string& text, std::size_t max) {
  if (text.size() <= max) return;
  std::size_t end = max;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  text.resize(end);
}

// A pane line is one line whatever the caller formatted into it.
QString one_pane_line(const std::string& line) {
  QString text = qs(line);
  for (QChar& c : text) {
    if (c == QLatin1Char('\n') || c == QLatin1Char('\r') || c == QChar::ParagraphSeparator ||
        c == QChar::LineSeparator) {
      c = QLatin1Char(' ');
    }
  }
  return text;
}

QPixmap draw_logo(qreal ratio) {
  QPixmap pixmap(QSize(kLogoWidth, kLogoHeight) * ratio);
  pixmap.setDevicePixelRatio(ratio);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  QLinearGradient fill(0, 0, 0, kLogoHeight);
  fill.setColorAt(0, QColor(0x2b, 0x7b, 0xd6));
  fill.setColorAt(1, QColor(0x15, 0x4a, 0x8f));
  p.setBrush(fill);
  p.setPen(Qt::NoPen);
  p.drawRoundedRect(QRectF(0.5, 0.5, kLogoWidth - 1, kLogoHeight - 1), 5, 5);
  // A small map pin.
  p.setBrush(QColor(0xff, 0xc8, 0x3d));
  p.drawEllipse(QRectF(7, 9, 14, 14));
  p.drawPolygon(QPolygonF({QPointF(9, 19), QPointF(19, 19), QPointF(14, 31)}));
  p.setBrush(QColor(0x15, 0x4a, 0x8f));
  p.drawEllipse(QRectF(11.5, 13.5, 5, 5));
  QFont font = QApplication::font();
  font.setBold(true);
  font.setPixelSize(14);
  p.setFont(font);
  // Shrink the name until it fits beside the pin, whatever the font's width.
  const QRectF room(23, 0, kLogoWidth - 25, kLogoHeight);
  while (font.pixelSize() > 8 && QFontMetricsF(font).horizontalAdvance(QStringLiteral("Cartolane")) > room.width()) {
    font.setPixelSize(font.pixelSize() - 1);
    p.setFont(font);
  }
  p.setPen(Qt::white);
  p.drawText(room, Qt::AlignVCenter | Qt::AlignLeft, QStringLiteral("Cartolane"));
  return pixmap;
}

QPushButton* make_button(const char* name, const QString& caption, QWidget* parent) {
  auto* b = new QPushButton(caption, parent);
  b->setObjectName(QString::fromLatin1(name));
  b->setAutoDefault(false);
  return b;
}

QLabel* make_label(const QString& caption, QWidget* parent, const char* name = nullptr) {
  auto* l = new QLabel(caption, parent);
  if (name != nullptr) l->setObjectName(QString::fromLatin1(name));
  return l;
}

}  // namespace

TfrmMain::TfrmMain(MainWindowOptions options, QWidget* parent)
    : QMainWindow(parent), m_options(options), m_sink(std::make_shared<QueuedSink>()) {
  setObjectName(QStringLiteral("frmMain"));
  FormCreate();
}

TfrmMain::~TfrmMain() {
  install_message_sink(nullptr);
  install_done_notifier(nullptr);
  qApp->removeEventFilter(this);
}

void TfrmMain::FormCreate() {
  create_output_folders(program_dir());
  buildWindow();

  install_message_sink(m_sink);
  // The notice may come from any thread: it only posts. The application
  // object is the receiver because it outlives every window; this window
  // picks the event up through its filter on the window thread.
  qApp->installEventFilter(this);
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

  syncWindowValues();
}

void TfrmMain::buildWindow() {
  setWindowTitle(QStringLiteral("Cartolane 网站地图生成器"));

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
  setStatusBar(status);

  // Hidden boxes that hold the texts written at first start.
  m_memoReadme = new Memo(central);
  m_memoReadme->setObjectName(QStringLiteral("memoReadme"));
  set_memo_lines(*m_memoReadme, usage_text_lines());
  m_memoReadme->hide();
  m_memoTemp = new Memo(central);
  m_memoTemp->setObjectName(QStringLiteral("memoTemp"));
  m_memoTemp->setPlainText(qs(default_template_text()).remove(QLatin1Char('\r')));
  m_memoTemp->hide();

  m_frmInst = new TfrmInst(this);
  m_frmInst->hide();

  hookHints();

  resize(kClientWidth, kClientHeight);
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
  m_imgLogo->setScaledContents(true);
  m_imgLogo->setPixmap(draw_logo(devicePixelRatioF()));
  m_imgLogo->setCursor(Qt::PointingHandCursor);
  m_imgLogo->setToolTip(qs(logo_tooltip()));
  m_imgLogo->installEventFilter(this);
  left->addWidget(m_imgLogo);
  m_btnStart = make_button("btnStart", qs(kCaptionStart), top);
  m_btnMake = make_button("btnMake", QStringLiteral("生成网站地图"), top);
  m_btnInstr = make_button("btnInstr", QStringLiteral("如何发布？"), top);
  for (QPushButton* b : {m_btnStart, m_btnMake, m_btnInstr}) {
    b->setFixedSize(kLogoWidth, 24);
    left->addWidget(b);
  }
  left->addStretch(1);
  row->addLayout(left);

  // The start addresses.
  auto* middle = new QVBoxLayout;
  middle->setSpacing(2);
  middle->addWidget(make_label(QStringLiteral("网站起始地址："), top, "labelURLs"));
  m_memoURLs = new Memo(top);
  m_memoURLs->setObjectName(QStringLiteral("memoURLs"));
  m_memoURLs->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  m_memoURLs->setTabChangesFocus(true);
  set_memo_lines(*m_memoURLs, designed_start_lines());
  middle->addWidget(m_memoURLs, 1);
  m_cbSubdomain = new QCheckBox(QStringLiteral("允许抓取子域名网址"), top);
  m_cbSubdomain->setObjectName(QStringLiteral("cbSubdomain"));
  middle->addWidget(m_cbSubdomain);
  row->addLayout(middle, 1);

  // The parameters.
  const WindowSnapshot designed = designed_snapshot();
  auto* group = new QGroupBox(QStringLiteral("参数设置"), top);
  group->setObjectName(QStringLiteral("groupParams"));
  auto* rows = new QVBoxLayout(group);
  rows->setContentsMargins(8, 4, 8, 4);
  rows->setSpacing(4);

  auto* r1 = new QHBoxLayout;
  r1->setSpacing(4);
  r1->addWidget(make_label(QStringLiteral("线程数："), group, "labelThreads"));
  m_editThreads = new QLineEdit(qs(designed.threads), group);
  m_editThreads->setObjectName(QStringLiteral("editThreads"));
  m_editThreads->setFixedWidth(42);
  r1->addWidget(m_editThreads);
  r1->addWidget(new UpDown(m_editThreads, 1, 100, group));
  r1->addSpacing(10);
  r1->addWidget(make_label(QStringLiteral("链接深度："), group, "labelLinkDepth"));
  m_editLinkDepth = new QLineEdit(qs(designed.link_depth), group);
  m_editLinkDepth->setObjectName(QStringLiteral("editLinkDepth"));
  m_editLinkDepth->setFixedWidth(42);
  r1->addWidget(m_editLinkDepth);
  r1->addWidget(new UpDown(m_editLinkDepth, 1, 100, group));
  r1->addSpacing(10);
  r1->addWidget(make_label(QStringLiteral("每页链接："), group, "labelUrlsPerPage"));
  m_editUrlsPerPage = new QLineEdit(qs(designed.urls_per_page), group);
  m_editUrlsPerPage->setObjectName(QStringLiteral("editUrlsPerPage"));
  m_editUrlsPerPage->setFixedWidth(60);
  r1->addWidget(m_editUrlsPerPage);
  r1->addStretch(1);
  rows->addLayout(r1);

  auto* r2 = new QHBoxLayout;
  r2->setSpacing(4);
  m_labelCharset = make_label(QStringLiteral("网站编码："), group, "labelCharset");
  r2->addWidget(m_labelCharset);
  m_comboCharset = new QComboBox(group);
  m_comboCharset->setObjectName(QStringLiteral("comboCharset"));
  m_comboCharset->setEditable(true);
  m_comboCharset->setInsertPolicy(QComboBox::NoInsert);
  m_comboCharset->addItems({QStringLiteral("GB2312"), QStringLiteral("GBK"), QStringLiteral("UTF-8"),
                            QStringLiteral("ISO-8859-1")});
  m_comboCharset->setCurrentText(qs(designed.charset));
  m_comboCharset->setFixedWidth(100);
  r2->addWidget(m_comboCharset);
  r2->addSpacing(10);
  r2->addWidget(make_label(QStringLiteral("XML文件："), group, "labelXml"));
  m_radioCompress = new QRadioButton(QStringLiteral("压缩"), group);
  m_radioCompress->setObjectName(QStringLiteral("radioCompress"));
  m_radioNoCompress = new QRadioButton(QStringLiteral("不压缩"), group);
  m_radioNoCompress->setObjectName(QStringLiteral("radioNoCompress"));
  (designed.compress ? m_radioCompress : m_radioNoCompress)->setChecked(true);
  r2->addWidget(m_radioCompress);
  r2->addWidget(m_radioNoCompress);
  r2->addStretch(1);
  rows->addLayout(r2);

  auto* r3 = new QHBoxLayout;
  r3->setSpacing(4);
  const char* labelNames[4] = {"labelFreq", "labelFreq1", "labelFreq2", "labelFreq3"};
  const QString labelTexts[4] = {QStringLiteral("更新频率："), QStringLiteral("一级"), QStringLiteral("二级"),
                                 QStringLiteral("其他")};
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
  m_splitterBrowser = new QSplitter(Qt::Vertical, this);
  m_splitterBrowser->setObjectName(QStringLiteral("Splitter2"));
  m_splitterBrowser->setHandleWidth(kSplitterWidth);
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
  debugHead->addWidget(make_label(QStringLiteral("运行信息："), debugPanel, "labelDebug"));
  debugHead->addStretch(1);
  m_btnClearDebug = make_button("btnClearDebug", QStringLiteral("清空"), debugPanel);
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
  m_labelURL = make_label(QStringLiteral("已获取网站页面："), resultPanel, "labelURL");
  m_labelURLCount = make_label(QStringLiteral("0"), resultPanel, "labelURLCount");
  resultHead->addWidget(m_labelURL);
  resultHead->addWidget(m_labelURLCount);
  resultHead->addStretch(1);
  m_chkboxHideResult = new QCheckBox(QStringLiteral("不显示（高速）"), resultPanel);
  m_chkboxHideResult->setObjectName(QStringLiteral("chkboxHideResult"));
  m_chkboxHideResult->setToolTip(QStringLiteral("不显示获取的页面可以大大提高生成速度，降低系统负荷"));
  resultHead->addWidget(m_chkboxHideResult);
  m_btnClearResult = make_button("btnClearResult", QStringLiteral("清空"), resultPanel);
  m_btnClearResult->setFixedSize(44, 20);
  resultHead->addWidget(m_btnClearResult);
  resultLayout->addLayout(resultHead);
  m_memoResult = new Memo(resultPanel);
  m_memoResult->setObjectName(QStringLiteral("memoResult"));
  resultLayout->addWidget(m_memoResult, 1);

  for (Memo* pane : {m_memoDebug, m_memoResult}) {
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
  m_splitterPanes->setStretchFactor(0, 0);
  m_splitterPanes->setStretchFactor(1, 1);
  m_splitterPanes->setSizes({kDebugPaneWidth, kClientWidth - kDebugPaneWidth - kSplitterWidth});

  m_cppBrowser = buildBrowserPane();
  m_splitterBrowser->addWidget(m_splitterPanes);
  m_splitterBrowser->addWidget(m_cppBrowser);
  m_splitterBrowser->setStretchFactor(0, 1);
  m_splitterBrowser->setStretchFactor(1, 0);
  const int lower = kClientHeight - kTopPanelHeight - kStatusBarHeight;
  m_splitterBrowser->setSizes({lower - kBrowserPaneHeight - kSplitterWidth, kBrowserPaneHeight});

  connect(m_btnClearDebug, &QPushButton::clicked, this, &TfrmMain::btnClearDebugClick);
  connect(m_btnClearResult, &QPushButton::clicked, this, &TfrmMain::btnClearResultClick);
  connect(m_memoResult, &Memo::doubleClicked, this, &TfrmMain::memoResultDblClick);
  connect(m_chkboxHideResult, &QCheckBox::toggled, this, &TfrmMain::syncWindowValues);
  return m_splitterBrowser;
}

QWidget* TfrmMain::buildBrowserPane() {
#ifdef CARTOLANE_WITH_WEBENGINE
  if (m_options.browser) {
    auto* view = new QWebEngineView(m_splitterBrowser);
    view->setObjectName(QStringLiteral("cppBrowser"));
    auto* page = new HomePage(
        [this](const QUrl& url) { return !cppBrowserBeforeNavigate2(url.toString(QUrl::FullyEncoded)); }, view);
    view->setPage(page);
    view->setMinimumHeight(20);
    return view;
  }
#endif
  // Stand-in without a browser engine: the address the pane would show.
  auto* plain = new QLabel(m_splitterBrowser);
  plain->setObjectName(QStringLiteral("cppBrowser"));
  plain->setTextFormat(Qt::PlainText);
  plain->setText(qs(HOME_PAGE_URL));
  plain->setAlignment(Qt::AlignCenter);
  plain->setFrameShape(QFrame::StyledPanel);
  plain->setMinimumHeight(20);
  plain->setStyleSheet(QStringLiteral("QLabel { background: white; color: #808080; }"));
  return plain;
}

void TfrmMain::hookHints() {
  const auto hint = [this](QObject* control, const char* text) {
    control->setProperty(kHintProperty, QString::fromUtf8(text));
    control->installEventFilter(this);
  };
  hint(m_btnStart, "开始从网站起始地址抓取并生成网站地图");
  hint(m_btnMake, "立即把已经抓取到的网站URL生成网站地图(不影响抓取工作)");
  hint(m_memoURLs, "请在这里输入网站的多个入口地址，将从这些地址开始爬行整个网站");
  hint(m_btnInstr, "详细说明如何将网站地图上传到您的网站和提交给各大搜索引擎");
  hint(m_editThreads, "爬行网站URL的线程数，线程数越大速度越快。请不要设置太高，以免网站承受过高负荷");
  hint(m_editLinkDepth, "从入口地址开始的爬行链接深度，爬行深度越大，获取越全面，一般网站不超过4");
  hint(m_radioCompress, "生成压缩格式的搜索引擎Sitemap XML文件");
  hint(m_radioNoCompress, "生成未压缩格式的搜索引擎Sitemap XML文件");
  hint(m_labelCharset, "网站所使用的编码方式，请根据实际情况确定");
  hint(m_comboCharset, "网站所使用的编码方式，请根据实际情况确定");
  hint(m_editUrlsPerPage, "生成的网站地图中每个列表包含的网站URL数量，推荐1000-20000");
  for (QLabel* l : m_labelFreq) hint(l, "为搜索引擎推荐来访频率，一级深度链接，二级深度链接和其他深度链接");
  hint(m_memoDebug, "网站地图抓取和生成过程信息");
  hint(m_memoResult, "已经抓取到的部分网站URL，全部URL保存在后台，这里只显示一部分");
  hint(m_btnClearDebug, "清空运行信息");
  hint(m_btnClearResult, "清空URL信息，不会清空后台保存的URL，不影响地图抓取和生产");
  hint(m_chkboxHideResult, "不显示抓取到的URL信息，只保存到后台，可大大提高抓取速度");
  hint(m_labelURL, "已经抓取到的网站URL");
  hint(m_labelURLCount, "已经抓取到的网站URL");
  m_imgLogo->setProperty(kHintProperty, qs(logo_hint()));
}

bool TfrmMain::eventFilter(QObject* watched, QEvent* event) {
  const int type = event->type();
  if (type == static_cast<int>(kWmSitemapDone) && watched == QCoreApplication::instance()) {
    WMSitemapDone(static_cast<SitemapDoneEvent*>(event)->wparam());
    return true;
  }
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
    if (type == QEvent::MouseButtonRelease && m_imgLogo->rect().contains(at)) imgLogoClick();
    return true;
  }
  return QMainWindow::eventFilter(watched, event);
}

void TfrmMain::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  if (!m_shown) {
    m_shown = true;
    FormShow();
  }
}

void TfrmMain::closeEvent(QCloseEvent* event) {
  FormClose();
  event->accept();
}

void TfrmMain::FormShow() {
  const std::string dir = program_dir();
  if (auto seeds = read_text_lines(dir + kSeedsFile)) set_memo_lines(*m_memoURLs, *seeds);
  setWindowTitle(qs(versioned_caption()));
  syncWindowValues();
  load_settings(window_values());
  applyWindowValues();
#ifdef CARTOLANE_WITH_WEBENGINE
  if (auto* view = qobject_cast<QWebEngineView*>(m_cppBrowser)) view->setUrl(QUrl(qs(HOME_PAGE_URL)));
#endif
  const std::string usage = dir + kUsageFileName;
  if (file_info(usage.c_str()).modified == 0 && !write_text_lines(usage, memo_lines(*m_memoReadme))) {
    log_message("%s%s", kCannotCreate.data(), usage.c_str());
  }
  if (!write_default_template_if_missing()) {
    log_message("%s%s", kCannotCreate.data(), (dir + "sitemap_template.html").c_str());
  }
}

void TfrmMain::FormClose() {
  if (m_closed) return;
  m_closed = true;
  m_frmInst->hide();
  const std::string dir = program_dir();
  std::string failed;
  if (!write_text_lines(dir + kSeedsFile, memo_lines(*m_memoURLs))) failed += dir + kSeedsFile + "\n";
  syncWindowValues();
  if (!save_settings(window_values())) failed += dir + kConfigFile + "\n";
  // The close goes on either way; the user learns what was not kept.
  if (!failed.empty()) showMessage("无法保存文件：\n" + failed);
  close_protocol(crawl_state(), [] { QCoreApplication::processEvents(); });
  m_timer1->stop();
  m_drainTimer->stop();
}

void TfrmMain::syncWindowValues() {
  if (m_applying || m_comboFreq[2] == nullptr || m_chkboxHideResult == nullptr) return;
  WindowSnapshot s;
  s.start_lines = memo_lines(*m_memoURLs);
  s.threads = u8(m_editThreads->text());
  s.link_depth = u8(m_editLinkDepth->text());
  s.allow_subdomains = m_cbSubdomain->isChecked();
  s.charset = u8(m_comboCharset->currentText());
  s.urls_per_page = u8(m_editUrlsPerPage->text());
  for (std::size_t i = 0; i < 3; ++i) s.freq_index[i] = m_comboFreq[i]->currentIndex();
  s.compress = m_radioCompress->isChecked();
  s.hide_results = m_chkboxHideResult->isChecked();
  window_values().set(std::move(s));
}

void TfrmMain::applyWindowValues() {
  const WindowSnapshot s = window_values().snapshot();
  m_applying = true;
  if (memo_lines(*m_memoURLs) != s.start_lines) set_memo_lines(*m_memoURLs, s.start_lines);
  m_editThreads->setText(qs(s.threads));
  m_editLinkDepth->setText(qs(s.link_depth));
  m_cbSubdomain->setChecked(s.allow_subdomains);
  m_comboCharset->setCurrentText(qs(s.charset));
  m_editUrlsPerPage->setText(qs(s.urls_per_page));
  for (std::size_t i = 0; i < 3; ++i) {
    const int index = s.freq_index[i];
    m_comboFreq[i]->setCurrentIndex(index >= 0 && index < m_comboFreq[i]->count() ? index : -1);
  }
  // Exactly one of the two is always chosen.
  (s.compress ? m_radioCompress : m_radioNoCompress)->setChecked(true);
  m_chkboxHideResult->setChecked(s.hide_results);
  m_applying = false;
  syncWindowValues();
}

void TfrmMain::showMessage(const std::string& text) {
  QMessageBox box(QMessageBox::NoIcon, QStringLiteral("Cartolane"), qs(text), QMessageBox::Ok, this);
  box.setObjectName(QStringLiteral("messageBox"));
  box.setTextFormat(Qt::PlainText);
  box.exec();
}

void TfrmMain::updateMakeButton() {
  // Two generation runs never write the folders at once.
  m_btnMake->setEnabled(!generation_in_progress());
}

QString TfrmMain::statusPanelText(int panel) const {
  if (panel < 0 || panel > 2) return {};
  return m_statusPanels[panel]->text();
}

void TfrmMain::drainMessages() {
  std::deque<PaneMessage> batch = m_sink->take_all();
  updateMakeButton();
  // Once the window closes, lines still waiting are dropped.
  if (batch.empty() || crawl_state().alive.load() == 0) return;
  std::vector<std::string> debug;
  std::vector<std::string> result;
  for (PaneMessage& m : batch) {
    switch (m.kind) {
      case PaneMessage::Kind::Log:
        debug.push_back(std::move(m.text));
        break;
      case PaneMessage::Kind::Result:
        result.push_back(std::move(m.text));
        break;
      case PaneMessage::Kind::Status:
        m_statusPanels[m.panel]->setText(qs(m.text));
        break;
    }
  }
  appendLines(m_memoDebug, m_debugLines, debug);
  appendLines(m_memoResult, m_resultLines, result);
}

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
  if (!pending.isEmpty()) memo->appendPlainText(pending.join(QLatin1Char('\n')));
  QScrollBar* bar = memo->verticalScrollBar();
  bar->setValue(bar->maximum());
}

void TfrmMain::btnStartClick() {
  const PressOutcome outcome =
      start_press(crawl_state(), memo_lines(*m_memoURLs), [] { return start_crawl_controller(); });
  if (outcome.button) {
    m_btnStart->setText(qs(outcome.button->caption));
    m_btnStart->setEnabled(outcome.button->enabled);
  }
  if (!outcome.refusal.empty()) showMessage(outcome.refusal);
}

void TfrmMain::Timer1Timer() {
  const TickOutcome tick = timer_tick(crawl_state());
  if (tick.skipped) return;
  m_labelURLCount->setText(qs(tick.count_label));
  set_status(0, "%s", tick.panel0.c_str());
  set_status(1, "%s", tick.panel1.c_str());
  if (tick.button) {
    m_btnStart->setText(qs(tick.button->caption));
    m_btnStart->setEnabled(tick.button->enabled);
  }
  updateMakeButton();
}

void TfrmMain::btnMakeClick() {
  if (generation_in_progress()) return;  // the button is disabled while a run writes
  m_btnMake->setEnabled(false);
  const std::string refusal = make_press(result_store().present(), [] { generate_sitemaps(); });
  updateMakeButton();
  if (!refusal.empty()) showMessage(refusal);
}

void TfrmMain::btnInstrClick() {
  if (!instructions_showing()) m_frmInst->exec();
}

void TfrmMain::btnClearDebugClick() {
  m_memoDebug->clear();
  m_debugLines.clear();
}

void TfrmMain::btnClearResultClick() {
  m_memoResult->clear();
  m_resultLines.clear();
}

void TfrmMain::memoResultDblClick() {
  const std::string address = address_in_line(caret_line(*m_memoResult), true);
  if (!address.empty()) open_in_desktop(address);
}

void TfrmMain::btnStartMouseMove(QObject* control) {
  const QVariant hint = control->property(kHintProperty);
  if (!hint.isValid()) return;
  set_status(2, "%s", u8(hint.toString()).c_str());
}

void TfrmMain::btnStartMouseLeave(QObject*) { set_status(2, "%s", ""); }

void TfrmMain::imgLogoClick() { open_in_desktop(home_address()); }

bool TfrmMain::cppBrowserBeforeNavigate2(const QString& address) {
  return !before_navigate(u8(address), HOME_PAGE_URL);
}

void TfrmMain::WMSitemapDone(int wparam) {
  if (wparam != kSitemapDoneWParam) return;
  // A notice that arrives while the window closes opens nothing.
  if (m_closed || crawl_state().alive.load() == 0) return;
  char path[kSitemapPathSize];
  format_bounded(path, sizeof path, "%ssitemap/index.html", program_dir().c_str());
  if (file_info(path).modified != 0) open_in_desktop(path);

  const std::string host = crawl_state().site_host();
  if (!host.empty()) {
    std::string text = u8(m_frmInst->instructionText());
    cut_utf8(text, kInstructionBufferSize - 1);
    // The placeholder stands after "www."; a host that already starts with
    // it would read "www.www.", so "www.your_site" takes the host whole.
    const int replaced = replace_all(text, std::string("www.") + kSitePlaceholder, host) +
                         replace_all(text, kSitePlaceholder, host);
    if (replaced > 0) {
      cut_utf8(text, kInstructionBufferSize - 1);
      m_frmInst->setInstructionText(qs(text));
    }
  }
  if (!instructions_showing()) m_frmInst->exec();
}

}  // namespace cartolane
