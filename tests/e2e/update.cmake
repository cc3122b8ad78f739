# A build of the program that takes its updates from a local server on a fixed port,
# with a certificate and a signing key made for the tests when the build is configured.
set(e2e_update ${CMAKE_BINARY_DIR}/e2e-update)
set(E2E_UPDATE_PORT 47871 CACHE STRING "loopback port of the end-to-end update server")
file(MAKE_DIRECTORY ${e2e_update})
if(NOT EXISTS ${e2e_update}/mirvo.pub)
  execute_process(COMMAND minisign -G -W -f -p ${e2e_update}/mirvo.pub -s ${e2e_update}/mirvo.key
                  RESULT_VARIABLE rc OUTPUT_QUIET ERROR_QUIET)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "minisign could not make the test update key")
  endif()
endif()
if(NOT EXISTS ${e2e_update}/cert.pem)
  execute_process(COMMAND openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 3650
                          -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1
                          -keyout ${e2e_update}/key.pem -out ${e2e_update}/cert.pem
                  RESULT_VARIABLE rc OUTPUT_QUIET ERROR_QUIET)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "openssl could not make the test certificate")
  endif()
endif()
execute_process(COMMAND base64 -w0 ${e2e_update}/mirvo.pub OUTPUT_VARIABLE e2e_update_pubkey)

mirvo_program(mirvo-update-e2e DEFINITIONS
  MIRVO_TEST_UPDATE_ENDPOINT="https://127.0.0.1:${E2E_UPDATE_PORT}/updates/latest.json"
  MIRVO_TEST_UPDATE_PUBKEY="${e2e_update_pubkey}"
  MIRVO_TEST_UPDATE_CA_FILE="${e2e_update}/cert.pem")
add_dependencies(e2e_update_test mirvo-update-e2e)
target_compile_definitions(e2e_update_test PRIVATE
  E2E_UPDATE_DIR="${e2e_update}" E2E_UPDATE_PORT=${E2E_UPDATE_PORT}
  E2E_UPDATE_PROGRAM="$<TARGET_FILE:mirvo-update-e2e>")
