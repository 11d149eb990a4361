// cartolane: the desktop program.
//
//   cartolane [--dir DIR] [--lang zh|en] [--no-browser]
//
// --dir DIR      keep the working files in DIR instead of the program's folder
//                (or, installed, the per-user folders)
// --lang zh|en   the window's language (else the Language setting, else the locale)
// --no-browser   show no web view in the bottom pane (also CARTOLANE_NO_BROWSER=1)
#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QIcon>
#include <QMessageBox>
#include <QTranslator>

#include <unistd.h>

#include <cstdlib>
#include <exception>
#include <memory>
#include <optional>
#include <string>

#include "core/crawl_state.hpp"
#include "core/program.hpp"
#include "crawl/crawl_controller.hpp"
#include "ui/program_folder.hpp"
#include "ui/qt/convert.hpp"
#include "ui/qt/main_window.hpp"
#include "ui/qt/translations.hpp"

namespace {

bool env_set(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' && std::string(value) != "0";
}

}  // namespace

int main(int argc, char** argv) {
  using namespace cartolane;

  // Chromium refuses to start its sandbox as root; only then is it switched off.
  if (::geteuid() == 0) ::setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 1);
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("cartolane"));
  // The installed desktop entry and icon; a window run from its build folder
  // finds no themed icon and keeps the default.
  QGuiApplication::setDesktopFileName(QStringLiteral(CARTOLANE_APP_ID));
  QApplication::setWindowIcon(QIcon::fromTheme(QStringLiteral("cartolane")));

  QCommandLineParser parser;
  parser.setApplicationDescription(QStringLiteral("Cartolane 网站地图生成器"));
  parser.addHelpOption();
  const QCommandLineOption dirOption(QStringLiteral("dir"),
                                     QStringLiteral("keep the working files in DIR instead of the program's folder"),
                                     QStringLiteral("DIR"));
  const QCommandLineOption noBrowserOption(QStringLiteral("no-browser"),
                                           QStringLiteral("show no web view in the bottom pane"));
  const QCommandLineOption langOption(QStringLiteral("lang"),
                                      QStringLiteral("the window's language: zh or en"), QStringLiteral("LANG"));
  parser.addOption(dirOption);
  parser.addOption(langOption);
  parser.addOption(noBrowserOption);
  parser.process(app);

  std::optional<std::string> given_dir;
  if (parser.isSet(dirOption)) {
    const QString given = parser.value(dirOption);
    QDir().mkpath(given);
    given_dir = u8(QDir(given).absolutePath());
  }
  const WorkingFolders folders = choose_working_folders(given_dir, executable_dir());
  use_working_folders(folders);
  const std::string& dir = folders.data;
  if (::chdir(dir.c_str()) != 0) {
    // Not fatal: every path is built from the program folder.
  }

  const Language language = choose_window_language(u8(parser.value(langOption)));
  // Without it the dialogs' standard buttons would stay English.
  const std::unique_ptr<QTranslator> qt_texts = load_qt_translation(language);
  if (qt_texts) QCoreApplication::installTranslator(qt_texts.get());

  MainWindowOptions options;
  options.browser = !parser.isSet(noBrowserOption) && !env_set("CARTOLANE_NO_BROWSER");

  try {
    TfrmMain window(options);
    // Told at start, not discovered when the first sitemap fails.
    const std::string problem = program_folder_problem(dir);
    window.show();
    if (!folders.notice.empty()) {
      QMessageBox::information(&window, QStringLiteral("Cartolane"), qs(folders.notice));
    }
    if (!problem.empty()) {
      QMessageBox::warning(&window, QStringLiteral("Cartolane"), qs(problem));
    }
    const int status = app.exec();
    // The close has woken every wait of a running crawl; its threads end
    // within a second and are joined while the window still takes their lines.
    crawl_state().request_close();
    join_crawl_controller();
    return status;
  } catch (const std::exception& e) {
    QMessageBox::critical(nullptr, QStringLiteral("Cartolane"), qs(e.what()));
    return 1;
  }
}
