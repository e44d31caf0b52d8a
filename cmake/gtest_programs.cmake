# Every GoogleTest program in the tree is made here: the program from its
# sources, linked to what it tests, GoogleTest's main and our warnings; its
# tests are listed by running it after each build (gtest_discover_tests), and
# each becomes one CTest test with the program's label, by which
# scripts/test.sh picks its stages, and its time limit.
#
#   wirelink_gtest(<name> SOURCES <file>... [LIBRARIES <target>...]
#                  LABEL <label> [TIMEOUT <seconds>] [COST <n>] [RUN_SERIAL]
#                  [DISCOVERY_TIMEOUT <seconds>]
#                  [FILTER <gtest filter> LIST <test list>])
#
# LABEL is one label: gtest_discover_tests passes the properties on as a flat
# list, in which a list of labels would fall apart. RUN_SERIAL keeps CTest
# from running anything beside these tests. COST starts the longer tests of a
# pool first (CTest runs the costliest first), so that none is left to run
# alone at its end. DISCOVERY_TIMEOUT bounds the run
# that lists the tests (GoogleTest's default, 5 s, without it). FILTER takes
# only the tests that match a --gtest_filter pattern, LIST names the variable
# in which CTest keeps them; wirelink_gtest_discover gives the rest of the
# program's tests other settings:
#
#   wirelink_gtest_discover(<name> FILTER <gtest filter> LIST <test list>
#                           LABEL <label> [TIMEOUT <seconds>] [COST <n>] [RUN_SERIAL]
#                           [DISCOVERY_TIMEOUT <seconds>])
#
# A wrong call stops the configure with a message (FATAL_ERROR).
set(WIRELINK_GTEST_OPTIONS RUN_SERIAL)
set(WIRELINK_GTEST_VALUES LABEL TIMEOUT COST DISCOVERY_TIMEOUT FILTER LIST)

# The test programs' own code is built without optimisation: it is what
# checks, not what is checked (the libraries under test keep the build's
# flags), and it compiles two to four times faster, the most under the
# sanitizers. Fortified libc calls need the optimiser, so they go with it.
add_library(wirelink_test_code INTERFACE)
target_compile_options(wirelink_test_code INTERFACE "$<$<CXX_COMPILER_ID:GNU,Clang>:-O0;-U_FORTIFY_SOURCE>")

function(wirelink_gtest name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "${WIRELINK_GTEST_OPTIONS}" "${WIRELINK_GTEST_VALUES}" "SOURCES;LIBRARIES")
  if(NOT arg_SOURCES)
    message(FATAL_ERROR "wirelink_gtest(${name}): no SOURCES")
  endif()
  find_package(GTest REQUIRED)
  add_executable(${name} ${arg_SOURCES})
  target_link_libraries(${name} PRIVATE wirelink_warnings wirelink_test_code ${arg_LIBRARIES} GTest::gtest_main)
  _wirelink_gtest_discover(${name} OFF)
endfunction()

function(wirelink_gtest_discover name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "${WIRELINK_GTEST_OPTIONS}" "${WIRELINK_GTEST_VALUES}" "")
  if(NOT TARGET ${name})
    message(FATAL_ERROR "wirelink_gtest_discover(${name}): no such program; make it with wirelink_gtest first")
  endif()
  _wirelink_gtest_discover(${name} ON)
endfunction()

# The discovery of a program's tests from the arg_ values its caller parsed;
# a macro, so that it reads them where they were parsed. With filtered ON the
# call must take a part of the tests (FILTER), into a list of its own (LIST).
macro(_wirelink_gtest_discover name filtered)
  if(arg_UNPARSED_ARGUMENTS OR arg_KEYWORDS_MISSING_VALUES)
    message(FATAL_ERROR "${CMAKE_CURRENT_FUNCTION}(${name}): unknown arguments (${arg_UNPARSED_ARGUMENTS})"
      " or keywords without a value (${arg_KEYWORDS_MISSING_VALUES})")
  endif()
  if(NOT DEFINED arg_LABEL)
    message(FATAL_ERROR "${CMAKE_CURRENT_FUNCTION}(${name}): no LABEL; every test runs in a stage picked by its label")
  endif()
  if((DEFINED arg_FILTER AND NOT DEFINED arg_LIST) OR (DEFINED arg_LIST AND NOT DEFINED arg_FILTER)
     OR (${filtered} AND NOT DEFINED arg_FILTER))
    message(FATAL_ERROR "${CMAKE_CURRENT_FUNCTION}(${name}): FILTER and LIST go together,"
      " and a program's tests discovered a second time need them")
  endif()
  set(discovery)
  if(DEFINED arg_DISCOVERY_TIMEOUT)
    list(APPEND discovery DISCOVERY_TIMEOUT ${arg_DISCOVERY_TIMEOUT})
  endif()
  if(DEFINED arg_FILTER)
    list(APPEND discovery TEST_FILTER "${arg_FILTER}" TEST_LIST ${arg_LIST})
  endif()
  set(properties LABELS ${arg_LABEL})
  foreach(property TIMEOUT COST)
    if(DEFINED arg_${property})
      list(APPEND properties ${property} ${arg_${property}})
    endif()
  endforeach()
  if(arg_RUN_SERIAL)
    list(APPEND properties RUN_SERIAL TRUE)
  endif()
  # Here, in the calling function's scope: the module sets the path of its
  # discovery script there, and gtest_discover_tests reads it.
  include(GoogleTest)
  gtest_discover_tests(${name} ${discovery} PROPERTIES ${properties})
endmacro()

# A folder's unit tests: label unit, and the tests' shared helpers linked in.
function(wirelink_unit_tests name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "SOURCES;LIBRARIES")
  if(arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "wirelink_unit_tests(${name}): unknown arguments ${arg_UNPARSED_ARGUMENTS}")
  endif()
  wirelink_gtest(${name} SOURCES ${arg_SOURCES} LIBRARIES ${arg_LIBRARIES} test_support LABEL unit)
endfunction()
