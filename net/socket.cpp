// placeholder: implemented in its own change
#include "net/socket.hpp"
