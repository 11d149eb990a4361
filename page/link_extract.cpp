// placeholder: implemented in its own change
#include "page/link_extract.hpp"
