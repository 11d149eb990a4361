// Makes the README's screenshots: a crawl of the fixture site (served on
// 127.0.0.1 by the test kit's nginx) in the window, in the language given.
//
//   make_screenshots zh|en OUTPUT_FOLDER
//
// Run it under Xvfb (xvfb-run -s "-screen 0 1024x768x24").
#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTranslator>

#include <cstdio>
#include <memory>
#include <string>

#include "core/crawl_state.hpp"
#include "core/program.hpp"
#include "support/language.hpp"
#include "tests/nginx_site.hpp"
#include "ui/desktop.hpp"
#include "tests/testkit.hpp"
#include "ui/qt/convert.hpp"
#include "ui/qt/inst_window.hpp"
#include "ui/qt/main_window.hpp"
#include "ui/qt/translations.hpp"
#include "ui/qt/widgets.hpp"

using namespace cartolane;

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  if (argc != 3) {
    std::fprintf(stderr, "usage: make_screenshots zh|en OUTPUT_FOLDER\n");
    return 2;
  }
  const std::string lang = argv[1];
  const QString out = QString::fromLocal8Bit(argv[2]);
  const Language language = lang == "zh" ? Language::Chinese : Language::English;
  set_current_language(language);
  const std::unique_ptr<QTranslator> qt_texts = load_qt_translation(language);
  if (qt_texts) QCoreApplication::installTranslator(qt_texts.get());

  testkit::NginxSite site(testkit::fixtures() / "site");
  if (!site.ok()) {
    std::fprintf(stderr, "nginx: %s\n", site.error().c_str());
    return 1;
  }
  testkit::TempDir dir;
  set_program_dir(dir.dir());
  testkit::spit(dir.path() / "config.ini", "[conf]\r\nLinkDepth=4\r\n");
  // Nothing is opened in the desktop while the pictures are taken.
  set_desktop_opener([](const std::string&) { return true; });

  TfrmMain window(MainWindowOptions{false, {}});
  window.show();
  if (!QTest::qWaitForWindowExposed(&window)) return 1;
  set_memo_lines(*window.findChild<QPlainTextEdit*>(QStringLiteral("memoURLs")), {site.url("/")});

  // The done notice opens the instructions; they are taken and closed.
  bool instructions_taken = false;
  QTimer modal;
  modal.setInterval(200);
  QObject::connect(&modal, &QTimer::timeout, &modal, [&] {
    QWidget* w = QApplication::activeModalWidget();
    if (auto* inst = qobject_cast<TfrmInst*>(w)) {
      QTest::qWait(300);
      inst->grab().save(out + QStringLiteral("/screenshot-instructions-") + qs(lang) + QStringLiteral(".png"));
      instructions_taken = true;
      inst->close();
    } else if (auto* box = qobject_cast<QMessageBox*>(w)) {
      std::fprintf(stderr, "message: %s\n", u8(box->text()).c_str());
      box->close();
    }
  });
  modal.start();
  window.findChild<QPushButton*>(QStringLiteral("btnStart"))->click();
  for (int waited = 0; !instructions_taken && waited < 60000; waited += 100) QTest::qWait(100);
  QTest::qWait(1500);  // a timer tick shows the final counts
  window.grab().save(out + QStringLiteral("/screenshot-main-") + qs(lang) + QStringLiteral(".png"));
  window.close();
  return instructions_taken ? 0 : 1;
}
