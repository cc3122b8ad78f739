# The real program's tests need it built, and share nothing else: each test has its
# own X server, session bus and home.
add_dependencies(e2e_program_test mirvo)
