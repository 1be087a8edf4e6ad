# kvq_library(<name> [FLAT] [DEPENDS <targets and system libraries>] [CALLS_UP <targets>])
#
# A static library of every source in and below the current folder (FLAT: in it only). Its files
# may include their own headers and those of what it DEPENDS on, directly or not; any other include
# fails the build. CALLS_UP names a higher layer that defines a function declared here.
function(kvq_library name)
  cmake_parse_arguments(arg "FLAT" "" "DEPENDS;CALLS_UP" ${ARGN})
  if(arg_FLAT)
    file(GLOB files CONFIGURE_DEPENDS *.cpp *.h)
  else()
    file(GLOB_RECURSE files CONFIGURE_DEPENDS *.cpp *.h)
  endif()
  add_library(${name} STATIC ${files})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/include)
  target_link_libraries(${name} PUBLIC ${arg_DEPENDS} INTERFACE ${arg_CALLS_UP})
  set_target_properties(${name} PROPERTIES LINK_INTERFACE_MULTIPLICITY 4)
  _kvq_check_includes(${name} "${files}" "${arg_DEPENDS}")
endfunction()

function(_kvq_check_includes name files depends)
  file(RELATIVE_PATH folders ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  foreach(dependency IN LISTS depends)
    if(TARGET ${dependency})
      get_target_property(below ${dependency} KVQ_VISIBLE_FOLDERS)
      if(below)
        list(APPEND folders ${below})
      endif()
    endif()
  endforeach()
  list(REMOVE_DUPLICATES folders)
  set_target_properties(${name} PROPERTIES KVQ_VISIBLE_FOLDERS "${folders}")

  list(JOIN folders "|" pattern)
  set(stamp ${CMAKE_CURRENT_BINARY_DIR}/${name}.layers)
  add_custom_command(
    OUTPUT ${stamp}
    COMMAND ${PROJECT_SOURCE_DIR}/scripts/check-includes ${pattern} ${files}
    COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
    DEPENDS ${files}
    COMMENT "Checking the includes of ${name}"
    VERBATIM)
  target_sources(${name} PRIVATE ${stamp})
endfunction()

# kvq_test(<name> [EXPORTS] [SWEEPS] [TIMEOUT <seconds>] [LOCK <resources>] [DEPENDS <targets>])
#
# The test program <name>_test.exe, of every source in the current folder. EXPORTS marks a program
# that uses the DLL as a host does: it runs against the release build too. Programs that name the
# same LOCK never run at the same time. SWEEPS runs the program's cases of the suite "sweeps", which
# fail one call after another and take long, as a test of their own, <name>_sweeps, beside the
# others and in the checked build only.
function(kvq_test name)
  cmake_parse_arguments(arg "EXPORTS;SWEEPS" "TIMEOUT" "LOCK;DEPENDS" ${ARGN})
  if(NOT arg_TIMEOUT)
    set(arg_TIMEOUT 600)
  endif()
  file(GLOB sources CONFIGURE_DEPENDS *.cpp *.c)
  add_executable(${name}_test ${sources})
  target_link_libraries(${name}_test PRIVATE ${arg_DEPENDS} test_support)
  add_test(NAME ${name} COMMAND ${PROJECT_SOURCE_DIR}/scripts/wine-run $<TARGET_FILE:${name}_test>)
  set_tests_properties(${name} PROPERTIES TIMEOUT ${arg_TIMEOUT} RESOURCE_LOCK "${arg_LOCK}")
  if(arg_SWEEPS)
    # The processes that a case starts inherit the choice of suites.
    set_tests_properties(${name} PROPERTIES ENVIRONMENT KVQ_TEST_SUITE=-sweeps)
    add_test(NAME ${name}_sweeps
             COMMAND ${PROJECT_SOURCE_DIR}/scripts/wine-run $<TARGET_FILE:${name}_test>)
    set_tests_properties(${name}_sweeps PROPERTIES TIMEOUT ${arg_TIMEOUT} RESOURCE_LOCK
                         "${arg_LOCK}" ENVIRONMENT KVQ_TEST_SUITE=sweeps)
  endif()
  if(arg_EXPORTS)
    set_tests_properties(${name} PROPERTIES LABELS exports)
    add_dependencies(${name}_test kvqxurm)
    add_dependencies(export_tests ${name}_test)
  endif()
endfunction()
