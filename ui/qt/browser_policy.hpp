// The browser pane's rule for every navigation it is about to make.
#pragma once

#include <string_view>

namespace cartolane {

// true: the pane may load address (it equals home, ignoring letter case).
// false: the navigation is cancelled; an http or https address is handed
// to the desktop's browser, any other scheme (file:, javascript:, custom
// handlers) is dropped, so a page can never make the desktop run a handler.
bool before_navigate(std::string_view address, std::string_view home);

}  // namespace cartolane
