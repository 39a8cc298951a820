# The tools around the merge, end to end: tilemap's table and map, lashdr's
# headers and their repair, lasgen's tiles, and lists as users make them.
foreach(name tilemap_test lashdr_test lasgen_test lists_test)
  zandrel_add_test(tools_${name} tools/${name}.cpp)
  target_compile_definitions(tools_${name} PRIVATE
    TILEMAP_EXE="$<TARGET_FILE:tilemap>" LASHDR_EXE="$<TARGET_FILE:lashdr>"
    ZANDREL_VERSION="${PROJECT_VERSION}")
  add_dependencies(tools_${name} tilemap lashdr)
endforeach()
# tilemap's map is also laid out in the test's own process, to check where
# it places each tile.
target_link_libraries(tools_tilemap_test PRIVATE tilemap_core)

# How the tools print numbers.
add_executable(tools_number_text_test tools/number_text_test.cpp)
target_link_libraries(tools_number_text_test PRIVATE tools_text GTest::gtest_main)
gtest_discover_tests(tools_number_text_test DISCOVERY_TIMEOUT 60)

# tilemap's overlap count against a plain loop, how its outputs show names,
# and the map's layout.
foreach(name tile_overlaps_test output_text_test map_layout_test)
  add_executable(tools_${name} tools/${name}.cpp)
  target_link_libraries(tools_${name} PRIVATE tilemap_core GTest::gtest_main)
  gtest_discover_tests(tools_${name} DISCOVERY_TIMEOUT 60)
endforeach()
