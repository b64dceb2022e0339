# Installing and packaging kal: what `cmake --install` puts where, the CMake
# package (kal::kal) and pkg-config file consumers link against, and the CPack
# settings for the Debian package and the Windows zip.  Included at the end of
# the top-level CMakeLists.txt, once every target exists.
include(CMakePackageConfigHelpers)

set(KAL_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/kal
    CACHE STRING "Where kalConfig.cmake is installed, relative to the prefix")

# The default key file goes where the library looks for it: beside kal.dll
# on Windows (the runtime directory), under <datadir>/kal elsewhere.  The
# library finds it relative to its own directory, so the build tells it the
# path from the library directory to the key directory; that path differs
# between lib/ and Debian's lib/<multiarch>/.
# The paths between install directories are the same under any prefix the
# directories are relative to, so a prefix given later to
# `cmake --install --prefix` or to CPack does not change them.
if(WIN32)
  set(_kal_library_dir ${CMAKE_INSTALL_FULL_BINDIR})
  set(KAL_INSTALL_KEYDIR ${CMAKE_INSTALL_BINDIR})
else()
  set(_kal_library_dir ${CMAKE_INSTALL_FULL_LIBDIR})
  set(KAL_INSTALL_KEYDIR ${CMAKE_INSTALL_DATADIR}/kal)
endif()
file(RELATIVE_PATH _kal_key_from_library ${_kal_library_dir} ${CMAKE_INSTALL_PREFIX}/${KAL_INSTALL_KEYDIR})
if(IS_ABSOLUTE ${KAL_INSTALL_KEYDIR})
  file(RELATIVE_PATH _kal_key_from_library ${_kal_library_dir} ${KAL_INSTALL_KEYDIR})
endif()
if(_kal_key_from_library STREQUAL "")
  set(_kal_key_from_library ".")
endif()
target_compile_definitions(kal_objects PRIVATE
  KAL_KEY_DIR_FROM_LIBRARY="${_kal_key_from_library}")

# The tool finds the library it was installed with, wherever the prefix is.
if(TARGET kal_tool AND NOT WIN32 AND NOT APPLE)
  file(RELATIVE_PATH _kal_lib_from_bin ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_FULL_LIBDIR})
  set_target_properties(kal_tool PROPERTIES INSTALL_RPATH "$ORIGIN/${_kal_lib_from_bin}")
endif()

# ---- install rules -------------------------------------------------------------------------

# The headers (kal.h, deck.h, format.h) are the library's public headers
# and go to include/kal together.
install(TARGETS kal
  EXPORT kalTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  PUBLIC_HEADER DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/kal
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES ${KAL_KEY_FILE_SOURCE} DESTINATION ${KAL_INSTALL_KEYDIR})
if(WIN32)
  # Hosts that link kal.dll with their own toolchain build an import
  # library from the .def file, which lists the functions of both headers.
  install(FILES ${PROJECT_SOURCE_DIR}/src/kal.def DESTINATION ${CMAKE_INSTALL_LIBDIR})
  install(FILES ${PROJECT_SOURCE_DIR}/cmake/README-windows.txt
          DESTINATION . RENAME README.txt)
elseif(TARGET kal_tool)
  # Manual pages are installed compressed, as Debian expects; -n keeps the
  # result independent of the build time.
  find_program(KAL_GZIP gzip)
  if(KAL_GZIP)
    add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/kal.1.gz
      COMMAND ${KAL_GZIP} -9nc ${PROJECT_SOURCE_DIR}/docs/kal.1 > ${PROJECT_BINARY_DIR}/kal.1.gz
      DEPENDS ${PROJECT_SOURCE_DIR}/docs/kal.1 VERBATIM)
    add_custom_target(kal_man ALL DEPENDS ${PROJECT_BINARY_DIR}/kal.1.gz)
    install(FILES ${PROJECT_BINARY_DIR}/kal.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  else()
    install(FILES ${PROJECT_SOURCE_DIR}/docs/kal.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  endif()
endif()

# The web page, assembled by the WebAssembly build (the "web" preset leaves
# it in build/web/web/site), in share/kal/web of every package: it opens
# from disk there as from the build.  A build without it installs no page.
set(KAL_WEB_SITE "" CACHE PATH "The assembled web page (build/web/web/site) to install in share/kal/web")
if(KAL_WEB_SITE)
  if(NOT EXISTS ${KAL_WEB_SITE}/index.html)
    message(FATAL_ERROR "KAL_WEB_SITE=${KAL_WEB_SITE} holds no index.html: build the page first "
      "(cmake --preset web && cmake --build --preset web)")
  endif()
  install(DIRECTORY ${KAL_WEB_SITE}/ DESTINATION ${CMAKE_INSTALL_DATADIR}/kal/web)
endif()

# The documentation: the README and docs/, as in the source tree, so that
# their links to each other hold.
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/docs
        FILES_MATCHING PATTERN "*.md" PATTERN "*.png")

# The Python package (python/kal), in Debian's place for Python modules under
# the prefix.  Its _location.py is replaced by one naming the path from the
# package to the library of this installation, so that it loads its own
# library under any prefix.  Not on Windows, where no Python layout is set.
option(KAL_INSTALL_PYTHON "Install the kal Python package" ON)
set(KAL_INSTALL_PYTHONDIR lib/python3/dist-packages
    CACHE STRING "Where the kal Python package is installed, relative to the prefix")
if(KAL_INSTALL_PYTHON AND NOT WIN32)
  file(STRINGS ${PROJECT_SOURCE_DIR}/python/kal/_version.py _kal_py_version REGEX "^__version__ = ")
  if(NOT _kal_py_version STREQUAL "__version__ = \"${PROJECT_VERSION}\"")
    message(FATAL_ERROR "python/kal/_version.py says ${_kal_py_version}; kal.h says ${PROJECT_VERSION}")
  endif()
  file(RELATIVE_PATH _kal_lib_from_python ${CMAKE_INSTALL_PREFIX}/${KAL_INSTALL_PYTHONDIR}/kal
       ${CMAKE_INSTALL_FULL_LIBDIR})
  file(WRITE ${PROJECT_BINARY_DIR}/python/_location.py
"\"\"\"Where this installation put the shared library, relative to this package
(written by the build).\"\"\"

from typing import Optional

LIBRARY_DIR_FROM_PACKAGE: Optional[str] = \"${_kal_lib_from_python}\"
")
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/python/kal DESTINATION ${KAL_INSTALL_PYTHONDIR}
          FILES_MATCHING PATTERN "*.py" PATTERN "py.typed" PATTERN "_location.py" EXCLUDE
          PATTERN "__pycache__" EXCLUDE)
  install(FILES ${PROJECT_BINARY_DIR}/python/_location.py DESTINATION ${KAL_INSTALL_PYTHONDIR}/kal)
endif()
include(${CMAKE_CURRENT_LIST_DIR}/python.cmake)

# find_package(kal): kal::kal, relocatable, with a version check that
# accepts any release of the same major version.
install(EXPORT kalTargets NAMESPACE kal:: DESTINATION ${KAL_INSTALL_CMAKEDIR})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/kalConfig.cmake.in
  ${PROJECT_BINARY_DIR}/kalConfig.cmake
  INSTALL_DESTINATION ${KAL_INSTALL_CMAKEDIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/kalConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/kalConfig.cmake ${PROJECT_BINARY_DIR}/kalConfigVersion.cmake
        DESTINATION ${KAL_INSTALL_CMAKEDIR})

# pkg-config: paths relative to the .pc file itself, so the same file is
# right under any prefix (a temporary one, /usr from the package, a zip).
# Directories given as absolute paths stay absolute.
file(RELATIVE_PATH KAL_PC_PREFIX_FROM_PCDIR ${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig ${CMAKE_INSTALL_PREFIX})
string(REGEX REPLACE "/$" "" KAL_PC_PREFIX_FROM_PCDIR "${KAL_PC_PREFIX_FROM_PCDIR}")
foreach(_dir LIBDIR INCLUDEDIR)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_${_dir}}")
    set(KAL_PC_${_dir} "${CMAKE_INSTALL_${_dir}}")
  else()
    set(KAL_PC_${_dir} "\${prefix}/${CMAKE_INSTALL_${_dir}}")
  endif()
endforeach()
configure_file(${PROJECT_SOURCE_DIR}/cmake/kal.pc.in ${PROJECT_BINARY_DIR}/kal.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/kal.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# ---- CPack ---------------------------------------------------------------------------------

# Packages are made only when kal is the project being built, not when a
# host project pulls it in with add_subdirectory().
if(NOT CMAKE_SOURCE_DIR STREQUAL PROJECT_SOURCE_DIR)
  return()
endif()

set(CPACK_PACKAGE_NAME kal)
set(CPACK_PACKAGE_VENDOR "kal project")
set(CPACK_PACKAGE_CONTACT "kal maintainers <kal@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "convert scrambled project files to and from plain-text card files")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_INSTALL_DIRECTORY kal)
set(CPACK_STRIP_FILES ON)
set(CPACK_SOURCE_IGNORE_FILES "/\\\\.git/" "/build[^/]*/")

# The Windows Installer package, with msitools (cmake/msi.cmake):
# `cmake --build <build> --target kal_msi` writes kal-VERSION-win64.msi in
# the build folder, from what `cmake --install` puts under the prefix.
if(WIN32)
  find_program(KAL_WIXL wixl)
  find_program(KAL_MSIBUILD msibuild)
  if(KAL_WIXL AND KAL_MSIBUILD)
    set(KAL_MSI ${PROJECT_BINARY_DIR}/kal-${PROJECT_VERSION}-win64.msi)
    add_custom_target(kal_msi
      COMMAND ${CMAKE_COMMAND} -DKAL_MSI_BUILD=${PROJECT_BINARY_DIR} -DKAL_MSI_VERSION=${PROJECT_VERSION}
              -DKAL_MSI_OUTPUT=${KAL_MSI} -DKAL_MSI_WIXL=${KAL_WIXL} -DKAL_MSI_MSIBUILD=${KAL_MSIBUILD}
              -P ${PROJECT_SOURCE_DIR}/cmake/msi.cmake
      COMMENT "Making the Windows Installer package ${KAL_MSI}"
      VERBATIM)
    add_dependencies(kal_msi kal)
    if(TARGET kal_tool)
      add_dependencies(kal_msi kal_tool)
    endif()
  endif()
endif()

if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_SYSTEM_NAME win64)
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION libs)
  set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
      "kal converts the scrambled project files of a cost-estimating application\nto and from plain-text card files.  This package holds the shared library,\nits C headers, the default key file, the kal tool (with its language server\nfor editors, kal lsp), its manual page, its completions for bash, zsh, fish\nand PowerShell, the Python module, the documentation and the offline web page\n(/usr/share/kal/web/index.html).")
  # Let dpkg-shlibdeps name the C and C++ runtime packages when it is there.
  find_program(KAL_DPKG_SHLIBDEPS dpkg-shlibdeps)
  if(KAL_DPKG_SHLIBDEPS)
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  else()
    set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libstdc++6")
  endif()
endif()

include(CPack)
