"""The package's version: the library's, KAL_VERSION_STRING of include/kal/kal.h.

The build checks that the two agree (CMakeLists.txt and the Python tests), so
change both together.
"""

__version__ = "1.0.0"
