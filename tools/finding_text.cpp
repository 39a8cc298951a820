/*
 * Turns each kind of merge finding into the one-line message shown for it, filling in file names,
 * coordinate-system texts and numbers that the finding carries. The switch covers every Finding
 * kind; the two helpers above render the LAS type and the names of mismatched fields. Messages
 * about a single file leave out its name and read as a sentence about "it". Messages that compare
 * two files name both themselves.
 */
#include "finding_text.h"

#include "file_io.h"
#include "las_core.h"

#include <cstdio>

namespace tilemap {

namespace {

std::string version_and_format(LASType code) {
    // Both start at zero, which is what prints if the call leaves them unset.
    unsigned minor = 0, format = 0;
    kelvane::version_and_format_of_type(code, minor, format);
    // For example, minor 2 and format 3 give "LAS 1.2 format 3".
    return "LAS 1." + std::to_string(minor) + " format " + std::to_string(format);
}

const char *field_name(zandrel::Mismatch m) {
    using M = zandrel::Mismatch;
    switch (m) {
    case M::XScale: return "XScaleFactor";
    case M::YScale: return "YScaleFactor";
    case M::ZScale: return "ZScaleFactor";
    case M::XOffset: return "XOffset";
    case M::YOffset: return "YOffset";
    case M::ZOffset: return "ZOffset";
    case M::RecordLength: return "record length";
    // None names no field, so it falls out of the switch to the empty string below.
    case M::None: break;
    }
    return "";
}

}  // namespace

std::string finding_text(const zandrel::Finding &f) {
    using K = zandrel::Finding::Kind;
    // Aliases only. These are the names that the messages about two files put into their text.
    const std::string &file = f.file, &reference = f.reference;
    switch (f.kind) {
    case K::NotLas: return "not a LAS file the merge reads";
    case K::TypeDiffers:
        return version_and_format(f.type) + ", unlike the first file's " + version_and_format(f.reference_type);
    case K::NoFiles:
    // Too few inputs are reported the same way, whether the list held none or one.
    case K::OneFile: return "it needs at least two files";
    case K::FieldsDiffer: {
        std::string names;
        // Joins the names in the order of f.fields, with ", " between them, for example
        // "XScaleFactor, ZOffset".
        for (const zandrel::Mismatch m : f.fields) names += (names.empty() ? "" : ", ") + std::string(field_name(m));
        // The verb follows the count: " differs" for one field, " differ" for more.
        return names + (f.fields.size() == 1 ? " differs" : " differ") + " from the first file's";
    }
    case K::PointLimit: return "it counts 2,147,483,647 points or more";
    case K::OutputIsList: return "the output is the list";
    case K::OutputIsInput: return "it is the output";
    case K::DataInsideHeader: return "its point data would start inside its header";
    case K::ShorterThanRecords: return "holds fewer point records than its header counts";
    case K::SystemUnread: return "its coordinate system cannot be read: " + kelvane::io::error_text(f.err);
    case K::SystemDiffers:
        return "coordinate system " + f.system + " differs from that of " + reference + " (" + f.reference_system +
               ")" + (f.key == 0 ? "" : " in GeoKey " + std::to_string(f.key));
    case K::SizeLimit: {
        char size[64];
        // Bytes are shown in millions with three decimals, for example 2147483655 bytes as
        // "2147.484".
        std::snprintf(size, sizeof size, "%.3f", f.bytes / 1000000.0);
        return std::string("the merged file would be ") + size + " MB, beyond the 32-bit limit (2,147 MB)";
    }
    case K::SystemUnresolved:
        return "the coordinate system of " + f.unresolved + " cannot be resolved (" + f.why + "); " + file + " and " +
               reference + " would be compared by their GeoTIFF keys and WKT texts as written";
    case K::SystemUnreadable:
        return "the coordinate system of " + file + " cannot be read; it would be merged as if in that of " +
               reference + " (" + f.reference_system + ")";
    case K::SystemUndeclared:
        return file + " declares no coordinate system; it would be merged as if in that of " + reference + " (" +
               f.reference_system + ")";
    case K::SystemAlone:
        return file + " declares a coordinate system (" + f.system +
               "), but the merged file would declare none: it carries the records of " + reference;
    case K::SystemIncomparable:
        return "the coordinate system of " + file + " (" + f.system + ") cannot be compared with that of " +
               reference + " (" + f.reference_system + "): one is a WKT text, the other GeoTIFF keys";
    case K::WktDiffers: return "the WKT coordinate system of " + file + " differs from that of " + reference;
    }
    // Reached only for a value outside the enumerators, which yields an empty message.
    return {};
}

}  // namespace tilemap
