# Writes the text file IN as a C++ source OUT defining tarnwick::embedded_schema_sql().
file(READ ${IN} CONTENT HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," BYTES "${CONTENT}")
file(WRITE ${OUT} "// Generated from schema.sql; do not edit.\n#include <string_view>\nnamespace tarnwick {\nstatic const unsigned char kSchema[] = {${BYTES} 0x00};\nstd::string_view embedded_schema_sql() { return {reinterpret_cast<const char*>(kSchema), sizeof(kSchema) - 1}; }\n}\n")
