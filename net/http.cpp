// placeholder: implemented in its own change
#include "net/http.hpp"
