# velq_library(NAME <lib> [DEPS <targets>...] [PRIVATE_DEPS <targets>...] [DIRS <folders>...])
# A package from the .cpp files of the calling folder: a shared library named as the framework
# names its packages (no "lib" prefix), headers usable as "<unit>.hpp". Every library is a package:
# its package unit (one .cpp of the folder) defines the package table with KQ_PACKAGE, and the
# SysInit unit linked here provides the package entry points over it.
# A package whose units live in several folders names the others in DIRS.
function(velq_library)
  cmake_parse_arguments(ARG "" "NAME" "DEPS;PRIVATE_DEPS;DIRS" ${ARGN})
  set(dirs ${CMAKE_CURRENT_SOURCE_DIR} ${ARG_DIRS})
  set(sources)
  foreach(dir ${dirs})
    file(GLOB dir_sources CONFIGURE_DEPENDS ${dir}/*.cpp)
    list(APPEND sources ${dir_sources})
  endforeach()
  add_library(${ARG_NAME} SHARED ${sources} $<TARGET_OBJECTS:sysinit>)
  set_target_properties(${ARG_NAME} PROPERTIES PREFIX "")
  target_include_directories(${ARG_NAME} PUBLIC ${dirs})
  target_link_libraries(${ARG_NAME} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
endfunction()

# velq_test(NAME <exe> DEPS <targets>...): one GoogleTest executable from the .cpp files of the
# calling folder, its tests registered with CTest.
function(velq_test)
  cmake_parse_arguments(ARG "" "NAME" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  add_executable(${ARG_NAME} ${sources})
  target_link_libraries(${ARG_NAME} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gtest_main GTest::gmock)
  gtest_discover_tests(${ARG_NAME} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
endfunction()
include(GoogleTest)

# velq_fpc_program(TARGET <target> SOURCE <file.pas> DEFINE <macro>)
# Builds a Free Pascal program with fpc, when fpc is installed, before <target>, which receives the
# program's path in <macro>. Without fpc nothing is built and the macro stays undefined.
function(velq_fpc_program)
  cmake_parse_arguments(ARG "" "TARGET;SOURCE;DEFINE" "" ${ARGN})
  find_program(FPC_EXECUTABLE fpc)
  if(NOT FPC_EXECUTABLE)
    return()
  endif()
  get_filename_component(name ${ARG_SOURCE} NAME_WE)
  set(program ${CMAKE_CURRENT_BINARY_DIR}/fpc/${name})
  add_custom_command(
    OUTPUT ${program}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/fpc
    COMMAND ${FPC_EXECUTABLE} -O2 -v0 -FU${CMAKE_CURRENT_BINARY_DIR}/fpc -o${program} ${ARG_SOURCE}
    DEPENDS ${ARG_SOURCE}
    COMMENT "Building the Free Pascal program ${name}")
  add_custom_target(fpc_${name} DEPENDS ${program})
  add_dependencies(${ARG_TARGET} fpc_${name})
  target_compile_definitions(${ARG_TARGET} PRIVATE ${ARG_DEFINE}="${program}")
endfunction()
