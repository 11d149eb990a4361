/*
 * Picks the window's language and loads Qt's own translation for it.
 */
#include "ui/qt/translations.hpp"

#include <QLibraryInfo>
#include <QTranslator>

#include "core/window_values.hpp"
#include "ui/settings.hpp"

namespace cartolane {

Language choose_window_language(const std::string& override_name) {
  std::optional<Language> chosen = language_from_name(override_name);
  if (!chosen) {
    WindowValues saved;
    load_settings(saved);
    chosen = language_from_name(saved.snapshot().language);
  }
  // The order of precedence is the named override, then the saved Language setting, then the
  // environment.
  const Language language = chosen ? *chosen : language_from_environment();
  set_current_language(language);
  return language;
}

std::unique_ptr<QTranslator> load_qt_translation(Language language) {
  // Only Chinese has a Qt translation to load; English gets none.
  if (language != Language::Chinese) return nullptr;
  auto translator = std::make_unique<QTranslator>();
  if (!translator->load(QStringLiteral("qtbase_zh_CN"), QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
    return nullptr;
  }
  return translator;
}

}  // namespace cartolane
