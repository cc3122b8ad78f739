# The updater's installation as a program of its own, for tests that run it as another
# user inside namespaces of its own.
add_executable(updater_install_tool ${CMAKE_CURRENT_LIST_DIR}/../support/updater_install_tool.cpp)
target_link_libraries(updater_install_tool PRIVATE mirvo_updater mirvo_platform_linux)
target_include_directories(updater_install_tool PRIVATE ${PROJECT_SOURCE_DIR}/src)
mirvo_warnings(updater_install_tool)
add_dependencies(integration_updater_install_test updater_install_tool)
target_compile_definitions(integration_updater_install_test PRIVATE
  UPDATER_INSTALL_TOOL="$<TARGET_FILE:updater_install_tool>")
# Preloaded into the administrator's side to interrupt or fail its renames.
add_library(rename_fault SHARED ${CMAKE_CURRENT_LIST_DIR}/../support/rename_fault.cpp)
target_link_libraries(rename_fault PRIVATE dl)
mirvo_warnings(rename_fault)
add_dependencies(integration_updater_install_test rename_fault)
target_compile_definitions(integration_updater_install_test PRIVATE RENAME_FAULT="$<TARGET_FILE:rename_fault>")
