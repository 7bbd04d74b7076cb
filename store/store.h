/*
 * store.h --
 *
 *	The built-in file store: named in-memory files, compiled in or
 *	registered at run time, looked up by name with ASCII letters folded
 *	to lower case and backslash equal to slash (relative names also in
 *	their lexically normalised forms and under the mount point). Records
 *	are never removed or freed, so a pointer into a file's data stays
 *	valid for the life of the process.
 *
 *	Interpreters of several threads use the store at once (Tcl is built
 *	threaded, and the Thread package runs an interpreter per thread):
 *	every function here may be called from any thread. Lookups take no
 *	lock; adding a file, setting the mount point and the first use of a
 *	packed file serialise among themselves (see store.cpp).
 */

#ifndef STOWCASK_STORE_STORE_H
#define STOWCASK_STORE_STORE_H

/*
 * <sys/stat.h> before <tcl.h>: on Windows, Tcl_StatBuf names the C
 * runtime's stat record by a name that <sys/stat.h> defines as a macro.
 */
#include <sys/stat.h>
#include <tcl.h>

#include "common/tclengine.h"

#include "identity.h"

#include <array>
#include <string>
#include <string_view>

/*
 * One file of the store. A file may be stored packed (a raw deflate
 * stream, see PackedFile): its data is then null until Et_BuiltinData
 * first inflates it, and its size is already the inflated size, so a
 * status query needs no inflating. Once a record is in the store, only
 * that first inflation writes to it; read the data of a packed file
 * through Et_BuiltinData or Et_BuiltinRead, never from the field.
 */
struct BuiltinFile {
    const char *name;         /* The name exactly as registered. */
    mutable const char *data; /* Contents, always followed by one NUL
                            * byte; null while a packed file is unread. */
    Tcl_Size size;            /* Bytes of contents, the NUL excluded: int
                               * on Tcl 8.6, 64-bit on Tcl 9. */
    BuiltinFile *next;        /* Next record in the same chain. */
    bool text = false;        /* Contents are UTF-8 text (else bytes). */
    const unsigned char *packed = nullptr; /* The deflate stream, or null. */
    int packedSize = 0;                    /* Bytes of the deflate stream. */
    Tcl_WideInt mtime = 0; /* Modification time in seconds, as the
                            * wrapping tool recorded it; 0 if none. */
};

/*
 * One directory implied by the names of the store ("a/b" for "a/b/c.tcl").
 * Directories let glob, file isdirectory and directory listing see the
 * tree the built-in names form.
 */
struct BuiltinDir {
    const char *name;
    BuiltinDir *next;
};

/*
 * The table generated at build time, its records already linked into
 * their chains (the heads give each chain's first record).
 */
extern BuiltinFile Et_CompiledFiles[];
extern const int Et_CompiledFileCount;
extern BuiltinFile *const Et_CompiledFileHeads[BUILTIN_CHAINS];
extern BuiltinDir Et_CompiledDirs[];
extern const int Et_CompiledDirCount;
extern BuiltinDir *const Et_CompiledDirHeads[BUILTIN_CHAINS];

/*
 * A compiled-in file stored packed: offsets into Et_PackedNames (its
 * name, NUL-terminated) and Et_PackedStreams (its deflate stream), its
 * inflated size, and the index of the next packed file in its chain (-1
 * ends a chain). Offsets instead of pointers leave the dynamic loader
 * nothing to relocate for the hundreds of such files; a lookup that
 * finds one makes a BuiltinFile record for it on the spot.
 */
struct PackedFile {
    int name;
    int stream;
    int packedSize;
    int size;
    int next;
};
extern const PackedFile Et_PackedFiles[];
extern const int Et_PackedFileCount;
extern const int Et_PackedFileHeads[BUILTIN_CHAINS];
extern const char Et_PackedNames[];
extern const unsigned char Et_PackedStreams[];

/*
 * The distinct folded first bytes and byte lengths of the compiled-in
 * file and directory names, so that start-up need not read the names.
 */
extern const unsigned char Et_CompiledFirstBytes[];
extern const int Et_CompiledFirstByteCount;
extern const int Et_CompiledNameLengths[];
extern const int Et_CompiledNameLengthCount;

/* The name-folding table: letters to lower case, backslash to slash. */
extern const std::array<unsigned char, 256> FoldTable;

/* A name folded by FoldTable. */
inline std::string Et_BuiltinFolded(std::string_view text)
{
    std::string out(text);
    for (char &c : out) {
        c = static_cast<char>(FoldTable[static_cast<unsigned char>(c)]);
    }
    return out;
}

/*
 * Whether a name starts with a prefix that is folded already, compared
 * after folding the name (which is at least as long as the prefix).
 */
inline bool Et_BuiltinFoldedPrefix(std::string_view name,
                                   std::string_view prefix)
{
    for (size_t i = 0; i < prefix.size(); i++) {
        if (static_cast<char>(FoldTable[static_cast<unsigned char>(name[i])])
            != prefix[i]) {
            return false;
        }
    }
    return true;
}

void Et_BuiltinInit();
int Et_BuiltinHash(const char *name);
int Et_BuiltinHash(std::string_view name);
int Et_BuiltinCompare(const char *a, const char *b);
const char *Et_BuiltinFind(const char *name, Tcl_Size *sizePtr = nullptr);
const BuiltinFile *Et_BuiltinLookup(std::string_view name);
const char *Et_BuiltinData(const BuiltinFile *f);

/*
 * A file's contents for one use (a source, an open channel, a copy made
 * elsewhere). The contents of a compiled-in file are read from the
 * executable file into a copy that this object owns and frees; any other
 * file's are shown where they already are. Either way they are followed
 * by one NUL byte.
 */
class BuiltinBytes {
public:
    BuiltinBytes(const char *data, size_t size, char *owned)
        : data_(data), size_(size), owned_(owned)
    {}
    BuiltinBytes(BuiltinBytes &&other) noexcept
        : data_(other.data_), size_(other.size_), owned_(other.owned_)
    {
        other.owned_ = nullptr;
    }
    BuiltinBytes(const BuiltinBytes &) = delete;
    BuiltinBytes &operator=(const BuiltinBytes &) = delete;
    BuiltinBytes &operator=(BuiltinBytes &&) = delete;
    ~BuiltinBytes()
    {
        if (owned_ != nullptr) {
            Tcl_Free(owned_);
        }
    }
    const char *data() const { return data_; }
    size_t size() const { return size_; }
    std::string_view view() const { return {data_, size_}; }
    /* Whether the bytes are a copy of this object's own. */
    bool owned() const { return owned_ != nullptr; }
    /* Hands over the copy, if any, for the caller to Tcl_Free. */
    char *release()
    {
        char *owned = owned_;
        owned_ = nullptr;
        return owned;
    }

private:
    const char *data_;
    size_t size_;
    char *owned_;
};
BuiltinBytes Et_BuiltinRead(const BuiltinFile *f);

bool Et_BuiltinIsDir(std::string_view name);
const BuiltinFile *Et_BuiltinAdd(const char *name, const char *data,
                                 Tcl_Size size, bool text = false,
                                 Tcl_WideInt mtime = 0);

/*
 * Whether a file is one of the runtime's own, compiled in at build time
 * (Tcl's library, the start-up scripts), not one an application brought.
 */
bool Et_BuiltinIsCompiledIn(const BuiltinFile *f);

/* Whether files were added under relative names (an application's). */
bool Et_BuiltinHasRelativeNames();

/*
 * The mount point: every relative name of the store is reachable under
 * this path as well (the launcher gives the running executable's full
 * path). The mount point itself is a directory of the store. The text
 * that Et_BuiltinMountPoint gives stays valid for the life of the
 * process, even after the mount point changes.
 */
void Et_BuiltinSetMountPoint(std::string_view path);
std::string_view Et_BuiltinMountPoint();

/*
 * The form in which the store would hold a name (mount point removed,
 * joined to a current directory inside the store, "./", "//" and ".."
 * resolved for relative names); false when there is no other form.
 */
bool Et_BuiltinCanonical(std::string_view name, std::string &out);

/*
 * Notes a current directory inside the store (see store.cpp). Tcl's
 * current directory belongs to the process, so the note does too.
 */
void Et_BuiltinSetCwd(std::string_view tclPath, std::string_view canonical);

/*
 * Whether a file holds UTF-8 text: registered as text, or compiled in
 * (Tcl's library and the start-up scripts are all text).
 */
bool Et_BuiltinIsText(const BuiltinFile *f);

/* Calls fn(name, isDir) for every file and directory of the store. */
template <typename Fn> void Et_BuiltinForEach(Fn fn);

int Et_BuiltinStat(const char *name, Tcl_StatBuf *statPtr);
int Et_BuiltinAccess(const char *name, int mode);
Tcl_Channel Et_BuiltinOpen(Tcl_Interp *interp, const char *name,
                           const char *mode, int permissions);

/* Registers the store with Tcl as a virtual filesystem. */
void Et_BuiltinRegisterFilesystem();

/* Tells Tcl that the store gained names. */
void Et_BuiltinMountsChanged();

/* Whether a path is the store's alone (not the host's as well). */
bool Et_BuiltinClaims(Tcl_Obj *pathPtr);

/* Whether a path is the mount point itself (the executable's file). */
bool Et_BuiltinIsMountPoint(Tcl_Obj *pathPtr);

/*
 * The path under the mount point for a relative name of a directory that
 * only the store has, for "cd"; null for any other name.
 */
Tcl_Obj *Et_BuiltinChdirTarget(Tcl_Obj *pathPtr);

/*
 * Turns the store's claims off (true) or on (false) for the host-only
 * work of a command in the calling thread; returns the previous setting.
 * Other threads' interpreters still see the store meanwhile.
 */
bool Et_BuiltinHostOnly(bool on);

/*
 * Creates the store's script commands in an interpreter: Et_NewBuiltinFile,
 * the replacement "source" (non-recursive, so a coroutine may yield inside
 * a sourced file), the read-only guard of "file rename" and the host-only
 * "file mkdir".
 */
void Et_BuiltinCreateCommands(Tcl_Interp *interp);

/* Script commands. */
int Et_NewBuiltinFileCmd(void *clientData, Tcl_Interp *interp, int objc,
                         Tcl_Obj *const objv[]);
int Et_SourceObjCmd(void *clientData, Tcl_Interp *interp, int objc,
                    Tcl_Obj *const objv[]);
int Et_SourceNRCmd(void *clientData, Tcl_Interp *interp, int objc,
                   Tcl_Obj *const objv[]);
/*
 * The string-command form of "source", for callers that create it with
 * Tcl_CreateCommand: it evaluates like the others and, on its first call,
 * replaces itself by the commands of Et_BuiltinCreateCommands.
 */
int Et_SourceCmd(void *clientData, Tcl_Interp *interp, int argc,
                 const char *argv[]);

/*
 * The newest file and directory that were added at run time to one chain,
 * each linked to the one added to the chain before it; the compiled-in
 * ones are in the build's tables (Et_CompiledFileHeads and the others)
 * instead. A record is complete before it becomes a head, and never
 * changes or goes away after that, so a chain may be walked while other
 * threads add files.
 */
const BuiltinFile *Et_BuiltinAddedFiles(int chain);
const BuiltinDir *Et_BuiltinAddedDirs(int chain);

/*
 * For fuzz targets, which must start each input from the same store: a
 * mark of the files and directories added so far, and the removal (and
 * freeing) of every one added after it. Only when no other thread uses the
 * store, and no record added after the mark is referred to any more.
 */
struct BuiltinMark {
    std::array<const BuiltinFile *, BUILTIN_CHAINS> files;
    std::array<const BuiltinDir *, BUILTIN_CHAINS> dirs;
};
BuiltinMark Et_BuiltinMarkAdded();
void Et_BuiltinRemoveAddedSince(const BuiltinMark &mark);

template <typename Fn> void Et_BuiltinForEach(Fn fn)
{
    for (int h = 0; h < BUILTIN_CHAINS; h++) {
        for (const BuiltinFile *f = Et_BuiltinAddedFiles(h); f; f = f->next) {
            fn(std::string_view(f->name), false);
        }
    }
    for (int i = 0; i < Et_CompiledFileCount; i++) {
        fn(std::string_view(Et_CompiledFiles[i].name), false);
    }
    for (int i = 0; i < Et_PackedFileCount; i++) {
        fn(std::string_view(Et_PackedNames + Et_PackedFiles[i].name), false);
    }
    for (int h = 0; h < BUILTIN_CHAINS; h++) {
        for (const BuiltinDir *d = Et_BuiltinAddedDirs(h); d; d = d->next) {
            fn(std::string_view(d->name), true);
        }
    }
    for (int i = 0; i < Et_CompiledDirCount; i++) {
        fn(std::string_view(Et_CompiledDirs[i].name), true);
    }
}

#endif /* STOWCASK_STORE_STORE_H */
