# The end-to-end tests whose behaviour depends on how late the adapter
# answers run again through late adapters: each such test gets a variant per
# adapter below, named TEST@SUFFIX, with the variable that makes owsim that
# adapter in its environment (tests/sim_process.cpp and the scripts read
# them), and the label `latency`. scripts/test.sh runs them in the same pool
# as everything else; the sanitizer and memcheck stages leave them out.
#
#   wirelink_gtest_latency_variants(<program> FILTER <gtest filter>
#                                   [TIMEOUT <seconds>] [COST <n>]
#                                   [DISCOVERY_TIMEOUT <seconds>])
#   wirelink_test_latency_variants(<name> [PROPERTIES <property> <value>...]
#                                  COMMAND <command>...)
#
# FILTER picks the program's tests that go through the late adapters; a test
# that sets its own latency, or whose verdict involves no line at all (option
# parsing, files, ports that do not exist), repeats itself there and is left
# out. The second form does the same for a test that is a script.
set(WIRELINK_LATENCY_VARIANTS
  "2ms=OWSIM_LATENCY_MS=2"          # echoes 2 ms late
  "16ms=OWSIM_LATENCY_MS=16"        # a USB adapter's latency timer, every echo 16 ms late
  "usb16ms=OWSIM_USB_FRAME_MS=16")  # and the packets it sends when that timer runs out

# Splits one entry of WIRELINK_LATENCY_VARIANTS into its suffix and its
# VARIABLE=VALUE.
macro(_wirelink_latency_variant entry)
  string(FIND "${entry}" "=" _at)
  string(SUBSTRING "${entry}" 0 ${_at} variant_suffix)
  math(EXPR _at "${_at} + 1")
  string(SUBSTRING "${entry}" ${_at} -1 variant_environment)
endmacro()

function(wirelink_gtest_latency_variants name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "FILTER;TIMEOUT;COST;DISCOVERY_TIMEOUT" "")
  if(NOT TARGET ${name} OR NOT DEFINED arg_FILTER OR arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "wirelink_gtest_latency_variants(${name}): a test program made by wirelink_gtest, "
      "and a FILTER (unknown arguments: ${arg_UNPARSED_ARGUMENTS})")
  endif()
  set(properties LABELS latency)
  foreach(property TIMEOUT COST)
    if(DEFINED arg_${property})
      list(APPEND properties ${property} ${arg_${property}})
    endif()
  endforeach()
  set(discovery)
  if(DEFINED arg_DISCOVERY_TIMEOUT)
    list(APPEND discovery DISCOVERY_TIMEOUT ${arg_DISCOVERY_TIMEOUT})
  endif()
  include(GoogleTest)
  foreach(entry IN LISTS WIRELINK_LATENCY_VARIANTS)
    _wirelink_latency_variant("${entry}")
    gtest_discover_tests(${name} ${discovery} TEST_FILTER "${arg_FILTER}" TEST_LIST ${name}_at_${variant_suffix}
      TEST_SUFFIX "@${variant_suffix}" PROPERTIES ${properties} ENVIRONMENT "${variant_environment}")
  endforeach()
endfunction()

function(wirelink_test_latency_variants name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "PROPERTIES;COMMAND")
  if(NOT arg_COMMAND OR arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "wirelink_test_latency_variants(${name}): a COMMAND "
      "(unknown arguments: ${arg_UNPARSED_ARGUMENTS})")
  endif()
  foreach(entry IN LISTS WIRELINK_LATENCY_VARIANTS)
    _wirelink_latency_variant("${entry}")
    add_test(NAME ${name}@${variant_suffix} COMMAND ${arg_COMMAND})
    set_tests_properties(${name}@${variant_suffix} PROPERTIES ${arg_PROPERTIES}
      LABELS latency ENVIRONMENT "${variant_environment}")
  endforeach()
endfunction()
