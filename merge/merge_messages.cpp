/*
 * Turns each finding of the judge into the text the merge prints on standard output, with the
 * file, reference, list and output names as given. field_name turns the first differing header
 * field into its name, and print_finding picks the line by the finding's kind: refusals set off by
 * a leading newline, warnings marked WARNING. Coordinate systems arrive in the finding already as
 * text, so this code only places them in the sentence.
 */
#include "merge_messages.h"

#include "las_messages.h"

#include <cstdio>

namespace zandrel {

namespace {

// Gives a header field's name for the refusal; None has no name and yields an empty string.
const char *field_name(Mismatch m) {
    switch (m) {
    case Mismatch::XScale: return "XScaleFactor";
    case Mismatch::YScale: return "YScaleFactor";
    case Mismatch::ZScale: return "ZScaleFactor";
    case Mismatch::XOffset: return "XOffset";
    case Mismatch::YOffset: return "YOffset";
    case Mismatch::ZOffset: return "ZOffset";
    case Mismatch::RecordLength: return "Record length";
    case Mismatch::None: break;
    }
    return "";
}

}  // namespace

void print_finding(const Finding &f, const char *list, const char *output) {
    // The pointers stay valid for the whole call, since f is a const reference that outlives it.
    const char *file = f.file.c_str(), *reference = f.reference.c_str();
    const char *system = f.system.c_str(), *reference_system = f.reference_system.c_str();
    using K = Finding::Kind;
    switch (f.kind) {
    case K::NotLas: std::printf("%s (listed in %s) is not a valid LAS file\n", file, list); break;
    case K::TypeDiffers: std::printf("\nType of file %s differs from that of previous files in %s\n", file, list); break;
    case K::NoFiles: std::printf("\nFile %s contains no valid .las files\n", list); break;
    case K::OneFile: std::printf("\nAt least two .las files required in %s\n", list); break;
    case K::FieldsDiffer:
        // The first field that differs names the refusal.
        std::printf("\n%s in %s differs from that in previous .las files included in %s\n",
                    field_name(f.fields.front()), file, list);
        break;
    case K::PointLimit:
        // The first line ends with the newline puts adds; the second is written without one.
        std::puts("\nERROR: The number of points in the merged .las file exceeds 2,147,483,647,");
        std::fputs("the 32-bit limit, and cannot be stored in the file's header.", stdout);
        break;
    case K::OutputIsList:
        std::printf("\nOutput file %s is the list file %s; it would be overwritten\n", output, list);
        break;
    case K::OutputIsInput:
        std::printf("\nOutput file %s is the input file %s; an input is never overwritten\n", output, file);
        break;
    case K::DataInsideHeader:
        // Cast so the argument matches %u.
        std::printf("\nOffsetToData of %s (%u) lies inside its 227-byte header\n", file,
                    static_cast<unsigned>(f.offset_to_data));
        break;
    case K::ShorterThanRecords:
        // Each argument is cast to the exact type its conversion expects, since printf's variable
        // arguments get no conversion to match the format.
        std::printf("\n%s is shorter than its header says: %u point records of %u bytes from byte %u need %lld "
                    "bytes, the file holds %lld\n",
                    file, static_cast<unsigned>(f.points), static_cast<unsigned>(f.record_length),
                    static_cast<unsigned>(f.offset_to_data), static_cast<long long>(f.needed),
                    static_cast<long long>(f.size));
        break;
    // The read error is reported in the library's own words, from f.err.
    case K::SystemUnread: kelvane::report_read_failure(file, f.err); break;
    case K::SystemDiffers:
        // A key of 0 names no GeoKey, so the sentence leaves out the key; the key rule's refusals
        // give one, such as 3072 for another EPSG code, while the resolving build's do not.
        if (f.key == 0)
            std::printf("\nCoordinate system of %s (%s) differs from that of %s (%s)\n", file, system, reference,
                        reference_system);
        else
            std::printf("\nCoordinate system of %s (%s) differs from that of %s (%s) in GeoKey %u\n", file, system,
                        reference, reference_system, static_cast<unsigned>(f.key));
        break;
    case K::SizeLimit:
        // Bytes are shown in millions with three decimals: 2147483648 bytes print as 2147.484MB.
        std::printf("\nWARNING: The output .las file will be %.3fMB, which excceds the 32-bit limit (2,147MB)\n\n",
                    f.bytes / 1000000.0);
        break;
    case K::SystemUnresolved:
        // unresolved names the file whose system could not be resolved, which may be the reference
        // rather than file: a first file's text fails at its comparison with a later file.
        std::printf("\nWARNING: The coordinate system of %s cannot be resolved (%s); %s and %s are compared by "
                    "their GeoTIFF keys and WKT texts as written\n",
                    f.unresolved.c_str(), f.why.c_str(), file, reference);
        break;
    case K::SystemUnreadable:
        std::printf("\nWARNING: The coordinate system of %s cannot be read; it is merged as if in that of %s (%s)\n",
                    file, reference, reference_system);
        break;
    case K::SystemUndeclared:
        std::printf("\nWARNING: %s declares no coordinate system; it is merged as if in that of %s (%s)\n", file,
                    reference, reference_system);
        break;
    case K::SystemAlone:
        // The output carries the reference's records, so this file's declaration is not in it.
        std::printf("\nWARNING: %s declares a coordinate system (%s), but the output will declare none: it carries "
                    "the records of %s\n",
                    file, system, reference);
        break;
    case K::SystemIncomparable:
        std::printf("\nWARNING: The coordinate system of %s (%s) cannot be compared with that of %s (%s): one is a "
                    "WKT text, the other GeoTIFF keys\n",
                    file, system, reference, reference_system);
        break;
    case K::WktDiffers:
        std::printf("\nWARNING: The WKT coordinate system of %s differs from that of %s\n", file, reference);
        break;
    }
}

}  // namespace zandrel
