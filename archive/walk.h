/*
 * walk.h --
 *
 *	Reading the archive at the end of a file: where the executable image
 *	in front of it ends, whether the file carries a trailer, and the
 *	record walk from the end of the file backwards. Nothing here knows
 *	Tcl: the bytes come from an io::ByteSource, and a corrupted file is an
 *	exception that says what is wrong with it.
 */

#ifndef STOWCASK_ARCHIVE_WALK_H
#define STOWCASK_ARCHIVE_WALK_H

#include "archive/layout.h"
#include "common/bytesource.h"

#include <cstdint>
#include <string>
#include <vector>

namespace archive {

/* Why a file cannot be read as a wrapped executable. */
struct Corrupted {
    std::string detail;
};

/* One record found by the walk. */
struct Record {
    int counter; /* 1 for the record in front of the trailer. */
    Kind kind;
    std::string name; /* The stored bytes, white space trimmed. */
    int64_t time;
    int64_t size;
    int64_t pos; /* The payload's offset from the file's start. */
    int64_t end; /* The offset just after the record's tail. */
};

struct Walk {
    std::vector<Record> records;  /* From the end of the file back. */
    int64_t attachmentLength = 0; /* 0: the file carries no trailer. */
    bool hasManifest = false;     /* The last record is a manifest, */
    Record manifest{};            /* this one, not among the records. */
};

/*
 * Where the executable image at the start of a file ends (ELF: the end of
 * the section header table; PE: the end of the last section's data or of
 * the COFF symbol and string tables), or 0 for any other file.
 */
int64_t ImageEnd(io::ByteSource &source, int64_t fileSize);

/*
 * Where the attachments of a file of fileSize bytes end: in front of the
 * certificate table that signing appends to a Windows executable, else at
 * the end of the file. Everything of the archive is read below that point.
 */
int64_t AttachmentsEnd(io::ByteSource &source, int64_t fileSize);

/* Whether a file of that size ends with a trailer. */
bool HasTrailer(io::ByteSource &source, int64_t fileSize);

/*
 * Walks the records of a file backwards from its trailer. A file without
 * a trailer gives no records and a length of 0.
 *
 * Throws Corrupted for a number field that is no number, lengths that do
 * not fit the file, a script or binary record larger than loadable (the
 * launcher gives its engine's limit, archive/target.h; the tool, which
 * loads nothing into a store, reads what the format can state), or a
 * walk that does not end where the executable image in front of the
 * records ends (or at the trailer of a wrapped executable that served as
 * the stub).
 */
Walk WalkRecords(io::ByteSource &source, int64_t fileSize,
                 int64_t loadable = MaxSize);

/*
 * Checks a file without a trailer: a plain executable ends exactly where
 * its image does. Throws Corrupted for a file that is longer or shorter
 * than its image, or that ends with a record signature where the trailer
 * should follow it: a wrapped executable cut short or damaged.
 */
void CheckUnwrapped(io::ByteSource &source, int64_t fileSize);

/*
 * The wrap marker of the executable image at the start of a file: the
 * magic, found exactly once inside the image (never in what follows it),
 * and the state byte behind it. The caller gives the magic, so that its
 * bytes need not be a constant of the program that searches.
 */
struct MarkerPlace {
    int64_t offset = -1; /* Of the state byte; -1: none, or not one only. */
    unsigned char state = 0;
};
MarkerPlace FindMarker(io::ByteSource &source, int64_t fileSize,
                       std::string_view magic);

} // namespace archive

#endif /* STOWCASK_ARCHIVE_WALK_H */
