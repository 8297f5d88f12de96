# Fails when an include crosses the layering (run by CTest):
#   cli/ depends on the subsystems, never the reverse (only entry may include it);
#   parsing/mdb/ (the file-format library) knows nothing of parsing/access/;
#   parsing/jet/ (the file reader) knows nothing of either;
#   the lineage synthesis uses ai/, so ai/ never includes lineage/;
#   common/ includes no subsystem;
#   pgtrial/ (the PostgreSQL trial) never includes cli/.
# cmake -DSRC=<src folder> -P check_layering.cmake
set(rules
  "tarnwick/common|tarnwick/cli/"
  "tarnwick/storage|tarnwick/cli/"
  "tarnwick/parsing|tarnwick/cli/"
  "tarnwick/lineage|tarnwick/cli/"
  "tarnwick/analysis|tarnwick/cli/"
  "tarnwick/migration|tarnwick/cli/"
  "tarnwick/migration|tarnwick/export/"
  "tarnwick/parsing/mdb|tarnwick/parsing/access/"
  "tarnwick/parsing/jet|tarnwick/parsing/access/"
  "tarnwick/parsing/jet|tarnwick/parsing/mdb/"
  "tarnwick/ai|tarnwick/lineage/"
  "tarnwick/common|tarnwick/lineage/"
  "tarnwick/common|tarnwick/ai/"
  "tarnwick/pgtrial|tarnwick/cli/"
  "tarnwick/estate|tarnwick/cli/")
set(bad "")
foreach(rule ${rules})
  string(REPLACE "|" ";" parts "${rule}")
  list(GET parts 0 folder)
  list(GET parts 1 forbidden)
  file(GLOB_RECURSE files ${SRC}/${folder}/*.hpp ${SRC}/${folder}/*.cpp)
  foreach(f ${files})
    file(STRINGS ${f} lines REGEX "^#include \"${forbidden}")
    if(lines)
      string(APPEND bad "\n  ${f}: ${lines}")
    endif()
  endforeach()
endforeach()
if(bad)
  message(FATAL_ERROR "includes against the layering:${bad}")
endif()
