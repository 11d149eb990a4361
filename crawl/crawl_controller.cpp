// placeholder: implemented in its own change
#include "crawl/crawl_controller.hpp"
