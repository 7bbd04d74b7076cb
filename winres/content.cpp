/*
 * content.cpp --
 *
 *	The contents of the resources that the wrapping tool writes: icon
 *	images taken from an ICO file, the VS_VERSIONINFO structure built from
 *	key-value strings, and the plausibility check of a manifest.
 */

#include "winres/winres.h"
#include "winres/bytes.h"

#include <cstring>

namespace winres {

namespace {

/* UTF-8 to UTF-16, or Error naming what holds the bad text. */
std::u16string Utf16(std::string_view text, std::string_view what)
{
    std::u16string out;
    for (size_t i = 0; i < text.size();) {
        auto byte = [&](size_t k) { return static_cast<uint8_t>(text[k]); };
        uint32_t c = byte(i);
        int extra = c < 0x80             ? 0
                    : (c & 0xe0) == 0xc0 ? 1
                    : (c & 0xf0) == 0xe0 ? 2
                    : (c & 0xf8) == 0xf0 ? 3
                                         : -1;
        if (extra < 0 || i + extra >= text.size() + (extra == 0)) {
            throw Error(std::string(what) + " is not valid UTF-8 text");
        }
        c &= extra == 0 ? 0x7f : 0x3f >> extra;
        for (int k = 1; k <= extra; k++) {
            if ((byte(i + k) & 0xc0) != 0x80) {
                throw Error(std::string(what) + " is not valid UTF-8 text");
            }
            c = c << 6 | (byte(i + k) & 0x3f);
        }
        constexpr uint32_t least[] = {0, 0x80, 0x800, 0x10000};
        if (c < least[extra] || c > 0x10ffff || (c >= 0xd800 && c < 0xe000)) {
            throw Error(std::string(what) + " is not valid UTF-8 text");
        }
        if (c >= 0x10000) {
            out.push_back(
                static_cast<char16_t>(0xd800 + ((c - 0x10000) >> 10)));
            out.push_back(
                static_cast<char16_t>(0xdc00 + ((c - 0x10000) & 0x3ff)));
        } else {
            out.push_back(static_cast<char16_t>(c));
        }
        i += extra + 1;
    }
    return out;
}

void PutUtf16(std::string &out, std::u16string_view text)
{
    for (char16_t c : text) {
        PutU16(out, c);
    }
    PutU16(out, 0);
}

void Pad4(std::string &out) { out.append((4 - out.size() % 4) % 4, '\0'); }

/*
 * One node of a version resource: length, value length, type (1 text,
 * 0 binary), key, padding, value, padding, children. The length counts
 * everything up to the end of the last child, not the padding after it.
 */
struct VersionNode {
    std::u16string key;
    std::string value;
    uint16_t valueLength = 0;
    uint16_t type = 1;
    std::vector<VersionNode> children;

    std::string Bytes() const
    {
        std::string out(6, '\0');
        PutUtf16(out, key);
        Pad4(out);
        out += value;
        for (const VersionNode &child : children) {
            Pad4(out);
            out += child.Bytes();
        }
        if (out.size() > 0xffff) {
            throw Error("the version information is too long");
        }
        SetU16(out, 0, static_cast<uint16_t>(out.size()));
        SetU16(out, 2, valueLength);
        SetU16(out, 4, type);
        return out;
    }
};

std::string Trim(std::string_view s)
{
    size_t first = s.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) {
        return "";
    }
    size_t last = s.find_last_not_of(" \t\r\n");
    return std::string(s.substr(first, last - first + 1));
}

} // namespace

/*
 *----------------------------------------------------------------------
 *
 * ParseIco --
 *
 *	Reads the directory of an ICO file: a 6-byte header (0, type 1,
 *	count) and one 16-byte entry per image (width, height, colours,
 *	reserved, planes, bits per pixel, size, offset). Each image must lie
 *	inside the file and be a PNG image or a device-independent bitmap.
 *
 * Results:
 *	The images in directory order; Error saying why the bytes are no icon.
 *
 *----------------------------------------------------------------------
 */

std::vector<IconImage> ParseIco(std::string_view bytes)
{
    if (bytes.size() < 6 || U16(bytes, 0) != 0
        || (U16(bytes, 2) != 1 && U16(bytes, 2) != 2)) {
        throw Error("not an ICO file (no icon header)");
    }
    if (U16(bytes, 2) == 2) {
        throw Error("a cursor file, not an icon");
    }
    size_t count = U16(bytes, 4);
    if (count == 0) {
        throw Error("an ICO file without images");
    }
    if (6 + 16 * count > bytes.size()) {
        throw Error("not an ICO file (its image directory is cut short)");
    }
    std::vector<IconImage> images;
    for (size_t i = 0; i < count; i++) {
        size_t at = 6 + 16 * i;
        IconImage image;
        image.width = static_cast<uint8_t>(bytes[at]);
        image.height = static_cast<uint8_t>(bytes[at + 1]);
        image.colors = static_cast<uint8_t>(bytes[at + 2]);
        image.reserved = static_cast<uint8_t>(bytes[at + 3]);
        image.planes = U16(bytes, at + 4);
        image.bitCount = U16(bytes, at + 6);
        uint64_t size = U32(bytes, at + 8);
        uint64_t offset = U32(bytes, at + 12);
        std::string number = "image " + std::to_string(i + 1);
        if (size < 8 || offset < 6 + 16 * count
            || offset + size > bytes.size()) {
            throw Error("not an ICO file (" + number
                        + " lies outside the file)");
        }
        image.data = std::string(bytes.substr(offset, size));
        bool png = image.data.compare(0, 8, "\x89PNG\r\n\x1a\n", 8) == 0;
        bool dib = U32(image.data, 0) == 40 || U32(image.data, 0) == 108
                   || U32(image.data, 0) == 124;
        if (!png && !dib) {
            throw Error("not an ICO file (" + number
                        + " is neither PNG nor a bitmap)");
        }
        images.push_back(std::move(image));
    }
    return images;
}

std::string VersionKey(std::string_view key)
{
    for (std::string_view known : VersionKeys) {
        if (known.size() == key.size()
            && std::equal(
                known.begin(), known.end(), key.begin(), [](char a, char b) {
                    return std::tolower(static_cast<unsigned char>(a))
                           == std::tolower(static_cast<unsigned char>(b));
                })) {
            return std::string(known);
        }
    }
    std::string list;
    for (std::string_view known : VersionKeys) {
        list += (list.empty() ? "" : ", ") + std::string(known);
    }
    throw Error("unknown version key \"" + std::string(key) + "\": use one of "
                + list);
}

uint64_t ParseVersionNumber(std::string_view text, std::string_view what)
{
    auto bad = [&]() {
        return Error(
            "invalid " + std::string(what) + " \"" + std::string(text)
            + "\": give one to four numbers from 0 to 65535 separated by dots");
    };
    uint64_t parts[4] = {0, 0, 0, 0};
    size_t n = 0, start = 0;
    while (true) {
        size_t dot = text.find('.', start);
        std::string_view part = text.substr(start, dot == std::string_view::npos
                                                       ? std::string_view::npos
                                                       : dot - start);
        if (n == 4 || part.empty() || part.size() > 5
            || part.find_first_not_of("0123456789") != std::string_view::npos) {
            throw bad();
        }
        parts[n] = std::stoul(std::string(part));
        if (parts[n++] > 0xffff) {
            throw bad();
        }
        if (dot == std::string_view::npos) {
            break;
        }
        start = dot + 1;
    }
    return parts[0] << 48 | parts[1] << 32 | parts[2] << 16 | parts[3];
}

VersionStrings ParseVersionFile(std::string_view text)
{
    VersionStrings out;
    size_t lineNumber = 0;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        std::string line = Trim(text.substr(start, end - start));
        lineNumber++;
        start = end + 1;
        if (line.empty() || line[0] == '#') {
            continue;
        }
        size_t eq = line.find('=');
        if (eq == std::string::npos) {
            throw Error("line " + std::to_string(lineNumber) + ": \"" + line
                        + "\" is not key=value");
        }
        try {
            out[VersionKey(Trim(line.substr(0, eq)))] = Trim(
                line.substr(eq + 1));
        } catch (const Error &e) {
            throw Error("line " + std::to_string(lineNumber) + ": " + e.what());
        }
    }
    return out;
}

/*
 *----------------------------------------------------------------------
 *
 * BuildVersionInfo --
 *
 *	Builds VS_VERSIONINFO: the fixed part (signature 0xFEEF04BD, file
 *	and product version numbers, flags 0, Windows NT, an application),
 *	one string table for English (US) in Unicode (040904B0) with every
 *	non-empty string, and the translation list naming that table.
 *
 * Results:
 *	The resource's bytes; Error for a version number that does not parse
 *	or a value that is not UTF-8.
 *
 *----------------------------------------------------------------------
 */

std::string BuildVersionInfo(const VersionStrings &strings)
{
    auto get = [&](const char *key) {
        auto it = strings.find(key);
        return it == strings.end() ? std::string() : it->second;
    };
    uint64_t fileVersion = ParseVersionNumber(get("FileVersion"),
                                              "FileVersion");
    uint64_t productVersion = ParseVersionNumber(get("ProductVersion"),
                                                 "ProductVersion");

    std::string fixed;
    PutU32(fixed, 0xfeef04bd); /* signature */
    PutU32(fixed, 0x00010000); /* structure version 1.0 */
    PutU32(fixed, static_cast<uint32_t>(fileVersion >> 32));
    PutU32(fixed, static_cast<uint32_t>(fileVersion));
    PutU32(fixed, static_cast<uint32_t>(productVersion >> 32));
    PutU32(fixed, static_cast<uint32_t>(productVersion));
    PutU32(fixed, 0x3f);       /* flags mask */
    PutU32(fixed, 0);          /* flags */
    PutU32(fixed, 0x00040004); /* VOS_NT_WINDOWS32 */
    PutU32(fixed, 1);          /* VFT_APP */
    PutU32(fixed, 0);          /* subtype */
    PutU32(fixed, 0);          /* date */
    PutU32(fixed, 0);

    VersionNode table{u"040904B0", {}, 0, 1, {}};
    for (std::string_view key : VersionKeys) {
        std::string value = get(std::string(key).c_str());
        if (value.empty()) {
            continue;
        }
        std::u16string wide = Utf16(value, key);
        VersionNode entry{Utf16(key, "a key"), {}, 0, 1, {}};
        PutUtf16(entry.value, wide);
        entry.valueLength = static_cast<uint16_t>(wide.size() + 1);
        table.children.push_back(std::move(entry));
    }
    std::string translation;
    PutU16(translation, DefaultLanguage);
    PutU16(translation, 1200); /* Unicode */

    VersionNode root{
        u"VS_VERSION_INFO", fixed, static_cast<uint16_t>(fixed.size()), 0, {}};
    root.children.push_back(VersionNode{u"StringFileInfo", {}, 0, 1, {table}});
    root.children.push_back(
        VersionNode{u"VarFileInfo",
                    {},
                    0,
                    1,
                    {VersionNode{u"Translation", translation, 4, 0, {}}}});
    return root.Bytes();
}

void CheckManifest(std::string_view bytes)
{
    std::string_view text = bytes;
    if (text.substr(0, 3) == "\xef\xbb\xbf") {
        text.remove_prefix(3);
    }
    Utf16(text, "the manifest");
    size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos || text[first] != '<') {
        throw Error("not an XML manifest (it does not begin with \"<\")");
    }
    if (text.find("<assembly") == std::string_view::npos
        || text.find("urn:schemas-microsoft-com:asm.v1")
               == std::string_view::npos) {
        throw Error("not an application manifest (no <assembly> element of "
                    "urn:schemas-microsoft-com:asm.v1)");
    }
}

} // namespace winres
