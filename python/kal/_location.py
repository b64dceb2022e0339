"""Where an installation put the shared library, relative to this package.

`cmake --install` replaces this file with one naming the path from the
package's folder to the library's folder of that installation; a package
installed with pip alone finds the library beside it or through the system's
library search instead.
"""

from typing import Optional

LIBRARY_DIR_FROM_PACKAGE: Optional[str] = None
