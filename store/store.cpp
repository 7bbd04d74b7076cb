/*
 * store.cpp --
 *
 *	The records of the built-in file store: the fold table, the hash, the
 *	chains, lookup and addition. Names compare with ASCII letters folded
 *	to lower case and backslash equal to slash. A name that matches
 *	nothing as given is tried once more in its canonical form: without
 *	the mount point, in a current directory inside the store, and with
 *	"./", "//" and ".." of relative names resolved lexically.
 *
 *	The store's state is one object (StoreState below) that lives from
 *	the start of the process to its end, shared by the interpreters of
 *	every thread. What the build generated is constant. What changes at
 *	run time is published so that lookups, the hot path of every file
 *	command, take no lock: a record is made complete, then becomes the
 *	head of its chain by one atomic store (release order), and readers
 *	load heads with acquire order; records never change after that, and
 *	are never freed. The few writers (Et_BuiltinAdd, the mount point, the
 *	first lookup of a packed file) take one mutex among themselves.
 */

#include "store/store.h"

#include "store/image.h"

#include <array>
#include <atomic>

#include <cstdint>
#include <cstring>
#include <new>
#include <string>

#include <zlib.h>

namespace {

constexpr std::array<unsigned char, 256> MakeFoldTable()
{
    std::array<unsigned char, 256> table{};
    for (int i = 0; i < 256; i++) {
        table[static_cast<size_t>(i)] = static_cast<unsigned char>(
            i >= 'A' && i <= 'Z' ? i - 'A' + 'a'
            : i == '\\'          ? '/'
                                 : i);
    }
    return table;
}

} // namespace

/* A constant, so that names hash alike before and after initialisation. */
constinit const std::array<unsigned char, 256> FoldTable = MakeFoldTable();

namespace {

/*
 * The quick filter in front of the chains has one slot per name length up
 * to this; longer names share the last.
 */
constexpr size_t LengthSlots = 1024;

/*
 * A mount point, replaced as a whole when it changes. Superseded ones stay
 * linked behind the current one and are never freed, so that the text a
 * reader took stays valid; the launcher sets the mount point once.
 */
struct MountPoint {
    std::string path;
    const MountPoint *previous;
};

/* A current directory inside the store, as Tcl names it and canonical. */
struct CwdNote {
    std::string tclPath;
    std::string canonical;
};

/*
 *----------------------------------------------------------------------
 *
 * StoreState --
 *
 *	Everything the store changes at run time, in one object that is
 *	constant-initialised (no constructor runs, so it is ready before any
 *	code that could use it) and trivially destructible (nothing is torn
 *	down at exit while another thread may still look a name up).
 *
 *	Read without a lock: the heads of the chains of added files and
 *	directories, the quick filter, the records of packed files, the
 *	mount point, and the flags. Changed under writeLock only: the same,
 *	apart from the inflated data of packed files, which is installed by
 *	compare-and-swap (see Et_BuiltinData). The current directory note is
 *	read and changed under cwdLock: only relative names that matched
 *	nothing consult it, and only after a cd into the store.
 *
 *----------------------------------------------------------------------
 */

struct StoreState {
    /* Set once the compiled-in names are in the quick filter. */
    std::atomic<bool> initialised{false};

    /*
     * Files and directories added at run time, each chain newest first;
     * the compiled-in ones stay in the build's chains.
     */
    std::array<std::atomic<const BuiltinFile *>, BUILTIN_CHAINS> files{};
    std::array<std::atomic<const BuiltinDir *>, BUILTIN_CHAINS> dirs{};

    /*
     * The quick filter: which folded first bytes and which lengths the
     * names of the store have. Most host paths fail it, so the store
     * costs them a few instructions and no hashing. Flags only ever go
     * from false to true, before the record that needs them is
     * published.
     */
    std::array<std::atomic<bool>, 256> firstBytes{};
    std::array<std::atomic<bool>, LengthSlots> lengths{};

    /* The records made for packed files, by index; null until looked up. */
    std::atomic<std::atomic<const BuiltinFile *> *> packedRecords{nullptr};

    /* The mount point, or null for none. */
    std::atomic<const MountPoint *> mountPoint{nullptr};

    /* Whether the store holds relative names (the mount point lists them). */
    std::atomic<bool> hasRelativeNames{false};

    /* Whether a current directory inside the store is noted. */
    std::atomic<bool> cwdInStore{false};
    CwdNote *cwd = nullptr; /* Under cwdLock; made once, never freed. */

    Tcl_Mutex writeLock = nullptr;
    Tcl_Mutex cwdLock = nullptr;
};

constinit StoreState store;

/* Holds a Tcl mutex for the life of a scope. */
class Locked {
public:
    explicit Locked(Tcl_Mutex &mutex) : mutex_(mutex)
    {
        Tcl_MutexLock(&mutex_);
    }
    ~Locked() { Tcl_MutexUnlock(&mutex_); }
    Locked(const Locked &) = delete;
    Locked &operator=(const Locked &) = delete;

private:
    Tcl_Mutex &mutex_;
};

size_t LengthSlot(size_t n) { return n < LengthSlots ? n : LengthSlots - 1; }

/* Enters a name into the quick filter (writers only). */
void NoteName(std::string_view name)
{
    if (!name.empty()) {
        store.firstBytes[FoldTable[static_cast<unsigned char>(name[0])]].store(
            true, std::memory_order_relaxed);
    }
    store.lengths[LengthSlot(name.size())].store(true,
                                                 std::memory_order_relaxed);
}

/*
 * The filter's loads need no order of their own: a name whose flags a
 * thread does not see yet belongs to a record that thread cannot have
 * been told about (the flags are set before the record is published).
 */
inline bool MayHold(std::string_view name)
{
    constexpr auto relaxed = std::memory_order_relaxed;
    if (!store.lengths[LengthSlot(name.size())].load(relaxed)) {
        return false;
    }
    return name.empty()
           || store.firstBytes[FoldTable[static_cast<unsigned char>(name[0])]]
                  .load(relaxed);
}

/* Folds one byte and reads it as a signed 8-bit value. */
inline int FoldedSigned(unsigned char c)
{
    return static_cast<signed char>(FoldTable[c]);
}

/* True when the two names are equal after folding. */
bool FoldedEqual(std::string_view a, std::string_view b)
{
    if (a.size() != b.size()) {
        return false;
    }
    for (size_t i = 0; i < a.size(); i++) {
        if (FoldTable[static_cast<unsigned char>(a[i])]
            != FoldTable[static_cast<unsigned char>(b[i])]) {
            return false;
        }
    }
    return true;
}

/* The mount point's text, empty for none; valid for good. */
std::string_view CurrentMountPoint()
{
    const MountPoint *m = store.mountPoint.load(std::memory_order_acquire);
    return m != nullptr ? std::string_view(m->path) : std::string_view();
}

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

/* A name that does not start at a root or a drive letter. */
bool IsRelative(std::string_view name)
{
    if (name.empty() || IsSeparator(name[0]) || name[0] == '~') {
        return false;
    }
    return !(name.size() >= 2 && name[1] == ':');
}

/* A record of the table the build generated (not packed, not added). */
bool IsCompiledIn(const BuiltinFile *f)
{
    auto at = reinterpret_cast<std::uintptr_t>(f);
    auto first = reinterpret_cast<std::uintptr_t>(Et_CompiledFiles);
    return at >= first
           && at < first
                       + sizeof(BuiltinFile)
                             * static_cast<size_t>(Et_CompiledFileCount);
}

/*
 * The n bytes at data: read through the executable file into a copy of the
 * result's own, followed by a NUL byte, when they lie in the store's
 * section (see image.h); else, or where that read cannot be made, shown
 * where they are.
 */
BuiltinBytes ImageBytes(const char *data, size_t n)
{
    std::string_view section = Et_StoreSection();
    auto at = reinterpret_cast<std::uintptr_t>(data);
    auto first = reinterpret_cast<std::uintptr_t>(section.data());
    if (section.empty() || at < first || n > section.size()
        || at - first > section.size() - n) {
        return BuiltinBytes(data, n, nullptr);
    }
    auto *copy = static_cast<char *>(
        Tcl_AttemptAlloc(static_cast<unsigned>(n + 1)));
    if (copy != nullptr && Et_ImageRead(data, n, copy)) {
        copy[n] = '\0';
        return BuiltinBytes(copy, n, copy);
    }
    if (copy != nullptr) {
        Tcl_Free(copy);
    }
    return BuiltinBytes(data, n, nullptr);
}

/*
 * The record of a packed file, made on its first lookup: its name and
 * stream stay where the build put them, and its contents read as UTF-8
 * text (time zones, encodings and message catalogues all are). Later
 * lookups, from any thread, find the same record without a lock.
 */
const BuiltinFile *PackedRecord(int i)
{
    std::atomic<const BuiltinFile *> *records = store.packedRecords.load(
        std::memory_order_acquire);
    if (records != nullptr) {
        if (const BuiltinFile *f = records[i].load(std::memory_order_acquire)) {
            return f;
        }
    }
    Locked held(store.writeLock);
    records = store.packedRecords.load(std::memory_order_relaxed);
    if (records == nullptr) {
        /* Kept for the life of the process, as the records are. */
        records = new std::atomic<const BuiltinFile *>[static_cast<size_t>(
            Et_PackedFileCount)]();
        store.packedRecords.store(records, std::memory_order_release);
    }
    const BuiltinFile *f = records[i].load(std::memory_order_relaxed);
    if (f == nullptr) {
        const PackedFile &p = Et_PackedFiles[i];
        f = new (Tcl_Alloc(sizeof(BuiltinFile))) BuiltinFile{
            Et_PackedNames + p.name,     nullptr,     p.size, nullptr, true,
            Et_PackedStreams + p.stream, p.packedSize};
        records[i].store(f, std::memory_order_release);
    }
    return f;
}

/* The record of a chain (files or directories) whose name folds alike. */
template <typename Record>
const Record *FindInChain(const Record *r, std::string_view name)
{
    for (; r != nullptr; r = r->next) {
        if (FoldedEqual(name, r->name)) {
            return r;
        }
    }
    return nullptr;
}

const BuiltinFile *DirectLookup(std::string_view name)
{
    if (!MayHold(name)) {
        return nullptr;
    }
    int h = Et_BuiltinHash(name);
    /* Files added at run time shadow the compiled-in and packed ones. */
    if (const BuiltinFile *f = FindInChain(
            store.files[static_cast<size_t>(h)].load(std::memory_order_acquire),
            name)) {
        return f;
    }
    if (const BuiltinFile *f = FindInChain<BuiltinFile>(Et_CompiledFileHeads[h],
                                                        name)) {
        return f;
    }
    for (int i = Et_PackedFileHeads[h]; i >= 0; i = Et_PackedFiles[i].next) {
        if (FoldedEqual(name, Et_PackedNames + Et_PackedFiles[i].name)) {
            return PackedRecord(i);
        }
    }
    return nullptr;
}

bool DirectIsDir(std::string_view name)
{
    /* "a/" and "a//" name the directory "a"; "/" stays itself. */
    while (name.size() > 1
           && FoldTable[static_cast<unsigned char>(name.back())] == '/') {
        name.remove_suffix(1);
    }
    if (!MayHold(name)) {
        return false;
    }
    int h = Et_BuiltinHash(name);
    return FindInChain(store.dirs[static_cast<size_t>(h)].load(
                           std::memory_order_acquire),
                       name)
               != nullptr
           || FindInChain<BuiltinDir>(Et_CompiledDirHeads[h], name) != nullptr;
}

/*
 * Whether the name starts with the mount point, as a whole component
 * (the caller's snapshot of it).
 */
bool UnderMountPoint(std::string_view name, std::string_view mount)
{
    size_t n = mount.size();
    return n != 0 && name.size() >= n && FoldedEqual(name.substr(0, n), mount)
           && (name.size() == n || IsSeparator(name[n]));
}

/*
 * A cheap test run before Canonical: false when the name certainly has
 * no other form, which is the answer for nearly every host path.
 */
bool MayNeedCanonical(std::string_view name)
{
    if (UnderMountPoint(name, CurrentMountPoint())) {
        return true;
    }
    if (!IsRelative(name)) {
        return false;
    }
    if (store.cwdInStore.load(std::memory_order_relaxed) || name[0] == '.') {
        return true;
    }
    for (size_t i = 1; i < name.size(); i++) {
        if (IsSeparator(name[i - 1])
            && (IsSeparator(name[i]) || name[i] == '.')) {
            return true;
        }
    }
    return IsSeparator(name.back());
}

/*
 * Appends the components of a relative name to 'out', dropping empty
 * ones and ".", and letting ".." remove the one before it. Returns false
 * when ".." would climb above the start.
 */
bool AppendNormalised(std::string &out, std::string_view rel)
{
    size_t i = 0;
    while (i < rel.size()) {
        size_t j = i;
        while (j < rel.size() && !IsSeparator(rel[j])) {
            j++;
        }
        std::string_view part = rel.substr(i, j - i);
        i = j + 1;
        if (part.empty() || part == ".") {
            continue;
        }
        if (part == "..") {
            size_t slash = out.find_last_of('/');
            if (out.empty()) {
                return false;
            }
            out.erase(slash == std::string::npos ? 0 : slash);
            continue;
        }
        if (!out.empty()) {
            out += '/';
        }
        out.append(part);
    }
    return true;
}

/*
 * Whether Tcl's current directory is still the one noted in the store;
 * if so, gives the note's canonical form in 'canonical'.
 */
bool CwdStillInStore(std::string &canonical)
{
    if (!store.cwdInStore.load(std::memory_order_relaxed)) {
        return false;
    }
    /* Asked before the lock: Tcl may call back into the store. */
    Tcl_Obj *cwd = Tcl_FSGetCwd(nullptr);
    std::string_view path;
    if (cwd != nullptr) {
        Tcl_Size length;
        const char *text = Tcl_GetStringFromObj(cwd, &length);
        path = std::string_view(text, static_cast<size_t>(length));
    }
    bool same = false;
    {
        Locked held(store.cwdLock);
        same = cwd != nullptr && store.cwd != nullptr
               && store.cwdInStore.load(std::memory_order_relaxed)
               && path == store.cwd->tclPath;
        if (same) {
            canonical = store.cwd->canonical;
        } else {
            store.cwdInStore.store(false, std::memory_order_relaxed);
        }
    }
    if (cwd != nullptr) {
        Tcl_DecrRefCount(cwd);
    }
    return same;
}

bool Canonical(std::string_view name, std::string &out)
{
    out.clear();
    std::string_view rest;
    std::string_view mount = CurrentMountPoint();
    if (UnderMountPoint(name, mount)) {
        rest = name.substr(mount.size());
    } else if (IsRelative(name)) {
        if (CwdStillInStore(out)) {
            /*
             * The name as given matched nothing; try it in the current
             * directory.
             */
            if (!AppendNormalised(out, name)) {
                return false;
            }
            if (DirectLookup(out) != nullptr || DirectIsDir(out)
                || (out.empty()
                    && store.hasRelativeNames.load(
                        std::memory_order_relaxed))) {
                return true;
            }
            out.clear();
        }
        rest = name;
    } else {
        return false;
    }
    return AppendNormalised(out, rest) && out != name;
}

/*
 * Adds the directories that a name implies ("a" and "a/b" for "a/b/c").
 * Writers only (under writeLock).
 */
void AddImpliedDirs(std::string_view name)
{
    for (size_t i = 1; i < name.size(); i++) {
        unsigned char c = static_cast<unsigned char>(name[i]);
        unsigned char before = static_cast<unsigned char>(name[i - 1]);
        /* A run of separators ends one directory name, at its first. */
        if (FoldTable[c] != '/' || (i > 1 && FoldTable[before] == '/')) {
            continue;
        }
        std::string_view dir = name.substr(0, i);
        if (DirectIsDir(dir)) {
            continue;
        }
        /* Record and name text in one block, never freed. */
        auto *block = static_cast<char *>(
            Tcl_Alloc(sizeof(BuiltinDir) + dir.size() + 1));
        auto *rec = reinterpret_cast<BuiltinDir *>(block);
        char *text = block + sizeof(BuiltinDir);
        std::memcpy(text, dir.data(), dir.size());
        text[dir.size()] = '\0';
        rec->name = text;
        auto &head = store.dirs[static_cast<size_t>(Et_BuiltinHash(dir))];
        rec->next = const_cast<BuiltinDir *>(
            head.load(std::memory_order_relaxed));
        NoteName(dir);
        head.store(rec, std::memory_order_release);
    }
}

} // namespace

/*
 *----------------------------------------------------------------------
 *
 * Et_BuiltinInit --
 *
 *	Enters the summary of the compiled-in names, which the build made,
 *	into the quick filter; the chains of the compiled-in files and of
 *	the directories their names imply are the build's, linked in table
 *	order. Does nothing on later calls, from whichever thread.
 *
 *----------------------------------------------------------------------
 */

void Et_BuiltinInit()
{
    if (store.initialised.load(std::memory_order_acquire)) {
        return;
    }
    Locked held(store.writeLock);
    if (store.initialised.load(std::memory_order_relaxed)) {
        return;
    }
    /* The build summed up the names; the names themselves stay unread. */
    for (int i = 0; i < Et_CompiledFirstByteCount; i++) {
        store.firstBytes[Et_CompiledFirstBytes[i]].store(
            true, std::memory_order_relaxed);
    }
    for (int i = 0; i < Et_CompiledNameLengthCount; i++) {
        store
            .lengths[LengthSlot(static_cast<size_t>(Et_CompiledNameLengths[i]))]
            .store(true, std::memory_order_relaxed);
    }
    store.initialised.store(true, std::memory_order_release);
}

/*
 *----------------------------------------------------------------------
 *
 * Et_BuiltinHash --
 *
 *	Hashes a name over its folded bytes, so names that compare equal
 *	share a chain.
 *
 * Results:
 *	The chain index, 0 to 70.
 *
 *----------------------------------------------------------------------
 */

int Et_BuiltinHash(std::string_view name)
{
    uint32_t h = 0;
    for (unsigned char c : name) {
        h = h ^ (h << 5) ^ static_cast<uint32_t>(FoldedSigned(c));
    }
    if (static_cast<int32_t>(h) < 0) {
        h = 0u - h;
    }
    return static_cast<int>(h % BUILTIN_CHAINS);
}

int Et_BuiltinHash(const char *name)
{
    return Et_BuiltinHash(std::string_view(name));
}

/*
 *----------------------------------------------------------------------
 *
 * Et_BuiltinCompare --
 *
 *	Compares two names after folding.
 *
 * Results:
 *	0 when equal, else the signed difference of the first differing
 *	folded bytes.
 *
 *----------------------------------------------------------------------
 */

int Et_BuiltinCompare(const char *a, const char *b)
{
    for (;; a++, b++) {
        int ca = FoldedSigned(static_cast<unsigned char>(*a));
        int cb = FoldedSigned(static_cast<unsigned char>(*b));
        if (ca != cb) {
            return ca - cb;
        }
        if (*a == '\0') {
            return 0;
        }
    }
}

/*
 *----------------------------------------------------------------------
 *
 * Et_BuiltinLookup, Et_BuiltinFind --
 *
 *	Find the most recently added file of a name.
 *
 * Results:
 *	The record (Lookup) or the file's data (Find), or null when the
 *	name is not built-in. Find stores the size when sizePtr is given.
 *
 *----------------------------------------------------------------------
 */

const BuiltinFile *Et_BuiltinLookup(std::string_view name)
{
    if (const BuiltinFile *f = DirectLookup(name)) {
        return f;
    }
    std::string canonical;
    if (!MayNeedCanonical(name) || !Canonical(name, canonical)) {
        return nullptr;
    }
    return DirectLookup(canonical);
}

const char *Et_BuiltinFind(const char *name, Tcl_Size *sizePtr)
{
    const BuiltinFile *f = Et_BuiltinLookup(name);
    if (f == nullptr) {
        return nullptr;
    }
    if (sizePtr) {
        *sizePtr = f->size;
    }
    return Et_BuiltinData(f);
}

/*
 *----------------------------------------------------------------------
 *
 * Et_BuiltinData --
 *
 *	Gives a file's contents. A packed file is inflated on the first
 *	call, into memory that it then keeps for the life of the process,
 *	so later calls and open channels read the same bytes. Its stream is
 *	read from the executable file where it can be (see image.h).
 *
 * Results:
 *	The contents, followed by one NUL byte.
 *
 * Side effects:
 *	Allocates the inflated contents of a packed file once. Threads that
 *	read it first at the same time may each inflate it; the first to
 *	finish installs its copy, which every thread then uses, and the
 *	others free theirs. A packed stream that does not inflate to the
 *	size the build recorded is a broken build: the process panics
 *	rather than serve wrong library text.
 *
 *----------------------------------------------------------------------
 */

const char *Et_BuiltinData(const BuiltinFile *f)
{
    if (f->packed == nullptr) {
        /* Set before the record was published; never changed since. */
        return f->data;
    }
    std::atomic_ref<const char *> data(f->data);
    if (const char *inflated = data.load(std::memory_order_acquire)) {
        return inflated;
    }
    BuiltinBytes stream = ImageBytes(reinterpret_cast<const char *>(f->packed),
                                     static_cast<size_t>(f->packedSize));
    auto *out = static_cast<char *>(
        Tcl_Alloc(static_cast<unsigned>(f->size) + 1));
    z_stream z{};
    z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(stream.data()));
    z.avail_in = static_cast<uInt>(f->packedSize);
    z.next_out = reinterpret_cast<Bytef *>(out);
    z.avail_out = static_cast<uInt>(f->size) + 1;
    /* Raw deflate: -15 window bits, no header or checksum. */
    int code = inflateInit2(&z, -15);
    if (code == Z_OK) {
        code = inflate(&z, Z_FINISH);
        inflateEnd(&z);
    }
    if (code != Z_STREAM_END || z.total_out != static_cast<uLong>(f->size)) {
        Tcl_Panic("built-in file \"%s\" does not inflate", f->name);
    }
    out[f->size] = '\0';
    const char *installed = nullptr;
    if (!data.compare_exchange_strong(installed, out, std::memory_order_acq_rel,
                                      std::memory_order_acquire)) {
        Tcl_Free(out);
        return installed;
    }
    return out;
}

/*
 *----------------------------------------------------------------------
 *
 * Et_BuiltinRead --
 *
 *	Gives a file's contents for one use. A compiled-in file that is not
 *	packed is read from the executable file (see image.h), so that its
 *	pages in the image stay untouched; a packed one is inflated once and
 *	kept, as Et_BuiltinData does; the contents of files added at run
 *	time are already in memory.
 *
 * Results:
 *	The contents, followed by one NUL byte, owned by the result when
 *	they were read.
 *
 *----------------------------------------------------------------------
 */

BuiltinBytes Et_BuiltinRead(const BuiltinFile *f)
{
    /* Only a compiled-in file's contents lie in the store's section. */
    return ImageBytes(Et_BuiltinData(f), static_cast<size_t>(f->size));
}

/*
 *----------------------------------------------------------------------
 *
 * Et_BuiltinIsDir --
 *
 *	Tells whether a name is a directory implied by the store's names.
 *	Trailing separators are ignored, so "C:/" names the root of "C:".
 *
 *----------------------------------------------------------------------
 */

bool Et_BuiltinIsDir(std::string_view name)
{
    if (DirectIsDir(name)) {
        return true;
    }
    std::string canonical;
    if (!MayNeedCanonical(name) || !Canonical(name, canonical)) {
        return false;
    }
    return canonical.empty()
               ? store.hasRelativeNames.load(std::memory_order_relaxed)
               : DirectIsDir(canonical);
}

/*
 *----------------------------------------------------------------------
 *
 * Et_BuiltinCanonical --
 *
 *	Gives the form in which the store would hold a name: a name under
 *	the mount point loses the mount point, a relative name is joined to
 *	a current directory inside the store, and relative names are
 *	normalised lexically ("./", "//" and "a/.." dropped). The mount
 *	point itself becomes the empty name.
 *
 * Results:
 *	True, with the form in 'out', when the name has another form; false
 *	when the store holds it, if at all, as it is.
 *
 *----------------------------------------------------------------------
 */

bool Et_BuiltinCanonical(std::string_view name, std::string &out)
{
    return MayNeedCanonical(name) && Canonical(name, out);
}

/*
 *----------------------------------------------------------------------
 *
 * Et_BuiltinSetMountPoint, Et_BuiltinMountPoint --
 *
 *	Set and give the directory under which every relative name of the
 *	store is reachable as well (the running executable's path, in the
 *	launcher role). An empty path removes it. The text given stays
 *	valid for good: a new mount point is a new record, published whole.
 *
 *----------------------------------------------------------------------
 */

void Et_BuiltinSetMountPoint(std::string_view path)
{
    std::string text(path);
    for (char &c : text) {
        if (c == '\\') {
            c = '/';
        }
    }
    while (text.size() > 1 && text.back() == '/') {
        text.pop_back();
    }
    {
        Locked held(store.writeLock);
        /* Kept for the life of the process, linked to the one before. */
        store.mountPoint.store(
            new MountPoint{std::move(text),
                           store.mountPoint.load(std::memory_order_relaxed)},
            std::memory_order_release);
    }
    Et_BuiltinMountsChanged();
}

std::string_view Et_BuiltinMountPoint() { return CurrentMountPoint(); }

/*
 *----------------------------------------------------------------------
 *
 * Et_BuiltinSetCwd --
 *
 *	Notes that Tcl's current directory is a directory of the store,
 *	given by the path Tcl holds for it and its canonical form, so that
 *	relative names are looked up there too. Tcl changes directory
 *	elsewhere without telling the store; the note is checked against
 *	Tcl's current directory whenever it is used.
 *
 *----------------------------------------------------------------------
 */

void Et_BuiltinSetCwd(std::string_view tclPath, std::string_view canonical)
{
    Locked held(store.cwdLock);
    if (store.cwd == nullptr) {
        /* Kept for the life of the process. */
        store.cwd = new CwdNote;
    }
    store.cwd->tclPath.assign(tclPath);
    store.cwd->canonical.assign(canonical);
    store.cwdInStore.store(true, std::memory_order_relaxed);
}

/*
 *----------------------------------------------------------------------
 *
 * Et_BuiltinAdd --
 *
 *	Adds a file at the head of its chain, shadowing an older file of
 *	the same folded name. 'text' says the data is UTF-8 text, which
 *	channels then decode as such; otherwise it is bytes. 'mtime' is
 *	the modification time that status queries report.
 *
 * Results:
 *	The new record.
 *
 * Side effects:
 *	Allocates the record with a copy of the name in one block; takes
 *	over the data pointer, which must be followed by a NUL byte. Adds
 *	the directories the name implies. Nothing is ever freed. Threads
 *	that add at the same time take turns; lookups meanwhile find the
 *	file or not, never a part of it.
 *
 *----------------------------------------------------------------------
 */

const BuiltinFile *Et_BuiltinAdd(const char *name, const char *data,
                                 Tcl_Size size, bool text, Tcl_WideInt mtime)
{
    size_t len = std::strlen(name);
    auto *block = static_cast<char *>(Tcl_Alloc(sizeof(BuiltinFile) + len + 1));
    char *copy = block + sizeof(BuiltinFile);
    std::memcpy(copy, name, len + 1);
    auto *rec = new (block) BuiltinFile{copy, data, size, nullptr, text};
    rec->mtime = mtime;
    std::string_view stored(copy, len);
    auto &head = store.files[static_cast<size_t>(Et_BuiltinHash(stored))];

    Locked held(store.writeLock);
    rec->next = const_cast<BuiltinFile *>(head.load(std::memory_order_relaxed));
    NoteName(stored);
    AddImpliedDirs(stored);
    if (IsRelative(stored)) {
        store.hasRelativeNames.store(true, std::memory_order_relaxed);
    }
    head.store(rec, std::memory_order_release);
    return rec;
}

/*
 *----------------------------------------------------------------------
 *
 * Et_BuiltinIsText --
 *
 *	Tells whether a file holds UTF-8 text.
 *
 *----------------------------------------------------------------------
 */

bool Et_BuiltinIsText(const BuiltinFile *f)
{
    return f->text || IsCompiledIn(f);
}

/*
 *----------------------------------------------------------------------
 *
 * Et_BuiltinIsCompiledIn, Et_BuiltinHasRelativeNames --
 *
 *	Tell whether a file is one of the runtime's own (compiled in or
 *	packed at build time), and whether any file was added under a
 *	relative name. Listings of the mount point show an application's
 *	files only, not the runtime's start-up scripts.
 *
 *----------------------------------------------------------------------
 */

bool Et_BuiltinIsCompiledIn(const BuiltinFile *f)
{
    return IsCompiledIn(f) || f->packed != nullptr;
}

bool Et_BuiltinHasRelativeNames()
{
    return store.hasRelativeNames.load(std::memory_order_relaxed);
}

/*
 *----------------------------------------------------------------------
 *
 * Et_BuiltinAddedFiles, Et_BuiltinAddedDirs --
 *
 *	Give the newest file and directory added at run time to a chain;
 *	each record's next is the one added to the chain before it.
 *
 *----------------------------------------------------------------------
 */

const BuiltinFile *Et_BuiltinAddedFiles(int chain)
{
    return store.files[static_cast<size_t>(chain)].load(
        std::memory_order_acquire);
}

const BuiltinDir *Et_BuiltinAddedDirs(int chain)
{
    return store.dirs[static_cast<size_t>(chain)].load(
        std::memory_order_acquire);
}

/*
 *----------------------------------------------------------------------
 *
 * Et_BuiltinMarkAdded, Et_BuiltinRemoveAddedSince --
 *
 *	Note the heads of the chains of added records, and later unlink and
 *	free every record added in front of them, so that a fuzz target
 *	starts each input from the same store. Each record and its name
 *	text are one Tcl_Alloc block, the record at its start. The quick
 *	filter keeps the names it saw: it may only answer "maybe".
 *
 *----------------------------------------------------------------------
 */

BuiltinMark Et_BuiltinMarkAdded()
{
    BuiltinMark mark;
    for (size_t h = 0; h < BUILTIN_CHAINS; h++) {
        mark.files[h] = store.files[h].load(std::memory_order_acquire);
        mark.dirs[h] = store.dirs[h].load(std::memory_order_acquire);
    }
    return mark;
}

namespace {

template <typename Record>
void Unlink(std::atomic<const Record *> &head, const Record *saved)
{
    const Record *r = head.load(std::memory_order_relaxed);
    while (r != saved) {
        const Record *next = r->next;
        Tcl_Free(reinterpret_cast<char *>(const_cast<Record *>(r)));
        r = next;
    }
    head.store(saved, std::memory_order_release);
}

} // namespace

void Et_BuiltinRemoveAddedSince(const BuiltinMark &mark)
{
    Locked held(store.writeLock);
    for (size_t h = 0; h < BUILTIN_CHAINS; h++) {
        Unlink(store.files[h], mark.files[h]);
        Unlink(store.dirs[h], mark.dirs[h]);
    }
}
