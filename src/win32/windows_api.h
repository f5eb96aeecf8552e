// windows.h for our files. It defines ReplaceFile as a macro, which would rename
// System::ReplaceFile in any file that sees both; we never call the Win32 function of that name.
#pragma once

#include <windows.h>

#undef ReplaceFile
