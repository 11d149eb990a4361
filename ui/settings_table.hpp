// The settings table: every option of both front ends declared once. The
// command line's parser and its help, the config.ini reader and writer, the
// Advanced dialog and the man page are all made from these rows; nothing
// else names a key or a flag.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/window_values.hpp"
#include "support/language.hpp"

namespace cartolane {

// What the command line knows beyond the window's values.
struct ProgramFlags {
  bool help = false;
  bool version = false;
  bool quiet = false;
  bool save_config = false;
  std::string dir;     // --dir; "" for the folder of the program
  std::string config;  // --config; "" for the program folder's config.ini
  std::string changes; // --changes; "" for none
};

// The values the table reads and writes.
struct SettingValues {
  WindowSnapshot window = designed_snapshot();
  ProgramFlags program;
};

enum class OptionType {
  Number,     // a whole number within [min, max]
  Switch,     // on or off; the file holds a number (0 is off)
  Choice,     // one of the choices
  Frequency,  // a change frequency: a name on the command line, its index in the file
  Text,       // one line of text, checked by the row's check
  List,       // repeatable; the file holds Key1, Key2, ...
};

// How the window shows an option.
enum class Control {
  MainWindow,   // one of the main window's own fields
  CheckBox,
  NumberEdit,
  LineEdit,
  FileEdit,     // a line edit with a browse button
  ChoiceBox,
  PatternList,  // a box of lines, one entry each
  None,         // the command line only
};

enum class Group { Program, Crawl, Pace, Output, SearchEngines, Connection };
inline constexpr Group kGroups[] = {Group::Program, Group::Crawl,         Group::Pace,
                                    Group::Output,  Group::SearchEngines, Group::Connection};

struct ChoiceItem {
  std::string_view value;
  const char* chinese;  // how the window shows it
  const char* english;
};

struct TextCheck {
  // why (when not null) may be given the fault beside a refusal.
  bool (*accepts)(std::string_view value, std::string* why);
  const char* chinese;  // what is accepted, in words
  const char* english;
};

struct OptionRow {
  std::string_view key;      // config.ini key; "" for none
  std::string_view flag;     // long flag without "--"; "" for none
  char letter;               // short flag; 0 for none
  OptionType type;
  std::string_view value_name;  // shown after the flag in the help ("N", "FILE", ...)
  int min;                   // Number: the range; Frequency: the file's index range
  int max;
  std::span<const ChoiceItem> choices;  // Choice
  const char* help_zh;
  const char* help_en;
  const char* shown_default_zh;  // the help's default when it is not the value itself; null otherwise
  const char* shown_default_en;
  Control control;
  std::string_view control_name;  // the window control's object name
  Group group;
  // The value as text (a List: its entries joined by '\n'; a Switch: "1"
  // or "0"; a Frequency: its index).
  std::string (*get)(const SettingValues&);
  // Takes one accepted value (a List: adds one entry; a Frequency: an index).
  void (*set)(SettingValues&, std::string_view);
  // Text and List rows: what is accepted, beyond one line of text.
  const TextCheck* check = nullptr;
  bool negatable = false;  // a Switch with a --no- form
  // List rows: the entries, and emptying the list (flags replace a list
  // read from the file).
  const std::vector<std::string>& (*entries)(const SettingValues&) = nullptr;
  void (*clear)(SettingValues&) = nullptr;
};

std::span<const OptionRow> option_table();
const OptionRow* option_by_key(std::string_view key);
const OptionRow* option_by_flag(std::string_view flag);
const OptionRow* option_by_letter(char letter);

std::string_view group_name(Group group, Language language);

// The accepted values of a row in words ("1 - 100", "page, link", ...), in
// the current language.
std::string accepted_values(const OptionRow& row);

// Checks value for row and, when accepted, stores it (a Frequency given by
// name). On refusal returns a message that names the value and what is
// accepted; nullopt when stored.
std::optional<std::string> apply_option_text(const OptionRow& row, std::string_view value, SettingValues& values);

// Every problem with the values of the rows that have a window control
// or a key, one message each; empty when all are acceptable.
std::vector<std::string> table_problems(const SettingValues& values);

// The help of the command line and its man page, made from the rows.
std::string help_text(Language language);
std::string man_page(std::string_view version = {});

}  // namespace cartolane
