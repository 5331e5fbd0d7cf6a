// Production binding: the program talks to Windows itself.
#include "platform/app_sys.h"

const AppSysOps *app_sys = &app_sys_real;
