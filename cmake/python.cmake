# The kal Python package beside the library: the .dist-info its installed
# copy needs (importlib.metadata, pip list), and a platform wheel carrying
# this build's library and key file, made by python/kal_build.py:
#   <build>/python/kal-<version>-py3-none-<platform>.whl
# (linux_x86_64, win_amd64, ...), also put in the Windows zip under python/.
# Included by packaging.cmake after the package's install rules.
find_program(KAL_PYTHON3 NAMES python3 python)
file(STRINGS ${PROJECT_SOURCE_DIR}/python/kal/_version.py _kal_py_version_line REGEX "^__version__ = ")
string(REGEX REPLACE "^__version__ = \"(.*)\"$" "\\1" _kal_py_version "${_kal_py_version_line}")
set(_kal_py_sources ${PROJECT_SOURCE_DIR}/python/kal_build.py ${PROJECT_SOURCE_DIR}/python/README.md)
file(GLOB _kal_py_modules ${PROJECT_SOURCE_DIR}/python/kal/*.py)
list(APPEND _kal_py_sources ${_kal_py_modules} ${PROJECT_SOURCE_DIR}/python/kal/py.typed)

if(KAL_INSTALL_PYTHON AND NOT WIN32)
  set(_kal_dist_info ${PROJECT_BINARY_DIR}/python/dist-info/kal-${_kal_py_version}.dist-info)
  if(KAL_PYTHON3)
    add_custom_command(OUTPUT ${_kal_dist_info}/METADATA
      COMMAND ${KAL_PYTHON3} ${PROJECT_SOURCE_DIR}/python/kal_build.py dist-info
              --out ${PROJECT_BINARY_DIR}/python/dist-info
      DEPENDS ${_kal_py_sources} VERBATIM)
  else()
    # No Python to run the backend: the fields importlib.metadata needs.
    file(WRITE ${_kal_dist_info}/METADATA
         "Metadata-Version: 2.1\nName: kal\nVersion: ${_kal_py_version}\n")
    file(WRITE ${_kal_dist_info}/top_level.txt "kal\n")
  endif()
  add_custom_target(kal_python_dist_info ALL DEPENDS ${_kal_dist_info}/METADATA)
  install(DIRECTORY ${_kal_dist_info} DESTINATION ${KAL_INSTALL_PYTHONDIR})
endif()

# The platform tag of the wheel: what pip calls this system.
option(KAL_BUILD_PYTHON_WHEEL "Make the kal Python package's platform wheel" ON)
string(TOLOWER "${CMAKE_SYSTEM_PROCESSOR}" _kal_cpu)
if(WIN32)
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(_kal_wheel_platform win_amd64)
  else()
    set(_kal_wheel_platform win32)
  endif()
elseif(CMAKE_SYSTEM_NAME STREQUAL "Linux" AND _kal_cpu MATCHES "^(x86_64|amd64|aarch64|arm64)$")
  string(REPLACE "amd64" "x86_64" _kal_cpu "${_kal_cpu}")
  string(REPLACE "arm64" "aarch64" _kal_cpu "${_kal_cpu}")
  set(_kal_wheel_platform linux_${_kal_cpu})
endif()
if(KAL_BUILD_PYTHON_WHEEL AND KAL_PYTHON3 AND _kal_wheel_platform)
  set(KAL_PYTHON_WHEEL
      ${PROJECT_BINARY_DIR}/python/kal-${_kal_py_version}-py3-none-${_kal_wheel_platform}.whl)
  set(_kal_strip)
  if(CMAKE_STRIP)
    set(_kal_strip --strip ${CMAKE_STRIP})
  endif()
  add_custom_command(OUTPUT ${KAL_PYTHON_WHEEL}
    COMMAND ${KAL_PYTHON3} ${PROJECT_SOURCE_DIR}/python/kal_build.py wheel
            --library $<TARGET_FILE:kal> --key ${KAL_KEY_FILE_SOURCE}
            --platform ${_kal_wheel_platform} --out ${PROJECT_BINARY_DIR}/python ${_kal_strip}
    DEPENDS kal ${KAL_KEY_FILE_SOURCE} ${_kal_py_sources}
    COMMENT "Python wheel ${KAL_PYTHON_WHEEL}" VERBATIM)
  add_custom_target(kal_python_wheel ALL DEPENDS ${KAL_PYTHON_WHEEL})
  if(WIN32)
    install(FILES ${KAL_PYTHON_WHEEL} DESTINATION python)
  endif()
endif()
