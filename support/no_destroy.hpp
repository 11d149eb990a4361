// A process-wide object whose destructor never runs, for state that
// detached threads may still touch while the process exits.
#pragma once

#include <utility>

namespace cartolane {

template <typename T>
union NoDestroy {
  template <typename... Args>
  explicit NoDestroy(Args&&... args) : value(std::forward<Args>(args)...) {}
  ~NoDestroy() {}
  NoDestroy(const NoDestroy&) = delete;
  NoDestroy& operator=(const NoDestroy&) = delete;
  T value;
};

}  // namespace cartolane
