/*
 * manifest.h --
 *
 *	The manifest record: SHA-256 digests of the stub and of every record
 *	of a wrapped executable, written by the tool as the last record, and
 *	the check of a wrapped executable against it. Its payload is text:
 *
 *	    stowCask manifest 2
 *	    stub SIZE DIGEST
 *	    record COUNTER SIZE DIGEST NAME      (one per record, walk order)
 *	    trailer SIZE DIGEST
 *	    end DIGEST                           (of all the lines above)
 *
 *	where a record's bytes are its payload and its tail. The stub's
 *	digest leaves out what Authenticode leaves out of its own, so that
 *	signing the output keeps it intact: the PE checksum field and the
 *	security directory entry (the certificate table follows the
 *	trailer). Manifests of version 1, written before, digest every byte
 *	of the stub and are still checked that way. The trailer line is
 *	newer than the others: a manifest without it still checks. The
 *	manifest record's own tail is not digested (the digests come before
 *	it); it must be the one the tool writes: the name "manifest" and the
 *	time 0.
 */

#ifndef STOWCASK_ARCHIVE_MANIFEST_H
#define STOWCASK_ARCHIVE_MANIFEST_H

#include "archive/walk.h"

#include <string>
#include <vector>

namespace archive {

/* The digest of size bytes at pos; throws Corrupted when they cannot be read. */
std::string DigestRange(io::ByteSource &source, int64_t pos, int64_t size);

/*
 * The manifest payload for a walked file of fileSize bytes, its trailer
 * written and no manifest yet: digests of the stub (the bytes in front of
 * the records), of every record and of the trailer.
 */
std::string BuildManifest(io::ByteSource &source, const Walk &walk,
                          int64_t fileSize);

/* The manifest record's tail for a payload of size bytes. */
std::string ManifestTail(int64_t size);

struct Verification {
    bool hasManifest = false;
    std::vector<std::string> problems; /* Empty: the file is intact. */
};

/*
 * Checks a file: its structure (the walk, which throws Corrupted) and,
 * when it carries a manifest, every digest, naming each record that
 * differs, is missing or is not in the manifest, a changed trailer and a
 * manifest tail other than the tool's.
 */
Verification Verify(io::ByteSource &source, int64_t fileSize);

} // namespace archive

#endif /* STOWCASK_ARCHIVE_MANIFEST_H */
