// <windows.h> without the macros that would rename the platform interface's own members.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

// The A functions are called by their full names; these would turn Platform's members into them.
#undef GetFileAttributes
#undef SetFileAttributes
#undef GetDiskFreeSpace
#undef GetPrivateProfileString
#undef RemoveDirectory
