# GoogleTest from the distribution's sources, built with our flags for both builds.
set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
if(WIN32)
  # The win32 thread model of mingw has no std::mutex; gtest's Notification is
  # replaced by one over a Win32 event (see the header).
  set(VELMO_GTEST_SHIM ${CMAKE_SOURCE_DIR}/tests/support/GTestWin32Shim.h)
  add_compile_options("SHELL:-include ${VELMO_GTEST_SHIM}")
endif()
add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)

# Probes: small programs that tests start as children; each has its own main
# and goes through the runtime's entry like the viewer does.
file(GLOB_RECURSE VELMO_PROBE_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/*/probes/*.cpp)
velmo_filter_platform(VELMO_PROBE_SOURCES)
set(VELMO_PROBE_TARGETS "")
foreach(src ${VELMO_PROBE_SOURCES})
  get_filename_component(name ${src} NAME_WE)
  add_executable(probe_${name} ${src})
  target_link_libraries(probe_${name} PRIVATE ${VELMO_ALL_LIBS} tavrix_app)
  # The folders (TestPaths.h) come from one small object, not from definitions
  # on every source: that keeps the objects the same in a clone in any folder.
  target_link_libraries(probe_${name} PRIVATE velmo_testpaths)
  target_include_directories(probe_${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests/support)
  # A line "// velmo-probe-windowed" links the probe as the viewer is linked
  # (the Windows GUI subsystem).
  file(STRINGS ${src} windowed_line REGEX "^// velmo-probe-windowed" LIMIT_COUNT 1)
  if(windowed_line)
    velmo_link_entry(probe_${name} WINDOWED)
  else()
    velmo_link_entry(probe_${name})
  endif()
  list(APPEND VELMO_PROBE_TARGETS probe_${name})
endforeach()

# Case files that tests check, made at build time by the host's python3: each
# tools/testdata/<name>.py is run with the output path <build>/testdata/<name>.txt.
# The system interpreter comes first (it sees the distribution's python3-* packages).
find_program(VELMO_HOST_PYTHON3 NAMES python3 PATHS /usr/bin NO_DEFAULT_PATH)
if(NOT VELMO_HOST_PYTHON3)
  find_program(VELMO_HOST_PYTHON3 NAMES python3)
endif()
file(GLOB VELMO_TESTDATA_SCRIPTS CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tools/testdata/*.py)
set(VELMO_TESTDATA_FILES "")
if(VELMO_HOST_PYTHON3)
  foreach(script ${VELMO_TESTDATA_SCRIPTS})
    get_filename_component(name ${script} NAME_WE)
    set(out ${CMAKE_BINARY_DIR}/testdata/${name}.txt)
    # A script that runs another one names it on a line
    # "# velmo-testdata-depends: tools/<file>", so editing that file remakes the output.
    file(STRINGS ${script} extra REGEX "^# velmo-testdata-depends: ")
    set(deps ${script})
    foreach(line ${extra})
      string(REGEX REPLACE "^# velmo-testdata-depends: *" "" dep "${line}")
      list(APPEND deps ${CMAKE_SOURCE_DIR}/${dep})
    endforeach()
    add_custom_command(OUTPUT ${out}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/testdata
      COMMAND ${VELMO_HOST_PYTHON3} ${script} ${out}
      DEPENDS ${deps} VERBATIM)
    list(APPEND VELMO_TESTDATA_FILES ${out})
  endforeach()
endif()
if(VELMO_TESTDATA_FILES)
  add_custom_target(velmo_testdata ALL DEPENDS ${VELMO_TESTDATA_FILES})
endif()

# Flags for the tests' own sources only, after the build's: the sanitizer
# builds compile them unoptimised (-O0), in about half the time GoogleTest's
# expanded assertions need optimised, while the code under test keeps the
# build's optimisation. The Windows build takes -O1: mingw's headers turn
# some C functions into macros when not optimising (strcasecmp becomes
# _stricmp), which would rename the runtime's own functions of that name.
set(VELMO_TEST_CODE_FLAGS "" CACHE STRING "Compile flags for the test programs' own sources")
separate_arguments(VELMO_TEST_CODE_FLAG_LIST UNIX_COMMAND "${VELMO_TEST_CODE_FLAGS}")

# One test executable per tests/<Area>/<Unit>Test.cpp; ctest runs each once.
file(GLOB VELMO_TEST_AREAS LIST_DIRECTORIES true ${CMAKE_SOURCE_DIR}/tests/*)
foreach(areadir ${VELMO_TEST_AREAS})
  if(NOT IS_DIRECTORY ${areadir})
    continue()
  endif()
  get_filename_component(area ${areadir} NAME)
  if(area STREQUAL "support")
    continue()
  endif()
  file(GLOB tests CONFIGURE_DEPENDS ${areadir}/*Test.cpp ${areadir}/*TestLinux.cpp ${areadir}/*TestWin32.cpp)
  velmo_filter_platform(tests)
  foreach(src ${tests})
    get_filename_component(name ${src} NAME_WE)
    set(t test_${area}_${name})
    add_executable(${t} ${src})
    target_link_libraries(${t} PRIVATE ${VELMO_ALL_LIBS} gtest gmock gtest_main)
    if(area STREQUAL "App")
      target_link_libraries(${t} PRIVATE tavrix_app)
    endif()
    target_include_directories(${t} PRIVATE ${CMAKE_SOURCE_DIR}/tests/support)
    target_compile_options(${t} PRIVATE ${VELMO_TEST_CODE_FLAG_LIST})
    target_link_libraries(${t} PRIVATE velmo_testpaths)
    if(VELMO_PROBE_TARGETS)
      add_dependencies(${t} ${VELMO_PROBE_TARGETS})
    endif()
    if(TARGET velmo_testdata)
      add_dependencies(${t} velmo_testdata)
    endif()
    add_test(NAME ${area}.${name} COMMAND ${t} --gtest_brief=1
             WORKING_DIRECTORY ${CMAKE_BINARY_DIR})
    # A line "// velmo-test-timeout: 1200" gives a program that drives real
    # windows and servers more than the default 600 s (a 2-core machine
    # under load runs it several times slower than a quiet one).
    file(STRINGS ${src} timeout_line REGEX "^// velmo-test-timeout:" LIMIT_COUNT 1)
    if(timeout_line)
      string(REGEX REPLACE "^// velmo-test-timeout:[ ]*" "" test_timeout "${timeout_line}")
      set_tests_properties(${area}.${name} PROPERTIES TIMEOUT ${test_timeout})
    else()
      set_tests_properties(${area}.${name} PROPERTIES TIMEOUT 600)
    endif()
    # Window tests share the one test display (focus, pointer, clipboard):
    # they run one at a time, next to the other areas' tests.
    # Tests of other areas that open a window or a GL context on the shared
    # display, or use its clipboard, take the same lock.
    file(STRINGS ${src} display_line
         REGEX "BareGLWindow|VUIWindow|VGLContext|getenv\\(\"DISPLAY\"\\)|ClipboardGetText|ClipboardSetText|PushClipboardToRemote|SyncUiWithWorkers"
         LIMIT_COUNT 1)
    if(area STREQUAL "UI" OR display_line)
      set_tests_properties(${area}.${name} PROPERTIES RESOURCE_LOCK test_display)
    endif()
    # A line "// velmo-test-labels: a b" in the test file gives ctest labels
    # (tsan: also run in the ThreadSanitizer build).
    file(STRINGS ${src} label_line REGEX "^// velmo-test-labels:" LIMIT_COUNT 1)
    # A line "// velmo-test-libs: ssl crypto" links extra system libraries.
    file(STRINGS ${src} libs_line REGEX "^// velmo-test-libs:" LIMIT_COUNT 1)
    if(libs_line)
      string(REGEX REPLACE "^// velmo-test-libs:[ ]*" "" libs "${libs_line}")
      string(REPLACE " " ";" libs "${libs}")
      target_link_libraries(${t} PRIVATE ${libs})
    endif()
    # A line "// velmo-test-includes: /usr/include/freetype2" adds include folders.
    file(STRINGS ${src} inc_line REGEX "^// velmo-test-includes:" LIMIT_COUNT 1)
    if(inc_line)
      string(REGEX REPLACE "^// velmo-test-includes:[ ]*" "" incs "${inc_line}")
      string(REPLACE " " ";" incs "${incs}")
      target_include_directories(${t} PRIVATE ${incs})
    endif()
    if(label_line)
      string(REGEX REPLACE "^// velmo-test-labels:[ ]*" "" labels "${label_line}")
      string(REPLACE " " ";" labels "${labels}")
      set_tests_properties(${area}.${name} PROPERTIES LABELS "${labels}")
    endif()
    # A line "// velmo-test-env: VELMO_IO_BACKEND=select" registers the program
    # once more, as <area>.<name>:<value>, with that environment (same labels
    # and display lock as the plain run).
    file(STRINGS ${src} env_line REGEX "^// velmo-test-env:" LIMIT_COUNT 1)
    if(env_line)
      string(REGEX REPLACE "^// velmo-test-env:[ ]*" "" env_vars "${env_line}")
      string(REPLACE " " ";" env_vars "${env_vars}")
      list(GET env_vars 0 env_first)
      string(REGEX REPLACE "^[^=]*=" "" env_suffix "${env_first}")
      set(envtest ${area}.${name}:${env_suffix})
      add_test(NAME ${envtest} COMMAND ${t} --gtest_brief=1 WORKING_DIRECTORY ${CMAKE_BINARY_DIR})
      # After the plain run: both write <program>.xml into a GTEST_OUTPUT
      # folder, and GoogleTest only picks a fresh name (<program>_1.xml) when
      # the first report exists when the second run starts; side by side
      # they would write one file at once.
      set_tests_properties(${envtest} PROPERTIES TIMEOUT 600 ENVIRONMENT "${env_vars}" DEPENDS ${area}.${name})
      get_test_property(${area}.${name} RESOURCE_LOCK env_lock)
      if(env_lock)
        set_tests_properties(${envtest} PROPERTIES RESOURCE_LOCK ${env_lock})
      endif()
      if(label_line)
        set_tests_properties(${envtest} PROPERTIES LABELS "${labels}")
      endif()
    endif()
  endforeach()
endforeach()
