# cmake -DSOURCE=<checkout> -DWORK=<empty folder> -P secrets_test.cmake
#
# Configures a small project with a secret setting, as a build folder is configured again and again,
# and fails when a step does not end as it should.
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/source)
file(WRITE ${WORK}/source/CMakeLists.txt "
cmake_minimum_required(VERSION 3.25)
project(secrets NONE)
include(${SOURCE}/cmake/secrets.cmake)
kvq_secret_setting(KVQ_KEY_PART 64 \"key part\")
file(WRITE \${CMAKE_BINARY_DIR}/bytes \"\${KVQ_KEY_PART_BYTES}\")
")

function(configure expected_result)
  execute_process(COMMAND ${CMAKE_COMMAND} -S ${WORK}/source -B ${WORK}/build ${ARGN}
                  RESULT_VARIABLE result OUTPUT_QUIET ERROR_VARIABLE errors)
  if((result EQUAL 0) AND NOT expected_result EQUAL 0 OR
     (NOT result EQUAL 0) AND expected_result EQUAL 0)
    message(FATAL_ERROR "configure ${ARGN}: ${result}\n${errors}")
  endif()
endfunction()

function(kept_bytes variable)
  file(READ ${WORK}/build/bytes bytes)
  set(${variable} "${bytes}" PARENT_SCOPE)
endfunction()

configure(0)
kept_bytes(drawn)
string(LENGTH "${drawn}" length)
if(NOT length EQUAL 320)
  message(FATAL_ERROR "no key part was drawn: ${drawn}")
endif()

foreach(setting KVQ_KEY_PART= "KVQ_KEY_PART:STRING=")
  configure(1 -D${setting})
  configure(0)
  kept_bytes(again)
  if(NOT again STREQUAL drawn)
    message(FATAL_ERROR "-D${setting} drew a new key part")
  endif()
endforeach()

string(REPEAT "ab" 64 given)
configure(0 -DKVQ_KEY_PART=${given})
kept_bytes(bytes)
string(REPEAT "0xab," 64 expected)
if(NOT bytes STREQUAL expected)
  message(FATAL_ERROR "the key part given was not taken: ${bytes}")
endif()
configure(1 -DKVQ_KEY_PART=abc)
