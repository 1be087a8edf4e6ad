# kvq_secret_setting(<name> <bytes> <description>)
#
# A build setting of <bytes> bytes in hexadecimal, such as the credential store's key part. A build
# folder that is given none draws its own once and keeps it. An empty value is refused, and the
# folder keeps the one it had: it could not read what it stored under that one otherwise.
function(kvq_secret_setting name bytes description)
  set(kept _${name}_KEPT)
  if(NOT DEFINED ${name})
    file(READ /dev/urandom random LIMIT ${bytes} HEX)
    set(${name} ${random} CACHE STRING "${description}" FORCE)
  elseif("${${name}}" STREQUAL "")
    if(DEFINED CACHE{${kept}})
      set(${name} ${${kept}} CACHE STRING "${description}" FORCE)
    endif()
    message(FATAL_ERROR "${name} is empty. Give the value that this build folder has kept, or "
                        "leave the setting out.")
  endif()
  string(LENGTH "${${name}}" digits)
  math(EXPR expected "2 * ${bytes}")
  if(NOT digits EQUAL expected OR NOT "${${name}}" MATCHES "^[0-9a-fA-F]+$")
    message(FATAL_ERROR "${name} must be ${expected} hexadecimal digits")
  endif()
  set(${kept} "${${name}}" CACHE INTERNAL "")
  string(REGEX REPLACE "(..)" "0x\\1," list "${${name}}")
  set(${name}_BYTES "${list}" PARENT_SCOPE)
endfunction()
