# The bridge's tests: the export check of the library, the id tables and text conversions
# in C++, and the Java programs, each run once in a real virtual machine under -Xcheck:jni
# (a warning of the virtual machine fails it): the frame, values, handles, events,
# collections and threads over the API's fake bodies (FrameTest), and the log-in and an
# end-to-end run over the ZUZ server's test world (jmi_world_test starts the world once and
# runs PlatConnectTest, UnprivilegedTest, LookupWaitTest, ServerGoneTest, CollectionOutcomeTest, CreateRefusedTest (through
# a relay that retypes the server's replies) and EndToEndTest, each bounded to 120 s).
set(JMI_TESTING ${CMAKE_CURRENT_SOURCE_DIR}/testing)
file(GLOB JMI_TEST_JAVA CONFIGURE_DEPENDS ${JMI_TESTING}/*.java)
add_custom_command(OUTPUT ${JMI_GEN}/testclasses.stamp
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${JMI_GEN}/testclasses
  COMMAND ${Java_JAVAC_EXECUTABLE} -Xlint:all -Werror -cp ${JMI_GEN}/classes -d ${JMI_GEN}/testclasses ${JMI_TEST_JAVA}
  COMMAND ${CMAKE_COMMAND} -E touch ${JMI_GEN}/testclasses.stamp
  DEPENDS ${JMI_TEST_JAVA} ${JMI_GEN}/classes.stamp
  COMMENT "Compiling the bridge's Java test programs" VERBATIM)
add_custom_target(vxjmi_testclasses ALL DEPENDS ${JMI_GEN}/testclasses.stamp)

add_library(vxjmi_testkit SHARED ${JMI_TESTING}/jmi_testkit.cpp)
target_link_libraries(vxjmi_testkit PRIVATE vxjmi pmi_hi_testing)
add_dependencies(vxjmi_testkit vxjmi_testclasses)

# How a test runs a Java program: the classes, the libraries, the JNI checks.
set(JMI_JAVA_RUN ${Java_JAVA_EXECUTABLE} -Xcheck:jni -Xshare:auto -XX:TieredStopAtLevel=1
    -Djava.library.path=${CMAKE_BINARY_DIR}/lib -cp ${JMI_GEN}/classes:${JMI_GEN}/testclasses CACHE INTERNAL "")

add_test(NAME jmi_exports COMMAND sh -c
  "n=$(nm -D --defined-only $<TARGET_FILE:vxjmi> | grep -c ' Java_'); [ \"$n\" = 92 ] || { echo \"$n natives\"; exit 1; }; ! nm -D --defined-only $<TARGET_FILE:vxjmi> | grep -q JNI_OnLoad")
add_test(NAME jmi_frame_jvm COMMAND ${JMI_TESTING}/run_jvm.sh "PlatformImpl::event_cb: cannot create EventReport"
  ${JMI_JAVA_RUN} com.corvane.vx.api.pmi.FrameTest)
# libjsig chains the API's signal handlers (SIGPIPE) behind the virtual machine's, so
# that -Xcheck:jni finds its own handlers in place.
set_tests_properties(jmi_frame_jvm PROPERTIES TIMEOUT 120 ENVIRONMENT "LD_PRELOAD=${JMI_JDK}/lib/libjsig.so")

vx_add_gtest(jmi_frame_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/src/jmi_frame_test.cpp LIBS vxjmi pmi_hi_testing)

# The log-in and the end-to-end programs over the ZUZ server's test world.
vx_add_gtest(jmi_world_test WHOLE SOURCES ${JMI_TESTING}/jmi_world_test.cpp
  LIBS standins_mis_testing mis_meta_testing vxmpa vxmpa_testing pmi_stack_testing)
if(TARGET jmi_world_test)
  target_include_directories(jmi_world_test PRIVATE ${CMAKE_SOURCE_DIR}/mis/zuz/testing)
  string(JOIN "|" _jmi_run ${JMI_JAVA_RUN})
  target_compile_definitions(jmi_world_test PRIVATE ${ZUZ_WORLD_DEFINITIONS} VX_JMI_JAVA_RUN="${_jmi_run}"
    VX_JMI_JSIG="${JMI_JDK}/lib/libjsig.so")
  add_dependencies(jmi_world_test vxjmi vxjmi_testkit vxjmi_testclasses vx_zuz vx_mdr vx_mdr_load zuz_test_asn1
                   vx_login vx_mis_standin)
  set_tests_properties(jmi_world_test PROPERTIES TIMEOUT 300)
endif()
