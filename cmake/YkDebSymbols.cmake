# Writes the Debian "symbols" control file of the runtime package from the
# list of exported functions (tests/expected_exports.txt), so that the file
# and the library's version script cannot drift apart unnoticed: the
# exported_symbols test holds the list to the library.
#
#   cmake -DEXPORTS=... -DJNI=ON|OFF -DPACKAGE=libykreader1 -DDEV_PACKAGE=libykreader-dev
#         -DVERSION=1.0.0 -DOUTPUT=.../symbols -P YkDebSymbols.cmake
#
# Lines of the list marked "jni" belong to the Java native bridge and are
# left out when the library is built without it. Every symbol dates from
# the first packaged version.
foreach(v EXPORTS JNI PACKAGE DEV_PACKAGE VERSION OUTPUT)
  if(NOT DEFINED ${v})
    message(FATAL_ERROR "YkDebSymbols.cmake: ${v} is not set")
  endif()
endforeach()

file(STRINGS "${EXPORTS}" lines)
set(entries "")
set(nodes "")
foreach(line IN LISTS lines)
  if(line MATCHES "^[ \t]*(#|$)")
    continue()
  endif()
  string(REGEX REPLACE "[ \t]+" ";" fields "${line}")
  list(LENGTH fields n)
  if(n LESS 2)
    message(FATAL_ERROR "${EXPORTS}: malformed line '${line}'")
  endif()
  list(GET fields 0 name)
  list(GET fields 1 node)
  if(n GREATER 2)
    list(GET fields 2 mark)
    if(mark STREQUAL "jni" AND NOT JNI)
      continue()
    endif()
  endif()
  list(APPEND entries " ${name}@${node} ${VERSION}")
  list(APPEND nodes ${node})
endforeach()
# The version nodes are symbols of their own.
list(REMOVE_DUPLICATES nodes)
foreach(node IN LISTS nodes)
  list(APPEND entries " ${node}@${node} ${VERSION}")
endforeach()
list(SORT entries)
list(JOIN entries "\n" body)
file(WRITE "${OUTPUT}.tmp"
  "libykReader.so.1 ${PACKAGE} #MINVER#\n* Build-Depends-Package: ${DEV_PACKAGE}\n${body}\n")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
