# -DPALLIX_SANITIZE=ON builds everything with AddressSanitizer and UndefinedBehaviorSanitizer (a
# build tree of its own: `make test-asan`). The engine stays Debian's: tests/sanitize/run.sh
# preloads the sanitizer runtime into it, with the engine's allocator off (USE_ZEND_ALLOC=0), so
# that the sanitizer sees every allocation.
option(PALLIX_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
if(PALLIX_SANITIZE)
  set(PALLIX_SANITIZE_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  # The sanitizers' instrumentation makes GCC's flow analysis report values it cannot follow.
  add_compile_options(${PALLIX_SANITIZE_FLAGS} -Wno-maybe-uninitialized)
  add_link_options(${PALLIX_SANITIZE_FLAGS})
  # The preloaded shim must not depend on the runtime it is loaded ahead of. It also turns leak
  # detection off by default in every process; the project's own programs turn it on again.
  add_library(pallix_no_deepbind SHARED ${CMAKE_SOURCE_DIR}/tests/sanitize/no_deepbind.c
              ${CMAKE_SOURCE_DIR}/tests/sanitize/leaks_off.c)
  target_compile_options(pallix_no_deepbind PRIVATE -fno-sanitize=all)
  target_link_options(pallix_no_deepbind PRIVATE -fno-sanitize=all)
  target_link_libraries(pallix_no_deepbind PRIVATE ${CMAKE_DL_LIBS})
  add_library(pallix_leak_check OBJECT ${CMAKE_SOURCE_DIR}/tests/sanitize/leak_check.c)
endif()

# A program of the project's own checks for leaks at exit in a sanitizer build.
function(pallix_check_leaks target)
  if(PALLIX_SANITIZE)
    target_sources(${target} PRIVATE $<TARGET_OBJECTS:pallix_leak_check>)
  endif()
endfunction()
