# A program on the shell that the process tests start, restart and end.
add_executable(mirvo-shell-probe ${CMAKE_CURRENT_LIST_DIR}/shell_probe_app.cpp)
target_link_libraries(mirvo-shell-probe PRIVATE mirvo_shell_gtk)
mirvo_warnings(mirvo-shell-probe)
add_dependencies(gui_shell_process_test mirvo-shell-probe)
target_compile_definitions(gui_shell_process_test PRIVATE MIRVO_SHELL_PROBE="$<TARGET_FILE:mirvo-shell-probe>")
