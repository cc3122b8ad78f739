# The end-to-end tests: the real program, driven from outside; of our libraries they link
# only the lowest (util), for the shared helpers.
mirvo_test(desktop_test.cpp LIBS PkgConfig::TEST_X11)
mirvo_test(program_test.cpp LIBS PkgConfig::TEST_X11 nlohmann_json::nlohmann_json)
mirvo_test(update_test.cpp LIBS PkgConfig::TEST_X11 nlohmann_json::nlohmann_json)
