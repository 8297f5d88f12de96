# Compiler cache when installed: paths are taken relative to the clone's
# parent so that a fresh clone beside an earlier one (as CI's is) and the
# worktrees beside it reuse the same compiled objects. Included by the main
# project and by the fuzz project before their targets.
find_program(CCACHE_PROGRAM ccache)
if(CCACHE_PROGRAM AND NOT CMAKE_CXX_COMPILER_LAUNCHER)
  get_filename_component(_tw_parent "${CMAKE_CURRENT_LIST_DIR}/../.." ABSOLUTE)
  set(_tw_launcher ${CMAKE_COMMAND} -E env CCACHE_BASEDIR=${_tw_parent} CCACHE_NOHASHDIR=1
      CCACHE_SLOPPINESS=include_file_mtime,include_file_ctime,time_macros ${CCACHE_PROGRAM})
  set(CMAKE_C_COMPILER_LAUNCHER ${_tw_launcher})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${_tw_launcher})
endif()
