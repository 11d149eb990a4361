// placeholder: implemented in its own change
#include "page/url.hpp"
