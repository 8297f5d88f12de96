#pragma once
// The ODBC API: unixODBC on Linux, the system's odbc32 on Windows. The
// program speaks the narrow (byte) entry points on both: on Windows the
// headers are read without UNICODE, which would map every call to its
// UTF-16 twin.
#ifdef _WIN32
#include <windows.h>
#pragma push_macro("UNICODE")
#undef UNICODE
#include <sql.h>
#include <sqlext.h>
#pragma pop_macro("UNICODE")
#else
#include <sql.h>
#include <sqlext.h>
#endif
