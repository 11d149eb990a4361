// placeholder: implemented in its own change
#include "output/sitemap_xml.hpp"
