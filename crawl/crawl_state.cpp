// placeholder: implemented in its own change
#include "crawl/crawl_state.hpp"
