# Shared helpers for the subsystem CMakeLists files.

function(kvx_add_if_present dir)
  if(EXISTS ${CMAKE_SOURCE_DIR}/${dir}/CMakeLists.txt)
    add_subdirectory(${CMAKE_SOURCE_DIR}/${dir} ${CMAKE_BINARY_DIR}/${dir})
  endif()
endfunction()

# kvx_subsystem(name [LIBS ...]): the static library of one src/ folder, made
# of every .cpp in it. Floors, from the ground up (scripts/check-layers.sh
# holds the list the includes are checked against): plat, common, core, net,
# print < term < mcs, session, auto < ui. LIBS are the libraries of the floors
# below that this folder calls (and outside libraries it needs); a library
# never links one above it, so the link order is the floor order.
function(kvx_subsystem name)
  cmake_parse_arguments(A "" "" "LIBS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR}/src ${CMAKE_BINARY_DIR}/generated)
  if(A_LIBS)
    target_link_libraries(${name} PUBLIC ${A_LIBS})
  endif()
endfunction()

# kvx_test(suite LIBS ...): one GoogleTest program per .cpp file of a tests/
# folder, linking the suite's libraries (the highest floor it reaches; that
# library pulls the ones below); every case shows in ctest as
# "<suite>.<Group>.<Case>".
function(kvx_test suite)
  cmake_parse_arguments(A "" "" "LIBS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  foreach(source ${sources})
    get_filename_component(stem ${source} NAME_WE)
    set(target test_${suite}_${stem})
    add_executable(${target} ${source})
    target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR}/tests)
    target_link_libraries(${target} PRIVATE ${A_LIBS} kvx_testsupport GTest::gtest_main GTest::gmock)
    gtest_discover_tests(${target} TEST_PREFIX "${suite}." DISCOVERY_TIMEOUT 60
      PROPERTIES ENVIRONMENT "KVX_SOURCE_DIR=${CMAKE_SOURCE_DIR};KVX_BINARY_DIR=${CMAKE_BINARY_DIR}")
  endforeach()
endfunction()

# kvx_fuzz(name SOURCES ... LIBS ...): a libFuzzer target linking LIBS; its
# seed corpus is fuzz/corpus/<name>.
function(kvx_fuzz name)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(fuzz_${name} ${A_SOURCES})
  target_link_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
  set_target_properties(fuzz_${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
  target_link_libraries(fuzz_${name} PRIVATE ${A_LIBS})
  target_include_directories(fuzz_${name} PRIVATE ${CMAKE_SOURCE_DIR}/fuzz)
  set_property(GLOBAL APPEND PROPERTY KVX_FUZZ_TARGETS fuzz_${name})
endfunction()
