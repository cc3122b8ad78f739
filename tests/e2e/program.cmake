# The real program's tests need it built, and share nothing else: each test has its
# own X server, session bus and home.
add_dependencies(e2e_program_test mirvo)
# A build of the program with AddressSanitizer, started once more without a tray host
# (scripts/test makes one in CI); empty: that case is skipped.
set(MIRVO_SANITIZED_PROGRAM "" CACHE FILEPATH "A sanitized build's program, for the end-to-end tests")
target_compile_definitions(e2e_program_test PRIVATE MIRVO_SANITIZED_PROGRAM="${MIRVO_SANITIZED_PROGRAM}")
