// placeholder: implemented in its own change
#include "ui/texts.hpp"
