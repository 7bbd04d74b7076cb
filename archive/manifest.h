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
 *	    end DIGEST                           (of all the lines above)
 *
 *	where a record's bytes are its payload and its tail. The stub's
 *	digest leaves out what Authenticode leaves out of its own, so that
 *	signing the output keeps it intact: the PE checksum field and the
 *	security directory entry (the certificate table follows the
 *	trailer). Manifests of version 1, written before, digest every byte
 *	of the stub and are still checked that way.
 */

#ifndef STOWCASK_ARCHIVE_MANIFEST_H
#define STOWCASK_ARCHIVE_MANIFEST_H

#include "archive/walk.h"

#include <string>
#include <vector>

namespace archive {

/* The digest of size bytes at pos; throws Corrupted when they cannot be read. */
std::string DigestRange(ByteSource &source, int64_t pos, int64_t size);

/*
 * The manifest payload for a walked file: digests of the stub (the bytes
 * in front of the records) and of every record.
 */
std::string BuildManifest(ByteSource &source, const Walk &walk);

struct Verification {
    bool hasManifest = false;
    std::vector<std::string> problems; /* Empty: the file is intact. */
};

/*
 * Checks a file: its structure (the walk, which throws Corrupted) and,
 * when it carries a manifest, every digest, naming each record that
 * differs, is missing or is not in the manifest.
 */
Verification Verify(ByteSource &source, int64_t fileSize);

} // namespace archive

#endif /* STOWCASK_ARCHIVE_MANIFEST_H */
