/*
 * store_snapshot.h --
 *
 *	Puts the built-in store back as it was, for fuzz targets that add
 *	files to it. The store never removes a record; a fuzz target that
 *	adds names on every input would grow it without end and make later
 *	inputs depend on earlier ones. A snapshot keeps the chain heads, and
 *	Restore() unlinks every record added since and frees it: each record
 *	and its name text are one Tcl_Alloc block, the record at its start
 *	(Et_BuiltinAdd and the implied directories it adds).
 */

#ifndef STOWCASK_FUZZ_STORE_SNAPSHOT_H
#define STOWCASK_FUZZ_STORE_SNAPSHOT_H

#include "store/store.h"

#include <array>

class StoreSnapshot {
public:
    StoreSnapshot()
    {
        for (int h = 0; h < BUILTIN_CHAINS; h++) {
            files_[h] = Et_BuiltinChains[h];
            dirs_[h] = Et_BuiltinDirChains[h];
        }
    }
    StoreSnapshot(const StoreSnapshot &) = delete;
    StoreSnapshot &operator=(const StoreSnapshot &) = delete;
    ~StoreSnapshot() { Restore(); }

    void Restore()
    {
        for (int h = 0; h < BUILTIN_CHAINS; h++) {
            Unlink(Et_BuiltinChains[h], files_[h]);
            Unlink(Et_BuiltinDirChains[h], dirs_[h]);
        }
    }

private:
    /* Frees the records in front of the saved head; new records are
     * always linked in at the head of their chain. */
    template <typename Record> static void Unlink(Record *&head, Record *saved)
    {
        while (head != saved) {
            Record *next = head->next;
            Tcl_Free(reinterpret_cast<char *>(head));
            head = next;
        }
    }

    std::array<BuiltinFile *, BUILTIN_CHAINS> files_;
    std::array<BuiltinDir *, BUILTIN_CHAINS> dirs_;
};

#endif /* STOWCASK_FUZZ_STORE_SNAPSHOT_H */
