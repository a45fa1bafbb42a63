# This build's release (the project's version) and tag (the commit), in one generated header,
# pallix/version.h, for the extension and the daemon: link pallix_version.
execute_process(COMMAND git -C ${CMAKE_SOURCE_DIR} rev-parse --short HEAD
                OUTPUT_VARIABLE PALLIX_BUILD_TAG OUTPUT_STRIP_TRAILING_WHITESPACE
                ERROR_QUIET RESULT_VARIABLE git_result)
if(NOT git_result EQUAL 0 OR PALLIX_BUILD_TAG STREQUAL "")
  set(PALLIX_BUILD_TAG "dev")
endif()
# A new commit configures again, so the tag follows it (also in a worktree, whose .git is a file).
execute_process(COMMAND git -C ${CMAKE_SOURCE_DIR} rev-parse --path-format=absolute --git-path logs/HEAD
                OUTPUT_VARIABLE head_log OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
if(head_log AND EXISTS ${head_log})
  set_property(DIRECTORY ${CMAKE_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${head_log})
endif()

# Rewritten only when its text changes, so a new commit recompiles only what includes it.
configure_file(${CMAKE_CURRENT_LIST_DIR}/version.h.in ${CMAKE_BINARY_DIR}/generated/pallix/version.h @ONLY)
add_library(pallix_version INTERFACE)
target_include_directories(pallix_version INTERFACE ${CMAKE_BINARY_DIR}/generated)
