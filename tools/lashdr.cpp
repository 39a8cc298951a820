// lashdr: prints the public header of LAS files, one field a line, and the
// number of whole point records that each file really holds. With --update
// it repairs each file's header: the point counts and the extents are
// rewritten from the file's own records by the module's update_header, and
// the header is printed before and after.
//
//   lashdr FILE.las...
//   lashdr --update FILE.las...
//
// update_header refuses what it cannot rewrite (no LAS file of a version and
// format it handles, a file that cannot be opened for writing) with its own
// messages and ends the run with exit status -1; the files before it are
// repaired, those after it untouched.
#include "Kelvane_LiDAR.h"
#include "las_core.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>

namespace {

// Prints the header of one file; false when it holds none.
bool print_header(const char *name) {
    std::ifstream in(name, std::ios::binary | std::ios::ate);
    const long long size = in ? static_cast<long long>(in.tellg()) : -1;
    unsigned char bytes[kelvane::kHeaderBytes];
    in.seekg(0);
    if (!in || size < static_cast<long long>(sizeof bytes) || !in.read(reinterpret_cast<char *>(bytes), sizeof bytes)) {
        std::cerr << "lashdr: cannot read a LAS header from " << name << "\n";
        return false;
    }
    const LAS12Header h = kelvane::decode_header(bytes);
    const long long records =
        h.PointDataRecordLength && size > h.OffsetToData ? (size - h.OffsetToData) / h.PointDataRecordLength : 0;
    std::printf("%s (%lld bytes)\n", name, size);
    std::printf("  version               %u.%u\n", h.VersionMajor, h.VersionMinor);
    std::printf("  point format          %u, %u bytes a record\n", h.PointDataFormatID, h.PointDataRecordLength);
    std::printf("  offset to data        %u, %u variable-length records\n", h.OffsetToData,
                h.NumberOfVariableLengthRecords);
    std::printf("  point records         %u in the header, %lld in the file\n", h.NumberOfPointReturns, records);
    std::printf("  points by return      %u %u %u %u %u\n", h.NumberOfPointsByReturn[0], h.NumberOfPointsByReturn[1],
                h.NumberOfPointsByReturn[2], h.NumberOfPointsByReturn[3], h.NumberOfPointsByReturn[4]);
    std::printf("  scale x y z           %.17g %.17g %.17g\n", h.XScaleFactor, h.YScaleFactor, h.ZScaleFactor);
    std::printf("  offset x y z          %.17g %.17g %.17g\n", h.XOffset, h.YOffset, h.ZOffset);
    std::printf("  min x y z             %.17g %.17g %.17g\n", h.MinX, h.MinY, h.MinZ);
    std::printf("  max x y z             %.17g %.17g %.17g\n", h.MaxX, h.MaxY, h.MaxZ);
    return true;
}

}  // namespace

int main(int argc, char **argv) {
    const bool update = argc > 1 && std::strcmp(argv[1], "--update") == 0;
    const int first = update ? 2 : 1;
    if (argc <= first) {
        std::cerr << "usage: lashdr FILE.las...\n       lashdr --update FILE.las...\n";
        return 2;
    }
    int status = 0;
    for (int i = first; i < argc; ++i) {
        if (!update) {
            if (!print_header(argv[i])) status = 1;
            continue;
        }
        std::printf("Before:\n");
        print_header(argv[i]);
        std::fflush(stdout);
        update_header(argv[i]);  // ends the run itself if it refuses the file
        std::printf("\nAfter:\n");
        print_header(argv[i]);
    }
    return status;
}
