// placeholder: implemented in its own change
#include "ui/settings.hpp"
