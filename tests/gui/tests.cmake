# The tests on a real X server (Xvfb) and what each links.
mirvo_test(clipboard_test.cpp LIBS mirvo_shell mirvo_pipeline mirvo_platform_linux)
mirvo_test(global_shortcut_test.cpp LIBS mirvo_pipeline mirvo_platform_linux)
mirvo_test(keys_x11_test.cpp LIBS mirvo_pipeline mirvo_platform_linux)
mirvo_test(shell_page_test.cpp LIBS mirvo_shell_gtk mirvo_platform_linux)
mirvo_test(shell_process_test.cpp LIBS mirvo_shell_gtk mirvo_platform_linux)
mirvo_test(shell_tray_test.cpp LIBS mirvo_shell_gtk)
# A word processor that hears of a new clipboard owner through XFixes.
pkg_check_modules(XFIXES REQUIRED IMPORTED_TARGET xfixes)
mirvo_test(word_paste_x11_test.cpp LIBS mirvo_pipeline mirvo_shell_gtk mirvo_platform_linux PkgConfig::XFIXES)
