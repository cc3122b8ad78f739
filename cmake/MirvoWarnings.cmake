# Warnings for our own targets. Third-party headers come in through
# SYSTEM include directories (pkg-config imported targets), so they stay quiet.
#
# GCC 12 optimising (Release: -O3) warns of overlapping copies inside libstdc++'s
# std::string code inlined into ours wherever "text" + std::string&& inserts at the
# front (-Wrestrict, GCC bug 105329, mended in GCC 13); no code of ours copies through
# restrict pointers, so with GCC 12 that warning is off everywhere.
function(mirvo_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_GREATER_EQUAL 12
     AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    target_compile_options(${target} PRIVATE -Wno-restrict)
  endif()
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

# mirvo_gcc12_false_positive(<warning> <file> ...): optimising at -O3 (Release), GCC 12
# finds faults in code of nlohmann::json inlined into ours that are not there, and with
# MIRVO_WERROR they stop the build: -Warray-bounds and -Wmaybe-uninitialized around json
# values compared or moved out of a Result. The files named (of the calling folder) build
# without that one warning, with GCC 12 only.
function(mirvo_gcc12_false_positive warning)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_GREATER_EQUAL 12
     AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    set_property(SOURCE ${ARGN} APPEND PROPERTY COMPILE_OPTIONS -Wno-${warning})
  endif()
endfunction()
