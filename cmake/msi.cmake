# The Windows Installer package kal-VERSION-win64.msi, made on any build
# machine with msitools' wixl and msibuild:
#
#   cmake -DKAL_MSI_BUILD=build/package-windows -DKAL_MSI_VERSION=1.0.0 \
#         -DKAL_MSI_OUTPUT=kal-1.0.0-win64.msi -P cmake/msi.cmake
#
# (the kal_msi target of a Windows build runs it with the build's own values;
# KAL_MSI_WIXL and KAL_MSI_MSIBUILD name the tools, found on PATH when unset).
# The package holds what `cmake --install` puts under the prefix, the zip's
# files: the library, the key file, the tool, the headers and import
# library, the PowerShell completion, the documentation, the web page and
# any Windows wheel of the Python package.  It installs per machine into
# "Program Files\kal", puts its bin folder on the system PATH, adds a
# Start-menu entry that opens the page in the default browser and an entry
# in the installed programs, replaces an older version in place (and refuses
# to replace a newer one), and removes all of it again on uninstall.
cmake_minimum_required(VERSION 3.25)

foreach(_var KAL_MSI_BUILD KAL_MSI_VERSION KAL_MSI_OUTPUT)
  if(NOT DEFINED ${_var} OR "${${_var}}" STREQUAL "")
    message(FATAL_ERROR "msi.cmake: ${_var} is not set")
  endif()
endforeach()
if(NOT KAL_MSI_VERSION MATCHES "^[0-9]+\\.[0-9]+\\.[0-9]+$")
  message(FATAL_ERROR "msi.cmake: the version '${KAL_MSI_VERSION}' is not MAJOR.MINOR.PATCH")
endif()
if(NOT KAL_MSI_WIXL)
  find_program(KAL_MSI_WIXL wixl REQUIRED)
endif()
if(NOT KAL_MSI_MSIBUILD)
  find_program(KAL_MSI_MSIBUILD msibuild REQUIRED)
endif()

# The upgrade code names the product across all its versions: never change
# it, or an installed kal is no longer replaced by a new one.  The product
# code names one version; it is derived from the version, so that the same
# version built twice is the same product to Windows.
set(_upgrade_code "8E1F3A6C-2B7D-4C59-9F04-5D3A7B21C6E8")
string(UUID _product_code NAMESPACE ${_upgrade_code} NAME "kal ${KAL_MSI_VERSION} win64" TYPE SHA1 UPPER)

get_filename_component(_output "${KAL_MSI_OUTPUT}" ABSOLUTE)
set(_work "${_output}.work")
set(_stage "${_work}/stage")
file(REMOVE_RECURSE "${_work}")
file(MAKE_DIRECTORY "${_work}")

execute_process(COMMAND ${CMAKE_COMMAND} --install "${KAL_MSI_BUILD}" --prefix "${_stage}" --strip
  RESULT_VARIABLE _rc OUTPUT_QUIET)
if(NOT _rc EQUAL 0)
  message(FATAL_ERROR "msi.cmake: cmake --install ${KAL_MSI_BUILD} failed")
endif()
file(GLOB_RECURSE _files RELATIVE "${_stage}" LIST_DIRECTORIES false "${_stage}/*")
list(SORT _files)
foreach(_want bin/kal.exe bin/kal.dll bin/kal.key share/kal/web/index.html)
  if(NOT _want IN_LIST _files)
    message(FATAL_ERROR "msi.cmake: the installation in ${KAL_MSI_BUILD} has no ${_want}"
      " (the page comes from -DKAL_WEB_SITE=<the assembled page> of the Windows build)")
  endif()
endforeach()

# Every folder holding a file, and each of their parents.
set(_dirs "")
foreach(_file IN LISTS _files)
  get_filename_component(_dir "${_file}" DIRECTORY)
  while(NOT _dir STREQUAL "" AND NOT _dir IN_LIST _dirs)
    list(APPEND _dirs "${_dir}")
    get_filename_component(_dir "${_dir}" DIRECTORY)
  endwhile()
endforeach()
list(SORT _dirs)

# Identifiers: a few fixed ones the rest of the package refers to, the
# others from a hash of the path (at most 72 characters, letters first).
function(_msi_dir_id dir out)
  if(dir STREQUAL "")
    set(_id INSTALLDIR)
  elseif(dir STREQUAL "bin")
    set(_id BINDIR)
  elseif(dir STREQUAL "share/kal/web")
    set(_id WEBDIR)
  else()
    string(MD5 _hash "${dir}")
    set(_id "d_${_hash}")
  endif()
  set(${out} ${_id} PARENT_SCOPE)
endfunction()

function(_msi_xml text out)
  string(REPLACE "&" "&amp;" text "${text}")
  string(REPLACE "<" "&lt;" text "${text}")
  string(REPLACE ">" "&gt;" text "${text}")
  string(REPLACE "\"" "&quot;" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# <Directory> elements, nested, with one component for each file; the
# components' ids are gathered for the feature.
function(_msi_emit_dir dir indent)
  foreach(_file IN LISTS _files)
    get_filename_component(_parent "${_file}" DIRECTORY)
    if(NOT _parent STREQUAL dir)
      continue()
    endif()
    get_filename_component(_name "${_file}" NAME)
    _msi_xml("${_name}" _name)
    string(MD5 _hash "${_file}")
    set(_fid "f_${_hash}")
    if(_file STREQUAL "share/kal/web/index.html")
      set(_fid f_index)
    elseif(_file STREQUAL "bin/kal.exe")
      set(_fid f_kal_exe)
    endif()
    set(_cid "c_${_hash}")
    set_property(GLOBAL APPEND PROPERTY KAL_MSI_COMPONENTS ${_cid})
    if(_file STREQUAL "bin/kal.exe")
      set_property(GLOBAL PROPERTY KAL_MSI_EXE_COMPONENT ${_cid})
    endif()
    string(CONCAT _xml
      "${indent}<Component Id=\"${_cid}\" Guid=\"*\" Win64=\"yes\">\n"
      "${indent}  <File Id=\"${_fid}\" Name=\"${_name}\" Source=\"stage/${_file}\" KeyPath=\"yes\"/>\n"
      "${indent}</Component>\n")
    set_property(GLOBAL APPEND_STRING PROPERTY KAL_MSI_DIRS "${_xml}")
  endforeach()
  foreach(_sub IN LISTS _dirs)
    get_filename_component(_parent "${_sub}" DIRECTORY)
    if(NOT _parent STREQUAL dir)
      continue()
    endif()
    _msi_dir_id("${_sub}" _id)
    get_filename_component(_name "${_sub}" NAME)
    _msi_xml("${_name}" _name)
    set_property(GLOBAL APPEND_STRING PROPERTY KAL_MSI_DIRS "${indent}<Directory Id=\"${_id}\" Name=\"${_name}\">\n")
    _msi_emit_dir("${_sub}" "${indent}  ")
    set_property(GLOBAL APPEND_STRING PROPERTY KAL_MSI_DIRS "${indent}</Directory>\n")
  endforeach()
endfunction()

set_property(GLOBAL PROPERTY KAL_MSI_DIRS "")
set_property(GLOBAL PROPERTY KAL_MSI_COMPONENTS "")
_msi_emit_dir("" "            ")
get_property(_tree GLOBAL PROPERTY KAL_MSI_DIRS)
get_property(_components GLOBAL PROPERTY KAL_MSI_COMPONENTS)
get_property(_exe_component GLOBAL PROPERTY KAL_MSI_EXE_COMPONENT)

# Every folder of the installation is removed on uninstall, once empty (the
# installer removes the files it put there; a folder it made stays without
# this): rows of the RemoveFile table, added below, since wixl's
# RemoveFolder takes only the folder of its own component.
set(_remove_folders "")
foreach(_dir IN LISTS _dirs)
  _msi_dir_id("${_dir}" _id)
  list(APPEND _remove_folders -q
    "INSERT INTO `RemoveFile` (`FileKey`, `Component_`, `DirProperty`, `InstallMode`) VALUES ('rm_${_id}', 'c_install', '${_id}', 2)")
endforeach()

set(_refs "")
foreach(_cid IN LISTS _components ITEMS c_install c_menu)
  string(APPEND _refs "      <ComponentRef Id=\"${_cid}\"/>\n")
endforeach()

file(WRITE "${_work}/kal.wxs" "<?xml version=\"1.0\" encoding=\"utf-8\"?>
<Wix xmlns=\"http://schemas.microsoft.com/wix/2006/wi\">
  <Product Id=\"${_product_code}\" Name=\"kal\" Language=\"1033\" Version=\"${KAL_MSI_VERSION}\"
           Manufacturer=\"kal project\" UpgradeCode=\"${_upgrade_code}\">
    <Package InstallerVersion=\"500\" Compressed=\"yes\" InstallScope=\"perMachine\"
             Description=\"kal ${KAL_MSI_VERSION}: scrambled project files to and from card files\"/>
    <MajorUpgrade DowngradeErrorMessage=\"A newer version of kal is already installed.\"/>
    <Media Id=\"1\" Cabinet=\"kal.cab\" EmbedCab=\"yes\"/>
    <Property Id=\"ARPNOMODIFY\" Value=\"1\"/>
    <Property Id=\"ARPCOMMENTS\" Value=\"Converts scrambled project files to and from plain-text card files\"/>
    <Directory Id=\"TARGETDIR\" Name=\"SourceDir\">
      <Directory Id=\"ProgramFiles64Folder\">
        <Directory Id=\"INSTALLDIR\" Name=\"kal\">
          <Component Id=\"c_install\" Guid=\"*\" Win64=\"yes\">
            <RegistryValue Root=\"HKLM\" Key=\"Software\\kal\" Name=\"InstallDir\" Type=\"string\" Value=\"[INSTALLDIR]\" KeyPath=\"yes\"/>
            <RemoveFolder Id=\"rm_INSTALLDIR\" On=\"uninstall\"/>
          </Component>
${_tree}        </Directory>
      </Directory>
      <Directory Id=\"ProgramMenuFolder\">
        <Directory Id=\"MENUDIR\" Name=\"kal\">
          <Component Id=\"c_menu\" Guid=\"*\" Win64=\"yes\">
            <Shortcut Id=\"s_page\" Name=\"kal web page\" Description=\"Convert scrambled project files and card decks in the browser\"
                      Target=\"[#f_index]\" WorkingDirectory=\"WEBDIR\"/>
            <RemoveFolder Id=\"rm_MENUDIR\" On=\"uninstall\"/>
            <RegistryValue Root=\"HKLM\" Key=\"Software\\kal\" Name=\"StartMenu\" Type=\"string\" Value=\"[MENUDIR]\" KeyPath=\"yes\"/>
          </Component>
        </Directory>
      </Directory>
    </Directory>
    <Feature Id=\"Complete\" Title=\"kal\" Level=\"1\">
${_refs}    </Feature>
  </Product>
</Wix>
")

# wixl takes the files' Source paths relative to its working folder only.
execute_process(COMMAND "${KAL_MSI_WIXL}" -a x64 -o kal.msi kal.wxs WORKING_DIRECTORY "${_work}"
  RESULT_VARIABLE _rc ERROR_VARIABLE _err)
if(NOT _rc EQUAL 0)
  message(FATAL_ERROR "msi.cmake: wixl failed:\n${_err}")
endif()

# What wixl has no element for, added to its tables: the bin folder at the
# front of the system PATH while kal.exe's component is installed (the
# Environment table; "=-*": set on install, removed on uninstall, system
# variable; ";[~]" keeps the value already there after it.  At the end of
# the value, Wine's installer removes an entry without its separator, so an
# upgrade left an empty entry behind the system's folders, where Wine's
# cmd.exe stops searching; at the front an entry goes with its separator),
# the install folder in the installed programs' entry, and the folders to
# remove.
file(WRITE "${_work}/Environment.idt"
  "Environment\tName\tValue\tComponent_\ns72\tl255\tL255\ts72\nEnvironment\tEnvironment\n"
  "e_path\t=-*PATH\t[BINDIR];[~]\t${_exe_component}\n")
execute_process(COMMAND "${KAL_MSI_MSIBUILD}" "${_work}/kal.msi" -i "${_work}/Environment.idt"
  -q "INSERT INTO `InstallExecuteSequence` (`Action`, `Sequence`) VALUES ('RemoveEnvironmentStrings', 3300)"
  -q "INSERT INTO `InstallExecuteSequence` (`Action`, `Sequence`) VALUES ('WriteEnvironmentStrings', 5200)"
  -q "INSERT INTO `CustomAction` (`Action`, `Type`, `Source`, `Target`) VALUES ('a_install_location', 51, 'ARPINSTALLLOCATION', '[INSTALLDIR]')"
  -q "INSERT INTO `InstallExecuteSequence` (`Action`, `Sequence`) VALUES ('a_install_location', 1010)"
  ${_remove_folders}
  RESULT_VARIABLE _rc ERROR_VARIABLE _err)
if(NOT _rc EQUAL 0)
  message(FATAL_ERROR "msi.cmake: msibuild failed:\n${_err}")
endif()

file(RENAME "${_work}/kal.msi" "${_output}")
file(REMOVE_RECURSE "${_work}")
message(STATUS "Wrote ${_output}: kal ${KAL_MSI_VERSION}, product code {${_product_code}}")
