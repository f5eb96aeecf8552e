#include "pcdb/data_source.h"
