# pallix_php_stubs(<target> <file.stub.php>...)
#
# Generates the arginfo header <file>_arginfo.h of each stub with the engine's gen_stub.php at
# build time, into the build tree, and puts that directory on <target>'s include path. A source
# file of <target> includes "<file>_arginfo.h" and defines the functions and methods it declares.
#
# gen_stub.php looks for its PHP parser next to itself; a copy of it in the build tree finds
# Debian's php-parser there, so that nothing is downloaded.
set(PHP_GEN_STUB "${PHP_EXTENSION_DIR}/build/gen_stub.php")
set(PHP_PARSER_DIR "/usr/share/php/PhpParser")
if(NOT EXISTS "${PHP_GEN_STUB}")
  message(FATAL_ERROR "gen_stub.php not found at ${PHP_GEN_STUB} (package php8.2-dev)")
endif()
if(NOT EXISTS "${PHP_PARSER_DIR}")
  message(FATAL_ERROR "PHP parser not found at ${PHP_PARSER_DIR} (package php-parser)")
endif()

set(PALLIX_STUBGEN_DIR "${CMAKE_BINARY_DIR}/stubgen")
file(STRINGS "${PHP_GEN_STUB}" _gen_stub_parser_line REGEX "^[ \t]*\\$version = \"[0-9.]+\";")
string(REGEX MATCH "[0-9.]+" _gen_stub_parser_version "${_gen_stub_parser_line}")
configure_file("${PHP_GEN_STUB}" "${PALLIX_STUBGEN_DIR}/gen_stub.php" COPYONLY)
file(MAKE_DIRECTORY "${PALLIX_STUBGEN_DIR}/PHP-Parser-${_gen_stub_parser_version}/lib")
file(CREATE_LINK "${PHP_PARSER_DIR}"
     "${PALLIX_STUBGEN_DIR}/PHP-Parser-${_gen_stub_parser_version}/lib/PhpParser" SYMBOLIC)

function(pallix_php_stubs target)
  set(out_dir "${CMAKE_CURRENT_BINARY_DIR}/stubs")
  set(headers "")
  foreach(stub IN LISTS ARGN)
    get_filename_component(stub_path "${stub}" ABSOLUTE)
    get_filename_component(stub_name "${stub}" NAME)
    string(REGEX REPLACE "\\.stub\\.php$" "" base "${stub_name}")
    set(header "${out_dir}/${base}_arginfo.h")
    # gen_stub.php writes next to the stub: it runs on a copy in the build tree.
    add_custom_command(
      OUTPUT "${header}"
      COMMAND ${CMAKE_COMMAND} -E make_directory "${out_dir}"
      COMMAND ${CMAKE_COMMAND} -E copy "${stub_path}" "${out_dir}/${stub_name}"
      COMMAND ${PHP_BINARY} "${PALLIX_STUBGEN_DIR}/gen_stub.php" -f "${out_dir}/${stub_name}"
      DEPENDS "${stub_path}" "${PALLIX_STUBGEN_DIR}/gen_stub.php"
      COMMENT "Generating ${base}_arginfo.h"
      VERBATIM)
    list(APPEND headers "${header}")
  endforeach()
  target_sources(${target} PRIVATE ${headers})
  target_include_directories(${target} PRIVATE "${out_dir}")
endfunction()
