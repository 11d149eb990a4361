// placeholder: implemented in its own change
#include "crawl/link_store.hpp"
