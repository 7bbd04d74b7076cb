/*
 * extractplan.cpp --
 *
 *	The stored-name rules of --extract and the plan of an extraction;
 *	see extractplan.h.
 */

#include "archive/extractplan.h"

#include <map>
#include <string>

namespace archive {

namespace {

// Turns stored archive names into relative paths and decides whether a whole set of them can be
// extracted together. MapStoredName cuts a name into components, passes each through MapPart and
// keeps the first objection in the result's outside text. PlanExtraction maps every input, refuses
// or accepts that objection depending on contain, and uses PathKey to find names that meet at one
// path. A second pass, once all keys are known, looks for files that block a directory. Any
// refusal leaves an error and no items.
bool IsSeparator(char c, Host host)
{
    return c == '/' || (host == Host::Windows && c == '\\');
}

// ASCII only and independent of the locale, so the bytes of multi-byte UTF-8 characters pass
// unchanged.
char Lower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

/* Whether a component names a device on Windows, an extension or not. */
bool IsDeviceName(std::string_view part)
{
    // Cut at the first dot, then strip blanks, so "con .tar.gz" becomes "con " and then "con".
    std::string base(part.substr(0, part.find('.')));
    while (!base.empty() && base.back() == ' ') {
        base.pop_back();
    }
    for (char &c : base) {
        c = Lower(c);
    }
    if (base == "con" || base == "prn" || base == "aux" || base == "nul") {
        return true;
    }
    // The size test comes first and keeps base[3] in range; "com1" matches, "com0" and "com10" do
    // not.
    return base.size() == 4
           && (base.compare(0, 3, "com") == 0 || base.compare(0, 3, "lpt") == 0)
           && base[3] >= '1' && base[3] <= '9';
}

/* Notes the first reason a name does not stay inside. */
void Note(MappedName &mapped, const char *why)
{
    // Later reasons are dropped, but their mappings still apply. A non-empty text is also what
    // PlanExtraction takes as the sign to refuse.
    if (mapped.outside.empty()) {
        mapped.outside = why;
    }
}

/* Maps one component that is neither empty nor "." (see the header). */
std::string MapPart(std::string part, Host host, MappedName &mapped)
{
    if (part == "..") {
        Note(mapped, "\"..\" climbs out");
        return "__";
    }
    if (part[0] == '~') {
        Note(mapped,
             "a component starting with \"~\" names a home directory to Tcl");
        part = "_" + part;
    }
    // Replaces byte for byte, so the length stays the same and part.back() below still has a
    // character to look at.
    for (char &c : part) {
        if (c == '\0') {
            Note(mapped, "it holds a NUL character");
            c = '_';
        } else if (host == Host::Windows
                   && (static_cast<unsigned char>(c) < 0x20 || c == ':'
                       || c == '<' || c == '>' || c == '"' || c == '|'
                       || c == '?' || c == '*')) {
            Note(mapped, "Windows takes \":\" for a stream and allows no"
                         " < > \" | ? * or control characters in file names");
            c = '_';
        }
    }
    if (host == Host::Windows) {
        // Appending comes before the device test: "con." turns into "con._", whose base is still
        // "con", and ends as "_con._".
        if (part.back() == '.' || part.back() == ' ') {
            Note(mapped, "Windows drops a trailing dot or space");
            part.push_back('_');
        }
        if (IsDeviceName(part)) {
            Note(mapped, "it names a device on Windows");
            part = "_" + part;
        }
    }
    return part;
}

} // namespace

MappedName MapStoredName(std::string_view name, Host host)
{
    MappedName mapped;
    // Tested on every host, so a plan made on Unix treats "C:" alike. "C:/x" and "C:x" both give
    // "_C", "x", since the separator left in front only yields an empty component.
    if (name.size() >= 2 && name[1] == ':'
        && ((name[0] >= 'A' && name[0] <= 'Z')
            || (name[0] >= 'a' && name[0] <= 'z'))) {
        Note(mapped, "it starts with a drive");
        mapped.parts.push_back(std::string{'_', name[0]});
        name.remove_prefix(2);
    } else if (!name.empty() && IsSeparator(name[0], host)) {
        Note(mapped, "it is absolute");
        mapped.parts.push_back("_root");
    }
    size_t i = 0;
    while (i < name.size()) {
        size_t j = i;
        while (j < name.size() && !IsSeparator(name[j], host)) {
            j++;
        }
        std::string_view part = name.substr(i, j - i);
        // Steps over the separator; at the end of the name this is one past the size, which ends
        // the loop.
        i = j + 1;
        if (part.empty() || part == ".") {
            continue;
        }
        mapped.parts.push_back(MapPart(std::string(part), host, mapped));
    }
    return mapped;
}

// Joining with "/" is unambiguous for parts from MapStoredName, which splits at "/" on both hosts
// and never stores an empty part.
std::string PathKey(const std::vector<std::string> &parts, Host host)
{
    std::string key;
    for (const std::string &part : parts) {
        if (!key.empty()) {
            key += '/';
        }
        key += part;
    }
    if (host == Host::Windows) {
        for (char &c : key) {
            c = Lower(c);
        }
    }
    return key;
}

Plan PlanExtraction(const std::vector<PlanInput> &inputs, bool contain,
                    std::string_view target, Host host)
{
    Plan plan;
    const std::string nothing = "; nothing was extracted";
    // Host::Unix here only keeps the letter case, so messages show the path as it would be
    // written.
    auto under = [&](const std::vector<std::string> &parts) {
        return std::string(target) + "/" + PathKey(parts, Host::Unix);
    };
    auto quoted = [&](size_t k) { return "\"" + inputs[k].name + "\""; };
    /* Path key -> index into plan.items. */
    std::map<std::string, size_t> byKey;
    for (size_t k = 0; k < inputs.size(); k++) {
        MappedName mapped = MapStoredName(inputs[k].name, host);
        // Names such as "" or "./." leave no component; contain does not help, as there is nothing
        // to map.
        if (mapped.parts.empty()) {
            plan.error = "The stored name " + quoted(k) + " names no file"
                         + nothing + ".";
            plan.items.clear();
            return plan;
        }
        if (!mapped.outside.empty() && !contain) {
            plan.error = "The stored name " + quoted(k) + " would land outside "
                         + std::string(target) + " (" + mapped.outside + ")"
                         + nothing + " (-contain maps such names inside).";
            plan.items.clear();
            return plan;
        }
        std::string key = PathKey(mapped.parts, host);
        auto found = byKey.find(key);
        if (found != byKey.end()) {
            PlanItem &earlier = plan.items[found->second];
            const PlanInput &other = inputs[earlier.record];
            // Equal names map to equal parts, so only the record index changes and the item keeps
            // its place: the same name at inputs 0 and 3 yields one item with record 3. "./a" and
            // "a" differ as names and are refused.
            if (other.name == inputs[k].name
                && other.package == inputs[k].package) {
                /* The launcher sees the record registered last. */
                earlier.record = k;
                continue;
            }
            plan.error = "The stored names " + quoted(earlier.record) + " and "
                         + quoted(k) + " both come to " + under(mapped.parts)
                         + nothing + ".";
            plan.items.clear();
            return plan;
        }
        // The size before push_back is the new item's index. An index stays valid when the vector
        // grows, where a pointer would not.
        byKey.emplace(key, plan.items.size());
        plan.items.push_back(PlanItem{k, std::move(mapped.parts)});
    }
    /* A file on the way to another: its directories' keys are prefixes. */
    for (const PlanItem &item : plan.items) {
        std::vector<std::string> dir;
        // Stops short of the last component, or each item would find its own key. For "a/b/c" it
        // looks up "a" and "a/b".
        for (size_t n = 0; n + 1 < item.parts.size(); n++) {
            dir.push_back(item.parts[n]);
            auto found = byKey.find(PathKey(dir, host));
            if (found != byKey.end()) {
                plan.error = "The stored name "
                             + quoted(plan.items[found->second].record)
                             + " is a file at " + under(dir)
                             + ", which the stored name " + quoted(item.record)
                             + " needs as a directory" + nothing + ".";
                plan.items.clear();
                return plan;
            }
        }
    }
    return plan;
}

} // namespace archive
