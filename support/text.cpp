// placeholder: implemented in its own change
#include "support/text.hpp"
