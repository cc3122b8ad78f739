# A test process that ends badly, which the desktop's tests run under ctest.
add_executable(mirvo-lifetime-probe ${CMAKE_CURRENT_LIST_DIR}/lifetime_probe.cpp)
target_link_libraries(mirvo-lifetime-probe PRIVATE PkgConfig::TEST_X11 mirvo_util)
target_include_directories(mirvo-lifetime-probe PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
target_compile_definitions(mirvo-lifetime-probe PRIVATE
  MIRVO_SOURCE_DIR="${PROJECT_SOURCE_DIR}" MIRVO_BINARY_DIR="${PROJECT_BINARY_DIR}")
mirvo_warnings(mirvo-lifetime-probe)
add_dependencies(e2e_desktop_test mirvo-lifetime-probe mirvo)
target_compile_definitions(e2e_desktop_test PRIVATE
  MIRVO_LIFETIME_PROBE="$<TARGET_FILE:mirvo-lifetime-probe>" MIRVO_CTEST="${CMAKE_CTEST_COMMAND}")
