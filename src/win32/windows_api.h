// windows.h for our files, in one place.
#pragma once

#include <windows.h>
