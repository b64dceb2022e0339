// The commands of the tool, one function each, called by main.cpp once the
// command line has been parsed.  Each returns the exit status of the run.
#pragma once

#include <string>
#include <vector>

#include "session.h"

namespace kal_tool {

// Options of import, export and rescramble.  An empty layout or part means
// "not given": the library's default argument is used.
struct ConvertOptions {
    std::string layout;             // --layout, without the leading "-"
    std::string part;               // --part: project, all or area
    std::string output_dir;         // --output-dir: convert a batch into it
    bool force = false;             // --force: replace existing targets, write binary to a terminal
    bool in_place = false;          // rescramble --in-place: rewrite each SOURCE itself
    bool verbose = false;           // -v: one line per file saying what was done
    unsigned jobs = 0;              // --jobs: conversions of a batch at once (0: one per core)
    std::vector<std::string> files;  // SOURCE [TARGET], or the batch's sources
};

// Options of dump.
struct DumpOptions {
    std::string file;
    std::string records;  // --records A-B, empty for all
    bool number = false;  // --number: prefix each card with its record number
};

int cmd_import(const ConvertOptions &options, const CommonOptions &common);
int cmd_export(const ConvertOptions &options, const CommonOptions &common);
int cmd_rescramble(const ConvertOptions &options, const CommonOptions &common);
int cmd_call(const std::vector<std::string> &args);  // also the two get_default_args calls
int cmd_dump(const DumpOptions &options);
int cmd_info(const std::vector<std::string> &files, bool json);
int cmd_verify(const std::vector<std::string> &files, bool json, const CommonOptions &common);

// A usage error: "kal: TEXT" on standard error and the usage exit status.
int usage_error(const std::string &text);

}  // namespace kal_tool
