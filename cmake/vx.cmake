# Helpers shared by every folder of the tree.

# vx_add_gtest(<name> [WHOLE] SOURCES <files...> LIBS <targets...>)
# One GoogleTest program, its cases registered with CTest one by one; with WHOLE the
# program is registered as one test, so that its cases share what the program sets up
# once (a throw-away database server takes seconds to start).
# Tests run with NLSPATH pointing at the built message catalogues; VX_TEST_STANDARDS
# (compiled in) names the folder of public standard texts.
function(vx_add_gtest name)
  cmake_parse_arguments(T "WHOLE" "" "SOURCES;LIBS" ${ARGN})
  if(NOT VX_BUILD_TESTS)
    return()
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock Threads::Threads)
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests/support)
  target_compile_definitions(${name} PRIVATE
    VX_TEST_NLS_DIR="${VX_NLS_DIR}"
    VX_TEST_STANDARDS="${VX_STANDARDS_DIR}"
    VX_TEST_FIXTURES="${CMAKE_SOURCE_DIR}/tests/fixtures"
    VX_TEST_BIN_DIR="${CMAKE_BINARY_DIR}/bin")
  if(TARGET vx_catalogues)
    add_dependencies(${name} vx_catalogues)
  endif()
  # One variable only: gtest_discover_tests flattens a list of them. The programs know
  # the folder of standard texts from VX_TEST_STANDARDS, compiled in above.
  set(env "NLSPATH=${VX_NLS_DIR}/%N")
  if(T_WHOLE)
    add_test(NAME ${name} COMMAND ${name})
    set_tests_properties(${name} PROPERTIES ENVIRONMENT "${env}" TIMEOUT 300)
  else()
    gtest_discover_tests(${name}
      DISCOVERY_TIMEOUT 60
      PROPERTIES ENVIRONMENT "${env}" TIMEOUT 300)
  endif()
endfunction()

# vx_add_bench(<name> SOURCES <files...> LIBS <targets...>)
function(vx_add_bench name)
  cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
  if(NOT VX_BUILD_BENCH)
    return()
  endif()
  add_executable(${name} ${B_SOURCES})
  target_link_libraries(${name} PRIVATE ${B_LIBS} benchmark::benchmark benchmark::benchmark_main Threads::Threads)
endfunction()

# vx_area_tests(<prefix> <dir> LIBS ... [ST_LIBS ...]): one test program per folder, from
# its *_test.cpp files. Files named *_st_test.cpp form a second program,
# <prefix>_<area>_st_test, linked with ST_LIBS (the single-threaded build) instead.
function(vx_area_tests prefix dir)
  cmake_parse_arguments(A "" "" "LIBS;ST_LIBS;EXTRA" ${ARGN})
  file(GLOB tests CONFIGURE_DEPENDS ${dir}/*_test.cpp)
  file(GLOB st_tests CONFIGURE_DEPENDS ${dir}/*_st_test.cpp)
  if(st_tests)
    list(REMOVE_ITEM tests ${st_tests})
  endif()
  get_filename_component(area ${dir} NAME)
  if(tests)
    vx_add_gtest(${prefix}_${area}_test SOURCES ${tests} ${A_EXTRA} LIBS ${A_LIBS})
  endif()
  if(st_tests AND A_ST_LIBS)
    vx_add_gtest(${prefix}_${area}_st_test SOURCES ${st_tests} LIBS ${A_ST_LIBS})
  endif()
endfunction()

# vx_catalogue(<name> SET <n> GLOB <patterns...>)
# Builds the message catalogue <name> (for example pmi.cat) into ${VX_NLS_DIR} from the
# definition files that match the patterns, and the include file
# ${CMAKE_BINARY_DIR}/generated/<stem>_msgs_all.inc with the same texts as built-in defaults.
function(vx_catalogue name)
  cmake_parse_arguments(C "" "SET" "GLOB" ${ARGN})
  file(GLOB defs CONFIGURE_DEPENDS ${C_GLOB})
  list(SORT defs)
  get_filename_component(stem ${name} NAME_WE)
  set(out_msg ${VX_NLS_DIR}/${stem}.msg)
  set(out_inc ${CMAKE_BINARY_DIR}/generated/${stem}_msgs_all.inc)
  set(out_cat ${VX_NLS_DIR}/${name})
  file(MAKE_DIRECTORY ${VX_NLS_DIR} ${CMAKE_BINARY_DIR}/generated)
  string(REPLACE ";" "\\;" defs_arg "${defs}")
  add_custom_command(OUTPUT ${out_msg} ${out_inc}
    COMMAND ${CMAKE_COMMAND} -DOUT_MSG=${out_msg} -DOUT_INC=${out_inc} -DSET=${C_SET}
            "-DDEFS=${defs_arg}" -P ${CMAKE_SOURCE_DIR}/cmake/gen_catalogue.cmake
    DEPENDS ${defs} ${CMAKE_SOURCE_DIR}/cmake/gen_catalogue.cmake
    COMMENT "Generating ${stem} messages")
  add_custom_command(OUTPUT ${out_cat}
    COMMAND ${CMAKE_COMMAND} -E rm -f ${out_cat}
    COMMAND gencat ${out_cat} ${out_msg}
    DEPENDS ${out_msg}
    COMMENT "Building message catalogue ${name}")
  if(NOT TARGET vx_catalogues)
    add_custom_target(vx_catalogues ALL)
  endif()
  add_custom_target(cat_${stem} DEPENDS ${out_cat} ${out_inc})
  add_dependencies(vx_catalogues cat_${stem})
  set(VX_CAT_${stem}_INC ${out_inc} PARENT_SCOPE)
endfunction()

# vx_area_fuzzers(<dir> LIBS ...): one libFuzzer program per *_fuzz.cpp file, only in the fuzz build.
function(vx_area_fuzzers dir)
  cmake_parse_arguments(F "" "" "LIBS" ${ARGN})
  if(NOT VX_SANITIZE STREQUAL "fuzz")
    return()
  endif()
  file(GLOB fuzzers CONFIGURE_DEPENDS ${dir}/*_fuzz.cpp)
  foreach(src IN LISTS fuzzers)
    get_filename_component(name ${src} NAME_WE)
    add_executable(${name} ${src})
    target_link_libraries(${name} PRIVATE ${F_LIBS})
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    set_property(GLOBAL APPEND PROPERTY VX_FUZZERS ${name})
  endforeach()
endfunction()
