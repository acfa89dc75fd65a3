# Installation (cmake --install) and the Debian packages (cpack -G DEB).
#
# Three install components, one Debian package each:
#   Runtime      libykreader1     the shared library with its soname link
#   Development  libykreader-dev  header, libykReader.so, ykreader.pc, the CMake
#                                 package ykReader::ykReader, ykreader.jar
#   Tools        ykreader-tools   ykreader, iddemo, ykvirtual and the libusb test
#                                 double, their manual pages, the udev rules
# The jar is installed by java/CMakeLists.txt without a component (CMake
# calls that one "Unspecified"); it travels in the development package.
#
# The top-level CMakeLists.txt includes this file once. Everything that
# looks at targets runs when the top-level directory has been read to its
# end (cmake_language(DEFER)), so programs added after the include are seen.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(YK_INSTALL_UDEVRULESDIR "lib/udev/rules.d" CACHE STRING
    "Where the udev rules are installed (relative to the prefix, or absolute)")
set(YK_INSTALL_CMAKEDIR "${CMAKE_INSTALL_LIBDIR}/cmake/ykReader")
set(YK_DEB_MAINTAINER "libykReader developers <ykreader@example.org>" CACHE STRING
    "Maintainer field of the Debian packages")

# --- files made at build time ------------------------------------------------
set(YK_PACKAGING_DIR ${CMAKE_BINARY_DIR}/packaging)
set(YK_DEB_RELEASE 1)
set(YK_DEB_VERSION "${PROJECT_VERSION}-${YK_DEB_RELEASE}")
set(YK_DEB_LIB_PACKAGE libykreader1)
set(YK_DEB_DEV_PACKAGE libykreader-dev)
set(YK_DEB_TOOLS_PACKAGE ykreader-tools)

# ykreader.pc finds its prefix from its own place (${pcfiledir}), so an
# installed tree works wherever --prefix or DESTDIR put it.
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
  set(YK_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
  set(YK_PC_LIBDIR "${CMAKE_INSTALL_LIBDIR}")
else()
  file(RELATIVE_PATH yk_pc_up "/yk/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/yk")
  string(REGEX REPLACE "/+$" "" yk_pc_up "${yk_pc_up}")
  set(YK_PC_PREFIX "\${pcfiledir}/${yk_pc_up}")
  set(YK_PC_LIBDIR "\${prefix}/${CMAKE_INSTALL_LIBDIR}")
endif()
if(IS_ABSOLUTE "${CMAKE_INSTALL_INCLUDEDIR}")
  set(YK_PC_INCLUDEDIR "${CMAKE_INSTALL_INCLUDEDIR}")
else()
  set(YK_PC_INCLUDEDIR "\${prefix}/${CMAKE_INSTALL_INCLUDEDIR}")
endif()
configure_file(${CMAKE_SOURCE_DIR}/cmake/ykreader.pc.in ${YK_PACKAGING_DIR}/ykreader.pc @ONLY)

configure_package_config_file(${CMAKE_SOURCE_DIR}/cmake/ykReaderConfig.cmake.in
  ${YK_PACKAGING_DIR}/ykReaderConfig.cmake
  INSTALL_DESTINATION ${YK_INSTALL_CMAKEDIR})
write_basic_package_version_file(${YK_PACKAGING_DIR}/ykReaderConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)

# Manual pages, compressed as Debian wants them (gzip -n: no time stamp).
find_program(YK_GZIP gzip)
set(YK_MAN_PAGES "")
foreach(page ykreader iddemo ykvirtual)
  set(src ${CMAKE_SOURCE_DIR}/man/${page}.1)
  set(out ${YK_PACKAGING_DIR}/man/${page}.1.gz)
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${YK_PACKAGING_DIR}/man
    COMMAND ${YK_GZIP} -9n -c ${src} > ${out}
    DEPENDS ${src}
    COMMENT "Compressing the manual page ${page}(1)")
  list(APPEND YK_MAN_PAGES ${out})
endforeach()

# The symbols file of the runtime package, from the list of exports.
set(YK_DEB_SYMBOLS ${YK_PACKAGING_DIR}/symbols)
add_custom_command(OUTPUT ${YK_DEB_SYMBOLS}
  COMMAND ${CMAKE_COMMAND} -DEXPORTS=${CMAKE_SOURCE_DIR}/tests/expected_exports.txt
          -DJNI=${YK_HAVE_JAVA_BRIDGE} -DPACKAGE=${YK_DEB_LIB_PACKAGE}
          -DDEV_PACKAGE=${YK_DEB_DEV_PACKAGE} -DVERSION=${PROJECT_VERSION}
          -DOUTPUT=${YK_DEB_SYMBOLS} -P ${CMAKE_SOURCE_DIR}/cmake/YkDebSymbols.cmake
  DEPENDS ${CMAKE_SOURCE_DIR}/tests/expected_exports.txt ${CMAKE_SOURCE_DIR}/cmake/YkDebSymbols.cmake
  COMMENT "Writing the Debian symbols file of ${YK_DEB_LIB_PACKAGE}")

# Debian's changelog.Debian.gz and copyright, one pair per package. They
# go into the packages only (EXCLUDE_FROM_ALL keeps them out of a plain
# cmake --install).
string(TIMESTAMP YK_DEB_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
set(YK_DEB_DOC_FILES "")
foreach(pair "Runtime;${YK_DEB_LIB_PACKAGE}" "Development;${YK_DEB_DEV_PACKAGE}"
             "Tools;${YK_DEB_TOOLS_PACKAGE}")
  list(GET pair 0 component)
  list(GET pair 1 YK_DEB_PACKAGE)
  set(dir ${YK_PACKAGING_DIR}/doc/${YK_DEB_PACKAGE})
  configure_file(${CMAKE_SOURCE_DIR}/packaging/changelog.in ${dir}/changelog.Debian @ONLY)
  add_custom_command(OUTPUT ${dir}/changelog.Debian.gz
    COMMAND ${YK_GZIP} -9n -c ${dir}/changelog.Debian > ${dir}/changelog.Debian.gz
    DEPENDS ${dir}/changelog.Debian)
  list(APPEND YK_DEB_DOC_FILES ${dir}/changelog.Debian.gz)
  install(FILES ${dir}/changelog.Debian.gz ${CMAKE_SOURCE_DIR}/packaging/copyright
          DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${YK_DEB_PACKAGE}
          COMPONENT ${component} EXCLUDE_FROM_ALL)
  # The lintian tags the package overrides, each with its reason.
  install(FILES ${CMAKE_SOURCE_DIR}/packaging/lintian/${YK_DEB_PACKAGE}
          DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides
          COMPONENT ${component} EXCLUDE_FROM_ALL)
endforeach()

add_custom_target(ykpackaging ALL DEPENDS ${YK_MAN_PAGES} ${YK_DEB_SYMBOLS} ${YK_DEB_DOC_FILES})

# --- the library and its development files -------------------------------------
install(TARGETS ykReader EXPORT ykReaderTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
    COMPONENT Runtime NAMELINK_COMPONENT Development
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES ${CMAKE_SOURCE_DIR}/include/ykReader.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT Development)
install(FILES ${YK_PACKAGING_DIR}/ykreader.pc
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT Development)
install(EXPORT ykReaderTargets NAMESPACE ykReader::
  DESTINATION ${YK_INSTALL_CMAKEDIR} COMPONENT Development)
install(FILES ${YK_PACKAGING_DIR}/ykReaderConfig.cmake ${YK_PACKAGING_DIR}/ykReaderConfigVersion.cmake
  DESTINATION ${YK_INSTALL_CMAKEDIR} COMPONENT Development)

install(FILES ${CMAKE_SOURCE_DIR}/udev/60-ykreader.rules
  DESTINATION ${YK_INSTALL_UDEVRULESDIR} COMPONENT Tools)

# --- programs, once every target is known -----------------------------------------
macro(yk_install_programs)
  # Target and program: the program ykreader is the target ykreader_cli
  # (tools/ykreader), "ykreader" being the jar's target (java/); a target
  # ykreader that is a program is taken as well.
  set(yk_programs "")
  set(yk_installed_programs "")
  foreach(pair "ykreader_cli;ykreader" "ykreader;ykreader" "iddemo;iddemo" "ykvirtual;ykvirtual")
    list(GET pair 0 yk_target)
    list(GET pair 1 yk_program)
    if(TARGET ${yk_target} AND NOT yk_program IN_LIST yk_installed_programs)
      get_target_property(yk_type ${yk_target} TYPE)
      if(yk_type STREQUAL "EXECUTABLE")
        list(APPEND yk_programs ${yk_target})
        list(APPEND yk_installed_programs ${yk_program})
        install(FILES ${YK_PACKAGING_DIR}/man/${yk_program}.1.gz
          DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT Tools)
      endif()
    endif()
  endforeach()
  if(yk_programs)
    install(TARGETS ${yk_programs} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT Tools)
  endif()
  # The libusb test double is a development aid, not a library to link:
  # it goes to a private directory (LD_PRELOAD it from there).
  if(TARGET ykusbdouble)
    install(TARGETS ykusbdouble
      LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}/ykreader COMPONENT Tools NAMELINK_SKIP)
  endif()

  # --- Debian packages ---------------------------------------------------------------
  set(CPACK_PACKAGE_NAME ykreader)
  set(CPACK_PACKAGE_VENDOR "libykReader developers")
  set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
  set(CPACK_PACKAGE_CONTACT "${YK_DEB_MAINTAINER}")
  set(CPACK_GENERATOR DEB)
  set(CPACK_STRIP_FILES ON)
  set(CPACK_DEB_COMPONENT_INSTALL ON)
  set(CPACK_COMPONENTS_GROUPING ONE_PER_GROUP)
  set(CPACK_COMPONENTS_ALL Runtime Development Tools)
  if(YK_HAVE_JAVA)
    list(APPEND CPACK_COMPONENTS_ALL Unspecified)
  endif()
  set(CPACK_COMPONENT_RUNTIME_GROUP lib)
  set(CPACK_COMPONENT_DEVELOPMENT_GROUP dev)
  set(CPACK_COMPONENT_UNSPECIFIED_GROUP dev)
  set(CPACK_COMPONENT_TOOLS_GROUP tools)

  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_RELEASE ${YK_DEB_RELEASE})
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  # dpkg-shlibdeps finds libykReader.so.1, which the tools link, in the build tree.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_BINARY_DIR})

  set(CPACK_DEBIAN_LIB_PACKAGE_NAME ${YK_DEB_LIB_PACKAGE})
  set(CPACK_DEBIAN_LIB_PACKAGE_SECTION libs)
  set(CPACK_DEBIAN_LIB_DESCRIPTION "SDK for desktop smart-card readers (shared library)
libykReader drives desktop smart-card readers attached over USB (HID) or a
serial port through a flat C interface: identity cards, contact CPU cards
and SAM seats, contactless ISO 14443 A/B and Mifare Classic cards, memory
cards, PIN pad, LCD, voice, magnetic stripe and QR module.")
  # ldconfig through a dpkg trigger (packaging/libykreader1/triggers) rather
  # than from the maintainer scripts CPack writes for a shared library.
  set(CPACK_DEBIAN_LIB_PACKAGE_CONTROL_EXTRA ${YK_DEB_SYMBOLS}
      ${CMAKE_SOURCE_DIR}/packaging/libykreader1/triggers
      ${CMAKE_SOURCE_DIR}/packaging/libykreader1/postinst
      ${CMAKE_SOURCE_DIR}/packaging/libykreader1/postrm)
  set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
  set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")

  set(CPACK_DEBIAN_DEV_PACKAGE_NAME ${YK_DEB_DEV_PACKAGE})
  set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
  set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "${YK_DEB_LIB_PACKAGE} (= ${YK_DEB_VERSION})")
  set(CPACK_DEBIAN_DEV_DESCRIPTION "SDK for desktop smart-card readers (development files)
The header, the development link, the pkg-config file ykreader.pc and the
CMake package ykReader (imported target ykReader::ykReader) of libykReader,
and the Java class com.ykcard.Reader when it was built.")

  set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME ${YK_DEB_TOOLS_PACKAGE})
  set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION utils)
  set(CPACK_DEBIAN_TOOLS_PACKAGE_DEPENDS "${YK_DEB_LIB_PACKAGE} (= ${YK_DEB_VERSION})")
  set(CPACK_DEBIAN_TOOLS_DESCRIPTION "SDK for desktop smart-card readers (tools)
The command-line tool ykreader, the identity-card demonstration iddemo, the
virtual reader ykvirtual with the libusb test double for working without
hardware, and the udev rules that give the logged-in user (or the group
plugdev) access to the USB readers.")
  include(CPack)
endmacro()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL yk_install_programs)
