// placeholder: implemented in its own change
#include "support/text_file.hpp"
