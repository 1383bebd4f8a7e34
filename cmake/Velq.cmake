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
