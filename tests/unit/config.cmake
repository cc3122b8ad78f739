# The page-file tests recompute the page script's digest with libcrypto.
find_package(OpenSSL REQUIRED COMPONENTS Crypto)
if(TARGET unit_config_page_test)
  target_link_libraries(unit_config_page_test PRIVATE OpenSSL::Crypto)
endif()
