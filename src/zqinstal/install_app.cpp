/*
 * Defines the one global application object, constructed during static initialization.
 */
#include "zqinstal/install_app.h"

CInstallZQ theApp("ZQINSTAL");
