// placeholder: implemented in its own change
#include "ui/channels.hpp"
