/*
 * content.cpp --
 *
 *	The contents of the resources that the wrapping tool writes: icon
 *	images taken from an ICO file, the VS_VERSIONINFO structure built from
 *	key-value strings, and the well-formedness check of a manifest.
 */

#include "winres/winres.h"
#include "common/bytes.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <utility>
#include <vector>

namespace winres {

using bytes::PutU16;
using bytes::PutU32;
using bytes::SetU16;
using bytes::U16;
using bytes::U32;

namespace {

/* UTF-8 to UTF-16, or Error naming what holds the bad text. */
std::u16string Utf16(std::string_view text, std::string_view what)
{
    // Walks the bytes one character at a time: the lead byte gives the number of bytes that
    // follow, these are folded into c, and c goes out as one or two UTF-16 units. Empty text gives
    // an empty result. CheckManifest calls this only for its errors and drops the result.
    std::u16string out;
    for (size_t i = 0; i < text.size();) {
        auto byte = [&](size_t k) { return static_cast<uint8_t>(text[k]); };
        uint32_t c = byte(i);
        // The number of continuation bytes the lead byte announces. A stray continuation byte
        // (0x80 to 0xbf) or a lead from 0xf8 up matches no pattern and gives -1.
        int extra = c < 0x80             ? 0
                    : (c & 0xe0) == 0xc0 ? 1
                    : (c & 0xf0) == 0xe0 ? 2
                    : (c & 0xf8) == 0xf0 ? 3
                                         : -1;
        // A sequence must end inside the text. A lead byte 0xc3 as the last of one byte gives 0 +
        // 1 >= 1 and is refused. For a plain ASCII byte the added 1 makes the comparison false, so
        // the last character passes.
        if (extra < 0 || i + extra >= text.size() + (extra == 0)) {
            throw Error(std::string(what) + " is not valid UTF-8 text");
        }
        // Keeps the payload bits of the lead byte: 0x3f >> extra is 0x1f, 0x0f or 0x07 for one,
        // two or three following bytes.
        c &= extra == 0 ? 0x7f : 0x3f >> extra;
        for (int k = 1; k <= extra; k++) {
            if ((byte(i + k) & 0xc0) != 0x80) {
                throw Error(std::string(what) + " is not valid UTF-8 text");
            }
            c = c << 6 | (byte(i + k) & 0x3f);
        }
        // The smallest code point that needs each length. Anything below it is an overlong form:
        // the bytes c0 af decode to 0x2f, which is less than 0x80, and are refused. Surrogate code
        // points and values past 0x10ffff are refused by the same test.
        constexpr uint32_t least[] = {0, 0x80, 0x800, 0x10000};
        if (c < least[extra] || c > 0x10ffff || (c >= 0xd800 && c < 0xe000)) {
            throw Error(std::string(what) + " is not valid UTF-8 text");
        }
        // Beyond 16 bits a surrogate pair is needed. For 0x1f600 the rest after subtracting
        // 0x10000 is 0xf600, whose upper ten bits give 0xd83d and lower ten bits 0xde00.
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

// The terminating zero is written even for empty text. Whoever states a length in characters must
// count it, as BuildVersionInfo does with its + 1.
void PutUtf16(std::string &out, std::u16string_view text)
{
    for (char16_t c : text) {
        PutU16(out, c);
    }
    PutU16(out, 0);
}

// The outer remainder keeps an aligned string as it is: size 6 gets 2 zero bytes, size 8 gets (4 -
// 0) % 4 = 0. Alignment is relative to the start of out, which holds for nested nodes because each
// child is appended at a multiple of four.
void Pad4(std::string &out) { out.append((4 - out.size() % 4) % 4, '\0'); }

/*
 * One node of a version resource: length, value length, type (1 text,
 * 0 binary), key, padding, value, padding, children. The length counts
 * everything up to the end of the last child, not the padding after it.
 */
struct VersionNode {
    std::u16string key;
    std::string value;
    // Counted in 16-bit characters with the terminating zero when type is 1, but in bytes when
    // type is 0. It is set by whoever fills value; Bytes writes it unchecked.
    uint16_t valueLength = 0;
    uint16_t type = 1;
    std::vector<VersionNode> children;

    std::string Bytes() const
    {
        // Reserves the six header bytes, which are filled in at the end because the total length
        // is known only once all children have been appended.
        std::string out(6, '\0');
        PutUtf16(out, key);
        Pad4(out);
        out += value;
        for (const VersionNode &child : children) {
            // Padding goes in front of a child, not behind it, so it counts in this node's length
            // but not in the length of the child before it.
            Pad4(out);
            out += child.Bytes();
        }
        // The length field has 16 bits, so the size is tested before it is narrowed. Children run
        // through the same test first, in their own Bytes call.
        if (out.size() > 0xffff) {
            throw Error("the version information is too long");
        }
        SetU16(out, 0, static_cast<uint16_t>(out.size()));
        SetU16(out, 2, valueLength);
        SetU16(out, 4, type);
        return out;
    }
};

// Text of nothing but white space becomes an empty string. The carriage return is among the
// characters removed, so lines ending in CR LF read the same as those ending in LF.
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
    // The size is tested first, since the reads after it need the six header bytes. Type 2 is let
    // through here only to get its own message below.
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
    // From here on each directory entry can be read without a further bounds test. Two images need
    // 6 + 32 = 38 bytes; the largest count, 65535, needs about a megabyte, so the product cannot
    // overflow.
    if (6 + 16 * count > bytes.size()) {
        throw Error("not an ICO file (its image directory is cut short)");
    }
    std::vector<IconImage> images;
    for (size_t i = 0; i < count; i++) {
        size_t at = 6 + 16 * i;
        IconImage image;
        // The size bytes are kept as stored; in this format a 0 stands for 256, and it is not
        // translated here.
        image.width = static_cast<uint8_t>(bytes[at]);
        image.height = static_cast<uint8_t>(bytes[at + 1]);
        image.colors = static_cast<uint8_t>(bytes[at + 2]);
        image.reserved = static_cast<uint8_t>(bytes[at + 3]);
        image.planes = U16(bytes, at + 4);
        image.bitCount = U16(bytes, at + 6);
        // Held in 64 bits so that offset + size cannot wrap round: two 32-bit values near their
        // maximum would otherwise add up to a small number and pass the test below.
        uint64_t size = U32(bytes, at + 8);
        uint64_t offset = U32(bytes, at + 12);
        std::string number = "image " + std::to_string(i + 1);
        // At least 8 bytes are asked for because the signature comparison below looks at 8 and the
        // bitmap test at 4. An offset that points into the header or directory is refused too.
        if (size < 8 || offset < 6 + 16 * count
            || offset + size > bytes.size()) {
            throw Error("not an ICO file (" + number
                        + " lies outside the file)");
        }
        image.data = std::string(bytes.substr(offset, size));
        bool png = image.data.compare(0, 8, "\x89PNG\r\n\x1a\n", 8) == 0;
        // A bitmap is recognised by its first 32-bit field alone, which must be 40, 108 or 124;
        // the rest of the image is not looked at.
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

// Matches without regard to case but returns the spelling held in VersionKeys, which is the one
// BuildVersionInfo looks strings up by. An unknown key ends in an Error listing all accepted ones.
std::string VersionKey(std::string_view key)
{
    for (std::string_view known : VersionKeys) {
        // Equal sizes must be established first, because std::equal is given no end for the second
        // range.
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
        // With a dot at the very end, start equals the text's size, which substr still accepts; it
        // yields an empty part, so "1." is refused like "1..2" and empty text.
        size_t dot = text.find('.', start);
        std::string_view part = text.substr(start, dot == std::string_view::npos
                                                       ? std::string_view::npos
                                                       : dot - start);
        // The test of n comes before the store below, so a fifth part never reaches parts[4]. At
        // most five characters, all digits, also mean that std::stoul cannot throw; 99999 gets
        // through here and is caught by the range test.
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

// Checks only the shape of the lines and the keys. Whether a version number parses or a value is
// valid UTF-8 comes out later, in BuildVersionInfo.
VersionStrings ParseVersionFile(std::string_view text)
{
    VersionStrings out;
    size_t lineNumber = 0;
    size_t start = 0;
    // The comparison includes equality, so empty text and text ending in a line feed yield one
    // last empty line, which is skipped. After a last line without a line feed, start becomes size
    // + 1 and the loop ends.
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        std::string line = Trim(text.substr(start, end - start));
        lineNumber++;
        start = end + 1;
        // Skipped lines have already been counted, so the numbers in errors match the file. A "#"
        // marks a comment only as the first character that is not white space; later in a line it
        // belongs to the value.
        if (line.empty() || line[0] == '#') {
            continue;
        }
        size_t eq = line.find('=');
        if (eq == std::string::npos) {
            throw Error("line " + std::to_string(lineNumber) + ": \"" + line
                        + "\" is not key=value");
        }
        try {
            // The line is split at its first "=", so a value may contain more of them. A key given
            // twice, in whatever case, keeps the last value. An empty value is stored, and
            // BuildVersionInfo leaves it out.
            out[VersionKey(Trim(line.substr(0, eq)))] = Trim(
                line.substr(eq + 1));
        } catch (const Error &e) {
            // VersionKey knows nothing of lines, so its message is thrown again with the line
            // number in front.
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
    // A missing key and an empty value look the same to the code below. For FileVersion and
    // ProductVersion that means an Error, as ParseVersionNumber refuses empty text; other strings
    // are just left out.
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
    // Going through VersionKeys rather than the given strings fixes the order of the entries in
    // the resource, whatever order they came in.
    for (std::string_view key : VersionKeys) {
        std::string value = get(std::string(key).c_str());
        if (value.empty()) {
            continue;
        }
        std::u16string wide = Utf16(value, key);
        VersionNode entry{Utf16(key, "a key"), {}, 0, 1, {}};
        PutUtf16(entry.value, wide);
        // The narrowing cannot go unnoticed: a value of 65535 characters or more would need over
        // 128000 bytes, and Bytes then refuses the entry as too long.
        entry.valueLength = static_cast<uint16_t>(wide.size() + 1);
        table.children.push_back(std::move(entry));
    }
    std::string translation;
    // This pair must agree with the name of the string table above, whose last four digits are the
    // code page in hexadecimal: 1200 is 04B0. Changing one means changing the other.
    PutU16(translation, DefaultLanguage);
    PutU16(translation, 1200); /* Unicode */

    // The fixed part is binary, so its length is in bytes: thirteen 32-bit words, 52. The header
    // and the 15-character key with its zero take 6 + 32 = 38 bytes, padded to 40, so the fixed
    // part ends at 92 and the first child follows without padding.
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

namespace {

/*
 * A well-formedness check of XML 1.0 as far as an application manifest
 * needs it, over UTF-8 text: an optional XML declaration, comments,
 * processing instructions and white space around one root element;
 * elements that nest and close by name; attributes quoted, each name once
 * per element; character and the five predefined entity references;
 * CDATA sections; no markup characters where text is. A document type
 * declaration is refused: a manifest has none, and without it no other
 * entity exists. The nesting is kept on a list, not on the C stack.
 */
class XmlChecker {
public:
    // Keeps a view and no copy, so the text must outlive the checker and stay unchanged while it
    // works. A checker is good for one Check, which starts at pos_ and does not reset it.
    explicit XmlChecker(std::string_view text) : text_(text) {}

    /* The root element's name and attributes, or Error naming the fault. */
    void Check()
    {
        // The white space is part of the test, because a target such as xml-stylesheet begins with
        // the same five characters and is an ordinary instruction.
        if (Starts("<?xml") && pos_ + 5 < text_.size()
            && IsSpace(text_[pos_ + 5])) {
            pos_ += 5;
            Declaration();
        }
        // Each branch consumes its whole construct or throws, so the loop always moves on. The
        // special forms are tested before the plain "<", which would otherwise take them for a
        // start tag.
        bool seenRoot = false;
        while (true) {
            SkipSpace();
            if (pos_ == text_.size()) {
                break;
            }
            if (Starts("<!--")) {
                Comment();
            } else if (Starts("<?")) {
                Instruction();
            } else if (Starts("<!DOCTYPE")) {
                Fail("a document type declaration is not allowed in a "
                     "manifest");
            } else if (Starts("<") && !Starts("</")) {
                if (seenRoot) {
                    Fail("a second root element follows the first");
                }
                seenRoot = true;
                // Returns only after the root's own end tag, so whatever the loop sees next lies
                // outside the root.
                Element();
            } else {
                Fail(seenRoot ? "text follows the root element"
                              : "text stands in front of the root element");
            }
        }
        if (!seenRoot) {
            Fail("it has no root element");
        }
    }

    // As written, with any namespace prefix; CheckManifest takes it apart.
    std::string rootName;
    // The values are the raw text between the quotes: references in them are checked but not
    // replaced by their characters.
    std::vector<std::pair<std::string, std::string>> rootAttributes;
    // Stays empty when there is no declaration or it names no encoding.
    std::string declaredEncoding;
    // Where the encoding's value lies in the checked text, in bytes and without its quotes, so
    // that CheckManifest can overwrite it in place.
    size_t encodingAt = 0, encodingLength = 0;

private:
    std::string_view text_;
    // The next byte to read. It may equal the size of the text but not exceed it, since Starts
    // calls substr with it and substr throws beyond the end.
    size_t pos_ = 0;

    [[noreturn]] void Fail(const std::string &why) const
    {
        // Counts the line feeds in front of pos_, so the line named depends on where a method left
        // pos_ when it gave up. For an unclosed comment that is the line it begins on, as Comment
        // has moved only past "<!--".
        size_t line = 1
                      + static_cast<size_t>(
                          std::count(text_.begin(),
                                     text_.begin()
                                         + static_cast<std::ptrdiff_t>(
                                             std::min(pos_, text_.size())),
                                     '\n'));
        throw Error("not well-formed XML (line " + std::to_string(line) + ": "
                    + why + ")");
    }
    static bool IsSpace(char c)
    {
        return c == ' ' || c == '\t' || c == '\r' || c == '\n';
    }
    static bool NameStart(char c)
    {
        // Bytes from 0x80 up are taken as name characters without decoding them, so names in any
        // script pass. The casts matter because std::isalpha is undefined for a negative char.
        return std::isalpha(static_cast<unsigned char>(c)) || c == '_'
               || c == ':' || static_cast<unsigned char>(c) >= 0x80;
    }
    static bool NameChar(char c)
    {
        return NameStart(c) || std::isdigit(static_cast<unsigned char>(c))
               || c == '-' || c == '.';
    }
    bool Starts(std::string_view s) const
    {
        // Near the end substr returns fewer characters, which then compare unequal, so callers
        // need no length test of their own.
        return text_.substr(pos_, s.size()) == s;
    }
    void SkipSpace()
    {
        while (pos_ < text_.size() && IsSpace(text_[pos_])) {
            pos_++;
        }
    }
    void Expect(std::string_view s, const std::string &what)
    {
        if (!Starts(s)) {
            Fail("expected " + what);
        }
        pos_ += s.size();
    }
    std::string Name(const std::string &what)
    {
        size_t start = pos_;
        if (pos_ >= text_.size() || !NameStart(text_[pos_])) {
            Fail("expected " + what);
        }
        while (pos_ < text_.size() && NameChar(text_[pos_])) {
            pos_++;
        }
        return std::string(text_.substr(start, pos_ - start));
    }
    /* Characters XML does not allow anywhere: the C0 controls but tab and line ends. */
    void CheckChar(char c)
    {
        // Looks at one byte, not a whole character; bytes of a multi-byte UTF-8 sequence are 0x80
        // or more and pass.
        if (static_cast<unsigned char>(c) < 0x20 && !IsSpace(c)) {
            Fail("a control character is not allowed in XML");
        }
    }
    void Reference()
    {
        // Entered with pos_ on the "&" and left with it just behind the ";". The reference is only
        // checked; nothing is expanded.
        size_t semi = text_.find(';', pos_);
        // The limit keeps a bare "&" from being paired with a semicolon much further on in the
        // text. The longest form accepted below, "#x" with eight digits, puts the semicolon 11
        // places on and still fits.
        if (semi == std::string_view::npos || semi - pos_ > 12) {
            Fail("\"&\" does not start a reference (write &amp;)");
        }
        std::string_view ref = text_.substr(pos_ + 1, semi - pos_ - 1);
        if (ref == "amp" || ref == "lt" || ref == "gt" || ref == "quot"
            || ref == "apos") {
            pos_ = semi + 1;
            return;
        }
        if (ref.size() >= 2 && ref[0] == '#') {
            bool hex = ref[1] == 'x';
            std::string_view digits = ref.substr(hex ? 2 : 1);
            uint32_t c = 0;
            // Eight digits at most keep c within 32 bits in either base, so it cannot wrap into an
            // allowed value. For "#x41" the loop computes 4, then 4 * 16 + 1 = 65. Only a small
            // "x" selects hexadecimal; a capital one counts as a bad digit.
            bool good = !digits.empty() && digits.size() <= 8;
            for (char d : digits) {
                int v = std::isdigit(static_cast<unsigned char>(d)) ? d - '0'
                        : hex && std::isxdigit(static_cast<unsigned char>(d))
                            ? std::tolower(static_cast<unsigned char>(d)) - 'a'
                                  + 10
                            : -1;
                good = good && v >= 0;
                c = c * (hex ? 16 : 10) + static_cast<uint32_t>(v < 0 ? 0 : v);
            }
            // Surrogates, 0xfffe, 0xffff and control characters other than tab and line ends are
            // refused here even when written as numbers.
            if (good
                && (c == 0x9 || c == 0xa || c == 0xd
                    || (c >= 0x20 && c <= 0xd7ff)
                    || (c >= 0xe000 && c <= 0xfffd)
                    || (c >= 0x10000 && c <= 0x10ffff))) {
                pos_ = semi + 1;
                return;
            }
            Fail("the character reference &" + std::string(ref)
                 + "; names no character XML allows");
        }
        Fail("the entity &" + std::string(ref)
             + "; is not defined (only &amp; &lt; &gt; &quot; &apos; are)");
    }
    /* <?xml version="1.0" encoding="..." standalone="..."?>, after "<?xml". */
    void Declaration()
    {
        bool first = true;
        while (true) {
            SkipSpace();
            if (Starts("?>")) {
                pos_ += 2;
                break;
            }
            std::string name = Name(
                "a pseudo-attribute or \"?>\" in the XML declaration");
            if (first && name != "version") {
                Fail("the XML declaration must begin with version");
            }
            first = false;
            SkipSpace();
            Expect("=", "\"=\" in the XML declaration");
            SkipSpace();
            // Taken before Quoted moves pos_, and one further on to step over the opening quote.
            // The length below matches the source text because Quoted returns the value
            // unexpanded.
            size_t valueAt = pos_ + 1;
            std::string value = Quoted();
            if (name == "encoding") {
                declaredEncoding = value;
                encodingAt = valueAt;
                encodingLength = value.size();
            } else if (name != "version" && name != "standalone") {
                Fail("\"" + name + "\" does not belong in the XML declaration");
            }
        }
    }
    std::string Quoted()
    {
        if (pos_ >= text_.size()
            || (text_[pos_] != '"' && text_[pos_] != '\'')) {
            Fail("an attribute value must be quoted");
        }
        // The value runs to the same kind of quote that opened it, so the other kind may stand
        // inside.
        char quote = text_[pos_++];
        size_t start = pos_;
        while (true) {
            if (pos_ >= text_.size()) {
                Fail("an attribute value is not closed");
            }
            char c = text_[pos_];
            if (c == quote) {
                break;
            }
            if (c == '<') {
                Fail("\"<\" is not allowed in an attribute value (write &lt;)");
            }
            if (c == '&') {
                // Reference has already moved past the semicolon, so the step at the bottom of the
                // loop must be left out or a character would go unchecked.
                Reference();
                continue;
            }
            CheckChar(c);
            pos_++;
        }
        std::string value(text_.substr(start, pos_ - start));
        pos_++;
        return value;
    }
    void Comment()
    {
        // Steps over the opening first, so that its own dashes cannot serve as the closing ones:
        // "<!-->" is not a complete comment.
        pos_ += 4;
        // Looks for two dashes rather than the full "-->", because the first pair must be the end.
        // In "<!-- a -- b -->" the pair after "a" is followed by a space, and the comment is
        // refused.
        size_t end = text_.find("--", pos_);
        if (end == std::string_view::npos) {
            Fail("a comment is not closed with \"-->\"");
        }
        for (; pos_ < end; pos_++) {
            CheckChar(text_[pos_]);
        }
        if (text_.substr(end, 3) != "-->") {
            Fail("\"--\" is not allowed inside a comment");
        }
        pos_ = end + 3;
    }
    void Instruction()
    {
        pos_ += 2;
        std::string target = Name("a processing instruction's target");
        std::string lower = target;
        for (char &c : lower) {
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
        // Compared in lower case, so XML and Xml are refused as well. A declaration at the very
        // start does not come here, since Check hands it to Declaration.
        if (lower == "xml") {
            Fail("an XML declaration is allowed only at the very start");
        }
        size_t end = text_.find("?>", pos_);
        if (end == std::string_view::npos) {
            Fail("a processing instruction is not closed with \"?>\"");
        }
        // Reading at pos_ stays inside the text, since the closing "?>" was found at or after it.
        // An instruction of a target alone, such as "<?a?>", needs no white space.
        if (end != pos_ && !IsSpace(text_[pos_])) {
            Fail(
                "expected white space after a processing instruction's target");
        }
        for (; pos_ < end; pos_++) {
            CheckChar(text_[pos_]);
        }
        pos_ = end + 2;
    }
    /* A start tag; true when it is an empty-element tag. */
    bool StartTag(std::vector<std::string> &open)
    {
        pos_++;
        std::string name = Name("an element name after \"<\"");
        std::vector<std::pair<std::string, std::string>> attributes;
        while (true) {
            // Must be noted before the white space is skipped. It tells a="1" b="2" from
            // a="1"b="2", which is refused, while ">" and "/>" may follow directly.
            bool spaced = pos_ < text_.size() && IsSpace(text_[pos_]);
            SkipSpace();
            if (Starts("/>") || Starts(">")) {
                break;
            }
            if (pos_ >= text_.size()) {
                Fail("the tag <" + name + "> is not closed");
            }
            if (!spaced) {
                Fail("expected white space, \">\" or \"/>\" in <" + name + ">");
            }
            std::string attribute = Name("an attribute name in <" + name + ">");
            for (auto &[seen, value] : attributes) {
                if (seen == attribute) {
                    Fail("the attribute " + attribute + " appears twice in <"
                         + name + ">");
                }
            }
            SkipSpace();
            Expect("=", ("\"=\" after the attribute " + attribute).c_str());
            SkipSpace();
            attributes.emplace_back(attribute, Quoted());
        }
        // The list is empty only while the root's own tag is read, because inside the root it
        // holds at least the root's name. This must come before the push below, and before the
        // return so that an empty root is recorded too.
        if (open.empty()) {
            rootName = name;
            rootAttributes = attributes;
        }
        if (Starts("/>")) {
            pos_ += 2;
            return true;
        }
        pos_++;
        open.push_back(name);
        return false;
    }
    void Element()
    {
        // The names of the elements not yet closed, the root first and the innermost last.
        std::vector<std::string> open;
        if (StartTag(open)) {
            return;
        }
        while (!open.empty()) {
            if (pos_ >= text_.size()) {
                Fail("the element <" + open.back() + "> is not closed");
            }
            // The order of these tests matters: the longer openings must come before "<!" and "<",
            // which are prefixes of them.
            if (Starts("<!--")) {
                Comment();
            } else if (Starts("<![CDATA[")) {
                // Up to the closing mark the content is plain characters: "<" and "&" mean nothing
                // there, and only control characters are refused.
                size_t end = text_.find("]]>", pos_ + 9);
                if (end == std::string_view::npos) {
                    Fail("a CDATA section is not closed with \"]]>\"");
                }
                for (pos_ += 9; pos_ < end; pos_++) {
                    CheckChar(text_[pos_]);
                }
                pos_ = end + 3;
            } else if (Starts("<?")) {
                Instruction();
            } else if (Starts("</")) {
                pos_ += 2;
                std::string name = Name("an element name after \"</\"");
                SkipSpace();
                Expect(">", ("\">\" to end </" + name).c_str());
                // An end tag must repeat the innermost open name exactly, prefix and case
                // included.
                if (name != open.back()) {
                    Fail("<" + open.back() + "> is closed by </" + name + ">");
                }
                open.pop_back();
            } else if (Starts("<!")) {
                Fail("\"<!\" starts neither a comment nor a CDATA section");
            } else if (Starts("<")) {
                // The result can be ignored: StartTag adds a name to the list only for an element
                // that needs an end tag, so after an empty one the loop simply goes on.
                StartTag(open);
            } else if (Starts("&")) {
                Reference();
            } else if (Starts("]]>")) {
                Fail("\"]]>\" is not allowed in text");
            } else {
                CheckChar(text_[pos_++]);
            }
        }
    }
};

/* UTF-16 bytes after their byte-order mark as UTF-8, or Error. */
std::string Utf8FromUtf16(std::string_view bytes, bool little)
{
    // With an even count, reading the second byte of a unit below cannot run past the end.
    if (bytes.size() % 2 != 0) {
        throw Error("not valid UTF-16 text (an odd number of bytes)");
    }
    auto unit = [&](size_t i) {
        uint8_t a = static_cast<uint8_t>(bytes[i]),
                b = static_cast<uint8_t>(bytes[i + 1]);
        return static_cast<uint32_t>(little ? a | b << 8 : b | a << 8);
    };
    std::string out;
    for (size_t i = 0; i < bytes.size(); i += 2) {
        uint32_t c = unit(i);
        // A high surrogate is joined to the low one after it, if there is one: 0xd83d and 0xde00
        // give 0x10000 + 0xf400 + 0x200 = 0x1f600. The extra step of 2 passes over the second
        // unit. A low surrogate on its own, or a high one without its partner, ends in the Error.
        if (c >= 0xd800 && c < 0xdc00 && i + 2 < bytes.size()
            && unit(i + 2) >= 0xdc00 && unit(i + 2) < 0xe000) {
            c = 0x10000 + ((c - 0xd800) << 10) + (unit(i + 2) - 0xdc00);
            i += 2;
        } else if (c >= 0xd800 && c < 0xe000) {
            throw Error("not valid UTF-16 text (a lone surrogate)");
        }
        // One to four bytes by size, the upper bits in the lead byte and six in each that follows:
        // 0x20ac becomes e2 82 ac.
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xc0 | c >> 6);
            out += static_cast<char>(0x80 | (c & 0x3f));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xe0 | c >> 12);
            out += static_cast<char>(0x80 | (c >> 6 & 0x3f));
            out += static_cast<char>(0x80 | (c & 0x3f));
        } else {
            out += static_cast<char>(0xf0 | c >> 18);
            out += static_cast<char>(0x80 | (c >> 12 & 0x3f));
            out += static_cast<char>(0x80 | (c >> 6 & 0x3f));
            out += static_cast<char>(0x80 | (c & 0x3f));
        }
    }
    return out;
}

// Sizes are compared first because std::equal has no end for the second range; then case is
// ignored, so "utf-8" matches "UTF-8".
bool SameLetters(std::string_view a, std::string_view b)
{
    return a.size() == b.size()
           && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
                  return std::tolower(static_cast<unsigned char>(x))
                         == std::tolower(static_cast<unsigned char>(y));
              });
}

} // namespace

/*
 *----------------------------------------------------------------------
 *
 * CheckManifest --
 *
 *	Reads an application manifest: UTF-8 (a byte-order mark is kept), or
 *	UTF-16 of either byte order after its byte-order mark, which is
 *	turned into UTF-8 with the XML declaration's encoding changed to
 *	match. The text must be well-formed XML whose root element is
 *	assembly in the namespace urn:schemas-microsoft-com:asm.v1: Windows
 *	refuses to start a program whose manifest is not.
 *
 * Results:
 *	The bytes to embed; Error saying what is wrong, with the line.
 *
 *----------------------------------------------------------------------
 */

std::string CheckManifest(std::string_view bytes)
{
    // Owns the bytes that body and the checker only look at, so it must not be changed until their
    // work is done; the replacement at the end is the first change.
    std::string text;
    bool wide = false;
    if (bytes.substr(0, 2) == "\xff\xfe" || bytes.substr(0, 2) == "\xfe\xff") {
        // The UTF-16 mark is cut off and no UTF-8 mark is put in its place, so a converted
        // manifest normally comes back without one.
        text = Utf8FromUtf16(bytes.substr(2), bytes[0] == '\xff');
        wide = true;
    } else {
        text = std::string(bytes);
    }
    std::string_view body = text;
    bool bom = body.substr(0, 3) == "\xef\xbb\xbf";
    if (bom) {
        // Only the view is shortened. The checker would otherwise take the three bytes for text in
        // front of the root, while text keeps them for the result.
        body.remove_prefix(3);
    }
    // Called for its Error alone. The checker lets bytes from 0x80 up pass undecoded and relies on
    // this having run first.
    Utf16(body, "the manifest");
    XmlChecker xml(body);
    xml.Check();
    // A declaration of UTF-16 is accepted only if the bytes really were UTF-16, because only then
    // is it rewritten below. No declared encoding is accepted in either case.
    if (!xml.declaredEncoding.empty()
        && !SameLetters(xml.declaredEncoding, "UTF-8")
        && !(wide && SameLetters(xml.declaredEncoding, "UTF-16"))) {
        throw Error("its XML declaration names the encoding \""
                    + xml.declaredEncoding
                    + "\": write the manifest in UTF-8 (or UTF-16 with a "
                      "byte-order mark)");
    }
    std::string name = xml.rootName;
    std::string prefix;
    // For a root such as "a:assembly" the prefix is "a" and the namespace is looked for in
    // xmlns:a; without a prefix it is looked for in xmlns. If that attribute is missing, ns stays
    // empty and the root is refused.
    if (size_t colon = name.find(':'); colon != std::string::npos) {
        prefix = name.substr(0, colon);
        name = name.substr(colon + 1);
    }
    std::string ns;
    for (auto &[attribute, value] : xml.rootAttributes) {
        if (attribute == (prefix.empty() ? "xmlns" : "xmlns:" + prefix)) {
            ns = value;
        }
    }
    if (name == "assembly" && ns != "urn:schemas-microsoft-com:asm.v1") {
        throw Error("not an application manifest (its root element <"
                    + xml.rootName
                    + "> is not of the namespace "
                      "urn:schemas-microsoft-com:asm.v1)");
    }
    if (name != "assembly") {
        throw Error("not an application manifest (the root element is <"
                    + xml.rootName
                    + ">, not <assembly> of urn:schemas-microsoft-com:asm.v1)");
    }
    if (wide && !xml.declaredEncoding.empty()) {
        // The checker's position counts from behind the byte-order mark, so the mark's 3 bytes are
        // added when text has one. For encoding="UTF-16" six bytes give way to five, and the
        // quotes around them stay.
        text.replace((bom ? 3 : 0) + xml.encodingAt, xml.encodingLength,
                     "UTF-8");
    }
    return text;
}

} // namespace winres
