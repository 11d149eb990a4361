// The one retry of a system call that a signal interrupted.
#pragma once

#include <cerrno>

namespace cartolane {

// Calls call again while it fails with EINTR (a signal arrived before it
// did anything); its last result otherwise.
template <typename Call>
auto handle_eintr(Call call) {
  decltype(call()) result;
  do {
    result = call();
  } while (result < 0 && errno == EINTR);
  return result;
}

}  // namespace cartolane
