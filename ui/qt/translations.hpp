// The language of the window: the program's texts choose by the current
// language; Qt's own texts (dialog buttons, context menus) come from Qt's
// translation files.
#pragma once

#include <memory>
#include <string>

#include "support/language.hpp"

class QTranslator;

namespace cartolane {

// The window's language: the settings file's Language key (in dir) when it
// names one, else the locale. Sets the current language and returns it.
Language choose_window_language(const std::string& override_name);

// Qt's own translation for language, loaded from Qt's translations
// folder; null for English or when the file could not be loaded. The
// caller installs it and keeps it while it is installed.
std::unique_ptr<QTranslator> load_qt_translation(Language language);

}  // namespace cartolane
