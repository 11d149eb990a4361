// placeholder: implemented in its own change
#include "ui/desktop.hpp"
