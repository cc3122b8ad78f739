# LibreOffice Writer itself, driven over UNO, with the program built for the local
# correction service (service.cmake): lists corrected in place. Heavy (a whole office
# per test), so these carry a label of their own; ctest runs them with everything else.
mirvo_service_test(writer/lists_test.cpp LABEL writer TIMEOUT 240)
