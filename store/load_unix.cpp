/*
 * load_unix.cpp --
 *
 *	Loads the shared libraries of the built-in store without a copy on
 *	disk: each from an anonymous memory file (memfd_create), which the
 *	dynamic loader opens by its path in /proc/self/fd.
 *
 *	The libraries an extension needs (its DT_NEEDED names) are looked
 *	for in the store where the dynamic loader would look for them on
 *	disk: through the extension's run path entries that start with
 *	$ORIGIN (DT_RUNPATH, else DT_RPATH), with $ORIGIN the directory of
 *	the extension's stored name. One found there is loaded first, the
 *	same way, and answers to the name the extension asks for, whether or
 *	not it has that name as its DT_SONAME. A library the dynamic loader
 *	cannot find on the host that the store holds beside the extension is
 *	loaded the same way as well.
 *
 *	Every store entry has one memory file for the life of the process,
 *	so a library loaded under two spellings of its name ("lib/ext.so"
 *	and "<exe>/lib/ext.so") is one instance, as one file on disk is.
 */

#include "store/load.h"

#ifdef __linux__

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <dlfcn.h>
#include <elf.h>
#include <link.h>
#include <sys/mman.h>
#include <unistd.h>

namespace {

/* What the dynamic section of a library says about its dependencies. */
struct DynamicInfo {
    std::vector<std::string> needed; /* DT_NEEDED, in order. */
    std::string soname;              /* DT_SONAME, or empty. */
    std::string runPath;             /* DT_RUNPATH, else DT_RPATH. */
};

/* A dependency loaded for an extension, kept loaded for good. */
struct Dependency {
    void *handle;
    DynamicInfo info;
};

/*
 * What loading from memory keeps for the life of the process, shared by
 * the interpreters of every thread; used under its lock only.
 */
struct MemoryLoads {
    std::mutex lock;
    /*
     * The memory file of each store entry that was loaded, by its record
     * (a name shadowed by a newer file is another record, with other
     * bytes). The descriptors stay open for the life of the process: the
     * dynamic loader knows a library by its /proc/self/fd path, so that
     * path must never name another file.
     */
    std::map<const BuiltinFile *, int> memoryFiles;
    std::map<const BuiltinFile *, Dependency> dependencies;
    /*
     * The names the dynamic loader knew dependencies by before they were
     * renamed (see AnswerTo): kept so that the memory stays reachable.
     */
    std::vector<char *> formerNames;
};

/* Made on first use and never destroyed: a load may run during exit. */
MemoryLoads &Loads()
{
    static MemoryLoads *loads = new MemoryLoads;
    return *loads;
}

constexpr const char *NoMemoryFile = "couldn't make a memory file: ";
constexpr int MaxDepth = 8;

template <typename T>
bool ReadAt(std::string_view image, uint64_t offset, T &out)
{
    if (offset > image.size() || image.size() - offset < sizeof(T)) {
        return false;
    }
    std::memcpy(&out, image.data() + offset, sizeof(T));
    return true;
}

/*
 *----------------------------------------------------------------------
 *
 * ReadDynamic --
 *
 *	Reads the dependency entries of a 64-bit little-endian ELF shared
 *	library from its bytes: DT_NEEDED, DT_SONAME, and DT_RUNPATH (or
 *	DT_RPATH when there is no DT_RUNPATH, as the dynamic loader takes
 *	it). Every offset is checked against the bytes.
 *
 * Results:
 *	False when the bytes are no such library or its dynamic section
 *	cannot be read; 'info' is then empty.
 *
 *----------------------------------------------------------------------
 */

bool ReadDynamic(std::string_view image, DynamicInfo &info)
{
    info = DynamicInfo();
    Elf64_Ehdr header;
    if (!ReadAt(image, 0, header)
        || std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0
        || header.e_ident[EI_CLASS] != ELFCLASS64
        || header.e_ident[EI_DATA] != ELFDATA2LSB
        || header.e_phentsize != sizeof(Elf64_Phdr)) {
        return false;
    }
    std::vector<Elf64_Phdr> loads;
    Elf64_Phdr dynamic{};
    bool hasDynamic = false;
    for (unsigned i = 0; i < header.e_phnum; i++) {
        Elf64_Phdr ph;
        if (!ReadAt(image, header.e_phoff + uint64_t{i} * sizeof ph, ph)) {
            return false;
        }
        if (ph.p_type == PT_LOAD) {
            loads.push_back(ph);
        } else if (ph.p_type == PT_DYNAMIC) {
            dynamic = ph;
            hasDynamic = true;
        }
    }
    if (!hasDynamic) {
        return false;
    }

    uint64_t strtab = 0, strsz = 0;
    std::vector<uint64_t> needed;
    int64_t soname = -1, runPath = -1, rPath = -1;
    uint64_t end = dynamic.p_offset + dynamic.p_filesz;
    for (uint64_t at = dynamic.p_offset; at + sizeof(Elf64_Dyn) <= end;
         at += sizeof(Elf64_Dyn)) {
        Elf64_Dyn entry;
        if (!ReadAt(image, at, entry)) {
            return false;
        }
        if (entry.d_tag == DT_NULL) {
            break;
        }
        uint64_t value = entry.d_un.d_val;
        switch (entry.d_tag) {
        case DT_NEEDED: needed.push_back(value); break;
        case DT_SONAME: soname = static_cast<int64_t>(value); break;
        case DT_RUNPATH: runPath = static_cast<int64_t>(value); break;
        case DT_RPATH: rPath = static_cast<int64_t>(value); break;
        case DT_STRTAB: strtab = value; break;
        case DT_STRSZ: strsz = value; break;
        default: break;
        }
    }

    /* The string table, from its address to its place in the file. */
    uint64_t tableAt = 0, tableSize = 0;
    for (const Elf64_Phdr &ph : loads) {
        if (strtab >= ph.p_vaddr && strtab - ph.p_vaddr < ph.p_filesz) {
            tableAt = ph.p_offset + (strtab - ph.p_vaddr);
            tableSize = std::min(strsz, ph.p_filesz - (strtab - ph.p_vaddr));
            break;
        }
    }
    if (tableAt > image.size() || image.size() - tableAt < tableSize) {
        return false;
    }
    std::string_view table = image.substr(tableAt, tableSize);
    auto text = [&](uint64_t offset, std::string &out) {
        if (offset >= table.size()) {
            return false;
        }
        size_t nul = table.find('\0', offset);
        if (nul == std::string_view::npos) {
            return false;
        }
        out.assign(table.substr(offset, nul - offset));
        return true;
    };
    DynamicInfo result;
    for (uint64_t offset : needed) {
        std::string name;
        if (!text(offset, name)) {
            return false;
        }
        result.needed.push_back(name);
    }
    if ((soname >= 0 && !text(static_cast<uint64_t>(soname), result.soname))
        || (runPath >= 0
            && !text(static_cast<uint64_t>(runPath), result.runPath))
        || (runPath < 0 && rPath >= 0
            && !text(static_cast<uint64_t>(rPath), result.runPath))) {
        return false;
    }
    info = std::move(result);
    return true;
}

/*
 * A store name with "." and empty components dropped and ".." applied,
 * or empty when ".." climbs above the start of a relative name (the
 * dynamic loader would leave the application there).
 */
std::string Normalised(std::string_view path)
{
    bool absolute = !path.empty() && path[0] == '/';
    std::vector<std::string_view> parts;
    size_t at = 0;
    while (at <= path.size()) {
        size_t slash = path.find('/', at);
        if (slash == std::string_view::npos) {
            slash = path.size();
        }
        std::string_view part = path.substr(at, slash - at);
        at = slash + 1;
        if (part.empty() || part == ".") {
            continue;
        }
        if (part == "..") {
            if (!parts.empty()) {
                parts.pop_back();
            } else if (!absolute) {
                return {};
            }
            continue;
        }
        parts.push_back(part);
    }
    std::string out = absolute ? "/" : "";
    for (size_t i = 0; i < parts.size(); i++) {
        out += (i > 0 ? "/" : "");
        out += parts[i];
    }
    return out;
}

/* The directory part of a stored name, with its slash ("" for none). */
std::string DirectoryOf(std::string_view name)
{
    size_t slash = name.find_last_of("/\\");
    return std::string(
        slash == std::string_view::npos ? "" : name.substr(0, slash + 1));
}

/*
 * The store's file for a library that a library stored as 'name' needs,
 * found through its $ORIGIN run path entries as the dynamic loader
 * would search them on disk; null when none names a file of the store.
 */
const BuiltinFile *FindByRunPath(std::string_view name,
                                 const std::string &runPath,
                                 const std::string &needed)
{
    std::string origin = DirectoryOf(name);
    origin = origin.empty() ? "." : origin.substr(0, origin.size() - 1);
    size_t at = 0;
    while (at <= runPath.size()) {
        size_t colon = runPath.find(':', at);
        if (colon == std::string::npos) {
            colon = runPath.size();
        }
        std::string_view entry(runPath.data() + at, colon - at);
        at = colon + 1;
        std::string_view rest;
        if (entry.substr(0, 7) == "$ORIGIN") {
            rest = entry.substr(7);
        } else if (entry.substr(0, 9) == "${ORIGIN}") {
            rest = entry.substr(9);
        } else {
            continue;
        }
        if (!rest.empty() && rest[0] != '/') {
            continue;
        }
        std::string path = Normalised(origin + std::string(rest) + "/"
                                      + needed);
        if (path.empty()) {
            continue;
        }
        if (const BuiltinFile *f = Et_BuiltinLookup(path)) {
            return f;
        }
    }
    return nullptr;
}

/*
 * The memory file of a store entry: the one made before, or a new one
 * holding its bytes. Returns its descriptor, or -1 with 'error' set.
 */
int MemoryFileOf(const BuiltinFile *f, std::string_view bytes,
                 std::string &error)
{
    auto &memoryFiles = Loads().memoryFiles;
    auto known = memoryFiles.find(f);
    if (known != memoryFiles.end()) {
        return known->second;
    }
    /* The name only labels the file in /proc; the kernel caps it. */
    std::string_view name = f->name;
    size_t slash = name.find_last_of("/\\");
    std::string label(
        name.substr(slash == std::string_view::npos ? 0 : slash + 1)
            .substr(0, 200));
    int fd = static_cast<int>(memfd_create(label.c_str(), MFD_CLOEXEC));
    size_t done = 0;
    while (fd >= 0 && done < bytes.size()) {
        ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0) {
            int saved = errno;
            close(fd);
            fd = -1;
            errno = n < 0 ? saved : ENOSPC;
            break;
        }
        done += static_cast<size_t>(n);
    }
    if (fd < 0) {
        error = std::string(NoMemoryFile) + Tcl_ErrnoMsg(errno);
        return -1;
    }
    memoryFiles.emplace(f, fd);
    return fd;
}

std::string ProcPath(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

/*
 * The name of the library the dynamic linker could not find, from its
 * message "NAME: cannot open shared object file: ...", or empty.
 */
std::string MissingLibrary(const char *message)
{
    std::string_view text = message != nullptr ? message : "";
    size_t end = text.find(": cannot open shared object file");
    if (end == std::string_view::npos) {
        return {};
    }
    size_t start = text.rfind(": ", end == 0 ? 0 : end - 1);
    start = start == std::string_view::npos ? 0 : start + 2;
    std::string name(text.substr(start, end - start));
    return name.find('/') == std::string::npos ? name : std::string();
}

/*
 *----------------------------------------------------------------------
 *
 * AnswerTo --
 *
 *	Makes a library loaded from memory answer to the name a library
 *	that needs it asks for. The dynamic loader takes an already loaded
 *	library for a DT_NEEDED name when the name equals the library's
 *	DT_SONAME or the name it was loaded by (its link map's l_name, the
 *	/proc/self/fd path here). On disk a library without a DT_SONAME is
 *	found by its file name, which is the name asked for; from memory it
 *	gets that name as its l_name, as loading it from disk by that name
 *	would give.
 *
 * Side effects:
 *	Renames the library in the dynamic loader's list once: a library
 *	that has a name of its own (its DT_SONAME, or a name given before)
 *	keeps it.
 *
 *----------------------------------------------------------------------
 */

void AnswerTo(const Dependency &dep, const std::string &needed)
{
    if (dep.info.soname == needed) {
        return;
    }
    struct link_map *map = nullptr;
    if (dlinfo(dep.handle, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr
        || map->l_name == nullptr
        || std::strncmp(map->l_name, "/proc/self/fd/", 14) != 0) {
        return;
    }
    char *name = strdup(needed.c_str());
    if (name != nullptr) {
        Loads().formerNames.push_back(map->l_name);
        map->l_name = name;
    }
}

void *OpenFromMemory(const BuiltinFile *f, int depth, std::string &error);

/*
 * Loads a store library that another one needs under the name 'needed',
 * once for the life of the process, and makes it answer to that name.
 */
bool LoadDependency(const BuiltinFile *f, const std::string &needed, int depth,
                    std::string &error)
{
    auto &dependencies = Loads().dependencies;
    auto known = dependencies.find(f);
    if (known == dependencies.end()) {
        if (depth >= MaxDepth) {
            error = "libraries of the application need each other too deeply: "
                    + needed;
            return false;
        }
        void *handle = OpenFromMemory(f, depth + 1, error);
        if (handle == nullptr) {
            return false;
        }
        DynamicInfo info;
        BuiltinBytes bytes = Et_BuiltinRead(f);
        ReadDynamic(bytes.view(), info);
        known = dependencies.emplace(f, Dependency{handle, info}).first;
    }
    AnswerTo(known->second, needed);
    return true;
}

/*
 *----------------------------------------------------------------------
 *
 * OpenFromMemory --
 *
 *	Opens a built-in shared library from its memory file with dlopen,
 *	after the libraries of the store that it names through $ORIGIN run
 *	paths (see FindByRunPath). A library it needs that the host does not
 *	have either is then looked for beside it in the store and loaded the
 *	same way. 'depth' bounds chains of such libraries.
 *
 * Results:
 *	The dlopen handle, or null with 'error' set.
 *
 *----------------------------------------------------------------------
 */

void *OpenFromMemory(const BuiltinFile *f, int depth, std::string &error)
{
    auto &memoryFiles = Loads().memoryFiles;
    bool fresh = memoryFiles.find(f) == memoryFiles.end();
    int fd;
    {
        BuiltinBytes bytes = Et_BuiltinRead(f);
        fd = MemoryFileOf(f, bytes.view(), error);
        if (fd < 0) {
            return nullptr;
        }
        DynamicInfo info;
        ReadDynamic(bytes.view(), info);
        for (const std::string &needed : info.needed) {
            const BuiltinFile *dep = needed.find('/') == std::string::npos
                                         ? FindByRunPath(f->name, info.runPath,
                                                         needed)
                                         : nullptr;
            if (dep != nullptr && dep != f
                && !LoadDependency(dep, needed, depth, error)) {
                return nullptr;
            }
        }
    }
    std::string path = ProcPath(fd);
    std::string dir = DirectoryOf(f->name);
    std::set<std::string> tried;
    for (;;) {
        void *handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle != nullptr) {
            return handle;
        }
        const char *message = dlerror();
        error = message != nullptr ? message : "dlopen failed";
        std::string missing = MissingLibrary(message);
        /* A name tried before that is still missing cannot be helped. */
        const BuiltinFile *dep = missing.empty()
                                         || !tried.insert(missing).second
                                     ? nullptr
                                     : Et_BuiltinLookup(dir + missing);
        std::string depError;
        if (dep == nullptr || dep == f
            || !LoadDependency(dep, missing, depth, depError)) {
            if (!depError.empty()) {
                error = depError;
            }
            break;
        }
    }
    if (fresh) {
        /* Nothing was loaded from it: the next attempt starts anew. */
        close(fd);
        memoryFiles.erase(f);
    }
    return nullptr;
}

/* A library's memory file, with a first handle on it until Tcl's load. */
class MemoryLoad : public HostLoad {
public:
    MemoryLoad(std::string path, void *probe)
        : HostLoad(std::move(path)), probe_(probe)
    {}
    ~MemoryLoad() override { dlclose(probe_); }
    MemoryLoad(const MemoryLoad &) = delete;
    MemoryLoad &operator=(const MemoryLoad &) = delete;

private:
    void *probe_;
};

} // namespace

/*
 *----------------------------------------------------------------------
 *
 * Et_HostPrepareLoad --
 *
 *	Makes a built-in shared library loadable without a temporary copy
 *	on disk: opens it from its memory file, after the libraries of the
 *	store it needs (see OpenFromMemory), and gives its path in
 *	/proc/self/fd for Tcl's own loader. Where no memory file can be
 *	made (an old kernel) the library is left to Tcl.
 *
 *----------------------------------------------------------------------
 */

std::unique_ptr<HostLoad>
Et_HostPrepareLoad(const BuiltinFile *f, const char *name, HostLoadError &error)
{
    /* Interpreters of several threads may load at once. */
    MemoryLoads &loads = Loads();
    std::lock_guard<std::mutex> held(loads.lock);
    std::string message;
    void *probe = OpenFromMemory(f, 0, message);
    if (probe == nullptr) {
        if (message.rfind(NoMemoryFile, 0) != 0) {
            error.message = std::string("couldn't load file \"") + name
                            + "\": " + message;
            error.code = ENOEXEC;
        }
        return nullptr;
    }
    return std::make_unique<MemoryLoad>(ProcPath(loads.memoryFiles.at(f)),
                                        probe);
}

#else /* !__linux__ */

/*
 * Without memory files every built-in library is left to Tcl, which copies
 * it to a temporary file and loads that.
 */
std::unique_ptr<HostLoad> Et_HostPrepareLoad(const BuiltinFile *, const char *,
                                             HostLoadError &)
{
    return nullptr;
}

#endif /* __linux__ */
