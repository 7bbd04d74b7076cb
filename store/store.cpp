/*
 * store.cpp --
 *
 *	The records of the built-in file store: the fold table, the hash, the
 *	chains, lookup and addition. Names compare with ASCII letters folded
 *	to lower case and backslash equal to slash. A name that matches
 *	nothing as given is tried once more in its canonical form: without
 *	the mount point, in a current directory inside the store, and with
 *	"./", "//" and ".." of relative names resolved lexically.
 */

#include "store/store.h"

#include "store/image.h"

#include <array>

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
BuiltinFile *Et_BuiltinChains[BUILTIN_CHAINS];
BuiltinDir *Et_BuiltinDirChains[BUILTIN_CHAINS];

namespace {

bool initialised = false;

/*
 * A quick filter in front of the chains: which folded first bytes and which
 * lengths the names of the store have. Most host paths fail it, so the
 * store costs them a few instructions and no hashing.
 */
constexpr size_t LengthSlots = 1024;
bool firstBytes[256];
bool lengths[LengthSlots];

void NoteName(std::string_view name)
{
    if (!name.empty()) {
        firstBytes[FoldTable[static_cast<unsigned char>(name[0])]] = true;
    }
    lengths[name.size() < LengthSlots ? name.size() : LengthSlots - 1] = true;
}

inline bool MayHold(std::string_view name)
{
    return lengths[name.size() < LengthSlots ? name.size() : LengthSlots - 1]
           && (name.empty()
               || firstBytes[FoldTable[static_cast<unsigned char>(name[0])]]);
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

/* The mount point: a path under which relative names are reachable. */
std::string mountPoint;

/* Whether the store holds relative names (the mount point lists them). */
bool hasRelativeNames = false;

/* A current directory inside the store, as Tcl names it and canonical. */
bool cwdInStore = false;
std::string cwdPath;
std::string cwdCanonical;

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
    std::string_view store = Et_StoreSection();
    auto at = reinterpret_cast<std::uintptr_t>(data);
    auto first = reinterpret_cast<std::uintptr_t>(store.data());
    if (store.empty() || at < first || n > store.size()
        || at - first > store.size() - n) {
        return BuiltinBytes(data, n, nullptr);
    }
    char *copy = Tcl_AttemptAlloc(static_cast<unsigned>(n + 1));
    if (copy != nullptr && Et_ImageRead(data, n, copy)) {
        copy[n] = '\0';
        return BuiltinBytes(copy, n, copy);
    }
    if (copy != nullptr) {
        Tcl_Free(copy);
    }
    return BuiltinBytes(data, n, nullptr);
}

/* The records made for packed files, by index; null until looked up. */
BuiltinFile **packedRecords = nullptr;

/*
 * The record of a packed file, made on its first lookup: its name and
 * stream stay where the build put them, and its contents read as UTF-8
 * text (time zones, encodings and message catalogues all are).
 */
const BuiltinFile *PackedRecord(int i)
{
    if (packedRecords == nullptr) {
        /* Kept for the life of the process, as the records are. */
        packedRecords = new BuiltinFile
            *[static_cast<size_t>(Et_PackedFileCount)]();
    }
    if (packedRecords[i] == nullptr) {
        const PackedFile &p = Et_PackedFiles[i];
        packedRecords[i] = new (Tcl_Alloc(sizeof(BuiltinFile))) BuiltinFile{
            Et_PackedNames + p.name,     nullptr,     p.size, nullptr, true,
            Et_PackedStreams + p.stream, p.packedSize};
    }
    return packedRecords[i];
}

const BuiltinFile *DirectLookup(std::string_view name)
{
    if (!MayHold(name)) {
        return nullptr;
    }
    int h = Et_BuiltinHash(name);
    for (BuiltinFile *f = Et_BuiltinChains[h]; f; f = f->next) {
        if (FoldedEqual(name, f->name)) {
            return f;
        }
    }
    /* Files added at run time, in the chains, shadow packed ones. */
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
    for (BuiltinDir *d = Et_BuiltinDirChains[Et_BuiltinHash(name)]; d;
         d = d->next) {
        if (FoldedEqual(name, d->name)) {
            return true;
        }
    }
    return false;
}

/* Whether the name starts with the mount point, as a whole component. */
bool UnderMountPoint(std::string_view name)
{
    size_t n = mountPoint.size();
    return n != 0 && name.size() >= n
           && FoldedEqual(name.substr(0, n), mountPoint)
           && (name.size() == n || IsSeparator(name[n]));
}

/*
 * A cheap test run before Canonical: false when the name certainly has
 * no other form, which is the answer for nearly every host path.
 */
bool MayNeedCanonical(std::string_view name)
{
    if (UnderMountPoint(name)) {
        return true;
    }
    if (!IsRelative(name)) {
        return false;
    }
    if (cwdInStore || name[0] == '.') {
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

/* Whether Tcl's current directory is still the one noted in the store. */
bool CwdStillInStore()
{
    if (!cwdInStore) {
        return false;
    }
    Tcl_Obj *cwd = Tcl_FSGetCwd(nullptr);
    bool same = false;
    if (cwd != nullptr) {
        int length;
        const char *text = Tcl_GetStringFromObj(cwd, &length);
        same = std::string_view(text, static_cast<size_t>(length)) == cwdPath;
        Tcl_DecrRefCount(cwd);
    }
    if (!same) {
        cwdInStore = false;
    }
    return same;
}

bool Canonical(std::string_view name, std::string &out)
{
    out.clear();
    std::string_view rest;
    if (UnderMountPoint(name)) {
        rest = name.substr(mountPoint.size());
    } else if (IsRelative(name)) {
        if (CwdStillInStore()) {
            /*
             * The name as given matched nothing; try it in the current
             * directory.
             */
            out = cwdCanonical;
            if (!AppendNormalised(out, name)) {
                return false;
            }
            if (DirectLookup(out) != nullptr || DirectIsDir(out)
                || (out.empty() && hasRelativeNames)) {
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

/* Adds the directories that a name implies ("a" and "a/b" for "a/b/c"). */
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
        char *block = Tcl_Alloc(sizeof(BuiltinDir) + dir.size() + 1);
        auto *rec = reinterpret_cast<BuiltinDir *>(block);
        char *text = block + sizeof(BuiltinDir);
        std::memcpy(text, dir.data(), dir.size());
        text[dir.size()] = '\0';
        rec->name = text;
        int h = Et_BuiltinHash(dir);
        rec->next = Et_BuiltinDirChains[h];
        Et_BuiltinDirChains[h] = rec;
        NoteName(dir);
    }
}

} // namespace

/*
 *----------------------------------------------------------------------
 *
 * Et_BuiltinInit --
 *
 *	Builds the fold table and takes over the chains of the compiled-in
 *	files and of the directories their names imply, which the build
 *	linked in table order, and the summary of their names for the
 *	quick filter. Does nothing on later calls.
 *
 *----------------------------------------------------------------------
 */

void Et_BuiltinInit()
{
    if (initialised) {
        return;
    }
    initialised = true;

    for (int h = 0; h < BUILTIN_CHAINS; h++) {
        Et_BuiltinChains[h] = Et_CompiledFileHeads[h];
        Et_BuiltinDirChains[h] = Et_CompiledDirHeads[h];
    }
    /* The build summed up the names; the names themselves stay unread. */
    for (int i = 0; i < Et_CompiledFirstByteCount; i++) {
        firstBytes[Et_CompiledFirstBytes[i]] = true;
    }
    for (int i = 0; i < Et_CompiledNameLengthCount; i++) {
        size_t n = static_cast<size_t>(Et_CompiledNameLengths[i]);
        lengths[n < LengthSlots ? n : LengthSlots - 1] = true;
    }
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

const char *Et_BuiltinFind(const char *name, int *sizePtr)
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
 *	Allocates the inflated contents of a packed file once. A packed
 *	stream that does not inflate to the size the build recorded is a
 *	broken build: the process panics rather than serve wrong library
 *	text.
 *
 *----------------------------------------------------------------------
 */

const char *Et_BuiltinData(const BuiltinFile *f)
{
    if (f->data != nullptr || f->packed == nullptr) {
        return f->data;
    }
    BuiltinBytes stream = ImageBytes(reinterpret_cast<const char *>(f->packed),
                                     static_cast<size_t>(f->packedSize));
    char *out = Tcl_Alloc(static_cast<unsigned>(f->size) + 1);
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
    f->data = out;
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
    return canonical.empty() ? hasRelativeNames : DirectIsDir(canonical);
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
 *	launcher role). An empty path removes it.
 *
 *----------------------------------------------------------------------
 */

void Et_BuiltinSetMountPoint(std::string_view path)
{
    mountPoint.assign(path);
    for (char &c : mountPoint) {
        if (c == '\\') {
            c = '/';
        }
    }
    while (mountPoint.size() > 1 && mountPoint.back() == '/') {
        mountPoint.pop_back();
    }
    Et_BuiltinMountsChanged();
}

std::string_view Et_BuiltinMountPoint() { return mountPoint; }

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
    cwdPath.assign(tclPath);
    cwdCanonical.assign(canonical);
    cwdInStore = true;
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
 *	the directories the name implies. Nothing is ever freed.
 *
 *----------------------------------------------------------------------
 */

const BuiltinFile *Et_BuiltinAdd(const char *name, const char *data, int size,
                                 bool text, Tcl_WideInt mtime)
{
    size_t len = std::strlen(name);
    char *block = Tcl_Alloc(sizeof(BuiltinFile) + len + 1);
    char *copy = block + sizeof(BuiltinFile);
    std::memcpy(copy, name, len + 1);
    auto *rec = new (block) BuiltinFile{copy, data, size, nullptr, text};
    rec->mtime = mtime;
    std::string_view stored(copy, len);
    int h = Et_BuiltinHash(stored);
    rec->next = Et_BuiltinChains[h];
    Et_BuiltinChains[h] = rec;
    NoteName(stored);
    AddImpliedDirs(stored);
    if (IsRelative(stored)) {
        hasRelativeNames = true;
    }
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

bool Et_BuiltinHasRelativeNames() { return hasRelativeNames; }
