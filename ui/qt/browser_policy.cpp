/*
 * Decides each navigation of the pane: only the home address itself loads, and web addresses
 * elsewhere go to the desktop's browser instead.
 */
#include "ui/qt/browser_policy.hpp"

#include <string>

#include "page/url.hpp"
#include "support/text.hpp"
#include "ui/desktop.hpp"

namespace cartolane {

bool before_navigate(std::string_view address, std::string_view home) {
  if (equals_nocase(address, home)) return true;
  if (starts_with_nocase(address, kHttpScheme) || starts_with_nocase(address, "https://")) {
    open_in_desktop(std::string(address));
  }
  return false;
}

}  // namespace cartolane
