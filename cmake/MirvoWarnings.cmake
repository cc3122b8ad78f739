# Warnings for our own targets. Third-party headers come in through
# SYSTEM include directories (pkg-config imported targets), so they stay quiet.
function(mirvo_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic)
  if(MIRVO_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

# mirvo_library(name [LIBS ...]) builds a static library from every .cpp in the
# calling folder (subfolders excluded) and puts src/ on its include path.
function(mirvo_library name)
  cmake_parse_arguments(ARG "" "" "LIBS;SOURCES" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  list(APPEND srcs ${ARG_SOURCES})
  add_library(${name} STATIC ${srcs})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${ARG_LIBS})
  mirvo_warnings(${name})
endfunction()
