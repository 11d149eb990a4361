// TfrmMain: the main window. Controls carry their designed names as object
// names; handlers keep their names as slots. Everything here runs on the
// window thread.
#pragma once

#include <QMainWindow>

#include <QElapsedTimer>

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/channels.hpp"
#include "output/generate.hpp"
#include "ui/qt/window_sink.hpp"

class QCheckBox;
class QProgressBar;
class QSortFilterProxyModel;
class QStackedWidget;
class QTableView;
class QComboBox;
class QEvent;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QSplitter;
class QTimer;
class QUrl;

namespace cartolane {

class AdvancedDialog;
struct CrawlEnd;
class Memo;
class ResultsModel;
class QueuedSink;
class TfrmInst;

struct MainWindowOptions {
  // false: the built-in page stands in for the web view (tests, --no-browser).
  bool browser = true;
  // The page the web pane loads; empty: HOME_PAGE_URL. Tests give a
  // loopback address.
  std::string home_url;
};

// Rows the table takes per drain: bounds the time one drain keeps the
// window thread (a few milliseconds), while 100,000 rows still arrive
// within seconds.
inline constexpr int kResultRowsPerDrain = 2000;

// The event that carries WM_SITEMAP_DONE to the window thread.

class TfrmMain : public QMainWindow {
  Q_OBJECT
 public:
  explicit TfrmMain(MainWindowOptions options = {}, QWidget* parent = nullptr);
  ~TfrmMain() override;

  TfrmInst* instructionsWindow() const { return m_frmInst; }
  AdvancedDialog* advancedDialog() const { return m_frmAdvanced; }
  ResultsModel* resultsModel() const { return m_results; }
  // Found pages received but not yet in the table.
  int pendingResults() const { return static_cast<int>(m_pendingResults.size()); }
  // True when the web pane shows the built-in page instead of the home page.
  bool showsBuiltInPage() const;
  QString statusPanelText(int panel) const;
  // Applies every line the channels have queued so far.
  void drainMessages();
  // Where the done notice reads the generation run's report; tests give
  // their own.
  void setReportSource(std::function<GenerationReport()> source) { m_reportSource = std::move(source); }

 public slots:
  void FormCreate();
  void FormShow();
  void FormClose();
  void btnStartClick();
  void Timer1Timer();
  void btnMakeClick();
  void btnInstrClick();
  void btnClearDebugClick();
  void btnClearResultClick();
  void tableResultDblClick(const QModelIndex& index);
  void copySelectedAddresses();
  void btnAdvancedClick();
  void filterResults(const QString& text);
  // The web pane's load ended; a failed load shows the built-in page.
  void cppBrowserLoadFinished(bool ok);
  void btnStartMouseMove(QObject* control);
  void btnStartMouseLeave(QObject* control);
  void imgLogoClick();
  // Returns the cancel flag: true when the pane must not load address.
  bool cppBrowserBeforeNavigate2(const QString& address);
  // WM_SITEMAP_DONE with its wParam.
  void WMSitemapDone(int wparam);

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void buildWindow();
  QWidget* buildTopPanel();
  QWidget* buildLowerArea();
  QWidget* buildBrowserPane();
  void hookHints();
  void syncWindowValues();
  void applyWindowValues();
  void updateMakeButton();
  void showMessage(const std::string& text);
  void appendLines(Memo* memo, PaneLines& model, const std::vector<std::string>& lines);
  void appendResults();
  void showProgress();
  void runEnded();
  // After a stop that found pages: the question whether to write them.
  void askWritePartial(const CrawlEnd& end);
  // Opens target in the desktop; says so, naming it, when that fails.
  void openOrTell(const std::string& target);
  QWidget* buildBuiltInPage();
  std::string homeUrl() const;

  MainWindowOptions m_options;
  std::shared_ptr<QueuedSink> m_sink;
  PaneLines m_debugLines{kDebugPaneLimit};
  std::deque<PaneMessage> m_pendingResults;  // result and answer lines not yet in the table
  std::function<GenerationReport()> m_reportSource = last_generation_report;
  QElapsedTimer m_runClock;
  long long m_lastElapsed = 0;
  bool m_running = false;  // a crawl started here has not ended yet
  bool m_shown = false;
  bool m_closed = false;
  bool m_applying = false;  // controls are being set from the values

  QLabel* m_imgLogo = nullptr;
  Memo* m_memoURLs = nullptr;
  QPushButton* m_btnStart = nullptr;
  QPushButton* m_btnMake = nullptr;
  QPushButton* m_btnInstr = nullptr;
  QCheckBox* m_cbSubdomain = nullptr;
  QLineEdit* m_editThreads = nullptr;
  QLineEdit* m_editLinkDepth = nullptr;
  QRadioButton* m_radioCompress = nullptr;
  QRadioButton* m_radioNoCompress = nullptr;
  QComboBox* m_comboCharset = nullptr;
  QLabel* m_labelCharset = nullptr;
  QLineEdit* m_editUrlsPerPage = nullptr;
  QLabel* m_labelFreq[4] = {};
  QComboBox* m_comboFreq[3] = {};
  Memo* m_memoReadme = nullptr;
  Memo* m_memoTemp = nullptr;
  QPushButton* m_btnClearDebug = nullptr;
  Memo* m_memoDebug = nullptr;
  QLabel* m_labelURL = nullptr;
  QLabel* m_labelURLCount = nullptr;
  QPushButton* m_btnClearResult = nullptr;
  QCheckBox* m_chkboxHideResult = nullptr;
  ResultsModel* m_results = nullptr;
  QSortFilterProxyModel* m_resultsView = nullptr;
  QTableView* m_tableResult = nullptr;
  QLineEdit* m_editFilter = nullptr;
  QPushButton* m_btnCopy = nullptr;
  QPushButton* m_btnAdvanced = nullptr;
  QProgressBar* m_progress = nullptr;
  QStackedWidget* m_browserStack = nullptr;
  QWidget* m_builtInPage = nullptr;
  QSplitter* m_splitterPanes = nullptr;
  QSplitter* m_splitterBrowser = nullptr;
  QWidget* m_cppBrowser = nullptr;
  QLabel* m_statusPanels[3] = {};
  QTimer* m_timer1 = nullptr;
  QTimer* m_drainTimer = nullptr;
  TfrmInst* m_frmInst = nullptr;
  AdvancedDialog* m_frmAdvanced = nullptr;
};

}  // namespace cartolane
