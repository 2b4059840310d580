# Helpers shared by the libraries, tests, benchmarks and fuzz targets.

# qor_add_test(NAME [SERIAL] SOURCES... LIBS ... [LOCKS ...]): one GoogleTest program, its cases
# registered with CTest. LOCKS names CTest resource locks its cases hold (never run at once);
# SERIAL cases run with no other test beside them.
function(qor_add_test name)
  cmake_parse_arguments(T "SERIAL" "" "SOURCES;LIBS;LOCKS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock Threads::Threads)
  # Sound goes to SDL's silent driver unless a test picks one: no probing for sound cards that a
  # test machine does not have.
  set(props TIMEOUT 120 ENVIRONMENT "SDL_AUDIODRIVER=dummy")
  if(T_LOCKS)
    list(APPEND props RESOURCE_LOCK "${T_LOCKS}")
  endif()
  if(T_SERIAL)
    list(APPEND props RUN_SERIAL TRUE)
  endif()
  gtest_discover_tests(${name} TEST_PREFIX "${name}." DISCOVERY_TIMEOUT 60 PROPERTIES ${props})
endfunction()

# qor_add_bench(NAME SOURCES... LIBS ...): one Google Benchmark program (not run by CTest).
function(qor_add_bench name)
  cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${B_SOURCES})
  target_link_libraries(${name} PRIVATE ${B_LIBS} benchmark::benchmark Threads::Threads)
endfunction()

# qor_add_fuzzer(NAME SOURCES... LIBS ...): one libFuzzer target; tools/run-fuzzers.sh runs every one.
function(qor_add_fuzzer name)
  cmake_parse_arguments(F "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${F_SOURCES})
  target_link_libraries(${name} PRIVATE ${F_LIBS} Threads::Threads)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  set_property(GLOBAL APPEND PROPERTY QOR_FUZZERS ${name})
endfunction()

# qor_install_pkgconfig(NAME DESCRIPTION REQUIRES): writes and installs NAME.pc for lib NAME.
function(qor_install_pkgconfig name description requires)
  set(PC_NAME ${name})
  set(PC_DESCRIPTION "${description}")
  set(PC_REQUIRES "${requires}")
  configure_file(${PROJECT_SOURCE_DIR}/cmake/library.pc.in ${CMAKE_CURRENT_BINARY_DIR}/${name}.pc @ONLY)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/${name}.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endfunction()
