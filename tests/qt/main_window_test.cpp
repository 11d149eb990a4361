// The main window and the instructions window, offscreen, without a
// browser engine. Crawls run against sites served on 127.0.0.1.
#include <QApplication>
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

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "core/channels.hpp"
#include "core/crawl_state.hpp"
#include "core/program.hpp"
#include "core/window_values.hpp"
#include "crawl/link_store.hpp"
#include "output/generate.hpp"
#include "support/home.hpp"
#include "tests/scripted_server.hpp"
#include "tests/testkit.hpp"
#include "ui/desktop.hpp"
#include "ui/program_folder.hpp"
#include "ui/qt/convert.hpp"
#include "ui/qt/inst_window.hpp"
#include "ui/qt/main_window.hpp"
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
    if (w == nullptr || m_busy) return;
    m_busy = true;
    if (auto* box = qobject_cast<QMessageBox*>(w)) {
      messages << box->text();
      box->button(QMessageBox::Ok)->click();
    } else if (auto* inst = qobject_cast<TfrmInst*>(w)) {
      instructionTexts << inst->instructionText();
      if (onInstructions) onInstructions();
      inst->close();
    } else {
      w->close();
    }
    m_busy = false;
  }
  QTimer m_timer;
  bool m_busy = false;
};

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
  if (found == nullptr) qFatal("no control named %s", name);
  return found;
}

QStringList pane_lines(QPlainTextEdit* pane) {
  const QString text = pane->toPlainText();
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
  QTest::mouseDClick(memo->viewport(), Qt::LeftButton, Qt::NoModifier, r.center() + QPoint(4, 0));
}

}  // namespace

class MainWindowTest : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<TempDir> m_dir;
  std::unique_ptr<TfrmMain> m_window;
  std::shared_ptr<OpenerLog> m_opened;

  // A window over the current program folder, shown (its first showing
  // loads and writes the working files).
  TfrmMain* open_window() {
    m_window = std::make_unique<TfrmMain>(MainWindowOptions{false});
    m_window->show();
    if (!QTest::qWaitForWindowExposed(m_window.get())) qWarning("window not exposed");
    return m_window.get();
  }
  QString dir() const { return qs(m_dir->dir()); }
  void set_start_lines(const QString& text) { child<QPlainTextEdit>(m_window.get(), "memoURLs")->setPlainText(text); }

 private slots:
  void init() {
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
    auto log = m_opened;
    set_desktop_opener([log](const std::string& target) {
      std::lock_guard<std::mutex> g(log->lock);
      log->targets.push_back(target);
      return true;
    });
  }

  void cleanup() {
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
    QCOMPARE(usage_text_lines().size(), kUsageLineCount);
    QCOMPARE(instruction_text_lines().size(), kInstructionLineCount);
    QCOMPARE(usage_text_lines()[0], std::string("         Cartolane 网站地图生成器"));
    QCOMPARE(versioned_caption(),
             "Cartolane v1.03 (Build 1006) - 网站地图生成器 - " + maker_brand() + " ");
    int placeholders = 0;
    for (const std::string& line : instruction_text_lines()) {
      if (line.find("your_site") != std::string::npos) ++placeholders;
    }
    QCOMPARE(placeholders, 6);
  }

  void layoutHasTheDesignedSizes() {
    TfrmMain* w = open_window();
    QCOMPARE(w->size(), QSize(792, 573));
    QCOMPARE(child<QWidget>(w, "panelTop")->height(), 132);
    QCOMPARE(child<QWidget>(w, "panelDebug")->width(), 305);
    QCOMPARE(child<QWidget>(w, "cppBrowser")->height(), 115);
    QCOMPARE(child<QLabel>(w, "StatusPanel0")->width(), 200);
    QCOMPARE(child<QLabel>(w, "StatusPanel1")->width(), 100);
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
                             "btnClearResult", "chkboxHideResult", "memoResult", "Timer1"}) {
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
    for (std::size_t at = 0; (at = usage.find("\r\n", at)) != std::string::npos; at += 2) ++lines;
    QCOMPARE(lines, std::size_t{49});
    const std::string templ = slurp(root / "sitemap_template.html");
    QVERIFY(templ.find(std::string(HOME_DOMAIN)) != std::string::npos);
    QVERIFY(!std::filesystem::exists(root / "seeds.txt"));

    w->close();
    const std::vector<std::string> designed = designed_start_lines();
    QCOMPARE(slurp(root / "seeds.txt"), designed[0] + "\r\n" + designed[1] + "\r\n");
    QCOMPARE(slurp(root / "config.ini"),
             std::string("[conf]\r\nThreads=2\r\nLinkDepth=2\r\nCharset=GB2312\r\nUrlsPerPage=10000\r\n"
                         "Freq1=2\r\nFreq2=2\r\nFreq3=2\r\nHideResult=0\r\nCompress=1\r\n"));
    QCOMPARE(crawl_state().alive.load(), 0);
  }

  void existingFilesAreNeverOverwrittenAndSeedsAreLoaded() {
    const auto root = m_dir->path();
    spit(root / "sitemap_template.html", "mine " + std::string(HOME_DOMAIN));
    spit(root / kUsageFileName, "mine");
    spit(root / "seeds.txt", "http://a.test/\r\nhttp://b.test/x\r\nhttp://c.test/\r\n");
    TfrmMain* w = open_window();
    QCOMPARE(slurp(root / "sitemap_template.html"), "mine " + std::string(HOME_DOMAIN));
    QCOMPARE(slurp(root / kUsageFileName), std::string("mine"));
    QCOMPARE(window_values().start_line_count(), 3);
    QCOMPARE(window_values().start_line(1), std::string("http://b.test/x"));
    w->close();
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
    QVERIFY(!std::filesystem::exists(m_dir->path() / "sitemapxml" / "index.xml"));
  }

  void crawlRunsThroughCrawlingToIdleAndOpensTheSitemap() {
    ScriptedServer server;
    server.route("/", Script::reply(page("<a href=\"/a.html\">A</a> <a href=\"/b.html\">100% %s %d</a>")));
    server.route("/a.html", Script::reply(page("<a href=\"/c.html\">C</a>")));
    server.route("/b.html", Script::reply(page("b")));
    server.route("/c.html", Script::reply(page("c")));

    TfrmMain* w = open_window();
    ModalCloser closer;
    set_start_lines(qs(server.url("/")));
    auto* start = child<QPushButton>(w, "btnStart");
    QTest::mouseClick(start, Qt::LeftButton);
    QCOMPARE(start->text(), QStringLiteral("停止抓取"));
    QVERIFY(start->isEnabled());
    QCOMPARE(crawl_state().running.load(), 1);

    // The controller's end: generation, the done notice, the instructions.
    QTRY_COMPARE_WITH_TIMEOUT(closer.instructionTexts.size(), 1, 30000);
    QTRY_VERIFY_WITH_TIMEOUT(start->text() == QStringLiteral("开始抓取") && start->isEnabled(), 10000);
    QCOMPARE(crawl_state().running.load(), 0);

    const int found = crawl_state().found_count.load();
    QCOMPARE(found, 3);
    QTRY_COMPARE(child<QLabel>(w, "labelURLCount")->text(), QString::number(found));
    QTRY_COMPARE(w->statusPanelText(0), QStringLiteral("已经获取的页面数：3"));
    QTRY_COMPARE(w->statusPanelText(1), QStringLiteral("线程数：0"));

    const QStringList results = pane_lines(child<QPlainTextEdit>(w, "memoResult"));
    QCOMPARE(results.size(), 3);
    QVERIFY(results.contains(QStringLiteral("1||") + qs(server.url("/b.html")) + QStringLiteral("||100% %s %d")));
    QVERIFY(!pane_lines(child<QPlainTextEdit>(w, "memoDebug")).isEmpty());

    const auto root = m_dir->path();
    QVERIFY(std::filesystem::exists(root / "sitemapxml" / "index.xml"));
    QVERIFY(std::filesystem::exists(root / "sitemap" / "index.html"));
    const std::vector<std::string> opened = m_opened->taken();
    QCOMPARE(opened.size(), std::size_t{1});
    QCOMPARE(opened[0], m_dir->dir() + "sitemap/index.html");

    const QString text = closer.instructionTexts[0];
    QVERIFY(!text.contains(QStringLiteral("your_site")));
    QVERIFY(text.contains(QStringLiteral("http://127.0.0.1/sitemapxml/index.xml")));
    QVERIFY(text.contains(QStringLiteral("u=http%3A//127.0.0.1/sitemapxml/index.xml")));
    QVERIFY(!instructions_showing());
  }

  void stopPressDuringACrawl() {
    // Every page but the first answers slowly, so the crawl is still busy
    // when the stop comes.
    ScriptedServer server;
    std::string links;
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
    QVERIFY(server.wait_for_requests(2, std::chrono::milliseconds(10000)));

    QTest::mouseClick(start, Qt::LeftButton);
    QCOMPARE(start->text(), QStringLiteral("开始抓取"));
    QVERIFY(!start->isEnabled());
    QCOMPARE(crawl_state().running.load(), 0);
    // Disabled until the last worker and the controller are gone.
    while (crawl_state().controller_active.load() != 0 || crawl_state().active_workers.load() != 0) {
      QVERIFY(!start->isEnabled());
      QTest::qWait(50);
    }
    QTRY_VERIFY_WITH_TIMEOUT(start->isEnabled(), 3000);
    QCOMPARE(start->text(), QStringLiteral("开始抓取"));
    QVERIFY(std::filesystem::exists(m_dir->path() / "sitemapxml" / "index.xml"));
  }

  void startStaysDisabledWhileThePreviousControllerRuns() {
    TfrmMain* w = open_window();
    auto* start = child<QPushButton>(w, "btnStart");
    crawl_state().controller_active = 1;
    start->setEnabled(false);
    w->Timer1Timer();
    QVERIFY(!start->isEnabled());
    crawl_state().controller_active = 0;
    w->Timer1Timer();
    QVERIFY(start->isEnabled());
  }

  void doneNoticeOpensSitemapAndOneInstructionsWindowWithTheHostNotDoubledWww() {
    TfrmMain* w = open_window();
    spit(m_dir->path() / "sitemap" / "index.html", "<html></html>");
    crawl_state().set_site("www.mysite.test", "mysite.test");

    ModalCloser closer;
    bool returned = false;
    bool watchdog = false;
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
      crawl_state().set_site("other.test", "other.test");
      post_sitemap_done();
      QCoreApplication::sendPostedEvents();
      QCoreApplication::processEvents();
      returned = true;
    };
    post_sitemap_done();  // from the window thread: returns before it is handled
    QCOMPARE(closer.instructionTexts.size(), 0);
    QTRY_COMPARE(closer.instructionTexts.size(), 1);
    QVERIFY(returned);
    QVERIFY(!watchdog);

    const QString text = closer.instructionTexts[0];
    QVERIFY(!text.contains(QStringLiteral("your_site")));
    // The host takes the place of "www.your_site" whole: no "www.www.".
    QVERIFY(text.contains(QStringLiteral("http://www.mysite.test/sitemap/index.html")));
    QVERIFY(text.contains(QStringLiteral("sitemap:http://www.mysite.test/sitemapxml/index.xml")));
    QVERIFY(!text.contains(QStringLiteral("www.www.")));
    QCOMPARE(w->instructionsWindow()->instructionText(), text);
    QCOMPARE(m_opened->taken(),
             (std::vector<std::string>{m_dir->dir() + "sitemap/index.html", m_dir->dir() + "sitemap/index.html"}));

    // The instructions button shows the same replaced text.
    QTest::mouseClick(child<QPushButton>(w, "btnInstr"), Qt::LeftButton);
    QTRY_COMPARE(closer.instructionTexts.size(), 2);
    QCOMPARE(closer.instructionTexts[1], text);
  }

  void doneNoticeWithoutSitemapOrHostStillShowsInstructions() {
    open_window();
    ModalCloser closer;
    post_sitemap_done();
    QTRY_COMPARE(closer.instructionTexts.size(), 1);
    QVERIFY(closer.instructionTexts[0].contains(QStringLiteral("http://www.your_site/sitemap/index.html")));
    QVERIFY(m_opened->taken().empty());
  }

  void paneLimitsEmptyThePane() {
    TfrmMain* w = open_window();
    auto* debug = child<QPlainTextEdit>(w, "memoDebug");
    for (int i = 1; i <= kDebugPaneLimit; ++i) log_message("line %d", i);
    w->drainMessages();
    QCOMPARE(pane_lines(debug).size(), kDebugPaneLimit);
    log_message("line %d", kDebugPaneLimit + 1);
    w->drainMessages();
    QVERIFY(debug->toPlainText().isEmpty());
    log_message("after");
    w->drainMessages();
    QCOMPARE(pane_lines(debug), QStringList{QStringLiteral("after")});

    auto* result = child<QPlainTextEdit>(w, "memoResult");
    for (int i = 1; i <= kResultPaneLimit + 2; ++i) show_result("1||http://a.test/%d||t", i);
    w->drainMessages();
    QCOMPARE(pane_lines(result), QStringList{QStringLiteral("1||http://a.test/10002||t")});

    QTest::mouseClick(child<QPushButton>(w, "btnClearResult"), Qt::LeftButton);
    QVERIFY(result->toPlainText().isEmpty());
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
        for (int i = 0; i < kLines; ++i) log_message("thread %d line %d %s", t, i, "end");
      });
    }
    for (auto& th : threads) th.join();
    QTRY_COMPARE(pane_lines(child<QPlainTextEdit>(w, "memoDebug")).size(), kThreads * kLines);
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
    auto* result = child<QPlainTextEdit>(w, "memoResult");
    child<QCheckBox>(w, "chkboxHideResult")->setChecked(true);
    show_result("%s", "1||http://a.test/||hidden");
    w->drainMessages();
    QVERIFY(result->toPlainText().isEmpty());
    child<QCheckBox>(w, "chkboxHideResult")->setChecked(false);
    show_result("%s", "1||http://a.test/||%s %d %n\ttwo\rlines\nhere");
    w->drainMessages();
    QCOMPARE(pane_lines(result), QStringList{QStringLiteral("1||http://a.test/||%s %d %n\ttwo lines here")});
  }

  void doubleClickOnARecordLineOpensExactlyItsAddress() {
    TfrmMain* w = open_window();
    auto* result = child<QPlainTextEdit>(w, "memoResult");
    show_result("%s", "1||http://a.test/one||first");
    show_result("%s", "2||HTTP://a.test/two?x=1&y=2||second || more");
    show_result("%s", "no address on this line");
    w->drainMessages();
    double_click_line(result, 1);
    QCOMPARE(m_opened->taken(), std::vector<std::string>{"HTTP://a.test/two?x=1&y=2"});
    double_click_line(result, 2);
    QCOMPARE(m_opened->taken().size(), std::size_t{1});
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
    double_click_line(memo, line_of(QStringLiteral("url_submit")));
    double_click_line(memo, line_of(QStringLiteral("sitemap:http")));
    double_click_line(memo, 5);  // "sitemap", the folder name
    QTest::mouseClick(child<QPushButton>(inst, "BitBtn1"), Qt::LeftButton);
    QTest::mouseClick(child<QPushButton>(inst, "BitBtn2"), Qt::LeftButton);
    QCOMPARE(m_opened->taken(),
             (std::vector<std::string>{"http://www.baidu.com/search/url_submit.html来提交你的网址。",
                                       "http://www.your_site/sitemapxml/index.xml", m_dir->dir() + "sitemap",
                                       m_dir->dir() + "sitemapxml"}));
    QTest::mouseClick(child<QPushButton>(inst, "btnClose"), Qt::LeftButton);
    QVERIFY(!inst->isVisible());
    QVERIFY(!instructions_showing());
  }

  void hoverHintsAndLogo() {
    TfrmMain* w = open_window();
    auto* start = child<QPushButton>(w, "btnStart");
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
    QCOMPARE(m_opened->taken(), std::vector<std::string>{home_address()});
  }

  void browserPolicyWithoutTheView() {
    TfrmMain* w = open_window();
    QVERIFY(!w->cppBrowserBeforeNavigate2(qs(HOME_PAGE_URL)));
    QVERIFY(!w->cppBrowserBeforeNavigate2(qs(HOME_PAGE_URL).toUpper()));
    QVERIFY(w->cppBrowserBeforeNavigate2(QStringLiteral("http://elsewhere.test/page")));
    QVERIFY(w->cppBrowserBeforeNavigate2(qs(HOME_PAGE_URL) + QStringLiteral("&x=1")));
    QVERIFY(w->cppBrowserBeforeNavigate2(QStringLiteral("file:///etc/passwd")));
    QCOMPARE(m_opened->taken(), (std::vector<std::string>{"http://elsewhere.test/page",
                                                          std::string(HOME_PAGE_URL) + "&x=1"}));
  }

  void unwritableProgramFolderIsNamedAtStart() {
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

  void closeStopsTheCrawlAndLaterLinesAreDropped() {
    TfrmMain* w = open_window();
    ModalCloser closer;
    crawl_state().running = 1;
    w->close();
    // A sitemap finished during the close opens nothing.
    post_sitemap_done();
    QTest::qWait(100);
    QVERIFY(closer.instructionTexts.isEmpty());
    QCOMPARE(crawl_state().alive.load(), 0);
    QCOMPARE(crawl_state().running.load(), 0);
    log_message("after close");
    w->drainMessages();
    QVERIFY(!child<QPlainTextEdit>(w, "memoDebug")->toPlainText().contains(QStringLiteral("after close")));
  }
};

QTEST_MAIN(MainWindowTest)
#include "main_window_test.moc"
