#pragma once
// The Win32 API, without the parts of <windows.h> the project never uses.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
