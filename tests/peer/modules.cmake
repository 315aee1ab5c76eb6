# Installs the pinned node packages of tests/peer into DEST with `npm ci`,
# unless DEST holds them already for the same lock file.
#   cmake -DNPM=npm -DSOURCE=tests/peer -DDEST=dir -P modules.cmake
set(stamp ${DEST}/node_modules/.rwpeer-lock)
file(READ ${SOURCE}/package-lock.json lock)
set(installed "")
if(EXISTS ${stamp} AND EXISTS ${DEST}/node_modules/emulators/package.json)
  file(READ ${stamp} installed)
endif()

if(installed STREQUAL lock)
  message(STATUS "node packages in ${DEST} match package-lock.json")
else()
  file(MAKE_DIRECTORY ${DEST})
  configure_file(${SOURCE}/package.json ${DEST}/package.json COPYONLY)
  configure_file(${SOURCE}/package-lock.json ${DEST}/package-lock.json COPYONLY)
  execute_process(COMMAND ${NPM} ci --no-audit --no-fund WORKING_DIRECTORY ${DEST} RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "npm ci in ${DEST} failed (${rc})")
  endif()
  file(WRITE ${stamp} "${lock}")
endif()
