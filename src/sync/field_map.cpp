#include "sync/field_map.h"
