// placeholder: implemented in its own change
#include "output/default_template.hpp"
