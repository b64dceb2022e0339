// The commands of the tool, one function each, called by main.cpp once the
// command line has been parsed.  Each returns the exit status of the run.
#pragma once

#include <string>
#include <vector>

#include "run/session.h"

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
    bool ruler = false;   // --ruler: a column ruler above the cards
    std::string layout;   // --layout of a card file ("" = by extension)
    std::string part;     // --part of a card file's import ("" = import's default)
};

// Options of diff.
struct DiffOptions {
    std::string a, b;
    std::size_t context = 3;       // -U N: cards of context around each change
    std::string color = "auto";    // --color: auto (the default), always or never
    bool stat = false;             // --stat: the counts only
    bool brief = false;            // -q/--brief: only whether they differ
    std::string layout;            // --layout of card files without a layout's extension
    std::string part;              // --part of card files' imports
};

// Options of unpack, pack, rekey and edit.
struct PackOptions {
    std::vector<std::string> files;  // unpack: FILE [OUT] or FILE...; pack: CARDS OUT; rekey: SOURCE TARGET; edit: FILE
    std::string like;                // pack --like: the file whose key material and records are kept
    std::string output_dir;          // unpack --output-dir
    std::string from_key, to_key;    // rekey --from-key, --to-key: key files
    bool force = false;              // --force: replace existing targets, write binary to a terminal
    std::string encoding;            // pack --encoding: "utf-8" for UTF-8 lines, else the cards' own bytes
};

int cmd_unpack(const PackOptions &options, const CommonOptions &common);
int cmd_pack(const PackOptions &options, const CommonOptions &common);
int cmd_rekey(const PackOptions &options, const CommonOptions &common);
int cmd_edit(const PackOptions &options, const CommonOptions &common);
// `kal keygen FILE`: a new key text from the system's entropy (files[0]).
int cmd_keygen(const PackOptions &options, const CommonOptions &common);

int cmd_import(const ConvertOptions &options, const CommonOptions &common);
int cmd_export(const ConvertOptions &options, const CommonOptions &common);
int cmd_rescramble(const ConvertOptions &options, const CommonOptions &common);
int cmd_call(const std::vector<std::string> &args);  // also the two get_default_args calls
// Options of merge-file.
struct MergeOptions {
    std::string current, base, other;  // git's %A, %O and %B
    std::string path;                  // git's %P: the file's name in the work tree ("" = CURRENT)
    std::vector<std::string> labels;   // -L: the names of CURRENT, BASE and OTHER in the markers
};

int cmd_dump(const DumpOptions &options);
int cmd_textconv(const std::string &file);
int cmd_merge_file(const MergeOptions &options);
int cmd_diff(const DiffOptions &options);
int cmd_info(const std::vector<std::string> &files, bool json);
int cmd_verify(const std::vector<std::string> &files, bool json, const CommonOptions &common);

// A usage error: "kal: TEXT" on standard error and the usage exit status.
int usage_error(const std::string &text);

}  // namespace kal_tool
