// What unpack, pack and rekey share: the library's streaming card reader and
// writer (kal/deck.h) over a scrambled project file named by the user ("-"
// for standard input or output), and the checks before a target is written.
#pragma once

#include <memory>
#include <string>

#include "kal/deck.h"
#include "os/tool_os.h"

namespace kal_tool {

struct ReaderClose {
    void operator()(kal_card_reader *r) const { kal_reader_close(r); }
};
using Reader = std::unique_ptr<kal_card_reader, ReaderClose>;
struct WriterAbort {
    void operator()(kal_card_writer *w) const { kal_writer_abort(w); }
};
using Writer = std::unique_ptr<kal_card_writer, WriterAbort>;

// A name for messages: "'name'", or `stream` for "-".
std::string shown(const std::string &name, const char *stream);

// The path the library reads for a source name.  Standard input is read
// through the path the system gives it, or where it has none (Windows)
// through a copy in a spool; false after a report when that failed.
bool source_path(const std::string &name, std::unique_ptr<Spool> &spool, std::string &path);

enum class Result { done, failed, refused };

// The checks before a target is written: not the source itself, no
// existing file without --force.
Result check_target(const std::string &source, const std::string &target, bool force);

// Where a scrambled target goes: the file itself, or for "-" a spool that
// is copied to standard output after the commit.
struct ScrambledTarget {
    std::string path;
    std::unique_ptr<Spool> spool;
};

// Refuses a terminal as standard output unless `force`; false after a report.
bool open_scrambled_target(const std::string &target, bool force, ScrambledTarget &out);

// Commit the writer and, for "-", copy the result to standard output.
bool finish_scrambled(Writer &writer, const ScrambledTarget &target);

// The deck options of a key file ("" = the library's own).
kal_options key_file_options(const std::string &key_file);

}  // namespace kal_tool
