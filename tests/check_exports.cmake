# Lists the dynamic symbols that the library defines, each with its version
# node, and compares them with the exports: the eleven of the first ABI in
# WIRELINK_1, and OWBlock, OWAdapter and OWAdapterRevision in WIRELINK_1.1, which inherits it.
execute_process(COMMAND nm -D --defined-only ${LIBRARY}
  OUTPUT_VARIABLE symbols RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "nm failed on ${LIBRARY}")
endif()
string(REGEX MATCHALL "[0-9a-f]+ [A-Za-z] [^\n]+" lines "${symbols}")
set(found "")
set(nodes "")
foreach(line IN LISTS lines)
  string(REGEX REPLACE "^[0-9a-f]+ ([A-Za-z]) (.+)$" "\\1;\\2" parts "${line}")
  list(GET parts 0 type)
  list(GET parts 1 name)
  # The version nodes themselves are absolute symbols, not functions.
  if(type STREQUAL "A")
    string(REGEX REPLACE "@.*$" "" name "${name}")
    list(APPEND nodes ${name})
    continue()
  endif()
  # The default version of each symbol: NAME@@NODE.
  string(REPLACE "@@" "@" name "${name}")
  list(APPEND found ${name})
endforeach()
list(SORT found)
set(expected GetInfo OWCRC OWClose OWFindFirst OWFindNext OWGetLastError OWOpen OWPort OWReset OWResive OWSend)
list(TRANSFORM expected APPEND "@WIRELINK_1")
list(APPEND expected OWBlock@WIRELINK_1.1 OWAdapter@WIRELINK_1.1 OWAdapterRevision@WIRELINK_1.1)
list(SORT expected)
if(NOT found STREQUAL expected)
  message(FATAL_ERROR "exports differ:\n  found:    ${found}\n  expected: ${expected}")
endif()
list(SORT nodes)
if(NOT nodes STREQUAL "WIRELINK_1;WIRELINK_1.1")
  message(FATAL_ERROR "version nodes differ: ${nodes}")
endif()
# A program linked against 1.1 needs 1.0's symbols too: the newer node names
# the older as its parent.
execute_process(COMMAND readelf -V ${LIBRARY} OUTPUT_VARIABLE versions RESULT_VARIABLE rc)
if(NOT rc EQUAL 0 OR NOT versions MATCHES "Name: WIRELINK_1\\.1\n[^\n]*Parent 1: WIRELINK_1\n")
  message(FATAL_ERROR "WIRELINK_1.1 does not inherit WIRELINK_1:\n${versions}")
endif()
message(STATUS "exports: ${found}")
