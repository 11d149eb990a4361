// placeholder: implemented in its own change
#include "app/cli.hpp"
