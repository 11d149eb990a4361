// placeholder: implemented in its own change
#include "ui/window_values.hpp"
