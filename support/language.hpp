// The language the program speaks: Chinese (the program's own texts) or
// English. Chosen once at start-up from the locale or an explicit setting,
// read from any thread afterwards.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace cartolane {

enum class Language { Chinese, English };

// "zh" or "en" (any case, "zh_CN" and "en_US.UTF-8" too); nullopt otherwise.
std::optional<Language> language_from_name(std::string_view name);
// The code written to the settings file and accepted by --lang.
std::string_view language_code(Language language);

// The first non-empty of LANGUAGE, LC_ALL, LC_MESSAGES, LANG as the C
// library orders them: a value starting with "zh" gives Chinese, anything
// else (also "C", "POSIX" or nothing at all) English. LANGUAGE is a colon
// list; its first entry decides.
Language language_from_environment();
// The same rule over given values, for tests.
Language language_from_locale(std::string_view language_var, std::string_view lc_all,
                              std::string_view lc_messages, std::string_view lang);

// The process-wide choice; Chinese (the program's own texts) until set.
void set_current_language(Language language);
Language current_language();

// The text for the current language: one of two literals.
const char* pick(const char* chinese, const char* english);

// The English form of a Chinese message format, with the same conversion
// specifiers in the same order; the format itself when the language is
// Chinese or the catalogue has no entry.
// format_arg tells the compiler the result takes the arguments of the
// format given, so callers' printf checks still see through the lookup.
#if defined(__GNUC__) || defined(__clang__)
__attribute__((format_arg(1)))
#endif
const char* localized_format(const char* chinese_format);
// The catalogue's English entry for a Chinese format; null when none.
const char* english_format(std::string_view chinese_format);

// Each catalogue entry, for the test that compares the specifiers.
struct CatalogueEntry {
  const char* chinese;
  const char* english;
};
std::span<const CatalogueEntry> message_catalogue();

// The printf conversion specifiers of a format in order ("%d", "%s",
// "%llu" ...); "%%" is not one.
std::string conversion_specifiers(std::string_view format);

}  // namespace cartolane
