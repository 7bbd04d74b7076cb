/*
 * store.cpp --
 *
 *	The records of the built-in file store: the fold table, the hash, the
 *	chains, lookup and addition. Names compare with ASCII letters folded
 *	to lower case and backslash equal to slash; there is no other
 *	normalisation.
 */

#include "builtin/store.h"

#include <cstdint>
#include <cstring>

unsigned char FoldTable[256];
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

/* Adds the directories that a name implies ("a" and "a/b" for "a/b/c"). */
void AddImpliedDirs(std::string_view name)
{
    for (size_t i = 1; i < name.size(); i++) {
        unsigned char c = static_cast<unsigned char>(name[i]);
        if (FoldTable[c] != '/') {
            continue;
        }
        std::string_view dir = name.substr(0, i);
        if (Et_BuiltinIsDir(dir)) {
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
 *	linked in table order. Does nothing on later calls.
 *
 *----------------------------------------------------------------------
 */

void Et_BuiltinInit()
{
    if (initialised) {
        return;
    }
    initialised = true;
    for (int i = 0; i < 256; i++) {
        FoldTable[i] = static_cast<unsigned char>(i);
    }
    for (int c = 'A'; c <= 'Z'; c++) {
        FoldTable[c] = static_cast<unsigned char>(c - 'A' + 'a');
    }
    FoldTable[static_cast<unsigned char>('\\')] = '/';

    for (int h = 0; h < BUILTIN_CHAINS; h++) {
        Et_BuiltinChains[h] = Et_CompiledFileHeads[h];
        Et_BuiltinDirChains[h] = Et_CompiledDirHeads[h];
    }
    for (int i = 0; i < Et_CompiledFileCount; i++) {
        NoteName(Et_CompiledFiles[i].name);
    }
    for (int i = 0; i < Et_CompiledDirCount; i++) {
        NoteName(Et_CompiledDirs[i].name);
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
    if (!MayHold(name)) {
        return nullptr;
    }
    for (BuiltinFile *f = Et_BuiltinChains[Et_BuiltinHash(name)]; f;
            f = f->next) {
        if (FoldedEqual(name, f->name)) {
            return f;
        }
    }
    return nullptr;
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
    return f->data;
}

/*
 *----------------------------------------------------------------------
 *
 * Et_BuiltinIsDir --
 *
 *	Tells whether a name is a directory implied by the store's names.
 *	A trailing separator is ignored, so "C:/" names the root of "C:".
 *
 *----------------------------------------------------------------------
 */

bool Et_BuiltinIsDir(std::string_view name)
{
    if (name.size() > 1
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

/*
 *----------------------------------------------------------------------
 *
 * Et_BuiltinAdd --
 *
 *	Adds a file at the head of its chain, shadowing an older file of
 *	the same folded name. 'text' says the data is UTF-8 text, which
 *	channels then decode as such; otherwise it is bytes.
 *
 * Side effects:
 *	Allocates the record with a copy of the name in one block; takes
 *	over the data pointer, which must be followed by a NUL byte. Adds
 *	the directories the name implies. Nothing is ever freed.
 *
 *----------------------------------------------------------------------
 */

void Et_BuiltinAdd(const char *name, const char *data, int size, bool text)
{
    size_t len = std::strlen(name);
    char *block = Tcl_Alloc(sizeof(BuiltinFile) + len + 1);
    auto *rec = reinterpret_cast<BuiltinFile *>(block);
    char *copy = block + sizeof(BuiltinFile);
    std::memcpy(copy, name, len + 1);
    rec->name = copy;
    rec->data = data;
    rec->size = size;
    rec->next = nullptr;
    rec->text = text;
    std::string_view stored(copy, len);
    int h = Et_BuiltinHash(stored);
    rec->next = Et_BuiltinChains[h];
    Et_BuiltinChains[h] = rec;
    NoteName(stored);
    AddImpliedDirs(stored);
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
    auto at = reinterpret_cast<std::uintptr_t>(f);
    auto first = reinterpret_cast<std::uintptr_t>(Et_CompiledFiles);
    return f->text || (at >= first && at < first
            + sizeof(BuiltinFile) * static_cast<size_t>(Et_CompiledFileCount));
}
