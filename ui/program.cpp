// placeholder: implemented in its own change
#include "ui/program.hpp"
