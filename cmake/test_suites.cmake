# What every test program shares, on Linux (tests/CMakeLists.txt) and for
# Windows (tests/windows/CMakeLists.txt).

# The real Access fixtures: ../shared beside the checkout; a git worktree
# sits deeper than the main checkout, so look further up.
set(TARNWICK_FIXTURES ${CMAKE_SOURCE_DIR}/../shared/fixtures/access)
foreach(up ../.. ../../..)
  if(NOT EXISTS ${TARNWICK_FIXTURES} AND EXISTS ${CMAKE_SOURCE_DIR}/${up}/shared/fixtures/access)
    get_filename_component(TARNWICK_FIXTURES ${CMAKE_SOURCE_DIR}/${up}/shared/fixtures/access ABSOLUTE)
  endif()
endforeach()

# tests_<name> from the given sources, linked with the whole core library
# and the given GoogleTest libraries.
function(tarnwick_test_program name srcs)
  add_executable(tests_${name} ${srcs})
  target_link_libraries(tests_${name} PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,tarnwick_core>" ${ARGN})
  target_include_directories(tests_${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  target_compile_definitions(tests_${name} PRIVATE
    TARNWICK_FIXTURES="${TARNWICK_FIXTURES}"
    TARNWICK_TEST_DATA="${CMAKE_SOURCE_DIR}/tests/fixtures"
    TARNWICK_BINARY="$<TARGET_FILE:tarnwick>"
    TARNWICK_EXTRACT_BINARY="$<TARGET_FILE:tarnwick-extract>"
    TARNWICK_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  add_dependencies(tests_${name} tarnwick)
endfunction()
