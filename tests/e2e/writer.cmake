# LibreOffice Writer itself, driven over UNO, with the program built for the local
# correction service (service.cmake): lists corrected in place. Heavy (a whole office
# per test), so these carry a label of their own; ctest runs them with everything else.
file(GLOB writer_tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/writer/*_test.cpp)
foreach(source ${writer_tests})
  mirvo_service_test(${source} LABEL writer TIMEOUT 240)
endforeach()
