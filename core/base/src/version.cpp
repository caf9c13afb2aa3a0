// The core library needs one translation unit even before its first topic lands.
#include "vantorel/version.hpp"
