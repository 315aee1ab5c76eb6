# Writes OUT, a header that names the build: the release VERSION and the commit
# of SOURCE it is built from (git describe; "-dirty" when tracked files differ
# from it), or "unknown" outside a git checkout. Run at every build; OUT is
# rewritten only when the name changes, so an unchanged commit rebuilds nothing.
#   cmake -DSOURCE=dir -DOUT=file -DVERSION=x.y.z -P build_name.cmake
execute_process(COMMAND git describe --always --dirty
  WORKING_DIRECTORY ${SOURCE}
  OUTPUT_VARIABLE name OUTPUT_STRIP_TRAILING_WHITESPACE
  RESULT_VARIABLE rc ERROR_QUIET)
if(NOT rc EQUAL 0 OR name STREQUAL "")
  set(name unknown)
endif()

set(header "// Made at build time by tools/build_name.cmake: the release and the commit this build comes from.
#define RWFLASH_VERSION \"${VERSION}\"
#define RWFLASH_BUILD_NAME \"${name}\"
// What every host tool's --version prints: RWFLASH_VERSION_LINE(\"rwpack\").
#define RWFLASH_VERSION_LINE(tool) tool \" \" RWFLASH_VERSION \" (build \" RWFLASH_BUILD_NAME \")\"
")
set(old "")
if(EXISTS ${OUT})
  file(READ ${OUT} old)
endif()
if(NOT old STREQUAL header)
  file(WRITE ${OUT} "${header}")
endif()
