#include "extension/didivi_tarnova.h"
