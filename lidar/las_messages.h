// Messages of the module that the merge tool prints too, for the same
// conditions, so that each has one wording in one place. They print on
// standard output and return; the caller decides what follows.
#ifndef KELVANE_LAS_MESSAGES_H
#define KELVANE_LAS_MESSAGES_H

#include "Kelvane_LiDAR.h"
#include "file_io.h"

#include <cstdint>

namespace kelvane {

void report_read_failure(const char *name, int err);
void report_not_regular(const char *name);

// Reads the size and the 227-byte header of a LAS file just opened. False, after
// its message, when the file is no regular file, cannot be read or is too
// short for a header.
bool read_las_header(io::File &file, const char *name, LAS12Header &header, std::int64_t &size);

// update_header on the file at path, its messages naming the file as name:
// a tool that shows names on the terminal escaped passes the name so shown.
void update_header_naming(const char *path, const char *name);

}  // namespace kelvane

#endif
