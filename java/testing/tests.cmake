# The bridge's tests: the export check of the library, the id tables in C++, and the Java
# programs, each run once in a real virtual machine under -Xcheck:jni (a JNI warning fails
# it): the frame, values, handles, events and collections over the API's fake bodies
# (FrameTest), and the log-in and an end-to-end run over the ZUZ server's test world
# (jmi_world_test starts the world and runs PlatConnectTest and EndToEndTest).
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
set_tests_properties(jmi_frame_jvm PROPERTIES TIMEOUT 120)

vx_add_gtest(jmi_tables_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/src/jmi_tables_test.cpp LIBS vxjmi)
