# The stand-in for the program the user writes in.
pkg_check_modules(TARGET_GTK REQUIRED IMPORTED_TARGET gtk+-3.0)
find_package(nlohmann_json 3 REQUIRED)
add_executable(mirvo-target ${CMAKE_CURRENT_LIST_DIR}/target_app.cpp)
target_link_libraries(mirvo-target PRIVATE PkgConfig::TARGET_GTK nlohmann_json::nlohmann_json)
mirvo_warnings(mirvo-target)
mirvo_gcc12_false_positive(array-bounds ${CMAKE_CURRENT_LIST_DIR}/target_app.cpp)
