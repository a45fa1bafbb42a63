# Locates the PHP engine through php-config and exposes it as the interface target php::engine.
find_program(PHP_CONFIG NAMES php-config php-config8.2 REQUIRED)
execute_process(COMMAND ${PHP_CONFIG} --includes OUTPUT_VARIABLE PHP_INCLUDES OUTPUT_STRIP_TRAILING_WHITESPACE)
execute_process(COMMAND ${PHP_CONFIG} --extension-dir OUTPUT_VARIABLE PHP_EXTENSION_DIR OUTPUT_STRIP_TRAILING_WHITESPACE)
execute_process(COMMAND ${PHP_CONFIG} --php-binary OUTPUT_VARIABLE PHP_BINARY OUTPUT_STRIP_TRAILING_WHITESPACE)
execute_process(COMMAND ${PHP_CONFIG} --version OUTPUT_VARIABLE PHP_VERSION_TEXT OUTPUT_STRIP_TRAILING_WHITESPACE)

separate_arguments(PHP_INCLUDE_FLAGS UNIX_COMMAND "${PHP_INCLUDES}")
set(PHP_INCLUDE_DIRS "")
foreach(flag IN LISTS PHP_INCLUDE_FLAGS)
  string(REGEX REPLACE "^-I" "" dir "${flag}")
  list(APPEND PHP_INCLUDE_DIRS "${dir}")
endforeach()

add_library(php_engine INTERFACE)
# The engine headers are not warning-clean under -Wextra; treat them as system headers.
target_include_directories(php_engine SYSTEM INTERFACE ${PHP_INCLUDE_DIRS})
add_library(php::engine ALIAS php_engine)

# Companion binaries of the same engine, used by the tests.
get_filename_component(PHP_BIN_DIR "${PHP_BINARY}" DIRECTORY)
find_program(PHP_CGI_BINARY NAMES php-cgi8.2 php-cgi HINTS ${PHP_BIN_DIR})
find_program(PHP_FPM_BINARY NAMES php-fpm8.2 php-fpm HINTS /usr/sbin ${PHP_BIN_DIR})
set(PHP_RUN_TESTS "${PHP_EXTENSION_DIR}/build/run-tests.php")
message(STATUS "PHP ${PHP_VERSION_TEXT}: ${PHP_BINARY}, cgi ${PHP_CGI_BINARY}, fpm ${PHP_FPM_BINARY}")

include(PhpStubs)
