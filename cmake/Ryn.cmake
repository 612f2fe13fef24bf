# Project-wide build helpers: warnings, sanitizers, tests and fuzz targets.

add_compile_options(-Wall -Wextra -Wno-unused-parameter)

if(RYN_SANITIZER STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
elseif(RYN_SANITIZER STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
elseif(NOT RYN_SANITIZER STREQUAL "")
  message(FATAL_ERROR "RYN_SANITIZER must be empty, address or thread")
endif()

if(RYN_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "RYN_FUZZ needs clang (configure with CXX=clang++ CC=clang)")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link,address -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address)
  add_custom_target(ryn_fuzzers)
  # Once every folder has defined its fuzzers: their names go to <build>/fuzzers.txt,
  # so that scripts/run-fuzzers.sh can tell a fuzzer that was not built or not run.
  cmake_language(DEFER CALL ryn_write_fuzzer_list)
endif()

# ryn_add_gtest(NAME exe SOURCES files... LIBS targets... [LABELS l...] [TIMEOUT s])
# One executable; every test case becomes its own ctest entry.
function(ryn_add_gtest)
  cmake_parse_arguments(T "" "NAME;TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} ryn_testsupport GTest::gmock GTest::gtest Qt5::Test Threads::Threads)
  # The test main sets the environment (private folders, offscreen platform).
  set(props TIMEOUT ${T_TIMEOUT})
  if(T_LABELS)
    list(APPEND props LABELS "${T_LABELS}")
  endif()
  gtest_discover_tests(${T_NAME} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
    TEST_PREFIX "${T_NAME}." PROPERTIES ${props})
endfunction()

# ryn_use_lockholder(target): the test starts tests/app's lock-holder helper as
# another program that holds a lock file (its path in RYN_LOCKHOLDER_PATH).
function(ryn_use_lockholder target)
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/tests/app)
  target_compile_definitions(${target} PRIVATE RYN_LOCKHOLDER_PATH="$<TARGET_FILE:ryn_test_lockholder>")
  add_dependencies(${target} ryn_test_lockholder)
endfunction()

# ryn_add_fuzzer(NAME exe SOURCES files... LIBS targets...)
# Built only with RYN_FUZZ=ON, into <build>/fuzz/, and listed in <build>/fuzzers.txt;
# scripts/run-fuzzers.sh runs each for a bounded time.
function(ryn_add_fuzzer)
  cmake_parse_arguments(F "" "NAME" "SOURCES;LIBS" ${ARGN})
  if(NOT RYN_FUZZ)
    return()
  endif()
  add_executable(${F_NAME} ${F_SOURCES})
  target_link_libraries(${F_NAME} PRIVATE ${F_LIBS})
  target_link_options(${F_NAME} PRIVATE -fsanitize=fuzzer)
  set_target_properties(${F_NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
  add_dependencies(ryn_fuzzers ${F_NAME})
  set_property(GLOBAL APPEND PROPERTY RYN_FUZZERS ${F_NAME})
endfunction()

# One name a line; empty when no fuzzer is defined.
function(ryn_write_fuzzer_list)
  get_property(names GLOBAL PROPERTY RYN_FUZZERS)
  list(JOIN names "\n" text)
  if(text)
    string(APPEND text "\n")
  endif()
  file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/fuzzers.txt CONTENT "${text}")
endfunction()
