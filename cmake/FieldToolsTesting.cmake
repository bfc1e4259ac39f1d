# fieldtools_add_test(<part> <target>
#     SOURCES ... [LIBS ...] [PROPERTIES ...] [OWN_MAIN] [OFFSCREEN])
#
# One GoogleTest binary whose cases CTest discovers as "<part>.<Suite>.<Case>",
# so that `ctest -R '^<part>\.'` selects one part (serial, qtsupport, orvane,
# tessivo, sim). OWN_MAIN: the binary brings its own main (one QApplication
# for the whole run); OFFSCREEN: the cases run on Qt's offscreen platform.
function(fieldtools_add_test part name)
    cmake_parse_arguments(T "OWN_MAIN;OFFSCREEN" "" "SOURCES;LIBS;PROPERTIES" ${ARGN})
    add_executable(${name} ${T_SOURCES})
    target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock)
    if(NOT T_OWN_MAIN)
        target_link_libraries(${name} PRIVATE GTest::gtest_main)
    endif()
    set(properties TIMEOUT 120 ${T_PROPERTIES})
    if(T_OFFSCREEN)
        list(APPEND properties ENVIRONMENT QT_QPA_PLATFORM=offscreen)
    endif()
    gtest_discover_tests(${name} TEST_PREFIX "${part}." DISCOVERY_TIMEOUT 60
        PROPERTIES ${properties})
endfunction()
