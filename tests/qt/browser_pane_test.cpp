// The browser pane's page in a real web view, offscreen, against pages
// served on 127.0.0.1: only the home address loads in the pane; links,
// frames and new windows go to the desktop's browser.
#include <QApplication>
#include <QSignalSpy>
#include <QTest>
#include <QWebEngineView>

#include <cstdlib>
#include <memory>
#include <mutex>

#include "core/crawl_state.hpp"
#include "core/program.hpp"
#include "tests/scripted_server.hpp"
#include "tests/testkit.hpp"
#include "ui/desktop.hpp"
#include "ui/qt/browser_page.hpp"
#include "ui/qt/browser_policy.hpp"
#include "ui/qt/convert.hpp"
#include "ui/qt/main_window.hpp"

using namespace cartolane;
using testkit::nginx_ok;
using testkit::Script;
using testkit::ScriptedServer;
using testkit::TempDir;

class BrowserPaneTest : public QObject {
  Q_OBJECT

 private:
  std::mutex m_lock;
  std::vector<std::string> m_opened;  // guarded by m_lock

  std::vector<std::string> opened() {
    std::lock_guard<std::mutex> g(m_lock);
    return m_opened;
  }
  bool was_opened(const std::string& target) {
    for (const std::string& t : opened()) {
      if (t == target) return true;
    }
    return false;
  }

 private slots:
  void init() {
    {
      std::lock_guard<std::mutex> g(m_lock);
      m_opened.clear();
    }
    set_desktop_opener([this](const std::string& target) {
      std::lock_guard<std::mutex> g(m_lock);
      m_opened.push_back(target);
      return true;
    });
  }
  void cleanup() { set_desktop_opener(nullptr); }

  void onlyTheHomeAddressLoadsInThePane() {
    ScriptedServer server(Script::reply(nginx_ok("<html><body>elsewhere</body></html>")));
    const std::string body =
        "<html><body><a id=\"l\" href=\"/other\">other</a>"
        "<a id=\"b\" href=\"/blank\" target=\"_blank\">blank</a>"
        "<iframe src=\"/frame\"></iframe></body></html>";
    server.route("/home?cartolane=101_1006", Script::reply(nginx_ok(body)));
    server.route("/HOME?cartolane=101_1006", Script::reply(nginx_ok(body)));
    const std::string home = server.url("/home?cartolane=101_1006");

    QWebEngineView view;
    auto* page = new HomePage([home](const QUrl& url) { return before_navigate(u8(url.toString(QUrl::FullyEncoded)), home); },
                              &view);
    view.setPage(page);
    view.resize(600, 115);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));

    QSignalSpy loaded(page, &QWebEnginePage::loadFinished);
    view.setUrl(QUrl(qs(home)));
    QTRY_VERIFY_WITH_TIMEOUT(!loaded.isEmpty(), 30000);
    QVERIFY(loaded.takeFirst().at(0).toBool());
    QCOMPARE(u8(page->url().toString()), home);

    // A frame of the page asks for another address: it goes to the desktop.
    QTRY_VERIFY_WITH_TIMEOUT(was_opened(server.url("/frame")), 10000);

    // A followed link opens in the desktop's browser; the pane stays.
    page->runJavaScript(QStringLiteral("document.getElementById('l').click();"));
    QTRY_VERIFY_WITH_TIMEOUT(was_opened(server.url("/other")), 10000);
    // A link that asks for a new window is handled the same way.
    page->runJavaScript(QStringLiteral("document.getElementById('b').click();"));
    QTRY_VERIFY_WITH_TIMEOUT(was_opened(server.url("/blank")), 10000);
    QTest::qWait(300);
    QCOMPARE(u8(page->url().toString()), home);
    for (const auto& request : server.requests()) {
      QVERIFY2(request.path != "/other" && request.path != "/blank" && request.path != "/frame",
               request.path.c_str());
    }

    // An address that differs from the home address only in letter case loads.
    loaded.clear();
    const std::string capitals = server.url("/HOME?cartolane=101_1006");
    view.setUrl(QUrl(qs(capitals)));
    QTRY_VERIFY_WITH_TIMEOUT(!loaded.isEmpty(), 30000);
    QVERIFY(loaded.takeFirst().at(0).toBool());
    QCOMPARE(u8(page->url().toString()), capitals);
    QVERIFY(!was_opened(capitals));
  }

  // A home page that cannot be loaded gives way to the program's
  // own page, never an error page.
  void unreachableHomeShowsTheBuiltInPage() {
    TempDir dir;
    set_program_dir(dir.dir());
    // Nothing listens on port 1 of the loopback: the load fails at once.
    TfrmMain window(MainWindowOptions{true, "http://127.0.0.1:1/"});
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QTRY_VERIFY_WITH_TIMEOUT(window.showsBuiltInPage(), 30000);
    QVERIFY(!window.findChild<QWebEngineView*>()->isVisible());
    window.close();
  }

  void reachableHomeStaysInThePane() {
    TempDir dir;
    set_program_dir(dir.dir());
    ScriptedServer server(Script::reply(nginx_ok("<html><body>home</body></html>")));
    TfrmMain window(MainWindowOptions{true, server.url("/")});
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    auto* view = window.findChild<QWebEngineView*>();
    QSignalSpy loaded(view, &QWebEngineView::loadFinished);
    QTRY_VERIFY_WITH_TIMEOUT(!loaded.isEmpty(), 30000);
    QVERIFY(loaded.takeFirst().at(0).toBool());
    QVERIFY(!window.showsBuiltInPage());
    window.close();
  }
};

int main(int argc, char** argv) {
  // The program switches Chromium's sandbox off only as root. The test
  // loads nothing but its own loopback pages, and CI containers often lack
  // the namespaces the sandbox needs, so here it is always off.
  ::setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 1);
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  QApplication app(argc, argv);
  BrowserPaneTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "browser_pane_test.moc"
