# The program as the end-to-end tests run it: its correction service is a local HTTPS
# server on one fixed loopback port, trusted through a certificate made at build time.
# Every test that uses the port holds the lock, so none of them run side by side.
# A cache variable, so that two build folders on one machine can test side by side.
set(MIRVO_E2E_SERVICE_PORT 47813 CACHE STRING "loopback port of the end-to-end correction service")
set(MIRVO_E2E_SERVICE_LOCK mirvo_e2e_service_port)
set(e2e_cert ${CMAKE_CURRENT_BINARY_DIR}/e2e-service-cert.pem)
set(e2e_key ${CMAKE_CURRENT_BINARY_DIR}/e2e-service-key.pem)
add_custom_command(
  OUTPUT ${e2e_cert} ${e2e_key}
  COMMAND openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes
          -keyout ${e2e_key} -out ${e2e_cert} -days 3650 -subj /CN=127.0.0.1
          -addext subjectAltName=IP:127.0.0.1
  COMMENT "Making the certificate of the end-to-end correction service"
  VERBATIM)
add_custom_target(mirvo-e2e-certificate DEPENDS ${e2e_cert} ${e2e_key})

block()
  set(MIRVO_SERVICE_URL "https://127.0.0.1:${MIRVO_E2E_SERVICE_PORT}/correct")
  mirvo_program(mirvo-e2e DEFINITIONS MIRVO_SERVICE_CA_FILE="${e2e_cert}")
endblock()
add_dependencies(mirvo-e2e mirvo-e2e-certificate)

# mirvo_service_test(source LABEL label TIMEOUT s LIBS ...): a test of the program above,
# with the service's port, certificate and the two programs compiled into it. The scenes
# drive the program through the X server and read its tray over D-Bus; they link no
# library of ours.
function(mirvo_service_test source)
  cmake_parse_arguments(ARG "" "LABEL;TIMEOUT" "LIBS" ${ARGN})
  get_filename_component(name ${source} NAME_WE)
  mirvo_test(${source} LABEL ${ARG_LABEL} LOCK ${MIRVO_E2E_SERVICE_LOCK} TIMEOUT ${ARG_TIMEOUT}
             LIBS PkgConfig::TEST_X11 nlohmann_json::nlohmann_json ${ARG_LIBS})
  target_compile_definitions(${ARG_LABEL}_${name} PRIVATE
    MIRVO_E2E_SERVICE_PORT=${MIRVO_E2E_SERVICE_PORT}
    MIRVO_E2E_SERVICE_CERT="${e2e_cert}" MIRVO_E2E_SERVICE_KEY="${e2e_key}"
    MIRVO_E2E_PROGRAM="$<TARGET_FILE:mirvo-e2e>" MIRVO_E2E_TARGET="$<TARGET_FILE:mirvo-target>")
  add_dependencies(${ARG_LABEL}_${name} mirvo-e2e mirvo-target)
endfunction()

mirvo_service_test(service/correction_test.cpp LABEL e2e TIMEOUT 180)
mirvo_service_test(service/window_test.cpp LABEL e2e TIMEOUT 180)
mirvo_service_test(service/nothing_marked_test.cpp LABEL e2e TIMEOUT 120)
