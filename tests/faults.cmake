# Faults and hostile input, end to end; the fuzzers' crash regressions; the
# merge past 4 GiB.

# The fuzz targets as plain functions, each entry point under its own name.
set(fuzz_sources)
foreach(target check_las update_header header_merge name_reader las_crs)
  set(source ${PROJECT_SOURCE_DIR}/fuzz/${target}_fuzzer.cpp)
  set_source_files_properties(${source} PROPERTIES
    COMPILE_DEFINITIONS LLVMFuzzerTestOneInput=fuzz_${target})
  list(APPEND fuzz_sources ${source})
endforeach()
# The resolver's target where the build resolves coordinate systems.
if(ZANDREL_RESOLVES_SYSTEMS)
  set(source ${PROJECT_SOURCE_DIR}/fuzz/crs_resolver_fuzzer.cpp)
  set_source_files_properties(${source} PROPERTIES COMPILE_DEFINITIONS LLVMFuzzerTestOneInput=fuzz_crs_resolver)
  list(APPEND fuzz_sources ${source})
endif()
zandrel_add_test(fuzz_regressions_test faults/fuzz_regressions_test.cpp ${fuzz_sources})
target_include_directories(fuzz_regressions_test PRIVATE ${PROJECT_SOURCE_DIR}/fuzz)
if(ZANDREL_RESOLVES_SYSTEMS)
  target_link_libraries(fuzz_regressions_test PRIVATE zandrel_geo)
endif()

# The merge past 4 GiB writes 5 GiB: a test of its own, labelled large, so
# that a quick run can leave it out (ctest -LE large).
zandrel_add_test(large_file_test faults/large_file_test.cpp PROPERTIES LABELS large TIMEOUT 1800)

# The fault suites make their faults through a test-only library that the
# loader puts before the C library (LD_PRELOAD) in place of Linux's own
# calls: they are built on Linux alone.
if(NOT CMAKE_SYSTEM_NAME STREQUAL "Linux")
  message(STATUS "Fault suites left out: they make their faults through Linux's LD_PRELOAD")
  return()
endif()

# Test-only library that changes files at a chosen moment of a run, makes
# reads fail and refuses the kernel copy.
add_library(zandrel_fault_interposer SHARED faults/fault_interposer.c)
target_link_libraries(zandrel_fault_interposer PRIVATE ${CMAKE_DL_LIBS})

# Zandrel as built for a POSIX system other than Linux (KELVANE_PLAIN_POSIX:
# the module with the plain calls in place of Linux's own), so that the
# output's policy where the system lacks them is tested too.
list(TRANSFORM KELVANE_SOURCES REPLACE "file_io_linux\\.cpp$" "file_io_posix_plain.cpp"
  OUTPUT_VARIABLE plain_posix_sources)
list(TRANSFORM plain_posix_sources PREPEND ${PROJECT_SOURCE_DIR}/)
list(TRANSFORM ZANDREL_TOOL_SOURCES PREPEND ${PROJECT_SOURCE_DIR}/ OUTPUT_VARIABLE plain_posix_tool)
add_executable(zandrel_plain_posix ${plain_posix_tool} ${plain_posix_sources})
target_include_directories(zandrel_plain_posix PRIVATE ${PROJECT_SOURCE_DIR}/lidar ${PROJECT_SOURCE_DIR}/merge)
target_compile_definitions(zandrel_plain_posix PRIVATE KELVANE_BUILDING KELVANE_PLAIN_POSIX)
target_link_libraries(zandrel_plain_posix PRIVATE zandrel_core)

foreach(name faults_test output_test)
  zandrel_add_test(faults_${name} faults/${name}.cpp)
  target_compile_definitions(faults_${name} PRIVATE FAULT_INTERPOSER="$<TARGET_FILE:zandrel_fault_interposer>"
    TILEMAP_EXE="$<TARGET_FILE:tilemap>" ZANDREL_PLAIN_POSIX_EXE="$<TARGET_FILE:zandrel_plain_posix>")
  add_dependencies(faults_${name} zandrel_fault_interposer tilemap zandrel_plain_posix)
endforeach()
