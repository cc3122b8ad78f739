# The integration tests (local servers, child processes) and what each links.
mirvo_test(correction_client_test.cpp LIBS mirvo_host mirvo_pipeline mirvo_platform_memory)
mirvo_test(process_runner_test.cpp LIBS mirvo_platform_linux)
mirvo_test(updater_check_test.cpp LIBS mirvo_updater)
mirvo_test(updater_install_test.cpp LIBS mirvo_updater mirvo_platform_linux)
mirvo_test(url_opener_test.cpp LIBS mirvo_platform_linux)
mirvo_test(word_osascript_test.cpp LIBS mirvo_pipeline mirvo_platform_linux)
