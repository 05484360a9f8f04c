# cmake -DFOLDER=DIR -DMODE=setup|check -P TestTempFolder.cmake
# The temporary folder ($TMPDIR) of a test run: set up empty before the first test, and after the last one
# checked to hold nothing, so that a test that leaves a file behind fails the run.
if(MODE STREQUAL "setup")
  file(REMOVE_RECURSE "${FOLDER}")
  file(MAKE_DIRECTORY "${FOLDER}")
elseif(MODE STREQUAL "check")
  file(GLOB left RELATIVE "${FOLDER}" LIST_DIRECTORIES true "${FOLDER}/*" "${FOLDER}/.*")
  if(left)
    list(SORT left)
    list(JOIN left "\n  " names)
    # Kept for a look; the next run's setup empties the folder.
    message(FATAL_ERROR "the tests left in ${FOLDER}:\n  ${names}")
  endif()
  file(REMOVE_RECURSE "${FOLDER}")
else()
  message(FATAL_ERROR "MODE must be setup or check")
endif()
