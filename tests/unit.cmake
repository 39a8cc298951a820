# Unit tests of the module's checks and of the two computing cores.
zandrel_add_test(unit_checks_test unit/checks_test.cpp)
zandrel_add_test(unit_las_core_test unit/las_core_test.cpp)
zandrel_add_test(unit_merge_core_test unit/merge_core_test.cpp)
zandrel_add_test(unit_las_crs_test unit/las_crs_test.cpp)
zandrel_add_test(unit_judge_test unit/judge_test.cpp)
# The resolver of coordinate systems, where the build has one.
if(ZANDREL_RESOLVES_SYSTEMS)
  zandrel_add_test(unit_crs_resolver_test unit/crs_resolver_test.cpp)
  target_link_libraries(unit_crs_resolver_test PRIVATE zandrel_geo)
endif()
