// placeholder: implemented in its own change
#include "output/generate.hpp"
