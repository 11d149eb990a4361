// placeholder: implemented in its own change
#include "support/charset.hpp"
