/*
 * extract_fuzz.cpp --
 *
 *	Fuzz target of --extract's stored-name rules (archive/extractplan.h).
 *	The input is a flag byte (bit 0: Windows rules, bit 1: -contain)
 *	followed by stored names, one per line; a line starting with "+" is
 *	a package file. Checked against a small model of its own:
 *	- no mapped component can lead anywhere but one level down inside
 *	  the target: none is empty, ".", "..", holds a separator or NUL,
 *	  starts with "~", and on Windows none holds a character Windows
 *	  reads specially, ends with a dot or space, or names a device;
 *	- a name is refused without -contain exactly when the model finds
 *	  it would leave the target (or name something else than a file);
 *	  a name that stays inside keeps its components unchanged;
 *	- a plan that succeeds never puts two records at one path nor a
 *	  file on the way to another, and leaves out only repeats of a name
 *	  of the same kind, keeping the last one; a plan that fails has a
 *	  reason the model sees too.
 */

#include "archive/extractplan.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

using archive::Host;

namespace {

/* Stops on a broken rule, naming the line of the check. */
void Fail(int line)
{
    std::fprintf(stderr, "extract_fuzz.cpp:%d: check failed\n", line);
    std::abort();
}
#define Check(ok) ((ok) ? (void)0 : Fail(__LINE__))

std::string LowerAscii(std::string s)
{
    for (char &c : s) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c + ('a' - 'A'));
        }
    }
    return s;
}

/* The model's split: components between separators, "" and "." left out. */
std::vector<std::string> Split(std::string_view name, Host host)
{
    std::vector<std::string> parts;
    std::string part;
    for (size_t i = 0; i <= name.size(); i++) {
        bool end = i == name.size() || name[i] == '/'
                   || (host == Host::Windows && name[i] == '\\');
        if (!end) {
            part += name[i];
            continue;
        }
        if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        part.clear();
    }
    return parts;
}

/* Whether a Windows component reaches something other than that file. */
bool WindowsSpecial(const std::string &part)
{
    const std::string_view specials = ":<>\"|?*";
    for (char c : part) {
        if (static_cast<unsigned char>(c) < 32
            || specials.find(c) != std::string_view::npos) {
            return true;
        }
    }
    if (part.back() == '.' || part.back() == ' ') {
        return true;
    }
    std::string stem = LowerAscii(part.substr(0, part.find('.')));
    while (!stem.empty() && stem.back() == ' ') {
        stem.pop_back();
    }
    static const std::set<std::string> devices = {
        "con",  "prn",  "aux",  "nul",  "com1", "com2", "com3", "com4",
        "com5", "com6", "com7", "com8", "com9", "lpt1", "lpt2", "lpt3",
        "lpt4", "lpt5", "lpt6", "lpt7", "lpt8", "lpt9"};
    return devices.count(stem) != 0;
}

/* The model: whether the name as stored would not land as a file inside. */
bool Leaves(std::string_view name, Host host)
{
    bool letter = name.size() >= 2
                  && ((name[0] | 0x20) >= 'a' && (name[0] | 0x20) <= 'z');
    if (letter && name[1] == ':') {
        return true;
    }
    if (!name.empty()
        && (name[0] == '/' || (host == Host::Windows && name[0] == '\\'))) {
        return true;
    }
    for (const std::string &part : Split(name, host)) {
        if (part == ".." || part[0] == '~'
            || part.find('\0') != std::string::npos) {
            return true;
        }
        if (host == Host::Windows && WindowsSpecial(part)) {
            return true;
        }
    }
    return false;
}

/* A mapped component that is one plain level down inside the target. */
bool Plain(const std::string &part, Host host)
{
    return !part.empty() && part != "." && part != ".." && part[0] != '~'
           && part.find('/') == std::string::npos
           && part.find('\0') == std::string::npos
           && !(host == Host::Windows
                && (part.find('\\') != std::string::npos
                    || WindowsSpecial(part)));
}

std::string Key(const std::vector<std::string> &parts, Host host)
{
    std::string key;
    for (const std::string &part : parts) {
        key += part;
        key += '/';
    }
    return host == Host::Windows ? LowerAscii(key) : key;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0) {
        return 0;
    }
    Host host = (data[0] & 1) != 0 ? Host::Windows : Host::Unix;
    bool contain = (data[0] & 2) != 0;
    std::vector<archive::PlanInput> inputs;
    std::string_view rest(reinterpret_cast<const char *>(data) + 1, size - 1);
    while (inputs.size() < 64) {
        size_t nl = rest.find('\n');
        std::string_view line = rest.substr(0, nl);
        bool package = !line.empty() && line[0] == '+';
        if (package) {
            line.remove_prefix(1);
        }
        inputs.push_back(archive::PlanInput{std::string(line), package});
        if (nl == std::string_view::npos) {
            break;
        }
        rest.remove_prefix(nl + 1);
    }

    /* Each name on its own. */
    std::vector<std::vector<std::string>> mapped;
    for (const archive::PlanInput &input : inputs) {
        archive::MappedName m = archive::MapStoredName(input.name, host);
        bool leaves = Leaves(input.name, host);
        Check(m.outside.empty() == !leaves);
        for (const std::string &part : m.parts) {
            Check(Plain(part, host));
        }
        if (!leaves) {
            Check(m.parts == Split(input.name, host));
        }
        archive::Plan alone = archive::PlanExtraction({input}, false, "T",
                                                      host);
        Check(alone.error.empty() == (!leaves && !m.parts.empty()));
        mapped.push_back(m.parts);
    }

    /* The whole plan against the model's own reasons to refuse. */
    archive::Plan plan = archive::PlanExtraction(inputs, contain, "T", host);
    bool refuse = false;
    std::map<std::string, size_t> first; /* key -> first input there */
    for (size_t k = 0; k < inputs.size(); k++) {
        if (mapped[k].empty() || (!contain && Leaves(inputs[k].name, host))) {
            refuse = true;
        }
        std::string key = Key(mapped[k], host);
        auto [at, fresh] = first.emplace(key, k);
        if (!fresh
            && (inputs[at->second].name != inputs[k].name
                || inputs[at->second].package != inputs[k].package)) {
            refuse = true;
        }
    }
    for (const auto &[key, k] : first) {
        for (size_t n = 1; n < mapped[k].size(); n++) {
            std::vector<std::string> dir(mapped[k].begin(),
                                         mapped[k].begin()
                                             + static_cast<std::ptrdiff_t>(n));
            if (first.count(Key(dir, host)) != 0) {
                refuse = true;
            }
        }
    }
    Check(plan.error.empty() == !refuse);
    if (!plan.error.empty()) {
        Check(plan.items.empty());
        return 0;
    }
    std::set<std::string> keys;
    for (const archive::PlanItem &item : plan.items) {
        Check(item.record < inputs.size());
        Check(item.parts == mapped[item.record]);
        Check(keys.insert(Key(item.parts, host)).second);
        /* The last record of that name and kind. */
        for (size_t k = item.record + 1; k < inputs.size(); k++) {
            Check(inputs[k].name != inputs[item.record].name
                  || inputs[k].package != inputs[item.record].package);
        }
    }
    /* Every record is planned, or repeats a planned name of its kind. */
    for (size_t k = 0; k < inputs.size(); k++) {
        Check(keys.count(Key(mapped[k], host)) != 0);
    }
    for (const std::string &key : keys) {
        for (size_t slash = key.find('/'); slash + 1 < key.size();
             slash = key.find('/', slash + 1)) {
            Check(keys.count(key.substr(0, slash + 1)) == 0);
        }
    }
    return 0;
}
