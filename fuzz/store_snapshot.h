/*
 * store_snapshot.h --
 *
 *	Puts the built-in store back as it was, for fuzz targets that add
 *	files to it. The store never removes a record; a fuzz target that
 *	adds names on every input would grow it without end and make later
 *	inputs depend on earlier ones. A snapshot marks the records added so
 *	far, and Restore() unlinks every record added since and frees it
 *	(Et_BuiltinMarkAdded, Et_BuiltinRemoveAddedSince).
 */

#ifndef STOWCASK_FUZZ_STORE_SNAPSHOT_H
#define STOWCASK_FUZZ_STORE_SNAPSHOT_H

#include "store/store.h"

class StoreSnapshot {
public:
    StoreSnapshot() : mark_(Et_BuiltinMarkAdded()) {}
    StoreSnapshot(const StoreSnapshot &) = delete;
    StoreSnapshot &operator=(const StoreSnapshot &) = delete;
    ~StoreSnapshot() { Restore(); }

    void Restore() { Et_BuiltinRemoveAddedSince(mark_); }

private:
    BuiltinMark mark_;
};

#endif /* STOWCASK_FUZZ_STORE_SNAPSHOT_H */
