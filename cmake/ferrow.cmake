find_package(Threads REQUIRED)

# ferrow_add_gtest(NAME [TSAN] [NETWORK] SOURCES src... [LIBS lib...])
# One GoogleTest program; each of its tests becomes one CTest test, so the
# suite runs in parallel (under the emulator too in the cross build).
# TSAN: the program also runs in the ThreadSanitizer suite (label "tsan").
# NETWORK: the program opens Internet sockets or starts programs of this
# machine, so it runs once more in a namespace whose packets are recorded
# (label "network", tools/network_check.sh). A program left unmarked
# escapes that check.
function(ferrow_add_gtest name)
  cmake_parse_arguments(T "TSAN;NETWORK" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest_main Threads::Threads)
  # GCC 12 at -O2 and above warns falsely (array bounds, string overread and
  # overflow) inside libstdc++'s vector growth
  # (GCC bug 107852), which the tests' byte vectors hit; product code keeps
  # the warning.
  target_compile_options(${name} PRIVATE
    $<$<AND:$<CXX_COMPILER_ID:GNU>,$<VERSION_LESS:$<CXX_COMPILER_VERSION>,13>>:-Wno-array-bounds -Wno-stringop-overread -Wno-stringop-overflow>)
  # One label per program: a list would not survive the discovery script
  # (its second element is read as a property name), so the label joins
  # its parts: "unit_tsan_network" is matched by "ctest -L unit", "-L tsan"
  # and "-L network".
  set(labels unit)
  if(T_TSAN)
    string(APPEND labels _tsan)
    set_property(GLOBAL APPEND PROPERTY FERROW_TSAN_TARGETS ${name})
  endif()
  if(T_NETWORK)
    string(APPEND labels _network)
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 120
    PROPERTIES TIMEOUT 300 LABELS "${labels}")
endfunction()

# Written at the end of configuration: the programs the ThreadSanitizer suite builds.
function(ferrow_write_tsan_targets)
  get_property(targets GLOBAL PROPERTY FERROW_TSAN_TARGETS)
  string(REPLACE ";" "\n" text "${targets}")
  file(WRITE ${CMAKE_BINARY_DIR}/tsan-targets.txt "${text}\n")
endfunction()
