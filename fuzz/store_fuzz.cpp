/*
 * store_fuzz.cpp --
 *
 *	Fuzz target of the built-in store's names: random names are added
 *	with Et_BuiltinAdd, then looked up again under spellings that must
 *	name the same file (ASCII letters in the other case, backslash for
 *	slash and back). Checks what callers rely on: names equal after
 *	folding compare equal and share a hash chain, comparison is
 *	antisymmetric, a lookup finds the file added last under the name
 *	and nothing but a file of the name (as given or in lexical form),
 *	and the directories a name implies exist. The store is put back after
 *	every input.
 */

#include "store/store.h"
#include "fuzz/store_snapshot.h"

#include <fuzzer/FuzzedDataProvider.h>
#include <tcl.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

/* Folds a name the way the store promises: A-Z to a-z, '\' to '/'. */
std::string Folded(std::string_view name)
{
    std::string out(name);
    for (char &c : out) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        } else if (c == '\\') {
            c = '/';
        }
    }
    return out;
}

/* Another spelling of the same name, each character flipped or not as
 * the input says. */
std::string Respell(std::string_view name, FuzzedDataProvider &in)
{
    std::string out(name);
    for (char &c : out) {
        if (!in.ConsumeBool()) {
            continue;
        }
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        } else if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        } else if (c == '/') {
            c = '\\';
        } else if (c == '\\') {
            c = '/';
        }
    }
    return out;
}

/*
 * The lexical form of a relative name that the store also answers to:
 * empty components and "." dropped, ".." taking off the one before it.
 * Empty when the name is not relative or climbs above its start.
 */
std::string Lexical(std::string_view name)
{
    if (name.empty() || name[0] == '/' || name[0] == '\\' || name[0] == '~'
        || (name.size() >= 2 && name[1] == ':')) {
        return {};
    }
    std::vector<std::string> parts;
    size_t i = 0;
    while (i <= name.size()) {
        size_t j = name.find_first_of("/\\", i);
        if (j == std::string_view::npos) {
            j = name.size();
        }
        std::string part(name.substr(i, j - i));
        if (part == "..") {
            if (parts.empty()) {
                return {};
            }
            parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        i = j + 1;
    }
    std::string out;
    for (const std::string &part : parts) {
        out += (out.empty() ? "" : "/") + part;
    }
    return out;
}

int Sign(int v) { return (v > 0) - (v < 0); }

void Check(bool ok, const char *what)
{
    if (!ok) {
        std::fprintf(stderr, "store property violated: %s\n", what);
        std::abort();
    }
}

/* Data blocks of the added files; each must be followed by a NUL byte. */
char dataBlocks[64][2];

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***argv)
{
    Tcl_FindExecutable((*argv)[0]);
    Et_BuiltinInit();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzedDataProvider in(data, size);
    StoreSnapshot snapshot;

    std::vector<std::string> names;
    size_t count = in.ConsumeIntegralInRange<size_t>(1, 16);
    for (size_t i = 0; i < count && in.remaining_bytes() > 0; i++) {
        std::string name = in.ConsumeRandomLengthString(300);
        name.resize(std::strlen(name.c_str()));
        names.push_back(name);
        Et_BuiltinAdd(names.back().c_str(), dataBlocks[i],
                      static_cast<Tcl_Size>(i));
    }

    for (size_t i = 0; i < names.size(); i++) {
        const std::string &name = names[i];
        std::string other = Respell(name, in);
        int h = Et_BuiltinHash(name);
        Check(h >= 0 && h < BUILTIN_CHAINS, "hash within the chains");
        Check(h == Et_BuiltinHash(name.c_str()), "both hash overloads agree");
        Check(h == Et_BuiltinHash(other), "respelt name hashes alike");
        Check(Et_BuiltinCompare(name.c_str(), other.c_str()) == 0,
              "respelt name compares equal");

        /* The last file added under an equal name is the one found. */
        size_t last = i;
        for (size_t j = i + 1; j < names.size(); j++) {
            if (Folded(names[j]) == Folded(name)) {
                last = j;
            }
        }
        const BuiltinFile *f = Et_BuiltinLookup(other);
        Check(f != nullptr && f->data == dataBlocks[last]
                  && f->size == static_cast<Tcl_Size>(last),
              "lookup finds the file added last under the name");
        Tcl_Size foundSize = -1;
        Check(Et_BuiltinFind(other.c_str(), &foundSize) == dataBlocks[last]
                  && foundSize == static_cast<Tcl_Size>(last),
              "find agrees with lookup");

        /*
         * Every directory the name implies exists, under either slash and
         * with any of the separators that follow it in the name.
         */
        auto separator = [](char c) { return c == '/' || c == '\\'; };
        for (size_t k = 1; k < name.size(); k++) {
            if (separator(name[k])) {
                Check(Et_BuiltinIsDir(std::string_view(other).substr(0, k)),
                      "implied directory exists");
            }
        }

        /* Comparison against the other names: antisymmetric, and equal
         * exactly when the folded names are. */
        for (size_t j = 0; j < names.size(); j++) {
            int ab = Et_BuiltinCompare(name.c_str(), names[j].c_str());
            int ba = Et_BuiltinCompare(names[j].c_str(), name.c_str());
            Check(Sign(ab) == -Sign(ba), "comparison is antisymmetric");
            Check((ab == 0) == (Folded(name) == Folded(names[j])),
                  "equal exactly when folded names are");
        }
    }

    /* A random name: found when an added name folds to it (or a compiled-in
     * one does, which the lookup may also find); what is found has the
     * name, as given or in its lexical form ("a/" and "./a" are "a"). */
    std::string probe = in.ConsumeRandomLengthString(300);
    const BuiltinFile *f = Et_BuiltinLookup(probe);
    for (const std::string &name : names) {
        if (Folded(name) == Folded(probe)) {
            Check(f != nullptr, "a name added is found");
        }
    }
    if (f != nullptr) {
        Check(Folded(f->name) == Folded(probe)
                  || Folded(f->name) == Folded(Lexical(probe)),
              "a found file has the name");
    }
    return 0;
}
