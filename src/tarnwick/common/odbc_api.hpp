#pragma once
// The ODBC API: unixODBC on Linux, the system's odbc32 on Windows (whose
// headers need <windows.h> first).
#ifdef _WIN32
#include <windows.h>
#endif
#include <sql.h>
#include <sqlext.h>
