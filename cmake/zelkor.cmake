# One static library per command family. Sources are globbed so adding a file is all it takes;
# files ending in _test.cpp go into the family's GoogleTest executable instead.
#
#   zelkor_family(NAME sql LIBS PkgConfig::LIBPQ ... [TEST_LIBS ...] [FUNCTIONAL])
function(zelkor_family)
  cmake_parse_arguments(ARG "" "NAME" "LIBS;TEST_LIBS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  list(FILTER sources EXCLUDE REGEX "_test\\.cpp$")
  set(target zelkor_${ARG_NAME})
  add_library(${target} STATIC ${sources})
  target_include_directories(${target} PUBLIC ${CMAKE_SOURCE_DIR}/src)
  target_link_libraries(${target} PUBLIC zelkor_core ${ARG_LIBS})
  if(ZELKOR_BUILD_TESTS)
    file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
    if(tests)
      add_executable(${target}_tests ${tests})
      target_link_libraries(${target}_tests PRIVATE ${target} zelkor_testing ${ARG_TEST_LIBS}
                            GTest::gtest GTest::gmock GTest::gtest_main)
      # Tests named Functional* need real services (keychain, databases, a display); the rest are unit tests.
      zelkor_gtest(NAME ${ARG_NAME}_unit TARGET ${target}_tests ARGS --gtest_filter=-Functional*:*/Functional*)
      set_tests_properties(${ARG_NAME}_unit PROPERTIES LABELS unit TIMEOUT 300)
      zelkor_gtest(NAME ${ARG_NAME}_functional TARGET ${target}_tests ARGS --gtest_filter=Functional*:*/Functional*)
      set_tests_properties(${ARG_NAME}_functional PROPERTIES LABELS functional TIMEOUT 600)
    endif()
  endif()
endfunction()

# A GoogleTest run registered with CTest, through run_gtest.sh so that each run writes its own report file.
#
#   zelkor_gtest(NAME llm_unit TARGET zelkor_llm_tests ARGS --gtest_filter=...)
function(zelkor_gtest)
  cmake_parse_arguments(ARG "" "NAME;TARGET" "ARGS" ${ARGN})
  add_test(NAME ${ARG_NAME} COMMAND sh ${PROJECT_SOURCE_DIR}/cmake/run_gtest.sh ${ARG_NAME} $<TARGET_FILE:${ARG_TARGET}>
                                    ${ARG_ARGS})
endfunction()
