// Whether a scrambled project file decodes under the key text in use: the
// warning every decoding command gives, and the refusal of edit and rekey,
// before a file written under another key text is read as garbage or
// written over with a mix of two keys.
#pragma once

#include <string>

#include "kal/deck.h"

namespace kal_tool {

// What decoding the first records of a file showed.
struct KeyCheck {
    bool checked = false;    // the file could be read (else nothing is said)
    bool wrong_key = false;  // it does not decode under the key text
    std::size_t looked = 0;  // records decoded
    std::size_t bad = 0;     // of them, records that decode to control characters
};

// Decode the first records of the regular file `path` with `options` (null:
// the run's settings).  Under a wrong key text nearly every record decodes
// to control characters; a damaged file has a few such records among good
// ones, and a file of no records says nothing.
KeyCheck check_key(const std::string &path, const kal_options *options = nullptr);

// "'p.enc' does not decode under the key text of 'site.key': 16 of its
// first 16 records decode to control characters (it was written under
// another key text; --key-file names the one it needs)".  `key` names the
// key file used ("" for the run's setting).
std::string wrong_key_text(const std::string &path, const KeyCheck &check, const std::string &key = "");

// Report the warning when `path` is a regular file that does not decode
// under the run's key text, naming it `name` (else its path); true when it
// was reported.
bool warn_wrong_key(const std::string &path, const std::string &name = "");

}  // namespace kal_tool
