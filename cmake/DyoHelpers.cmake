# Helpers shared by every folder's CMakeLists.txt.
#
# dyo_sources(VAR DIR...): the .cc files of the folders, without tests.
# dyo_add_tests(NAME LIBS lib... [IPC_NAMESPACE]): one GoogleTest program from the
#   folder's *_test.cc files. IPC_NAMESPACE gives the program a main that moves
#   it into a private IPC namespace with raised message-queue limits first.
#   Nothing without DYO_BUILD_UNIT_TESTS (a build for the scenarios alone).

function(dyo_sources var)
  set(out)
  foreach(dir ${ARGN})
    file(GLOB found CONFIGURE_DEPENDS ${dir}/*.cc)
    list(FILTER found EXCLUDE REGEX "_test\\.cc$")
    list(APPEND out ${found})
  endforeach()
  set(${var} ${out} PARENT_SCOPE)
endfunction()

function(dyo_add_tests name)
  if(NOT DYO_BUILD_TESTS OR NOT DYO_BUILD_UNIT_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "IPC_NAMESPACE" "" "LIBS;DIRS" ${ARGN})
  if(NOT T_DIRS)
    set(T_DIRS ${CMAKE_CURRENT_SOURCE_DIR})
  endif()
  set(srcs)
  foreach(dir ${T_DIRS})
    file(GLOB found CONFIGURE_DEPENDS ${dir}/*_test.cc)
    list(APPEND srcs ${found})
  endforeach()
  if(NOT srcs)
    return()
  endif()
  add_executable(${name} ${srcs})
  if(T_IPC_NAMESPACE)
    target_link_libraries(${name} PRIVATE ${T_LIBS} dyotesting dyotesting_ipc_main GTest::gtest GTest::gmock)
  else()
    target_link_libraries(${name} PRIVATE ${T_LIBS} dyotesting GTest::gtest_main GTest::gmock)
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES LABELS unit)
endfunction()
