# Helpers shared by every folder of the tree.

# vx_add_gtest(<name> [WHOLE [GROUPS <label>=<filter>...]] SOURCES <files...> LIBS <targets...>)
# One GoogleTest program, its cases registered with CTest one by one; with WHOLE the
# program is registered as one test, so that its cases share what the program sets up
# once (a throw-away database server takes seconds to start). With GROUPS as well it is
# registered as one test per group, <name>.<label>, running the cases its GoogleTest
# filter selects, and <name>.rest for the cases no group names: each group has its own
# time and time limit, while its cases still share one set-up.
# Tests run with NLSPATH pointing at the built message catalogues; VX_TEST_STANDARDS
# (compiled in) names the folder of public standard texts.
# In the clang sanitizer tree (VX_FUZZ) the programs' own sources are compiled without
# optimisation and without the fuzzer's coverage, which nothing reads in a test program:
# about three times faster to compile there, where they are half of the tree's compile
# time; the libraries they test keep the tree's flags.
# In the default tree they are compiled without optimisation too (a quarter less compile
# time than -O1, the largest share of the tree's), and in the ThreadSanitizer tree with
# light optimisation, where the test programs' own threads run under the sanitizer.
if(VX_FUZZ)
  set(VX_TEST_OWN_FLAGS -O0 -fno-sanitize=fuzzer-no-link)
else()
  set(VX_TEST_OWN_FLAGS "")
endif()
if(VX_SANITIZE)
  set(VX_TEST_OPT "$<$<CONFIG:RelWithDebInfo>:-O1;-g1>")
else()
  set(VX_TEST_OPT "$<$<CONFIG:RelWithDebInfo>:-O0;-g1>")
endif()

# The precompiled header of the test programs: GoogleTest and GoogleMock with the standard
# headers they pull in, compiled once with the test programs' own flags.
function(vx_test_pch)
  set(src ${CMAKE_BINARY_DIR}/vx_test_pch.cpp)
  if(NOT EXISTS ${src})
    file(WRITE ${src} "")
  endif()
  add_library(vx_test_pch OBJECT ${src})
  target_link_libraries(vx_test_pch PRIVATE GTest::gtest GTest::gmock Threads::Threads)
  # Compiled as the programs' own sources are: position-independent for an executable.
  set_target_properties(vx_test_pch PROPERTIES POSITION_INDEPENDENT_CODE OFF)
  target_compile_options(vx_test_pch PRIVATE -fPIE ${VX_TEST_OPT} ${VX_TEST_OWN_FLAGS})
  target_precompile_headers(vx_test_pch PRIVATE <gtest/gtest.h> <gmock/gmock.h>)
endfunction()

function(vx_add_gtest name)
  cmake_parse_arguments(T "WHOLE" "" "SOURCES;LIBS;GROUPS" ${ARGN})
  if(NOT VX_BUILD_TESTS)
    return()
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock Threads::Threads)
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests/support)
  # The test programs' own sources are compiled with little or no optimisation and line
  # tables only (above): they are most of the tree's compile time, and what they test (the
  # libraries) is built with the configuration's full flags.
  target_compile_options(${name} PRIVATE ${VX_TEST_OPT} ${VX_TEST_OWN_FLAGS})
  # GoogleTest's headers are parsed once, into a header every test program reuses.
  target_precompile_headers(${name} REUSE_FROM vx_test_pch)
  # A program's sources are compiled a few at a time as one unit: most of a test file's
  # compile time goes to GoogleTest's templates and the API's inline functions, which one
  # unit then instantiates and emits once for all its files.
  set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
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
  if(T_WHOLE AND T_GROUPS)
    set(named "")
    foreach(group IN LISTS T_GROUPS)
      # Positive patterns only: the last test runs the groups' patterns negated.
      if(NOT group MATCHES "^([A-Za-z0-9_]+)=([^-]+)$")
        message(FATAL_ERROR "${name}: a group is <label>=<GoogleTest filter without '-'>, not '${group}'")
      endif()
      add_test(NAME ${name}.${CMAKE_MATCH_1} COMMAND ${name} --gtest_filter=${CMAKE_MATCH_2})
      set_tests_properties(${name}.${CMAKE_MATCH_1} PROPERTIES ENVIRONMENT "${env}" TIMEOUT 300)
      string(APPEND named ":${CMAKE_MATCH_2}")
    endforeach()
    string(SUBSTRING "${named}" 1 -1 named)
    add_test(NAME ${name}.rest COMMAND ${name} --gtest_filter=-${named})
    set_tests_properties(${name}.rest PROPERTIES ENVIRONMENT "${env}" TIMEOUT 300)
  elseif(T_WHOLE)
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

# vx_area_fuzzers(<dir> LIBS ...): one libFuzzer program per *_fuzz.cpp file, only in the
# clang sanitizer tree (VX_FUZZ).
function(vx_area_fuzzers dir)
  cmake_parse_arguments(F "" "" "LIBS" ${ARGN})
  if(NOT VX_FUZZ)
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

# vx_layer(<folder> [USES <folders...>]): declares an area of the tree (cmake/layers.cmake).
function(vx_layer folder)
  cmake_parse_arguments(L "" "" "USES" ${ARGN})
  set_property(GLOBAL APPEND PROPERTY VX_LAYERS ${folder})
  set_property(GLOBAL PROPERTY VX_LAYER_USES_${folder} "${L_USES}")
endfunction()

# Every target of a folder and of the folders below it.
function(vx_targets_below dir out)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    vx_targets_below(${sub} more)
    list(APPEND targets ${more})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

# Writes what scripts/check-layers reads of the declared areas into <build>/layers/tree:
# per area its folder, the areas it may use, the files of its libraries and programs and
# their include folders; and the libraries and programs of no area. Tests, benchmarks,
# fuzz targets and test support link whatever they test and are left out.
function(vx_write_layers)
  set(out_dir ${CMAKE_BINARY_DIR}/layers/tree)
  file(REMOVE_RECURSE ${out_dir})
  get_property(layers GLOBAL PROPERTY VX_LAYERS)
  vx_targets_below(${CMAKE_SOURCE_DIR} all)
  set(undeclared "")
  foreach(t IN LISTS all)
    get_target_property(type ${t} TYPE)
    if(NOT type MATCHES "^(SHARED_LIBRARY|STATIC_LIBRARY|MODULE_LIBRARY|EXECUTABLE)$")
      continue()
    endif()
    get_target_property(imported ${t} IMPORTED)
    get_target_property(srcdir ${t} SOURCE_DIR)
    get_target_property(srcs ${t} SOURCES)
    # The folder of its first source (a tool in tools/ is not its CMake folder's).
    list(GET srcs 0 first)
    if(first AND NOT first MATCHES "^\\$<")
      if(NOT IS_ABSOLUTE "${first}")
        set(first ${srcdir}/${first})
      endif()
      get_filename_component(srcdir ${first} DIRECTORY)
    endif()
    file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${srcdir})
    if(imported OR t MATCHES "(_test|_bench|_fuzz|_testing)$" OR rel MATCHES "^bench(/|$)"
       OR "${srcs}" MATCHES "/testing/" OR "${srcs}" MATCHES "(^|;)testing/")
      continue()
    endif()
    # The area: the longest declared folder that holds the target's folder.
    set(best "")
    foreach(l IN LISTS layers)
      string(LENGTH "${l}" n)
      string(LENGTH "${best}" bn)
      if((rel STREQUAL l OR rel MATCHES "^${l}/") AND n GREATER bn)
        set(best ${l})
      endif()
    endforeach()
    if(best STREQUAL "")
      list(APPEND undeclared "${t} ${rel}")
    else()
      set_property(GLOBAL APPEND PROPERTY VX_LAYER_TARGETS_${best} ${t})
    endif()
  endforeach()
  foreach(l IN LISTS layers)
    get_property(uses GLOBAL PROPERTY VX_LAYER_USES_${l})
    get_property(targets GLOBAL PROPERTY VX_LAYER_TARGETS_${l})
    set(files "")
    set(incs "")
    foreach(t IN LISTS targets)
      list(APPEND files "$<TARGET_FILE:${t}>")
      list(APPEND incs "$<TARGET_PROPERTY:${t},INCLUDE_DIRECTORIES>")
    endforeach()
    string(REPLACE "/" "_" name ${l})
    file(GENERATE OUTPUT ${out_dir}/${name}.txt CONTENT
"area ${l}
dir ${CMAKE_SOURCE_DIR}/${l}
uses ${uses}
targets ${targets}
files $<JOIN:${files},;>
includes $<JOIN:${incs},;>
")
  endforeach()
  string(REPLACE ";" "\n" undeclared_text "${undeclared}")
  file(GENERATE OUTPUT ${out_dir}/undeclared CONTENT "${undeclared_text}\n")
endfunction()

# vx_mdr_module_files(<target> <folder> <comment> [ALL] <module sources...>): the
# repository's module files of those ASN.1 sources, made into <folder> by vx_mdr_asn1 at
# build time (the first of two modules of one name is kept); <target> builds them, with
# ALL in every build. A source that cannot be read, is no file, holds no module, holds a
# module the parser refuses or holds an assignment that does not parse fails the build,
# naming the file (and the assignment and its line); the notation the API does not model
# (X.711's OPERATION and ERROR macro instances, information-object notation, the later
# notation of parameterised assignments and value sets) is left out, said kind by kind in
# the build's output, and the build goes on.
function(vx_mdr_module_files target folder comment)
  cmake_parse_arguments(PARSE_ARGV 3 MF "ALL" "" "")
  add_custom_command(OUTPUT ${folder}/.made
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${folder}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${folder}
    COMMAND vx_mdr_asn1 --allow-left-out ${folder} ${MF_UNPARSED_ARGUMENTS}
    COMMAND ${CMAKE_COMMAND} -E touch ${folder}/.made
    DEPENDS vx_mdr_asn1 ${MF_UNPARSED_ARGUMENTS}
    COMMENT "${comment}")
  if(MF_ALL)
    add_custom_target(${target} ALL DEPENDS ${folder}/.made)
  else()
    add_custom_target(${target} DEPENDS ${folder}/.made)
  endif()
endfunction()

# vx_unity_libraries(<dir>): every shared and object library made in <dir> and the folders
# below it is compiled a few sources at a time as one unit, as the test programs are: most
# of a library file's compile time goes to the tree's and the standard library's headers,
# which one unit then parses and instantiates once for all its files. Static libraries stay
# one object per source: a program takes from an archive only the objects it needs, and a
# unit would bring it its neighbours' references and static objects as well. A source that
# must stay on its own carries SKIP_UNITY_BUILD_INCLUSION where its library is made, with
# the reason beside it; a library that sets UNITY_BUILD itself keeps its choice.
set(VX_LIBRARY_UNITY_BATCH 8 CACHE STRING "Sources compiled together as one unit in a library")
function(vx_unity_libraries dir)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(t IN LISTS targets)
    get_target_property(type ${t} TYPE)
    # (The test programs' precompiled header is one empty source, made for its header.)
    get_target_property(unity ${t} UNITY_BUILD)
    if(type MATCHES "^(SHARED|MODULE|OBJECT)_LIBRARY$" AND NOT t STREQUAL "vx_test_pch" AND unity STREQUAL "unity-NOTFOUND")
      set_target_properties(${t} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${VX_LIBRARY_UNITY_BATCH})
    endif()
  endforeach()
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(d IN LISTS subdirs)
    vx_unity_libraries(${d})
  endforeach()
endfunction()
