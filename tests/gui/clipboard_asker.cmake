# A clipboard manager in a process of its own for the word-list paste test: a program
# that asks every clipboard owner for its text, whose requests are no paste.
add_executable(mirvo-clipboard-asker ${CMAKE_CURRENT_LIST_DIR}/clipboard_asker_app.cpp)
target_link_libraries(mirvo-clipboard-asker PRIVATE PkgConfig::XFIXES PkgConfig::TEST_X11)
mirvo_warnings(mirvo-clipboard-asker)
add_dependencies(gui_word_paste_x11_test mirvo-clipboard-asker)
target_compile_definitions(gui_word_paste_x11_test PRIVATE MIRVO_CLIPBOARD_ASKER="$<TARGET_FILE:mirvo-clipboard-asker>")
