// The main window and the instructions window, offscreen, without a
// browser engine. Crawls run against sites served on 127.0.0.1.
#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QDialogButtonBox>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QProgressBar>
#include <QSortFilterProxyModel>
#include <QTableView>
#include <QTextBrowser>
#include <QTranslator>
#include <QCheckBox>
#include <QComboBox>
#include <QEnterEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QStatusBar>
#include <QTest>
#include <QTextBlock>
#include <QTimer>
#include <QToolButton>
#include <QScrollBar>

#include <time.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "core/channels.hpp"
#include "core/crawl_state.hpp"
#include "core/program.hpp"
#include "core/window_values.hpp"
#include "ui/settings_table.hpp"
#include "store/link_store.hpp"
#include "output/generate.hpp"
#include "support/home.hpp"
#include "support/language.hpp"
#include "tests/scripted_server.hpp"
#include "tests/testkit.hpp"
#include "ui/desktop.hpp"
#include "ui/program_folder.hpp"
#include "ui/qt/convert.hpp"
#include "ui/qt/inst_window.hpp"
#include "ui/qt/advanced_dialog.hpp"
#include "ui/qt/main_window.hpp"
#include "ui/qt/results_model.hpp"
#include "ui/qt/translations.hpp"
#include "ui/qt/widgets.hpp"
#include "ui/texts.hpp"

using namespace cartolane;
using testkit::nginx_ok;
using testkit::Script;
using testkit::ScriptedServer;
using testkit::slurp;
using testkit::spit;
using testkit::TempDir;

namespace {

// Closes every modal window that comes up while it lives, remembering what
// each showed. onInstructions runs inside the instructions window's modal
// session before it is closed.
class ModalCloser : public QObject {
 public:
  // Polls every 10 ms instead of waiting on a signal. A modal window runs its own event loop, and
  // only a timer firing inside that loop can see it and close it.
  ModalCloser() {
    m_timer.setInterval(10);
    QObject::connect(&m_timer, &QTimer::timeout, this, [this] { poll(); });
    m_timer.start();
  }
  QStringList messages;
  QStringList instructionTexts;
  std::function<void()> onInstructions;

 private:
  void poll() {
    QWidget* w = QApplication::activeModalWidget();
    // m_busy stops re-entry. The timer keeps firing inside nested loops opened by onInstructions
    // or by a closing window, and a second poll would handle the same window twice.
    if (w == nullptr || m_busy) return;
    m_busy = true;
    if (auto* box = qobject_cast<QMessageBox*>(w)) {
      messages << box->text();
      // A question is answered yes.
      QAbstractButton* button = box->button(QMessageBox::Ok);
      // Information boxes carry Ok and questions carry Yes, so clicking whichever exists answers
      // both kinds.
      if (button == nullptr) button = box->button(QMessageBox::Yes);
      button->click();
    } else if (auto* inst = qobject_cast<TfrmInst*>(w)) {
      // The text is recorded before onInstructions runs, so a notice posted there cannot change
      // what was recorded.
      instructionTexts << inst->instructionText();
      if (onInstructions) onInstructions();
      inst->close();
    } else {
      // Any other modal window is closed without a record.
      w->close();
    }
    m_busy = false;
  }
  QTimer m_timer;
  bool m_busy = false;
};

// Collects the targets the desktop opener was asked to open. The opener may run on other threads,
// so targets is touched only under the lock, and taken() returns a copy.
struct OpenerLog {
  std::mutex lock;
  std::vector<std::string> targets;
  std::vector<std::string> taken() {
    std::lock_guard<std::mutex> g(lock);
    return targets;
  }
};

template <typename T>
T* child(QObject* parent, const char* name) {
  T* found = parent->findChild<T*>(QString::fromLatin1(name));
  // A missing control aborts the whole run and names the control, since every later check would
  // dereference a null pointer.
  if (found == nullptr) qFatal("no control named %s", name);
  return found;
}

QStringList pane_lines(QPlainTextEdit* pane) {
  const QString text = pane->toPlainText();
  // An empty pane gives no lines. Splitting an empty text would give one empty line and throw the
  // counts off.
  if (text.isEmpty()) return {};
  return text.split(QLatin1Char('\n'));
}

std::string page(const std::string& body) {
  return nginx_ok("<html><head><title>t</title></head><body>" + body + "</body></html>");
}

void double_click_line(QPlainTextEdit* memo, int line) {
  QTextCursor cursor(memo->document()->findBlockByNumber(line));
  memo->setTextCursor(cursor);
  memo->ensureCursorVisible();
  const QRect r = memo->cursorRect(cursor);
  // The cursor sits at the start of the line, so the click lands 4 pixels right of its rectangle's
  // centre, on the line's text.
  QTest::mouseDClick(memo->viewport(), Qt::LeftButton, Qt::NoModifier, r.center() + QPoint(4, 0));
}

}  // namespace

class MainWindowTest : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<TempDir> m_dir;
  // Kept so cleanup can close the window before the folder it writes into is removed.
  std::unique_ptr<TfrmMain> m_window;
  std::shared_ptr<OpenerLog> m_opened;

  // A window over the current program folder, shown (its first showing
  // loads and writes the working files).
  TfrmMain* open_window() {
    m_window = std::make_unique<TfrmMain>(MainWindowOptions{false, {}});
    m_window->show();
    if (!QTest::qWaitForWindowExposed(m_window.get())) qWarning("window not exposed");
    return m_window.get();
  }
  QString dir() const { return qs(m_dir->dir()); }
  void set_start_lines(const QString& text) { child<QPlainTextEdit>(m_window.get(), "memoURLs")->setPlainText(text); }

 private slots:
  // The window's own texts are checked in Chinese; the English window has
  // tests of its own.
  void initTestCase() { set_current_language(Language::Chinese); }

  // The crawl state is set by hand: alive 1, nothing running, no workers, nothing found, no site.
  // Then come empty stores, the designed values, and an opener that records into a fresh log, so
  // each test counts only its own openings.
  void init() {
    set_current_language(Language::Chinese);
    m_dir = std::make_unique<TempDir>();
    set_program_dir(m_dir->dir());
    CrawlState& s = crawl_state();
    s.alive = 1;
    s.running = 0;
    s.active_workers = 0;
    s.found_count = 0;
    s.clear_site_host();
    store_reset(result_store());
    store_reset(visited_set());
    window_values().set(designed_snapshot());
    m_opened = std::make_shared<OpenerLog>();
    // The lambda holds its own copy of the pointer, so the log lives as long as the opener does,
    // even after m_opened is replaced by the next test.
    auto log = m_opened;
    set_desktop_opener([log](const std::string& target) {
      std::lock_guard<std::mutex> g(log->lock);
      log->targets.push_back(target);
      return true;
    });
  }

  void cleanup() {
    // The window is closed first, because closing stops a running crawl and saves files into
    // m_dir. The folder is removed last, after any controller has finished.
    if (m_window) {
      m_window->close();
      m_window.reset();
    }
    set_desktop_opener(nullptr);
    // Let a controller of a stopped crawl finish before the next test.
    QTRY_VERIFY_WITH_TIMEOUT(crawl_state().controller_active.load() == 0, 30000);
    m_dir.reset();
  }

  void textsHaveTheirLineCounts() {
    // The usage text has 49 lines, and the usage file written on first start must have the same
    // count.
    QCOMPARE(usage_text_lines().size(), std::size_t{49});
    QCOMPARE(usage_text_lines()[0], std::string("         Cartolane 网站地图生成器"));
    QCOMPARE(versioned_caption(),
             "Cartolane v1.03 (Build 1006) - 网站地图生成器 - " + maker_brand() + " ");
    // The usage file speaks of the Linux programs; its typos are mended.
    for (const std::string& line : usage_text_lines()) {
      // Every line is checked for Windows program names and for the two misspellings the test
      // refuses.
      QVERIFY2(line.find(".exe") == std::string::npos && line.find("EXE") == std::string::npos, line.c_str());
      QVERIFY2(line.find("搜有") == std::string::npos && line.find("可生产") == std::string::npos, line.c_str());
    }
  }

  // Publishing as it works today, for the site's real index address.
  void instructionsNameTodaysServicesAndTheRealIndexAddress() {
    for (Language language : {Language::Chinese, Language::English}) {
      set_current_language(language);
      std::string text;
      // instruction_text_lines takes the site origin. An empty origin falls back to the
      // placeholder address checked below.
      for (const std::string& line : instruction_text_lines("https://www.mysite.test:8443")) text += line + "\n";
      QVERIFY(text.find("Sitemap: https://www.mysite.test:8443/sitemapxml/index.xml\n") != std::string::npos);
      QVERIFY(text.find("https://www.mysite.test:8443/sitemap/index.html") != std::string::npos);
      for (const char* service : {"https://search.google.com/search-console", "https://www.bing.com/webmasters",
                                  "https://www.indexnow.org/", "https://ziyuan.baidu.com/",
                                  "https://zhanzhang.sogou.com/", "https://zhanzhang.so.com/"}) {
        QVERIFY2(text.find(service) != std::string::npos, service);
      }
      // Retired services and old placeholder paths must not appear in either language.
      for (const char* gone : {"yahoo", "moreover.com", "ask.com", "webmasters/tools", "url_submit", "your_site"}) {
        QVERIFY2(text.find(gone) == std::string::npos, gone);
      }
    }
    set_current_language(Language::Chinese);
    std::string placeholder;
    for (const std::string& line : instruction_text_lines(std::string())) placeholder += line + "\n";
    QVERIFY(placeholder.find("Sitemap: http://www.your_site/sitemapxml/index.xml") != std::string::npos);

    // The origin is lower-cased and drops user info, path and query. It keeps the port only when
    // the port differs from the scheme's default: :443 on https and :80 on http vanish, :8080
    // stays. An ftp address gives an empty string.
    QCOMPARE(site_origin_of("http://WWW.MySite.test/a/b?c"), std::string("http://www.mysite.test"));
    QCOMPARE(site_origin_of("https://h.test:443/"), std::string("https://h.test"));
    QCOMPARE(site_origin_of("http://h.test:80"), std::string("http://h.test"));
    QCOMPARE(site_origin_of("http://h.test:8080/x"), std::string("http://h.test:8080"));
    QCOMPARE(site_origin_of("https://user:pw@h.test:8443/"), std::string("https://h.test:8443"));
    QCOMPARE(site_origin_of("http://[::1]:8080/"), std::string("http://[::1]:8080"));
    QCOMPARE(site_origin_of("ftp://h.test/"), std::string());
    // The origin is read from the first loc of a sitemap index. An index with no loc gives an
    // empty string.
    QCOMPARE(sitemap_index_origin("<sitemapindex>\n  <sitemap>\n    <loc>https://h.test:8443/sitemapxml/sitemap1.xml.gz"
                                  "</loc>\n"),
             std::string("https://h.test:8443"));
    QCOMPARE(sitemap_index_origin("<sitemapindex></sitemapindex>"), std::string());
    // The index's origin wins, unless it lost the port the site was crawled on.
    QCOMPARE(published_origin("https://h.test", "http://h.test"), std::string("https://h.test"));
    QCOMPARE(published_origin("http://h.test", "http://h.test:8080"), std::string("http://h.test:8080"));
    QCOMPARE(published_origin("http://h.test:8081", "http://h.test:8080"), std::string("http://h.test:8081"));
    QCOMPARE(published_origin("", "http://h.test:8080"), std::string("http://h.test:8080"));
    QCOMPARE(published_origin("https://h.test", ""), std::string("https://h.test"));
  }

  void layoutHasTheDesignedSizes() {
    TfrmMain* w = open_window();
    // These sizes are in pixels and must not change. The third status panel only has to be at
    // least 50 wide.
    QCOMPARE(w->size(), QSize(792, 573));
    QCOMPARE(child<QWidget>(w, "panelTop")->height(), 132);
    QCOMPARE(child<QWidget>(w, "panelDebug")->width(), 305);
    QCOMPARE(child<QWidget>(w, "cppBrowser")->height(), 115);
    QCOMPARE(child<QLabel>(w, "StatusPanel0")->width(), 300);
    QCOMPARE(child<QLabel>(w, "StatusPanel1")->width(), 170);
    QVERIFY(child<QProgressBar>(w, "progressCrawl")->isVisible());
    QVERIFY(child<QLabel>(w, "StatusPanel2")->width() >= 50);
    QCOMPARE(child<QStatusBar>(w, "StatusBar1")->height(), 19);
    QCOMPARE(w->windowTitle(), qs(versioned_caption()));
    QCOMPARE(child<QPushButton>(w, "btnStart")->text(), QStringLiteral("开始抓取"));
    QCOMPARE(child<QComboBox>(w, "comboFreq1")->currentText(), QStringLiteral("daily"));
    QVERIFY(child<QComboBox>(w, "comboCharset")->isEditable());
    QVERIFY(!child<QComboBox>(w, "comboFreq3")->isEditable());
    QCOMPARE(child<QLabel>(w, "labelURLCount")->text(), QStringLiteral("0"));
    // Every control the window is known by.
    for (const char* name : {"imgLogo", "memoURLs", "btnMake", "btnInstr", "cbSubdomain", "editThreads",
                             "editLinkDepth", "radioCompress", "radioNoCompress", "editUrlsPerPage",
                             "labelFreq", "labelFreq1", "labelFreq2", "labelFreq3", "comboFreq2",
                             "memoReadme", "memoTemp", "btnClearDebug", "memoDebug", "labelURL",
                             "btnClearResult", "chkboxHideResult", "tableResult", "editFilter", "btnCopy",
                             "btnAdvanced", "progressCrawl", "builtInPage", "Timer1"}) {
      // Controls are found by object name, so renaming one breaks this list and every child()
      // lookup in the other tests.
      QVERIFY2(w->findChild<QObject*>(QString::fromLatin1(name)) != nullptr, name);
    }
  }

  void firstStartInAnEmptyFolderWritesTheWorkingFiles() {
    TfrmMain* w = open_window();
    const auto root = m_dir->path();
    QVERIFY(std::filesystem::is_directory(root / "sitemap"));
    QVERIFY(std::filesystem::is_directory(root / "sitemapxml"));
    const std::string usage = slurp(root / kUsageFileName);
    QVERIFY(usage.starts_with("         Cartolane 网站地图生成器\r\n\r\n下载地址："));
    std::size_t lines = 0;
    // Counts CRLF pairs, so a file whose last line lacked its line end would count 48.
    for (std::size_t at = 0; (at = usage.find("\r\n", at)) != std::string::npos; at += 2) ++lines;
    QCOMPARE(lines, std::size_t{49});
    const std::string templ = slurp(root / "sitemap_template.html");
    QVERIFY(templ.find(std::string(HOME_DOMAIN)) != std::string::npos);
    // seeds.txt is written only on close, which the next lines check.
    QVERIFY(!std::filesystem::exists(root / "seeds.txt"));

    w->close();
    const std::vector<std::string> designed = designed_start_lines();
    // Closing saves the two designed start lines and the whole config.ini, every key in this
    // order, each ending in CRLF.
    QCOMPARE(slurp(root / "seeds.txt"), designed[0] + "\r\n" + designed[1] + "\r\n");
    QCOMPARE(slurp(root / "config.ini"),
             std::string("[conf]\r\nThreads=2\r\nLinkDepth=2\r\nCharset=GB2312\r\nUrlsPerPage=10000\r\n"
                         "Freq1=2\r\nFreq2=2\r\nFreq3=2\r\nHideResult=0\r\nCompress=1\r\n"
                         "Verify=1\r\nMaxPages=0\r\nCaFile=\r\nTimeout=120\r\nUserAgent=\r\nIgnoreRobots=0\r\n"
                         "Titles=page\r\nLastmod=server\r\nLanguage=\r\n"));
    // Closing also clears alive, which init set to 1.
    QCOMPARE(crawl_state().alive.load(), 0);
  }

  void existingFilesAreNeverOverwrittenAndSeedsAreLoaded() {
    const auto root = m_dir->path();
    // Existing files survive even when the template still names the home domain.
    spit(root / "sitemap_template.html", "mine " + std::string(HOME_DOMAIN));
    spit(root / kUsageFileName, "mine");
    spit(root / "seeds.txt", "http://a.test/\r\nhttp://b.test/x\r\nhttp://c.test/\r\n");
    TfrmMain* w = open_window();
    QCOMPARE(slurp(root / "sitemap_template.html"), "mine " + std::string(HOME_DOMAIN));
    QCOMPARE(slurp(root / kUsageFileName), std::string("mine"));
    QCOMPARE(window_values().start_line_count(), 3);
    QCOMPARE(window_values().start_line(1), std::string("http://b.test/x"));
    w->close();
    // The seeds file is written back unchanged: three lines in, three lines out.
    QCOMPARE(slurp(root / "seeds.txt"), std::string("http://a.test/\r\nhttp://b.test/x\r\nhttp://c.test/\r\n"));
  }

  void settingsEdgeCasesLoadIntoTheControlsAndSaveBack() {
    spit(m_dir->path() / "config.ini",
         "[conf]\r\nThreads=500\r\nCharset=Big5\r\nFreq2=9\r\nCompress=abc\r\nHideResult=1\r\n");
    TfrmMain* w = open_window();
    QCOMPARE(child<QLineEdit>(w, "editThreads")->text(), QStringLiteral("500"));
    QCOMPARE(child<QLineEdit>(w, "editLinkDepth")->text(), QStringLiteral("2"));
    QCOMPARE(child<QComboBox>(w, "comboCharset")->currentText(), QStringLiteral("Big5"));
    QCOMPARE(child<QComboBox>(w, "comboFreq1")->currentIndex(), 2);
    // The out-of-range Freq2 leaves its combo box empty with index -1, and that index is saved
    // back as Freq2=-1.
    QCOMPARE(child<QComboBox>(w, "comboFreq2")->currentIndex(), -1);
    QCOMPARE(child<QComboBox>(w, "comboFreq2")->currentText(), QString());
    QVERIFY(child<QRadioButton>(w, "radioCompress")->isChecked());
    QVERIFY(child<QCheckBox>(w, "chkboxHideResult")->isChecked());
    QCOMPARE(window_values().thread_text(), std::string("500"));
    QCOMPARE(window_values().frequency(2), std::string());
    QCOMPARE(window_values().charset(), std::string("Big5"));
    w->close();
    const std::string saved = slurp(m_dir->path() / "config.ini");
    QVERIFY(saved.find("Threads=500\r\n") != std::string::npos);
    QVERIFY(saved.find("Freq2=-1\r\n") != std::string::npos);
    QVERIFY(saved.find("Charset=Big5\r\n") != std::string::npos);
    QVERIFY(saved.find("Compress=1\r\n") != std::string::npos);
    QVERIFY(saved.find("HideResult=1\r\n") != std::string::npos);
  }

  void uncompressedSettingChoosesTheOtherRadioButton() {
    spit(m_dir->path() / "config.ini", "[conf]\nCompress=0\n");
    TfrmMain* w = open_window();
    QVERIFY(child<QRadioButton>(w, "radioNoCompress")->isChecked());
    QVERIFY(!child<QRadioButton>(w, "radioCompress")->isChecked());
    QVERIFY(!window_values().compress());
  }

  void spinArrowsStepWithinOneToHundredButLoadedTextStays() {
    spit(m_dir->path() / "config.ini", "[conf]\nThreads=500\nLinkDepth=1\n");
    TfrmMain* w = open_window();
    auto* threads = child<QLineEdit>(w, "editThreads");
    QCOMPARE(threads->text(), QStringLiteral("500"));
    // One step up from the loaded 500 clamps to 100, the arrows' upper bound. One step down from 1
    // stays at 1, and the window values follow the control.
    QTest::mouseClick(child<QToolButton>(w, "editThreadsUp"), Qt::LeftButton);
    QCOMPARE(threads->text(), QStringLiteral("100"));
    QTest::mouseClick(child<QToolButton>(w, "editLinkDepthDown"), Qt::LeftButton);
    QCOMPARE(child<QLineEdit>(w, "editLinkDepth")->text(), QStringLiteral("1"));
    QCOMPARE(window_values().link_depth_text(), std::string("1"));
  }

  void startRefusals() {
    TfrmMain* w = open_window();
    ModalCloser closer;
    auto* start = child<QPushButton>(w, "btnStart");

    // The designed addresses are on the home domain.
    QTest::mouseClick(start, Qt::LeftButton);
    // QTRY polls because the message box appears only once the modal loop runs and the closer
    // answers it.
    QTRY_COMPARE(closer.messages.size(), 1);
    QCOMPARE(closer.messages[0], QStringLiteral("请输入您自己的网站URL"));

    set_start_lines(QString());
    QTest::mouseClick(start, Qt::LeftButton);
    QTRY_COMPARE(closer.messages.size(), 2);
    QCOMPARE(closer.messages[1], QStringLiteral("请输入一个或多个网站页面URL"));

    set_start_lines(QStringLiteral("http://mysite.test/\nhttp://WWW.") + qs(HOME_DOMAIN).toUpper() +
                    QStringLiteral("/"));
    QTest::mouseClick(start, Qt::LeftButton);
    QTRY_COMPARE(closer.messages.size(), 3);
    QCOMPARE(closer.messages[2], QStringLiteral("请输入您自己的网站URL"));

    // After three refusals no crawl has begun, and the button still offers to start.
    QCOMPARE(crawl_state().running.load(), 0);
    QCOMPARE(start->text(), QStringLiteral("开始抓取"));
    QVERIFY(start->isEnabled());
  }

  void makeBeforeAnyCrawlIsRefused() {
    TfrmMain* w = open_window();
    ModalCloser closer;
    QTest::mouseClick(child<QPushButton>(w, "btnMake"), Qt::LeftButton);
    QTRY_COMPARE(closer.messages.size(), 1);
    QCOMPARE(closer.messages[0], QStringLiteral("没有网站URL可以生成，请先抓取"));
    // The refusal writes nothing into the output folder.
    QVERIFY(!std::filesystem::exists(m_dir->path() / "sitemapxml" / "index.xml"));
  }

  void crawlRunsThroughCrawlingToIdleAndOpensTheSitemap() {
    ScriptedServer server;
    // The start page links to two pages and one missing page. The link text with percent signs
    // shows that titles are never used as format strings.
    server.route("/", Script::reply(page("<a href=\"/a.html\">A</a> <a href=\"/b.html\">100% %s %d</a>"
                                         " <a href=\"/gone.html\">G</a>")));
    server.route("/gone.html", Script::reply(testkit::nginx_not_found()));
    server.route("/a.html", Script::reply(page("<a href=\"/c.html\">C</a>")));
    // A page without a <title> keeps the text of the link to it.
    server.route("/b.html", Script::reply(nginx_ok("<html><body>b</body></html>")));
    server.route("/c.html", Script::reply(page("c")));

    TfrmMain* w = open_window();
    ModalCloser closer;
    set_start_lines(qs(server.url("/")));
    auto* start = child<QPushButton>(w, "btnStart");
    QTest::mouseClick(start, Qt::LeftButton);
    // The button turns into the stop button at once, on the click, before any page is fetched.
    QCOMPARE(start->text(), QStringLiteral("停止抓取"));
    QVERIFY(start->isEnabled());
    QCOMPARE(crawl_state().running.load(), 1);

    // The controller's end: generation, the done notice, the instructions.
    QTRY_COMPARE_WITH_TIMEOUT(closer.instructionTexts.size(), 1, 30000);
    QTRY_VERIFY_WITH_TIMEOUT(start->text() == QStringLiteral("开始抓取") && start->isEnabled(), 10000);
    QCOMPARE(crawl_state().running.load(), 0);

    // The start page is listed too, at level 0.
    const int found = crawl_state().found_count.load();
    // The 4 found pages are the start page, a.html, b.html and c.html. gone.html answered 404, so
    // it is not counted, but it still gets a row below.
    QCOMPARE(found, 4);
    QTRY_COMPARE(child<QLabel>(w, "labelURLCount")->text(), QString::number(found));
    QTRY_VERIFY(w->statusPanelText(0).startsWith(QStringLiteral("已获取 ")));
    QTRY_VERIFY(w->statusPanelText(1).contains(QStringLiteral("用时 0:")));
    // A finished crawl leaves the progress bar full.
    QCOMPARE(child<QProgressBar>(w, "progressCrawl")->value(), 100);
    // The run information ends with the summary.
    QTRY_VERIFY(pane_lines(child<QPlainTextEdit>(w, "memoDebug")).last().startsWith(QStringLiteral("共获取页面")));

    ResultsModel* model = w->resultsModel();
    // The four listed pages, and the one that answered 404 with its answer.
    QTRY_COMPARE(model->rowCount(), 5);
    bool found_b = false;
    for (int r = 0; r < model->rowCount(); ++r) {
      if (model->address(r) != qs(server.url("/b.html"))) continue;
      found_b = true;
      QCOMPARE(model->index(r, ResultsModel::ColumnLevel).data().toInt(), 1);
      QCOMPARE(model->index(r, ResultsModel::ColumnTitle).data().toString(), QStringLiteral("100% %s %d"));
      // b.html has no title, so its row shows the link text that led to it, with its percent signs
      // kept as written.
      QCOMPARE(model->index(r, ResultsModel::ColumnAnswer).data().toString(), QStringLiteral("200"));
    }
    QVERIFY(found_b);
    bool found_gone = false;
    for (int r = 0; r < model->rowCount(); ++r) {
      if (model->address(r) != qs(server.url("/gone.html"))) continue;
      found_gone = true;
      // A failed page shows its HTTP status in the answer column and an empty title.
      QCOMPARE(model->index(r, ResultsModel::ColumnAnswer).data().toString(), QStringLiteral("HTTP 404"));
      QCOMPARE(model->index(r, ResultsModel::ColumnTitle).data().toString(), QString());
    }
    QVERIFY(found_gone);
    QVERIFY(!pane_lines(child<QPlainTextEdit>(w, "memoDebug")).isEmpty());

    const auto root = m_dir->path();
    QVERIFY(std::filesystem::exists(root / "sitemapxml" / "index.xml"));
    QVERIFY(std::filesystem::exists(root / "sitemap" / "index.html"));
    const std::vector<std::string> opened = m_opened->taken();
    QCOMPARE(opened.size(), std::size_t{1});
    // The end of the crawl opens the local sitemap page once, by its full path in the program
    // folder.
    QCOMPARE(opened[0], m_dir->dir() + "sitemap/index.html");

    const QString text = closer.instructionTexts[0];
    QVERIFY(!text.contains(QStringLiteral("your_site")));
    // Scheme, host and port of the site that was crawled.
    QVERIFY(text.contains(QStringLiteral("Sitemap: ") + qs(server.url("/sitemapxml/index.xml")) + QStringLiteral("\n")));
    QCOMPARE(w->instructionsWindow()->heading(), QStringLiteral("网站地图Sitemap生成成功！"));
    // The closer has closed the instructions window, so it no longer counts as showing.
    QVERIFY(!instructions_showing());
  }

  void stopPressDuringACrawl() {
    // Every page but the first answers slowly, so the crawl is still busy
    // when the stop comes.
    ScriptedServer server;
    std::string links;
    // Six slow pages keep the workers busy for 1.5 s each, long enough to press stop in the middle
    // of the crawl.
    for (int i = 0; i < 6; ++i) links += "<a href=\"/p" + std::to_string(i) + ".html\">p</a>";
    server.route("/", Script::reply(page(links)));
    for (int i = 0; i < 6; ++i) {
      Script slow;
      slow.then(page("x"), std::chrono::milliseconds(1500));
      server.route("/p" + std::to_string(i) + ".html", slow);
    }

    TfrmMain* w = open_window();
    ModalCloser closer;
    set_start_lines(qs(server.url("/")));
    auto* start = child<QPushButton>(w, "btnStart");
    QTest::mouseClick(start, Qt::LeftButton);
    // robots.txt, the listed start page and the first slow page: a stop
    // before anything was listed would publish nothing.
    QVERIFY(server.wait_for_requests(3, std::chrono::milliseconds(10000)));

    QTest::mouseClick(start, Qt::LeftButton);
    QCOMPARE(start->text(), QStringLiteral("开始抓取"));
    // After the stop the button reads start again but stays disabled while the workers finish.
    QVERIFY(!start->isEnabled());
    QCOMPARE(crawl_state().running.load(), 0);
    // Disabled until the last worker and the controller are gone.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(180);
    while (crawl_state().controller_active.load() != 0 || crawl_state().active_workers.load() != 0) {
      QVERIFY(!start->isEnabled());
      QVERIFY(std::chrono::steady_clock::now() < deadline);
      QTest::qWait(50);
    }
    // The window's timer enables the button, so it may lag the counters by one tick.
    QTRY_VERIFY_WITH_TIMEOUT(start->isEnabled(), 3000);
    QCOMPARE(start->text(), QStringLiteral("开始抓取"));
    // A stopped crawl is written only when the user says so; the question
    // names what was found (the start page at least).
    QTRY_VERIFY_WITH_TIMEOUT(!closer.messages.isEmpty(), 10000);
    QVERIFY(closer.messages.last().startsWith(QStringLiteral("是否按目前找到的 ")));
    // The closer answers the question with yes, so the sitemap index gets written.
    QTRY_VERIFY_WITH_TIMEOUT(std::filesystem::exists(m_dir->path() / "sitemapxml" / "index.xml"), 30000);
  }

  void startStaysDisabledWhileThePreviousControllerRuns() {
    TfrmMain* w = open_window();
    auto* start = child<QPushButton>(w, "btnStart");
    crawl_state().controller_active = 1;
    start->setEnabled(false);
    // Timer1Timer is called directly instead of waiting for the timer. With controller_active at 1
    // it keeps start disabled, and it enables start once the count drops to 0.
    w->Timer1Timer();
    QVERIFY(!start->isEnabled());
    crawl_state().controller_active = 0;
    w->Timer1Timer();
    QVERIFY(start->isEnabled());
  }

  void doneNoticeOpensSitemapAndOneInstructionsWindowWithTheHostNotDoubledWww() {
    TfrmMain* w = open_window();
    spit(m_dir->path() / "sitemap" / "index.html", "<html></html>");
    // The run's report names the address search engines will use: scheme and port included.
    GenerationReport report;
    // The instructions must show this reported origin, with https and port 8443, not the host set
    // below.
    report.site_origin = "https://www.mysite.test:8443";
    w->setReportSource([report] { return report; });
    crawl_state().set_site_host("www.mysite.test");

    ModalCloser closer;
    bool returned = false;
    bool watchdog = false;
    // Runs while the instructions window is modal. If the second notice opened a nested window,
    // the guard closes it after 3 s and sets watchdog to show that it had to.
    closer.onInstructions = [&] {
      // A second notice while the window is open: the sitemap opens again,
      // the text is left as it is (no "your_site" remains), and no second
      // instructions window starts.
      QTimer guard;
      guard.setSingleShot(true);
      QObject::connect(&guard, &QTimer::timeout, &guard, [&] {
        watchdog = true;
        if (QWidget* m = QApplication::activeModalWidget()) m->close();
      });
      guard.start(3000);
      crawl_state().set_site_host("other.test");
      post_sitemap_done();
      // sendPostedEvents delivers the second notice now, inside the modal session, rather than
      // after the window closes.
      QCoreApplication::sendPostedEvents();
      QCoreApplication::processEvents();
      returned = true;
    };
    post_sitemap_done();  // from the window thread: returns before it is handled
    // Nothing is shown yet: the notice is still a queued event.
    QCOMPARE(closer.instructionTexts.size(), 0);
    QTRY_COMPARE(closer.instructionTexts.size(), 1);
    QVERIFY(returned);
    QVERIFY(!watchdog);

    const QString text = closer.instructionTexts[0];
    QVERIFY(!text.contains(QStringLiteral("your_site")));
    QVERIFY(text.contains(QStringLiteral("https://www.mysite.test:8443/sitemap/index.html")));
    QVERIFY(text.contains(QStringLiteral("Sitemap: https://www.mysite.test:8443/sitemapxml/index.xml\n")));
    QCOMPARE(w->instructionsWindow()->instructionText(), text);
    // There are two openings of the same page, one per notice. The second came while the
    // instructions window was open.
    QCOMPARE(m_opened->taken(),
             (std::vector<std::string>{m_dir->dir() + "sitemap/index.html", m_dir->dir() + "sitemap/index.html"}));

    // The instructions button shows the same replaced text.
    QTest::mouseClick(child<QPushButton>(w, "btnInstr"), Qt::LeftButton);
    QTRY_COMPARE(closer.instructionTexts.size(), 2);
    QCOMPARE(closer.instructionTexts[1], text);
  }

  void doneNoticeWithoutSitemapOrHostStillShowsInstructions() {
    TfrmMain* w = open_window();
    w->setReportSource([] { return GenerationReport{}; });  // a run that named no site
    ModalCloser closer;
    post_sitemap_done();
    QTRY_COMPARE(closer.instructionTexts.size(), 1);
    // With no origin the placeholder address stays, and no sitemap is opened.
    QVERIFY(closer.instructionTexts[0].contains(QStringLiteral("http://www.your_site/sitemap/index.html")));
    QVERIFY(m_opened->taken().empty());
  }

  void paneLimitsEmptyThePane() {
    TfrmMain* w = open_window();
    auto* debug = child<QPlainTextEdit>(w, "memoDebug");
    // The pane keeps all kDebugPaneLimit lines. One more line empties the pane and is not shown
    // itself, and the next line starts the pane afresh.
    for (int i = 1; i <= kDebugPaneLimit; ++i) log_message("line %d", i);
    w->drainMessages();
    QCOMPARE(pane_lines(debug).size(), kDebugPaneLimit);
    log_message("line %d", kDebugPaneLimit + 1);
    w->drainMessages();
    QVERIFY(debug->toPlainText().isEmpty());
    log_message("after");
    w->drainMessages();
    QCOMPARE(pane_lines(debug), QStringList{QStringLiteral("after")});

    // The found-pages table has no such limit: every row stays.
    for (int i = 1; i <= kResultPaneLimit + 2; ++i) show_result("1||http://a.test/%d||t", i);
    // Each drain takes at most one bounded batch, so drains are repeated. The 1000-pass cap makes
    // the loop end.
    for (int drains = 0; drains < 1000 && w->resultsModel()->rowCount() < kResultPaneLimit + 2; ++drains) {
      w->drainMessages();
    }
    QCOMPARE(w->resultsModel()->rowCount(), kResultPaneLimit + 2);
    // The last row, at index kResultPaneLimit + 1, holds line i = kResultPaneLimit + 2. Reading
    // 10002 there means kResultPaneLimit is 10000.
    QCOMPARE(w->resultsModel()->address(kResultPaneLimit + 1), QStringLiteral("http://a.test/10002"));

    QTest::mouseClick(child<QPushButton>(w, "btnClearResult"), Qt::LeftButton);
    QCOMPARE(w->resultsModel()->rowCount(), 0);
    QTest::mouseClick(child<QPushButton>(w, "btnClearDebug"), Qt::LeftButton);
    QVERIFY(debug->toPlainText().isEmpty());
  }

  void linesFromManyThreadsStayWholeAndInOrder() {
    TfrmMain* w = open_window();
    constexpr int kThreads = 4;
    constexpr int kLines = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([t] {
        // Four threads write 200 formatted lines each. Every line must arrive whole, and each
        // thread's lines in the order written.
        for (int i = 0; i < kLines; ++i) log_message("thread %d line %d %s", t, i, "end");
      });
    }
    for (auto& th : threads) th.join();
    QTRY_COMPARE(pane_lines(child<QPlainTextEdit>(w, "memoDebug")).size(), kThreads * kLines);
    // next[t] is the number that thread t's next line must carry, so any gap or swap fails the
    // comparison.
    int next[kThreads] = {};
    for (const QString& line : pane_lines(child<QPlainTextEdit>(w, "memoDebug"))) {
      const QStringList parts = line.split(QLatin1Char(' '));
      QCOMPARE(parts.size(), 5);
      QCOMPARE(parts[4], QStringLiteral("end"));
      const int t = parts[1].toInt();
      QCOMPARE(parts[3].toInt(), next[t]);
      ++next[t];
    }
  }

  void hideResultsShowsNothingAndLineBreaksStayInOneLine() {
    TfrmMain* w = open_window();
    ResultsModel* model = w->resultsModel();
    child<QCheckBox>(w, "chkboxHideResult")->setChecked(true);
    // While results are hidden, a result is dropped, not queued: clearing the box afterwards
    // brings no row back.
    show_result("%s", "1||http://a.test/||hidden");
    w->drainMessages();
    QCOMPARE(model->rowCount(), 0);
    child<QCheckBox>(w, "chkboxHideResult")->setChecked(false);
    // Percent signs pass through as text. The tab, CR and LF in the title each become one space,
    // so the row stays on one line.
    show_result("%s", "1||http://a.test/||%s %d %n\ttwo\rlines\nhere");
    w->drainMessages();
    QCOMPARE(model->rowCount(), 1);
    QCOMPARE(model->index(0, ResultsModel::ColumnTitle).data().toString(), QStringLiteral("%s %d %n two lines here"));
  }

  void doubleClickOnARecordLineOpensExactlyItsAddress() {
    TfrmMain* w = open_window();
    auto* table = child<QTableView>(w, "tableResult");
    show_result("%s", "1||http://a.test/one||first");
    // The title itself contains ||, and the address keeps its capital scheme and its query. The
    // third line has no separators, so it makes no row.
    show_result("%s", "2||HTTP://a.test/two?x=1&y=2||second || more");
    show_result("%s", "no address on this line");
    w->drainMessages();
    QCOMPARE(table->model()->rowCount(), 2);  // a line that is no record is not a row
    QCoreApplication::processEvents();
    const QRect cell = table->visualRect(table->model()->index(1, ResultsModel::ColumnTitle));
    // A view takes a double-click on the item its press chose.
    QTest::mouseClick(table->viewport(), Qt::LeftButton, Qt::NoModifier, cell.center());
    QTest::mouseDClick(table->viewport(), Qt::LeftButton, Qt::NoModifier, cell.center());
    // The opener gets the address exactly as stored, with nothing normalized.
    QCOMPARE(m_opened->taken(), std::vector<std::string>{"HTTP://a.test/two?x=1&y=2"});
  }

  void instructionsDoubleClickAndFolderButtons() {
    TfrmMain* w = open_window();
    TfrmInst* inst = w->instructionsWindow();
    inst->show();
    QVERIFY(QTest::qWaitForWindowExposed(inst));
    QVERIFY(instructions_showing());
    QCOMPARE(inst->size(), QSize(600, 555));
    auto* memo = child<QPlainTextEdit>(inst, "memoInstr");
    const auto line_of = [&](const QString& needle) {
      for (QTextBlock b = memo->document()->begin(); b.isValid(); b = b.next()) {
        if (b.text().contains(needle)) return b.blockNumber();
      }
      return -1;
    };
    // A line with a web address opens that address. The Sitemap line opens the placeholder index
    // address because no site was crawled. A folder name opens that folder in the program folder.
    double_click_line(memo, line_of(QStringLiteral("ziyuan.baidu")));
    double_click_line(memo, line_of(QStringLiteral("Sitemap: http")));
    double_click_line(memo, 6);  // "sitemap", the folder name
    // The two buttons open the sitemap and sitemapxml folders, named without a trailing slash.
    QTest::mouseClick(child<QPushButton>(inst, "BitBtn1"), Qt::LeftButton);
    QTest::mouseClick(child<QPushButton>(inst, "BitBtn2"), Qt::LeftButton);
    QCOMPARE(m_opened->taken(),
             (std::vector<std::string>{"https://ziyuan.baidu.com/",
                                       "http://www.your_site/sitemapxml/index.xml", m_dir->dir() + "sitemap",
                                       m_dir->dir() + "sitemapxml"}));
    QTest::mouseClick(child<QPushButton>(inst, "btnClose"), Qt::LeftButton);
    QVERIFY(!inst->isVisible());
    QVERIFY(!instructions_showing());
  }

  void hoverHintsAndLogo() {
    TfrmMain* w = open_window();
    auto* start = child<QPushButton>(w, "btnStart");
    // The enter event goes straight to the button. Its hint reaches the third status panel only
    // through the message queue, hence the drain.
    QEnterEvent enter(QPointF(1, 1), QPointF(1, 1), QPointF(1, 1));
    QCoreApplication::sendEvent(start, &enter);
    w->drainMessages();
    QCOMPARE(w->statusPanelText(2), QStringLiteral("开始从网站起始地址抓取并生成网站地图"));
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(start, &leave);
    w->drainMessages();
    QCOMPARE(w->statusPanelText(2), QString());
    QCoreApplication::sendEvent(child<QComboBox>(w, "comboCharset"), &enter);
    w->drainMessages();
    QCOMPARE(w->statusPanelText(2), QStringLiteral("网站所使用的编码方式，请根据实际情况确定"));
    // A control outside the table leaves the panel as it is.
    QCoreApplication::sendEvent(child<QComboBox>(w, "comboFreq1"), &enter);
    w->drainMessages();
    QCOMPARE(w->statusPanelText(2), QStringLiteral("网站所使用的编码方式，请根据实际情况确定"));

    QTest::mouseClick(child<QLabel>(w, "imgLogo"), Qt::LeftButton);
    // Clicking the logo opens the home address.
    QCOMPARE(m_opened->taken(), std::vector<std::string>{home_address()});
  }

  void browserPolicyWithoutTheView() {
    TfrmMain* w = open_window();
    // The home address returns false even in capitals, so it loads in the pane. Any other address
    // returns true: the elsewhere page and the home address with an extra parameter go to the
    // opener. The file address goes to neither.
    QVERIFY(!w->cppBrowserBeforeNavigate2(qs(HOME_PAGE_URL)));
    QVERIFY(!w->cppBrowserBeforeNavigate2(qs(HOME_PAGE_URL).toUpper()));
    QVERIFY(w->cppBrowserBeforeNavigate2(QStringLiteral("http://elsewhere.test/page")));
    QVERIFY(w->cppBrowserBeforeNavigate2(qs(HOME_PAGE_URL) + QStringLiteral("&x=1")));
    QVERIFY(w->cppBrowserBeforeNavigate2(QStringLiteral("file:///etc/passwd")));
    QCOMPARE(m_opened->taken(), (std::vector<std::string>{"http://elsewhere.test/page",
                                                          std::string(HOME_PAGE_URL) + "&x=1"}));
  }

  void unwritableProgramFolderIsNamedAtStart() {
    // A folder that already has both output folders is writable, so no problem is reported.
    create_output_folders(m_dir->dir());
    QCOMPARE(program_folder_problem(m_dir->dir()), std::string());
    // A file where the folder should be: no file can be created under it,
    // which also holds for root, who passes every permission check.
    spit(m_dir->path() / "plain-file", "x");
    const std::string bad = m_dir->dir() + "plain-file/";
    const std::string problem = program_folder_problem(bad);
    QVERIFY(problem.starts_with("无法在程序目录中写入文件：" + bad));
    QVERIFY(problem.find("--dir") != std::string::npos);
    // The output folders are checked as well.
    std::filesystem::remove(m_dir->path() / "sitemapxml");
    spit(m_dir->path() / "sitemapxml", "not a folder");
    QVERIFY(program_folder_problem(m_dir->dir()).find(m_dir->dir() + "sitemapxml/") != std::string::npos);
  }

  // The table takes 100,000 found pages from a crawl thread in bounded
  // batches, so the event loop gets its turn between two of them (how long
  // a batch takes is for a benchmark, not for a test).
  void resultsTableStaysResponsiveAtAHundredThousandRows() {
    constexpr int kRows = 100000;
    TfrmMain* w = open_window();
    std::atomic<bool> done{false};
    int batches = 0;
    int largest = 0;
    // rowsInserted fires once per batch, so counting signals counts batches, and last - first + 1
    // is the size of a batch.
    QObject::connect(w->resultsModel(), &QAbstractItemModel::rowsInserted, w,
                     [&](const QModelIndex&, int first, int last) {
                       ++batches;
                       largest = std::max(largest, last - first + 1);
                     });
    int ticks_while_filling = 0;
    QTimer probe;
    probe.setInterval(5);
    // The probe runs only when the event loop turns. A tick that sees some rows but not all of
    // them shows the loop turned between batches.
    QObject::connect(&probe, &QTimer::timeout, &probe, [&] {
      const int rows = w->resultsModel()->rowCount();
      if (rows > 0 && rows < kRows) ++ticks_while_filling;
    });
    probe.start();
    std::thread producer([&done] {
      for (int i = 0; i < kRows; ++i) {
        // %% keeps the percent escapes in the address literal, and i % 5 spreads the rows over
        // levels 0 to 4.
        show_result("%d||http://a.test/%%E4%%B8%%AD/page%d.html||Page %d", i % 5, i, i);
      }
      done = true;
    });
    QTRY_VERIFY_WITH_TIMEOUT(done && w->resultsModel()->rowCount() == kRows, 120000);
    probe.stop();
    producer.join();
    QVERIFY2(largest <= kResultRowsPerDrain, qPrintable(QStringLiteral("a batch of %1 rows").arg(largest)));
    // No batch may be larger than kResultRowsPerDrain, so there must be at least kRows /
    // kResultRowsPerDrain batches.
    QVERIFY(batches >= kRows / kResultRowsPerDrain);
    QVERIFY(ticks_while_filling > 0);  // other events ran while the rows came in
    // Once every row is in, nothing is left waiting.
    QCOMPARE(w->pendingResults(), 0);
    // Shown decoded for reading, stored as found.
    QCOMPARE(w->resultsModel()->index(7, ResultsModel::ColumnAddress).data().toString(),
             QStringLiteral("http://a.test/中/page7.html"));
    QCOMPARE(w->resultsModel()->address(7), QStringLiteral("http://a.test/%E4%B8%AD/page7.html"));
  }

  void resultsTableSortsFiltersAndCopies() {
    TfrmMain* w = open_window();
    auto* table = child<QTableView>(w, "tableResult");
    show_result("%s", "2||http://a.test/zeta||Zeta");
    show_result("%s", "0||http://a.test/alpha||Alpha");
    show_result("%s", "1||http://a.test/beta%20x||Beta");
    w->drainMessages();
    QAbstractItemModel* shown = table->model();
    QCOMPARE(shown->rowCount(), 3);
    // Arrival order until a column is chosen; then by level, as numbers.
    QCOMPARE(shown->index(0, ResultsModel::ColumnTitle).data().toString(), QStringLiteral("Zeta"));
    // Levels 2, 0 and 1 sort as 0, 1, 2, so Alpha comes first and Zeta last.
    table->sortByColumn(ResultsModel::ColumnLevel, Qt::AscendingOrder);
    QCOMPARE(shown->index(0, ResultsModel::ColumnTitle).data().toString(), QStringLiteral("Alpha"));
    QCOMPARE(shown->index(2, ResultsModel::ColumnTitle).data().toString(), QStringLiteral("Zeta"));

    // The filter ignores case: BET matches Beta.
    QTest::keyClicks(child<QLineEdit>(w, "editFilter"), QStringLiteral("BET"));
    QCOMPARE(shown->rowCount(), 1);
    QCOMPARE(shown->index(0, ResultsModel::ColumnTitle).data().toString(), QStringLiteral("Beta"));
    child<QLineEdit>(w, "editFilter")->clear();
    QCOMPARE(shown->rowCount(), 3);

    table->selectAll();
    QTest::mouseClick(child<QPushButton>(w, "btnCopy"), Qt::LeftButton);
    // The stored addresses, in the order shown.
    QCOMPARE(QGuiApplication::clipboard()->text(),
             QStringLiteral("http://a.test/alpha\nhttp://a.test/beta%20x\nhttp://a.test/zeta\n"));
  }

  // Progress in the status bar from the crawl's counters.
  void progressCountsAndBarFollowTheCrawlState() {
    ScriptedServer server;
    Script slow;
    slow.then(page("x"), std::chrono::milliseconds(3000));
    server.route("/", slow);
    TfrmMain* w = open_window();
    ModalCloser closer;
    set_start_lines(qs(server.url("/")));
    QTest::mouseClick(child<QPushButton>(w, "btnStart"), Qt::LeftButton);
    QCOMPARE(crawl_state().running.load(), 1);
    // Once the start page is being fetched the crawl leaves its counts
    // alone for the length of the slow reply, so the ones set here stay.
    const auto start_page_asked = [&server] {
      for (const testkit::Received& r : server.requests()) {
        if (r.path == "/") return true;
      }
      return false;
    };
    QTRY_VERIFY_WITH_TIMEOUT(start_page_asked(), 10000);
    auto* bar = child<QProgressBar>(w, "progressCrawl");
    CrawlState& s = crawl_state();
    s.pages_fetched = 12;
    s.pages_waiting = 30;
    s.pages_failed = 2;
    s.pages_listed = 10;
    s.current_level = 1;
    // level_total 0 means the size of the level is unknown, so the bar switches to busy mode with
    // maximum 0.
    s.level_total = 0;
    w->Timer1Timer();
    QCOMPARE(w->statusPanelText(0), QStringLiteral("已获取 12  等待 30  失败 2  已列入 10"));
    QCOMPARE(bar->maximum(), 0);  // busy while the level's size is unknown
    s.level_total = 8;
    // 2 of 8 gives 25, shown both in the second panel and as the bar's value.
    s.level_done = 2;
    w->Timer1Timer();
    QVERIFY(w->statusPanelText(1).startsWith(QStringLiteral("第1层 25%  用时 0:0")));
    QCOMPARE(bar->maximum(), 100);
    QCOMPARE(bar->value(), 25);
    QTest::mouseClick(child<QPushButton>(w, "btnStart"), Qt::LeftButton);  // stop
    QTRY_VERIFY_WITH_TIMEOUT(child<QPushButton>(w, "btnStart")->isEnabled(), 30000);
    // Once the stopped crawl has finished, the bar is full again.
    QTRY_COMPARE(bar->value(), 100);
  }

  void instructionsOpenAtTheTopAndTheHeadingNamesFailedFiles() {
    TfrmMain* w = open_window();
    TfrmInst* inst = w->instructionsWindow();
    inst->show();
    QVERIFY(QTest::qWaitForWindowExposed(inst));
    auto* memo = child<QPlainTextEdit>(inst, "memoInstr");
    memo->verticalScrollBar()->setValue(memo->verticalScrollBar()->maximum());
    QVERIFY(inst->firstVisibleLine() > 0);
    inst->hide();
    inst->show();
    QCOMPARE(inst->firstVisibleLine(), 0);
    inst->hide();

    // A file the generation could not create: the heading says so and names
    // it, from the run's report (the log's wording is free to change).
    ModalCloser closer;
    GenerationReport report;
    report.failed = 1;
    // ENOSPC is the error number for no space left on the device.
    report.failed_files.push_back(FileFailure{"/srv/out/sitemapxml/sitemap1.xml", ENOSPC});
    w->setReportSource([report] { return report; });
    // A log line naming another file must not reach the heading. Only the failed files in the
    // report do.
    log_message("%s%s", "something else entirely: ", "/srv/out/sitemapxml/sitemap2.xml");
    post_sitemap_done();
    QTRY_COMPARE(closer.instructionTexts.size(), 1);
    QVERIFY(inst->heading().startsWith(QStringLiteral("网站地图没有完整生成：1 个文件无法写入")));
    QVERIFY(inst->heading().contains(QStringLiteral("/srv/out/sitemapxml/sitemap1.xml")));
    QVERIFY(!inst->heading().contains(QStringLiteral("sitemap2.xml")));
  }

  // The web pane never shows an error; without the home page it
  // shows the program's own page.
  void builtInPageStandsInForTheHomePage() {
    TfrmMain* w = open_window();
    // open_window passes false as the first option, and the window shows its built-in page from
    // the start.
    QVERIFY(w->showsBuiltInPage());
    const QString text = child<QTextBrowser>(w, "builtInPage")->toPlainText();
    QVERIFY(text.contains(QStringLiteral("Cartolane 网站地图生成器")));
    QVERIFY(text.contains(QStringLiteral("开始抓取")));
    QVERIFY(text.contains(QStringLiteral("如何发布？")));
  }

  void advancedSettingsAreCheckedKeptAndSaved() {
    TfrmMain* w = open_window();
    AdvancedDialog* dialog = w->advancedDialog();
    QStringList messages;
    bool refused_once = false;
    bool patterns_explained = false;
    // Answers the refusal's message box (no closer: it would close the dialog too).
    QTimer answer;
    answer.setInterval(10);
    QObject::connect(&answer, &QTimer::timeout, &answer, [&] {
      if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
        messages << box->text();
        box->button(QMessageBox::Ok)->click();
      }
    });
    answer.start();
    // The button's click below does not return until the dialog closes, so the edits must come
    // from a timer that fires inside the dialog's own loop.
    QTimer::singleShot(50, dialog, [&] {
      // The pattern forms are explained beside the lists, with examples.
      const QString hint = child<QLabel>(dialog, "labelPatternHint")->text();
      patterns_explained = hint.contains(QStringLiteral("/路径")) && hint.contains(QStringLiteral("re:")) &&
                           child<QPlainTextEdit>(dialog, "memoExclude")->placeholderText().contains(QStringLiteral("/library/"));
      child<QLineEdit>(dialog, "editTimeout")->setText(QStringLiteral("0"));
      child<QLineEdit>(dialog, "editMaxPages")->setText(QStringLiteral("500"));
      // Blank lines are dropped and surrounding spaces trimmed, which leaves two patterns.
      child<QPlainTextEdit>(dialog, "memoExclude")->setPlainText(QStringLiteral("/private/\n\n  /tmp/  \n"));
      child<QCheckBox>(dialog, "chkVerify")->setChecked(false);
      // Index 2 of the last-modified and language boxes reads back below as none and en.
      child<QComboBox>(dialog, "comboLastmod")->setCurrentIndex(2);
      child<QComboBox>(dialog, "comboLanguage")->setCurrentIndex(2);
      dialog->accept();  // refused: the time-out is out of range
      // A refused accept leaves the dialog visible.
      refused_once = dialog->isVisible();
      child<QLineEdit>(dialog, "editTimeout")->setText(QStringLiteral("30"));
      dialog->accept();
    });
    child<QPushButton>(w, "btnAdvanced")->click();
    answer.stop();
    QVERIFY(refused_once);
    QVERIFY(patterns_explained);
    QCOMPARE(messages.size(), 1);
    QVERIFY(messages[0].contains(QStringLiteral("'0'")));
    // The dialog is made from the settings table: every row the main window
    // does not show has its control there, with its help as a tooltip.
    for (const OptionRow& row : option_table()) {
      if (row.control == Control::MainWindow || row.control == Control::None) continue;
      auto* control = dialog->findChild<QWidget*>(qs(std::string(row.control_name)));
      QVERIFY2(control != nullptr, row.control_name.data());
      QVERIFY(control->toolTip().startsWith(QString::fromUtf8(row.help_zh)));
    }
    const WindowSnapshot s = window_values().snapshot();
    QCOMPARE(s.timeout_seconds, std::string("30"));
    QCOMPARE(s.max_pages, std::string("500"));
    QCOMPARE(s.exclude_patterns, (std::vector<std::string>{"/private/", "/tmp/"}));
    QVERIFY(!s.verify);
    QCOMPARE(s.lastmod, std::string("none"));
    QCOMPARE(s.language, std::string("en"));
    // A main-window control changed afterwards keeps the advanced values.
    child<QLineEdit>(w, "editThreads")->setText(QStringLiteral("4"));
    QCOMPARE(window_values().snapshot().max_pages, std::string("500"));
    w->close();
    const std::string saved = slurp(m_dir->path() / "config.ini");
    QVERIFY(saved.find("Timeout=30\r\n") != std::string::npos);
    // Exclude patterns are saved as numbered keys starting at 1.
    QVERIFY(saved.find("Exclude1=/private/\r\nExclude2=/tmp/\r\n") != std::string::npos);
    QVERIFY(saved.find("Verify=0\r\n") != std::string::npos);
    QVERIFY(saved.find("Language=en\r\n") != std::string::npos);
  }

  void openerThatCannotStartIsNamedInAMessage() {
    TfrmMain* w = open_window();
    // With an opener that fails, the window names both the address and xdg-open in a message.
    set_desktop_opener([](const std::string&) { return false; });
    ModalCloser closer;
    QTest::mouseClick(child<QLabel>(w, "imgLogo"), Qt::LeftButton);
    QTRY_COMPARE(closer.messages.size(), 1);
    QVERIFY(closer.messages[0].contains(qs(home_address())));
    QVERIFY(closer.messages[0].contains(QStringLiteral("xdg-open")));
    TfrmInst* inst = w->instructionsWindow();
    // Both callbacks are queued before show and run once the event loop turns. The first presses
    // the sitemapxml button, whose failed opening adds the second message. The second closes the
    // window.
    QTimer::singleShot(0, inst, [inst] { child<QPushButton>(inst, "BitBtn2")->click(); });
    QTimer::singleShot(0, inst, [inst] { inst->close(); });
    inst->show();
    QTRY_COMPARE(closer.messages.size(), 2);
    QVERIFY(closer.messages[1].contains(qs(m_dir->dir() + "sitemapxml")));
  }

  // An English window from the same program.
  void englishWindowSpeaksEnglish() {
    set_current_language(Language::English);
    TfrmMain* w = open_window();
    QCOMPARE(child<QPushButton>(w, "btnStart")->text(), QStringLiteral("Start"));
    QCOMPARE(child<QPushButton>(w, "btnInstr")->text(), QStringLiteral("How to publish?"));
    QCOMPARE(w->resultsModel()->headerData(ResultsModel::ColumnAddress, Qt::Horizontal).toString(),
             QStringLiteral("Address"));
    QVERIFY(w->windowTitle().contains(QStringLiteral("Sitemap generator")));
    QVERIFY(w->instructionsWindow()->instructionText().contains(QStringLiteral("Google Search Console")));
    // An English window writes the English usage file and not the Chinese one.
    QVERIFY(std::filesystem::exists(m_dir->path() / kUsageFileNameEnglish));
    QVERIFY(!std::filesystem::exists(m_dir->path() / kUsageFileName));
    ModalCloser closer;
    QTest::mouseClick(child<QPushButton>(w, "btnMake"), Qt::LeftButton);
    QTRY_COMPARE(closer.messages.size(), 1);
    QCOMPARE(closer.messages[0], QStringLiteral("Nothing to write yet: crawl the site first"));
    // The crawl's log lines come out of the one catalogue.
    log_message("获取URL完成。");
    w->drainMessages();
    QCOMPARE(pane_lines(child<QPlainTextEdit>(w, "memoDebug")).last(), QStringLiteral("Crawl finished."));
    set_current_language(Language::Chinese);
  }

  // Qt's own texts: the standard buttons of a Chinese window are Chinese.
  void qtTranslationsGiveChineseStandardButtons() {
    // English needs no Qt translation, so none is loaded.
    QVERIFY(load_qt_translation(Language::English) == nullptr);
    std::unique_ptr<QTranslator> zh = load_qt_translation(Language::Chinese);
    QVERIFY2(zh != nullptr, "qtbase_zh_CN.qm not found (package qt6-translations-l10n)");
    QVERIFY(QCoreApplication::installTranslator(zh.get()));
    QDialogButtonBox chinese(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    const QString ok = chinese.button(QDialogButtonBox::Ok)->text();
    const QString cancel = chinese.button(QDialogButtonBox::Cancel)->text();
    // The translator is removed at once, so the English box built after it and later tests get
    // untranslated buttons.
    QCoreApplication::removeTranslator(zh.get());
    QVERIFY2(ok.contains(QStringLiteral("确定")), qPrintable(ok));
    QVERIFY2(cancel.contains(QStringLiteral("取消")), qPrintable(cancel));
    QDialogButtonBox english(QDialogButtonBox::Ok);
    QVERIFY(english.button(QDialogButtonBox::Ok)->text().contains(QStringLiteral("OK")));
  }

  void closeStopsTheCrawlAndLaterLinesAreDropped() {
    TfrmMain* w = open_window();
    ModalCloser closer;
    // running is set by hand, with no crawl behind it, to check that closing clears it.
    crawl_state().running = 1;
    w->close();
    // A sitemap finished during the close opens nothing.
    post_sitemap_done();
    // 100 ms gives a queued notice time to be handled, and it must open no instructions.
    QTest::qWait(100);
    QVERIFY(closer.instructionTexts.isEmpty());
    QCOMPARE(crawl_state().alive.load(), 0);
    QCOMPARE(crawl_state().running.load(), 0);
    log_message("after close");
    // The closed window drops later lines instead of showing them.
    w->drainMessages();
    QVERIFY(!child<QPlainTextEdit>(w, "memoDebug")->toPlainText().contains(QStringLiteral("after close")));
  }
};

// QTEST_MAIN creates the QApplication and runs every private slot in declaration order, with init
// and cleanup around each one.
QTEST_MAIN(MainWindowTest)
#include "main_window_test.moc"
