# velq_library(NAME <lib> [PACKAGE] [DEPS <targets>...] [PRIVATE_DEPS <targets>...])
# A library from the .cpp files of the calling folder: a shared library named as the framework
# names its packages (no "lib" prefix), headers usable as "<unit>.hpp". A PACKAGE links the SysInit
# unit, which provides the package entry points over the table its package unit defines.
function(velq_library)
  cmake_parse_arguments(ARG "PACKAGE" "NAME" "DEPS;PRIVATE_DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  add_library(${ARG_NAME} SHARED ${sources})
  if(ARG_PACKAGE)
    target_sources(${ARG_NAME} PRIVATE $<TARGET_OBJECTS:sysinit>)
  endif()
  set_target_properties(${ARG_NAME} PROPERTIES PREFIX "")
  target_include_directories(${ARG_NAME} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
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
