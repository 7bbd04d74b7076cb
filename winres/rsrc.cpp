/*
 * rsrc.cpp --
 *
 *	The resource directory tree of a PE image, read into a flat list of
 *	resources and laid out anew. The tree has three levels: type, name,
 *	language; each directory table is 16 bytes followed by 8-byte entries
 *	(named entries first), an entry's high bit marking a name string or a
 *	subdirectory. The leaves are 16-byte data entries giving the virtual
 *	address, size and code page of the data.
 */

#include "winres/winres.h"
#include "common/bytes.h"

#include <algorithm>
#include <set>

namespace winres {

using bytes::PutU16;
using bytes::PutU32;
using bytes::U16;
using bytes::U32;

bool operator<(const ResourceId &a, const ResourceId &b)
{
    if (a.named != b.named) {
        return a.named;
    }
    if (a.named) {
        return a.name < b.name;
    }
    return a.id < b.id;
}

namespace {

constexpr uint32_t HighBit = 0x80000000u;

/* Directory tables are at most three deep: type, name, language. */
class TreeReader {
public:
    TreeReader(
        std::string_view rsrc,
        const std::function<std::string_view(uint32_t, uint32_t)> &lookup)
        : rsrc_(rsrc), lookup_(lookup)
    {}

    void Directory(uint32_t offset, int level, Resource &leaf,
                   std::vector<Resource> &out)
    {
        if (!visited_.insert(offset).second) {
            throw Error("its resource directory refers to itself");
        }
        Need(offset, 16, "a resource directory table");
        uint32_t count = U16(rsrc_, offset + 12) + U16(rsrc_, offset + 14);
        Need(offset + 16, uint64_t{count} * 8, "a resource directory table");
        for (uint32_t i = 0; i < count; i++) {
            uint32_t at = offset + 16 + i * 8;
            uint32_t nameField = U32(rsrc_, at);
            uint32_t target = U32(rsrc_, at + 4);
            ResourceId id;
            if (nameField & HighBit) {
                id.named = true;
                id.name = Name(nameField & ~HighBit);
            } else {
                if (nameField > 0xffff) {
                    throw Error("a resource identifier is out of range");
                }
                id.id = static_cast<uint16_t>(nameField);
            }
            bool subdirectory = (target & HighBit) != 0;
            if (subdirectory != (level < 2)) {
                throw Error("its resource tree is not three levels deep "
                            "(type, name, language)");
            }
            switch (level) {
            case 0: leaf.type = id; break;
            case 1: leaf.name = id; break;
            default:
                if (id.named) {
                    throw Error("a resource language is a name, not a number");
                }
                leaf.language = id.id;
            }
            if (subdirectory) {
                Directory(target & ~HighBit, level + 1, leaf, out);
                continue;
            }
            Need(target, 16, "a resource data entry");
            uint32_t rva = U32(rsrc_, target);
            uint32_t size = U32(rsrc_, target + 4);
            leaf.codePage = U32(rsrc_, target + 8);
            leaf.data = std::string(lookup_(rva, size));
            out.push_back(leaf);
        }
    }

private:
    void Need(uint64_t offset, uint64_t n, const char *what)
    {
        if (offset + n > rsrc_.size()) {
            throw Error(std::string(what)
                        + " lies outside the resource section");
        }
    }

    std::u16string Name(uint32_t offset)
    {
        Need(offset, 2, "a resource name");
        uint32_t length = U16(rsrc_, offset);
        Need(offset + 2, uint64_t{length} * 2, "a resource name");
        std::u16string name;
        for (uint32_t i = 0; i < length; i++) {
            name.push_back(
                static_cast<char16_t>(U16(rsrc_, offset + 2 + i * 2)));
        }
        return name;
    }

    std::string_view rsrc_;
    const std::function<std::string_view(uint32_t, uint32_t)> &lookup_;
    std::set<uint32_t> visited_;
};

} // namespace

/*
 *----------------------------------------------------------------------
 *
 * ParseResources --
 *
 *	Reads the resource tree that starts at the beginning of rsrc.
 *
 * Results:
 *	The resources in directory order; Error for a damaged tree.
 *
 *----------------------------------------------------------------------
 */

std::vector<Resource> ParseResources(
    std::string_view rsrc, uint32_t,
    const std::function<std::string_view(uint32_t, uint32_t)> &lookup)
{
    std::vector<Resource> out;
    Resource leaf;
    TreeReader(rsrc, lookup).Directory(0, 0, leaf, out);
    return out;
}

/*
 *----------------------------------------------------------------------
 *
 * SerializeResources --
 *
 *	Lays out a resource section for virtual address va: all directory
 *	tables breadth first, then the data entries, the name strings and the
 *	data, each piece of data aligned to 8 bytes. Entries are sorted as the
 *	loader's binary search expects; directory time stamps are 0, so equal
 *	inputs give equal bytes.
 *
 * Results:
 *	The section's bytes (its virtual size is their number).
 *
 *----------------------------------------------------------------------
 */

std::string SerializeResources(std::vector<Resource> resources, uint32_t va)
{
    std::stable_sort(resources.begin(), resources.end(),
                     [](const Resource &a, const Resource &b) {
                         if (!(a.type == b.type)) {
                             return a.type < b.type;
                         }
                         if (!(a.name == b.name)) {
                             return a.name < b.name;
                         }
                         return a.language < b.language;
                     });

    /* The tree: types, their names, their languages (indices of leaves). */
    struct NameNode {
        ResourceId id;
        std::vector<size_t> leaves;
    };
    struct TypeNode {
        ResourceId id;
        std::vector<NameNode> names;
    };
    std::vector<TypeNode> types;
    for (size_t i = 0; i < resources.size(); i++) {
        const Resource &r = resources[i];
        if (types.empty() || !(types.back().id == r.type)) {
            types.push_back({r.type, {}});
        }
        auto &names = types.back().names;
        if (names.empty() || !(names.back().id == r.name)) {
            names.push_back({r.name, {}});
        }
        if (!names.back().leaves.empty()
            && resources[names.back().leaves.back()].language == r.language) {
            throw Error("two resources have the same type, name and language");
        }
        names.back().leaves.push_back(i);
    }

    auto tableSize = [](size_t entries) {
        return 16 + 8 * static_cast<uint32_t>(entries);
    };
    /* Offsets: root, type tables, name tables, then data entries. */
    uint32_t at = tableSize(types.size());
    std::vector<uint32_t> typeAt, nameAt;
    for (const TypeNode &t : types) {
        typeAt.push_back(at);
        at += tableSize(t.names.size());
    }
    for (const TypeNode &t : types) {
        for (const NameNode &n : t.names) {
            nameAt.push_back(at);
            at += tableSize(n.leaves.size());
        }
    }
    uint32_t entriesAt = at;
    at += 16 * static_cast<uint32_t>(resources.size());

    /* Name strings, each once. */
    std::map<std::u16string, uint32_t> stringAt;
    std::string strings;
    auto addString = [&](const ResourceId &id) {
        if (id.named && !stringAt.count(id.name)) {
            stringAt[id.name] = at + static_cast<uint32_t>(strings.size());
            PutU16(strings, static_cast<uint16_t>(id.name.size()));
            for (char16_t c : id.name) {
                PutU16(strings, c);
            }
        }
    };
    for (const TypeNode &t : types) {
        addString(t.id);
        for (const NameNode &n : t.names) {
            addString(n.id);
        }
    }
    at += static_cast<uint32_t>(strings.size());

    std::string out;
    out.reserve(at + 4096);
    auto table = [&](size_t named, size_t total) {
        PutU32(out, 0); /* characteristics */
        PutU32(out, 0); /* time stamp */
        PutU32(out, 0); /* version */
        PutU16(out, static_cast<uint16_t>(named));
        PutU16(out, static_cast<uint16_t>(total - named));
    };
    auto entry = [&](const ResourceId &id, uint32_t target) {
        PutU32(out, id.named ? (stringAt.at(id.name) | HighBit) : id.id);
        PutU32(out, target);
    };
    auto countNamed = [](const auto &nodes) {
        size_t n = 0;
        for (const auto &node : nodes) {
            n += node.id.named;
        }
        return n;
    };

    table(countNamed(types), types.size());
    for (size_t t = 0; t < types.size(); t++) {
        entry(types[t].id, typeAt[t] | HighBit);
    }
    size_t nameIndex = 0;
    for (const TypeNode &t : types) {
        table(countNamed(t.names), t.names.size());
        for (size_t n = 0; n < t.names.size(); n++) {
            entry(t.names[n].id, nameAt[nameIndex + n] | HighBit);
        }
        nameIndex += t.names.size();
    }
    for (const TypeNode &t : types) {
        for (const NameNode &n : t.names) {
            table(0, n.leaves.size());
            for (size_t leaf : n.leaves) {
                entry(ResourceId::Number(resources[leaf].language),
                      entriesAt + 16 * static_cast<uint32_t>(leaf));
            }
        }
    }

    /* Data entries, then strings, then data. */
    uint32_t dataAt = (at + 7) & ~7u;
    std::string data;
    std::string entries;
    for (const Resource &r : resources) {
        uint32_t offset = dataAt + static_cast<uint32_t>(data.size());
        PutU32(entries, va + offset);
        PutU32(entries, static_cast<uint32_t>(r.data.size()));
        PutU32(entries, r.codePage);
        PutU32(entries, 0);
        data += r.data;
        data.append((8 - data.size() % 8) % 8, '\0');
    }
    out += entries;
    out += strings;
    out.append(dataAt - out.size(), '\0');
    out += data;
    return out;
}

} // namespace winres
