# A folder's unit tests as one gtest program, each test labelled unit for
# scripts/test.sh. The shared test helpers (test_support) and the warnings
# come with it; the caller names the sources, the libraries under test and
# any other helper it uses (families_sealed_bytes, onewire_fake_bus).
function(wirelink_unit_tests name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "SOURCES;LIBRARIES")
  find_package(GTest REQUIRED)
  include(GoogleTest)
  add_executable(${name} ${arg_SOURCES})
  target_link_libraries(${name} PRIVATE wirelink_warnings ${arg_LIBRARIES} test_support GTest::gtest_main)
  gtest_discover_tests(${name} PROPERTIES LABELS unit)
endfunction()
