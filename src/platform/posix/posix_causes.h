// The framework file-error cause of an errno value.
#pragma once

#include <string>

int CauseFromErrno(int nErrno, const std::string& strPath);
