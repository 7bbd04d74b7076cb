/*
 * load.h --
 *
 *	Loading the shared libraries (DLLs) of the built-in store: the load
 *	procedure of the store's virtual filesystem (load.cpp), which asks
 *	the host's part to make a built-in library loadable by a host path
 *	(load_unix.cpp: a memory file; load_win.cpp: a verified per-user
 *	cache) and then hands that path to Tcl's own loader.
 */

#ifndef STOWCASK_STORE_LOAD_H
#define STOWCASK_STORE_LOAD_H

#include "store/store.h"

#include <memory>
#include <string>

/*
 * Tcl's load procedure for a path claimed by the store. Names that are not
 * a built-in file, and built-in files that cannot be loaded this platform's
 * way, are left to Tcl with EXDEV (Tcl then copies and loads).
 */
int Et_BuiltinLoadFile(Tcl_Interp *interp, Tcl_Obj *pathPtr,
                       Tcl_LoadHandle *handlePtr,
                       Tcl_FSUnloadFileProc **unloadProcPtr, int flags);

/*
 * A built-in library made loadable by the host: the path Tcl's loader is
 * to load (UTF-8), and whatever the host's part holds until that load is
 * done (the object releases it: a first handle on the library, open
 * cache files).
 */
class HostLoad {
public:
    explicit HostLoad(std::string path) : path_(std::move(path)) {}
    virtual ~HostLoad() = default;
    HostLoad(const HostLoad &) = delete;
    HostLoad &operator=(const HostLoad &) = delete;
    const std::string &path() const { return path_; }

private:
    std::string path_;
};

/*
 * Why a built-in library could not be made loadable: the interpreter's
 * message and Tcl's errno; an empty message leaves the library to Tcl
 * (EXDEV: copy and load), as where the host has no such way at all.
 */
struct HostLoadError {
    std::string message;
    int code = 0;
};

/*
 * The host's part (load_unix.cpp, load_win.cpp): makes the built-in file
 * 'f', asked for by the path 'name', loadable by a host path, with what it
 * needs of the store loaded first. Null with 'error' set on failure.
 */
std::unique_ptr<HostLoad> Et_HostPrepareLoad(const BuiltinFile *f,
                                             const char *name,
                                             HostLoadError &error);

#endif /* STOWCASK_STORE_LOAD_H */
