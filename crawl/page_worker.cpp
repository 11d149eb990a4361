// placeholder: implemented in its own change
#include "crawl/page_worker.hpp"
