/*
 * winres_test.cpp --
 *
 *	The PE resource rewrite on small images assembled here byte by byte
 *	(headers, a code section, a resource tree laid out by hand, base
 *	relocations, appended data, a certificate table), the ICO reader,
 *	version information, the end of a signed executable's attachments
 *	and the platform a header names (archive/target.h).
 */

#include "winres/winres.h"

#include "archive/target.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace {

using winres::Error;

// Appends the low byte first, the byte order of PE and ICO files; the conversion to char keeps
// just the low eight bits of each shifted value.
void Put16(std::string &s, uint16_t v)
{
    s.push_back(char(v));
    s.push_back(char(v >> 8));
}
void Put32(std::string &s, uint32_t v)
{
    Put16(s, uint16_t(v));
    Put16(s, uint16_t(v >> 16));
}
// Overwrites four bytes in place, low byte first. The string must already reach at + 4, since
// nothing here makes it longer.
void Set32(std::string &s, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; i++) {
        s[at + i] = char(v >> (8 * i));
    }
}
uint16_t Get16(std::string_view s, size_t at)
{
    // The bytes go through uint8_t because a plain char may be signed: 0xff would widen to -1 and
    // its set bits would cover the high byte.
    return uint16_t(uint8_t(s[at]) | uint8_t(s[at + 1]) << 8);
}
uint32_t Get32(std::string_view s, size_t at)
{
    // The upper half is widened to uint32_t before the shift; as a promoted int, a value of 0x8000
    // or more would be shifted into the sign bit.
    return Get16(s, at) | uint32_t(Get16(s, at + 2)) << 16;
}

/* Header offsets of the images built here. */
constexpr size_t PeAt = 64;
// The optional header follows the 4-byte signature and the 20-byte file header. In a PE32+ image
// its data directories start at 112, and 16 of them at 8 bytes each end it at 240, where the
// section table begins. With PeAt 64 this gives 88, 200 and 328.
constexpr size_t Optional = PeAt + 24;
constexpr size_t Dirs = Optional + 112;
constexpr size_t SectionTable = Optional + 240;
constexpr uint32_t FileAlign = 0x200, SectionAlign = 0x1000;

// One section as a test asks for it; MakePe works out addresses and sizes. The name goes into an
// 8-byte header field and must stay shorter than that, because Sections reads it back up to its
// first NUL.
struct FixtureSection {
    std::string name;
    uint32_t flags;
    std::string data; /* for .rsrc: built by the function below */
};

/*
 * A resource tree laid out by hand for a section at va: type "DATA"
 * (a name) holding id 7, language 0x0409, data "hello"; and type 14 (an
 * icon group) holding id 1, language 0x0409, one image, id 5; and type 3
 * id 5, the image "ICONDATA".
 */
std::string HandTree(uint32_t va)
{
    // The parts sit at fixed offsets: directories from 0, data entries from 0xb8, the data from
    // 0x100 and the type's name at 0x180. A directory is 16 bytes plus 8 per entry, so the root
    // with three entries ends at 0x28 and each directory with one entry takes 0x18. Adding an
    // entry moves everything behind it.
    std::string t(0x200, '\0');
    auto dir = [&](size_t at, uint16_t named, uint16_t ids) {
        // The two counts are neighbouring 16-bit fields at 12 and 14, so one 32-bit write sets
        // both, with the named entries in the low half.
        Set32(t, at + 12, named | uint32_t(ids) << 16);
    };
    // The top bit changes the meaning of both fields: in name it marks the offset of a string
    // instead of an id, in target the offset of a further directory instead of a data entry. These
    // offsets count from the start of the tree.
    auto entry = [&](size_t at, uint32_t name, uint32_t target) {
        Set32(t, at, name);
        Set32(t, at + 4, target);
    };
    /* root: 1 named + 2 id entries */
    dir(0, 1, 2);
    entry(16, 0x80000000 | 0x180, 0x80000000 | 0x28); /* "DATA" */
    entry(24, 3, 0x80000000 | 0x40);
    entry(32, 14, 0x80000000 | 0x58);
    /* name level */
    dir(0x28, 0, 1);
    entry(0x38, 7, 0x80000000 | 0x70);
    dir(0x40, 0, 1);
    entry(0x50, 5, 0x80000000 | 0x88);
    dir(0x58, 0, 1);
    entry(0x68, 1, 0x80000000 | 0xa0);
    /* language level */
    dir(0x70, 0, 1);
    entry(0x80, 0x409, 0xb8);
    dir(0x88, 0, 1);
    entry(0x98, 0x409, 0xc8);
    dir(0xa0, 0, 1);
    entry(0xb0, 0x409, 0xd8);
    /* data entries */
    auto data = [&](size_t at, uint32_t offset, uint32_t size) {
        // Unlike the offsets in the directories, a data entry holds an address in the loaded
        // image. That is why the tree has to be built for a known va.
        Set32(t, at, va + offset);
        Set32(t, at + 4, size);
    };
    data(0xb8, 0x100, 5);
    data(0xc8, 0x110, 8);
    data(0xd8, 0x120, 20);
    std::memcpy(&t[0x100], "hello", 5);
    std::memcpy(&t[0x110], "ICONDATA", 8);
    // The icon group is a 6-byte header (zero, type 1, one image) and one 14-byte entry: width,
    // height, colours, a zero byte, planes, bits per pixel, data size 8 and icon id 5. Together
    // they are the 20 bytes announced in the data entry at 0xd8.
    std::string group;
    Put16(group, 0);
    Put16(group, 1);
    Put16(group, 1);
    // The length is given because the literal contains NULs, at the first of which the string
    // would otherwise end.
    group += std::string("\x10\x10\0\0", 4);
    Put16(group, 1);
    Put16(group, 32);
    Put32(group, 8);
    Put16(group, 5);
    std::memcpy(&t[0x120], group.data(), group.size());
    /* the name "DATA" */
    t[0x180] = 4;
    // A name in the tree is a 16-bit count of characters followed by UTF-16 without a terminator:
    // 4, then 8 bytes.
    std::memcpy(&t[0x182], "D\0A\0T\0A\0", 8);
    return t;
}

constexpr uint32_t CodeFlags = 0x60000020;
constexpr uint32_t RsrcFlags = 0x40000040;
constexpr uint32_t RelocFlags = 0x42000040; /* discardable */
// Used for a section placed behind .rsrc that a rewrite must refuse to move, in contrast to
// .reloc, which it moves.
constexpr uint32_t DataFlags = 0xc0000040;

/*
 * A PE32+ image of the sections given (".rsrc" gets the hand tree),
 * followed by tail; with the resource and base relocation directories
 * pointing at their sections.
 */
std::string MakePe(const std::vector<FixtureSection> &sections,
                   const std::string &tail = "")
{
    // The headers take the first 0x400 bytes and section data starts right behind them. With the
    // table at 328 and 40 bytes per section, up to 17 sections fit; one more would be written into
    // the data area.
    std::string f(0x400, '\0');
    f[0] = 'M';
    f[1] = 'Z';
    Set32(f, 60, PeAt);
    std::memcpy(&f[PeAt], "PE\0\0", 4);
    std::string fh;
    // The 20-byte file header in its field order: machine (x86-64), count of sections, time stamp,
    // symbol table offset, count of symbols, size of the optional header, characteristics. The
    // size 240 has to agree with SectionTable, where readers look for the sections.
    Put16(fh, 0x8664);
    Put16(fh, uint16_t(sections.size()));
    Put32(fh, 0);
    Put32(fh, 0);
    Put32(fh, 0);
    Put16(fh, 240);
    Put16(fh, 0x22);
    std::memcpy(&f[PeAt + 4], fh.data(), fh.size());
    // The magic of PE32+ is only 16 bits wide; the upper half of this write leaves the linker
    // version behind it at zero.
    Set32(f, Optional, 0x20b);
    // The fields set here are the section alignment, the file alignment, the size of all headers
    // and, at 108, the count of data directories.
    Set32(f, Optional + 32, SectionAlign);
    Set32(f, Optional + 36, FileAlign);
    Set32(f, Optional + 60, 0x400);
    Set32(f, Optional + 108, 16);
    // va and raw run along with the loop: where the next section goes in memory and in the file. f
    // is as long as raw at the start of each round, so appending the data puts it where the header
    // says.
    uint32_t va = 0x1000, raw = 0x400;
    for (size_t i = 0; i < sections.size(); i++) {
        std::string data = sections[i].name == ".rsrc" ? HandTree(va)
                                                       : sections[i].data;
        size_t h = SectionTable + 40 * i;
        std::memcpy(&f[h], sections[i].name.data(), sections[i].name.size());
        // The virtual size is the exact length, while the size in the file is rounded up: 0x300
        // bytes of .text give 0x300 here and 0x400 as raw size.
        Set32(f, h + 8, uint32_t(data.size()));
        Set32(f, h + 12, va);
        uint32_t rawSize = (uint32_t(data.size()) + FileAlign - 1) / FileAlign
                           * FileAlign;
        Set32(f, h + 16, rawSize);
        Set32(f, h + 20, raw);
        Set32(f, h + 36, sections[i].flags);
        if (sections[i].name == ".rsrc") {
            // A directory entry is an address and a size of 4 bytes each. Number 2 is the resource
            // directory, number 5 the base relocations.
            Set32(f, Dirs + size_t{8} * 2, va);
            Set32(f, Dirs + size_t{8} * 2 + 4, uint32_t(data.size()));
        }
        if (sections[i].name == ".reloc") {
            Set32(f, Dirs + size_t{8} * 5, va);
            Set32(f, Dirs + size_t{8} * 5 + 4, uint32_t(data.size()));
        }
        f += data;
        f.append(rawSize - data.size(), '\0');
        raw += rawSize;
        // Every section starts on a page of its own, even after a few bytes. In the standard image
        // .text lies at 0x1000, .rsrc at 0x2000 and .reloc at 0x3000.
        va += (uint32_t(data.size()) + SectionAlign - 1) / SectionAlign
              * SectionAlign;
    }
    // After the last section va is the first free page, which is the size of the loaded image:
    // 0x4000 for the standard image.
    Set32(f, Optional + 56, va);
    return f + tail;
}

// The usual fixture: code, the hand tree and a relocation section behind it that has to move when
// the resources grow. Without tail it is 0xc00 bytes long, a multiple of 8, so the tests of
// signing control the padding by the length of what they append.
std::string StandardPe(const std::string &tail = "")
{
    return MakePe({{".text", CodeFlags, std::string(0x300, '\xc3')},
                   {".rsrc", RsrcFlags, ""},
                   {".reloc", RelocFlags, "RELOCATIONS-BLOCK"}},
                  tail);
}

// The fields of a section header that a rewrite may change, in the order in which they lie from
// offset 8 of the header on.
struct SectionView {
    std::string name;
    uint32_t virtualSize, va, rawSize, rawAt;
};

std::vector<SectionView> Sections(std::string_view pe)
{
    std::vector<SectionView> out;
    // The count of sections lies behind the 4-byte signature and the 2-byte machine. The image is
    // taken as well formed: no offset is checked against its length.
    for (size_t i = 0; i < Get16(pe, PeAt + 6); i++) {
        size_t h = SectionTable + 40 * i;
        out.push_back({std::string(pe.substr(h, 8).data()), Get32(pe, h + 8),
                       Get32(pe, h + 12), Get32(pe, h + 16),
                       Get32(pe, h + 20)});
    }
    return out;
}

/* A small ICO: a 16-pixel bitmap image and a 256-pixel "PNG". */
std::string MakeIco(std::vector<std::string> images)
{
    std::string header;
    Put16(header, 0);
    Put16(header, 1);
    Put16(header, uint16_t(images.size()));
    std::string body;
    // Image data starts behind the 6-byte header and one 16-byte entry per image. With BitmapImage
    // (64 bytes) and PngImage the first lies at 6 + 32 = 38 and the second at 38 + 64 = 102.
    uint32_t offset = uint32_t(6 + 16 * images.size());
    for (const std::string &image : images) {
        // The first byte decides between the kinds, so an image must not be empty. An ICO entry
        // has one byte each for width and height and writes 256 as 0.
        bool png = image[0] == '\x89';
        header += png ? std::string("\0\0\0\0", 4)
                      : std::string("\x10\x10\0\0", 4);
        Put16(header, 1);
        Put16(header, 32);
        Put32(header, uint32_t(image.size()));
        // Must be computed before the image is appended: the length of body so far is the distance
        // of this image from the first one.
        Put32(header, offset + uint32_t(body.size()));
        body += image;
    }
    return header + body;
}

// A bitmap in an ICO has no file header and starts with the size of its information header, 40.
// That number makes it recognisable as a bitmap; the other 60 bytes are filler.
const std::string BitmapImage = [] {
    std::string s;
    Put32(s, 40);
    return s + std::string(60, '\x11');
}();
const std::string PngImage = std::string("\x89PNG\r\n\x1a\n", 8)
                             + std::string(40, '\x22');

// Finds a resource by numeric type and id, whatever its language, and takes the first match. A
// missing one gives a marker text instead of an error, so a test can also compare with it to show
// that something was dropped.
std::string ResourceData(const std::vector<winres::Resource> &resources,
                         uint16_t type, uint16_t id)
{
    for (const auto &r : resources) {
        if (r.type == winres::ResourceId::Number(type)
            && r.name == winres::ResourceId::Number(id)) {
            return r.data;
        }
    }
    return "<missing>";
}

/* The strings of a VS_VERSIONINFO, read by walking its nodes. */
void VersionStrings(std::string_view node,
                    std::map<std::string, std::string> &out,
                    std::string parentKey = "")
{
    // Every node begins with three words: its length with all children, the length of its value,
    // and 1 for text or 0 for binary data. A key in UTF-16 with a closing zero follows.
    uint16_t length = Get16(node, 0), valueLength = Get16(node, 2),
             type = Get16(node, 4);
    std::string key;
    size_t at = 6;
    for (; Get16(node, at) != 0; at += 2) {
        // Only the low byte of each unit is kept, which is enough for ASCII and Latin-1: U+00E9
        // becomes the single byte 0xe9.
        key.push_back(char(Get16(node, at)));
    }
    // Steps over the closing zero, then rounds up to a multiple of 4. For "FileVersion" the key
    // ends at 6 + 22 = 28, the zero at 30, and the value starts at 32. Counting from the node
    // works because nodes themselves start on such multiples.
    at = (at + 2 + 3) & ~size_t(3);
    // The length of a text value counts 16-bit units, that of a binary value bytes.
    size_t valueBytes = type == 1 ? valueLength * 2u : valueLength;
    // Strings are told from other nodes by their parent: a string table's key is eight hexadecimal
    // digits for language and code page, while the other containers have longer keys.
    if (parentKey.size() == 8 && type == 1) {
        std::string value;
        // Stops one unit early to leave out the closing zero: "2.0" is stored in 8 bytes and read
        // at k = 0, 2 and 4.
        for (size_t k = 0; k + 2 < valueBytes; k += 2) {
            value.push_back(char(Get16(node, at + k)));
        }
        out[key] = value;
    }
    at = (at + valueBytes + 3) & ~size_t(3);
    while (at < length) {
        uint16_t childLength = Get16(node, at);
        // The child is cut out as a view of its own, so offsets inside it start at 0 again. Its
        // key goes along as the parent key by which the next level recognises strings.
        VersionStrings(node.substr(at, childLength), out, key);
        at = (at + childLength + 3) & ~size_t(3);
    }
}

TEST(PeChecksum, WordsFoldedPlusLength)
{
    // The field is the offset of the 4-byte checksum, which counts as zero; at 100 it lies beyond
    // these bytes and nothing is left out. A carry is added back in: 0xffff + 2 = 0x10001 becomes
    // 2. At the end the length is added unfolded, so twenty bytes of 0xff give 0xffff + 20.
    struct Case {
        std::string bytes;
        size_t field;
        uint32_t sum;
    } cases[] = {
        {std::string("\x01\x00\x02\x00", 4), 100, 1 + 2 + 4},
        {std::string("\xff\xff\x02\x00", 4), 100,
         0x0002 + 4}, /* carry folded */
        {std::string("\x01\x00\x02\x00\x03", 5), 100,
         1 + 2 + 3 + 5}, /* odd last byte */
        {std::string("\x01\x00\xaa\xbb\xcc\xdd\x05\x00", 8), 2,
         1 + 5 + 8}, /* field is zero */
        {std::string(20, '\xff'), 100, 0xffff + 20},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(winres::PeChecksum(c.bytes, c.field), c.sum)
            << c.bytes.size();
    }
}

// Width and bit count come from the directory entry as stored: the 256-pixel image keeps its 0.
// The data must come back byte for byte, since it goes into the resources unchanged.
TEST(Ico, ImagesInFileOrder)
{
    auto images = winres::ParseIco(MakeIco({BitmapImage, PngImage}));
    ASSERT_EQ(images.size(), 2u);
    EXPECT_EQ(images[0].width, 16);
    EXPECT_EQ(images[0].data, BitmapImage);
    EXPECT_EQ(images[1].width, 0);
    EXPECT_EQ(images[1].bitCount, 32);
    EXPECT_EQ(images[1].data, PngImage);
}

TEST(Ico, RefusesWhatIsNoIcon)
{
    std::string good = MakeIco({BitmapImage});
    // Each variant differs from a good icon in one place. Byte 2 is the file's type, where 2 means
    // a cursor; 6 + 12 is the data offset in the first entry, and 1000 lies beyond the 86 bytes of
    // the file.
    std::string cursor = good;
    cursor[2] = 2;
    std::string outside = good;
    Set32(outside, 6 + 12, 1000);
    std::string notImage = MakeIco({std::string(40, 'x')});
    // The fifth case announces two images but holds the 16 bytes of one entry only. Messages count
    // images from 1.
    struct Case {
        std::string bytes;
        const char *message;
    } cases[] = {
        {"", "no icon header"},
        {"GIF89a....", "no icon header"},
        {cursor, "a cursor file"},
        {std::string("\0\0\1\0\0\0", 6), "without images"},
        {std::string("\0\0\1\0\2\0", 6) + std::string(16, '\0'), "cut short"},
        {outside, "image 1 lies outside the file"},
        {notImage, "image 1 is neither PNG nor a bitmap"},
    };
    for (const Case &c : cases) {
        try {
            winres::ParseIco(c.bytes);
            ADD_FAILURE() << "accepted: " << c.message;
        } catch (const Error &e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos)
                << e.what();
        }
    }
}

// A version is four 16-bit numbers packed with the first one highest, and absent parts are zero:
// "4.4" is 0x0004, 0x0004, 0, 0. So 65535 is the largest part and 65536 is refused, as are empty
// parts, a fifth part, signs and blanks.
TEST(Version, Numbers)
{
    struct Case {
        const char *text;
        uint64_t value;
    } good[] = {
        {"4.4", 0x0004000400000000},
        {"1.2.3.4", 0x0001000200030004},
        {"65535.0.0.1", 0xffff000000000001},
        {"7", 0x0007000000000000},
    };
    for (const Case &c : good) {
        EXPECT_EQ(winres::ParseVersionNumber(c.text, "FileVersion"), c.value)
            << c.text;
    }
    for (const char *bad : {"", "1..2", "1.2.3.4.5", "65536", "1.x", "-1", " 1",
                            "1.", "1.2 beta"}) {
        EXPECT_THROW(winres::ParseVersionNumber(bad, "FileVersion"), Error)
            << bad;
    }
}

// Keys are matched without regard to case and come back in their standard spelling. Only the first
// "=" separates, so a value may contain more of them. Comments, empty lines, CRLF ends and blanks
// around key and value are dropped.
TEST(Version, KeyValueFile)
{
    auto strings = winres::ParseVersionFile(
        "# comment\r\n\r\n  companyname = ACME Ltd.\nFileVersion=1.2\n"
        "LegalCopyright=(c) 2026 = ACME");
    EXPECT_EQ(strings,
              (winres::VersionStrings{{"CompanyName", "ACME Ltd."},
                                      {"FileVersion", "1.2"},
                                      {"LegalCopyright", "(c) 2026 = ACME"}}));
    struct Case {
        const char *text;
        const char *message;
    } bad[] = {
        {"FileVersion 1.2", "line 1: \"FileVersion 1.2\" is not key=value"},
        {"\n\nColour=red", "line 3: unknown version key \"Colour\""},
    };
    for (const Case &c : bad) {
        try {
            winres::ParseVersionFile(c.text);
            ADD_FAILURE() << c.text;
        } catch (const Error &e) {
            EXPECT_EQ(std::string(e.what()).rfind(c.message, 0), 0u)
                << e.what();
        }
    }
}

TEST(Version, ResourceReadsBack)
{
    winres::VersionStrings strings = {{"FileVersion", "1.2.3.4"},
                                      {"ProductVersion", "2.0"},
                                      {"ProductName", "Caf\xc3\xa9"},
                                      {"CompanyName", ""},
                                      {"OriginalFilename", "a.exe"}};
    std::string info = winres::BuildVersionInfo(strings);
    // The root's length covers the whole resource, and its value is the 52-byte fixed block with
    // the versions as numbers.
    EXPECT_EQ(Get16(info, 0), info.size());
    EXPECT_EQ(Get16(info, 2), 52);
    size_t fixed = 40; /* 6 + "VS_VERSION_INFO\0" in UTF-16 (32), padded */
    EXPECT_EQ(Get32(info, fixed), 0xfeef04bdu);
    EXPECT_EQ(Get32(info, fixed + 8), 0x00010002u);
    EXPECT_EQ(Get32(info, fixed + 12), 0x00030004u);
    EXPECT_EQ(Get32(info, fixed + 16), 0x00020000u);
    std::map<std::string, std::string> read;
    VersionStrings(info, read);
    // The empty CompanyName is left out of the resource. The two UTF-8 bytes of the accented
    // letter are one UTF-16 unit, which VersionStrings gives back as one byte.
    EXPECT_EQ(read, (std::map<std::string, std::string>{
                        {"FileVersion", "1.2.3.4"},
                        {"ProductVersion", "2.0"},
                        {"ProductName", "Caf\xe9"},
                        {"OriginalFilename", "a.exe"}}));
    // Both versions must be numbers, because the fixed block needs them, and every text must be
    // valid UTF-8: a lone 0xc3 lacks its second byte.
    EXPECT_THROW(winres::BuildVersionInfo(
                     {{"FileVersion", "1"}, {"ProductVersion", "x"}}),
                 Error);
    EXPECT_THROW(winres::BuildVersionInfo({{"FileVersion", "1"},
                                           {"ProductVersion", "1"},
                                           {"ProductName", "\xc3"}}),
                 Error);
}

TEST(Manifest, WellFormedAssembliesOnly)
{
    const std::string ns = "xmlns=\"urn:schemas-microsoft-com:asm.v1\"";
    const std::string open = "<assembly " + ns + " manifestVersion='1.0'>";
    // The second and third case differ only in the comment with "--" inside, which shows that the
    // rest of that long document is accepted. The root is judged by its namespace and not by its
    // prefix: a prefix bound to the right namespace passes, while one that is not bound fails
    // although the default namespace is right.
    struct Case {
        std::string text;
        const char *message; /* nullptr: accepted */
    } cases[] = {
        {"\xef\xbb\xbf<?xml version=\"1.0\"?>\n<assembly " + ns + "/>",
         nullptr},
        {"<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
         "<!-- a comment -->\n<?pi data?>\n"
             + open
             + "<description>a &amp; b &lt; &#169; &#xE9;"
               "<![CDATA[<raw> & ]]></description>"
               "<dependency/><!-- -- --></assembly>\n<!-- after -->\n",
         "\"--\" is not allowed inside a comment"},
        {"<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
         "<!-- a comment -->\n<?pi data?>\n"
             + open
             + "<description>a &amp; b &lt; &#169; &#xE9;"
               "<![CDATA[<raw> & ]]></description>"
               "<dependency/></assembly>\n<!-- after -->\n",
         nullptr},
        {"<asmv1:assembly xmlns:asmv1=\"urn:schemas-microsoft-com:asm.v1\">"
         "</asmv1:assembly>",
         nullptr},
        {"", "it has no root element"},
        {"hello", "text stands in front of the root element"},
        {"<html></html>", "the root element is <html>, not <assembly>"},
        {"<assembly/>", "its root element <assembly> is not of the namespace"},
        {"<assembly xmlns=\"urn:other\"/>", "is not of the namespace"},
        {"<a:assembly xmlns=\"urn:schemas-microsoft-com:asm.v1\"/>",
         "is not of the namespace"},
        {open + "<dependency></assembly>",
         "line 1: <dependency> is closed by </assembly>"},
        {open + "\n<a>\n</a>", "line 3: the element <assembly> is not closed"},
        {open + "<a b=c/></assembly>", "an attribute value must be quoted"},
        {open + "<a b='1' b='2'/></assembly>", "the attribute b appears twice"},
        {open + "<a b='x<y'/></assembly>",
         "\"<\" is not allowed in an attribute"},
        {open + "a & b</assembly>", "\"&\" does not start a reference"},
        {open + "&nbsp;</assembly>", "the entity &nbsp; is not defined"},
        {open + "&#0;</assembly>", "names no character XML allows"},
        {open + "</assembly><assembly " + ns + "/>",
         "a second root element follows the first"},
        {open + "</assembly>trailing", "text follows the root element"},
        {"<!DOCTYPE assembly>" + open + "</assembly>",
         "a document type declaration is not allowed"},
        {"\n<?xml version=\"1.0\"?>" + open + "</assembly>",
         "an XML declaration is allowed only at the very start"},
        {"<?xml encoding=\"UTF-8\"?>" + open + "</assembly>",
         "must begin with version"},
        {"<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>" + open
             + "</assembly>",
         "names the encoding \"ISO-8859-1\""},
        {open + "<!-- open comment</assembly>", "a comment is not closed"},
        {open + "<![CDATA[ x </assembly>", "a CDATA section is not closed"},
        {open + "\x01</assembly>", "a control character is not allowed"},
        {open + "]]></assembly>", "\"]]>\" is not allowed in text"},
        {"<assembly " + ns + "\xff/>", "not valid UTF-8"},
    };
    for (const Case &c : cases) {
        if (c.message == nullptr) {
            // An accepted UTF-8 manifest comes back unchanged, a byte order mark at its start
            // included.
            EXPECT_EQ(winres::CheckManifest(c.text), c.text) << c.text;
            continue;
        }
        try {
            winres::CheckManifest(c.text);
            ADD_FAILURE() << "accepted: " << c.text;
        } catch (const Error &e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos)
                << c.text << "\n"
                << e.what();
        }
    }
}

TEST(Manifest, Utf16BecomesUtf8)
{
    const std::string text = "<?xml version=\"1.0\" encoding=\"UTF-16\"?>"
                             "<assembly xmlns=\"urn:schemas-microsoft-com:asm."
                             "v1\"><description>\xc3\xa9\xf0\x9f\x98\x80"
                             "</description></assembly>";
    // The declaration has to change with the bytes: it would otherwise name UTF-16 in a text that
    // is now UTF-8. What follows it stays the same.
    const std::string expected = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
                                 + text.substr(text.find("?>") + 2);
    /* UTF-16 of the text: é is one unit, U+1F600 a surrogate pair. */
    std::u16string units;
    // A converter for just the characters in text: ASCII, the two bytes from 0xc3 on, and one
    // sequence of four bytes. Any other character added to text would come out wrong here.
    for (size_t i = 0; i < text.size(); i++) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            units.push_back(c);
        } else if (c == 0xc3) {
            units.push_back(0xe9);
            i++;
        } else {
            // U+1F600 less 0x10000 is 0xf600; its upper ten bits are 0x3d and its lower ten 0x200,
            // added to 0xd800 and 0xdc00.
            units.push_back(0xd83d);
            units.push_back(0xde00);
            i += 3;
        }
    }
    // The byte order mark in front is what tells the two orders apart.
    std::string little = "\xff\xfe", big = "\xfe\xff";
    for (char16_t u : units) {
        Put16(little, u);
        big.push_back(char(u >> 8));
        big.push_back(char(u));
    }
    EXPECT_EQ(winres::CheckManifest(little), expected);
    EXPECT_EQ(winres::CheckManifest(big), expected);
    // One byte more makes the length odd, so the last UTF-16 unit is incomplete.
    EXPECT_THROW(winres::CheckManifest(little + "x"), Error);
    /* UTF-16 named in a UTF-8 file is a lie. */
    EXPECT_THROW(winres::CheckManifest(text), Error);
}

// Resources come in the order of the tree, where named types stand before numbered ones; "DATA" is
// therefore the first.
TEST(Resources, HandTreeParses)
{
    auto resources = winres::ReadResources(StandardPe());
    ASSERT_EQ(resources.size(), 3u);
    EXPECT_TRUE(resources[0].type.named);
    EXPECT_EQ(resources[0].type.name, u"DATA");
    EXPECT_EQ(resources[0].name.id, 7);
    EXPECT_EQ(resources[0].language, 0x409);
    EXPECT_EQ(resources[0].data, "hello");
    EXPECT_EQ(ResourceData(resources, winres::RtIcon, 5), "ICONDATA");
}

TEST(Resources, SerializedTreeParsesBackTheSame)
{
    auto resources = winres::ReadResources(StandardPe());
    // Serialized for another address than the 0x2000 it was read from, so the data entries have to
    // be written anew and cannot be copied.
    std::string tree = winres::SerializeResources(resources, 0x5000);
    auto again = winres::ParseResources(
        tree, 0x5000, [&](uint32_t rva, uint32_t size) {
            // Turns an address back into an offset in the tree. An address below 0x5000 would wrap
            // to a huge offset, and substr would throw.
            return std::string_view(tree).substr(rva - 0x5000, size);
        });
    ASSERT_EQ(again.size(), resources.size());
    for (size_t i = 0; i < again.size(); i++) {
        EXPECT_EQ(again[i].type, resources[i].type);
        EXPECT_EQ(again[i].name, resources[i].name);
        EXPECT_EQ(again[i].language, resources[i].language);
        EXPECT_EQ(again[i].data, resources[i].data);
    }
}

TEST(Rewrite, GrowsTheResourceSectionAndMovesWhatFollows)
{
    std::string pe = StandardPe("ATTACHED-RECORDS");
    // The third image is 5000 bytes that begin with the PNG signature, enough to be taken as an
    // image. Its size pushes the resource section over one page of 0x1000 bytes, so .reloc has to
    // move in memory as well as in the file.
    std::string icon = MakeIco(
        {BitmapImage, PngImage,
         std::string(5000, '\0').replace(0, 8, PngImage.substr(0, 8))});
    winres::Changes changes;
    changes.icon = winres::ParseIco(icon);
    changes.version = winres::VersionStrings{{"FileVersion", "1.0"},
                                             {"ProductVersion", "1.0"}};
    changes.manifest = "<assembly xmlns=\"urn:schemas-microsoft-com:asm.v1\"/>";
    std::string out = winres::RewriteResources(pe, changes);

    auto before = Sections(pe), after = Sections(out);
    ASSERT_EQ(after.size(), 3u);
    EXPECT_EQ(after[0].rawAt, before[0].rawAt);
    // The resource section grows where it is; only what lies behind it gets a new address.
    EXPECT_EQ(after[1].va, before[1].va);
    EXPECT_GT(after[1].rawSize, 0x1000u); /* grown past one page */
    EXPECT_EQ(after[1].rawSize % FileAlign, 0u);
    EXPECT_EQ(after[2].rawAt, after[1].rawAt + after[1].rawSize);
    EXPECT_EQ(after[2].va % SectionAlign, 0u);
    EXPECT_GE(after[2].va, after[1].va + after[1].virtualSize);
    EXPECT_EQ(out.substr(after[2].rawAt, 17), "RELOCATIONS-BLOCK");
    // The directories must follow their sections: the one for relocations gets the new address,
    // the one for resources keeps its address and gets the new size.
    EXPECT_EQ(Get32(out, Dirs + size_t{8} * 5), after[2].va);
    EXPECT_EQ(Get32(out, Dirs + size_t{8} * 2), after[1].va);
    EXPECT_EQ(Get32(out, Dirs + size_t{8} * 2 + 4), after[1].virtualSize);
    // The 17 bytes of .reloc still take one whole page, so the image ends one page after its
    // start.
    EXPECT_EQ(Get32(out, Optional + 56), after[2].va + SectionAlign);
    // The checksum can be recomputed from the finished file because its own field counts as zero
    // in the sum.
    EXPECT_EQ(Get32(out, Optional + 64),
              winres::PeChecksum(out, Optional + 64));
    EXPECT_EQ(out.substr(out.size() - 16), "ATTACHED-RECORDS");
    EXPECT_EQ(out.substr(0, before[1].rawAt), [&] {
        // Takes the old headers and code, copies in the fields that may differ and expects the
        // result to equal the new file. A change in any other byte before the resource section
        // fails the test.
        std::string head = pe.substr(0, before[1].rawAt);
        // The size of initialized data, the size of the image, the checksum, the size of the
        // resource directory and the address of the relocations.
        for (size_t at :
             {size_t(Optional + 8), size_t(Optional + 56),
              size_t(Optional + 64), size_t(Dirs + size_t{8} * 2 + 4),
              size_t(Dirs + size_t{8} * 5)}) {
            std::memcpy(&head[at], &out[at], 4);
        }
        for (size_t h : {SectionTable + 40, SectionTable + 80}) {
            // These 16 bytes hold the virtual size, address, raw size and file offset of .rsrc and
            // then of .reloc; name and flags must stay.
            std::memcpy(&head[h + 8], &out[h + 8], 16);
        }
        return head;
    }()) << "only the headers that describe the layout change";

    auto resources = winres::ReadResources(out);
    EXPECT_EQ(resources[0].type.name, u"DATA");
    EXPECT_EQ(resources[0].data, "hello");
    std::string group = ResourceData(resources, winres::RtGroupIcon, 1);
    // The group's header has its count of images at 4. Entries of 14 bytes follow from 6 on, with
    // the data size at 8 and the icon id at 12 of each.
    ASSERT_EQ(Get16(group, 4), 3);
    for (size_t i = 0; i < 3; i++) {
        uint16_t id = Get16(group, 6 + 14 * i + 12);
        // Ids are given out from 1 in the order of the ICO file, and the group under id 1 replaces
        // the old one. Its image 5 is used by nothing else and goes too.
        EXPECT_EQ(id, i + 1);
        EXPECT_EQ(ResourceData(resources, winres::RtIcon, id),
                  changes.icon->at(i).data);
        EXPECT_EQ(Get32(group, 6 + 14 * i + 8),
                  changes.icon->at(i).data.size());
    }
    EXPECT_EQ(ResourceData(resources, winres::RtIcon, 5), "<missing>")
        << "old image dropped";
    EXPECT_EQ(ResourceData(resources, winres::RtManifest, 1),
              *changes.manifest);
    EXPECT_EQ(ResourceData(resources, winres::RtVersion, 1),
              winres::BuildVersionInfo(*changes.version));

    // Repeating the rewrite must give the same bytes: the section is laid out afresh from its
    // resources and does not grow with each run.
    EXPECT_EQ(winres::RewriteResources(out, changes), out)
        << "a second rewrite changes nothing";
}

// With no section behind it, the resource section itself decides the size of the image. The 9000
// blanks in front of the root element make it larger than two pages and must be kept in the
// resource.
TEST(Rewrite, ResourceSectionLast)
{
    std::string pe = MakePe({{".text", CodeFlags, std::string(0x300, '\xc3')},
                             {".rsrc", RsrcFlags, ""}},
                            "TAIL");
    winres::Changes changes;
    changes
        .manifest = std::string(9000, ' ')
                    + "<assembly xmlns=\"urn:schemas-microsoft-com:asm.v1\"/>";
    std::string out = winres::RewriteResources(pe, changes);
    auto after = Sections(out);
    EXPECT_EQ(Get32(out, Optional + 56),
              after[1].va
                  + (after[1].virtualSize + SectionAlign - 1) / SectionAlign
                        * SectionAlign);
    // The appended "TAIL" follows the padded section directly: 4 bytes and nothing between.
    EXPECT_EQ(out.size(), after[1].rawAt + after[1].rawSize + 4);
    EXPECT_EQ(ResourceData(winres::ReadResources(out), winres::RtManifest, 1),
              *changes.manifest);
}

TEST(Rewrite, DropsACertificateTable)
{
    std::string pe = StandardPe("RECORDS");
    // A certificate table starts at a multiple of 8. The image with "RECORDS" is 0xc07 bytes long,
    // so one zero byte is added.
    pe.append((8 - pe.size() % 8) % 8, '\0');
    uint32_t certAt = uint32_t(pe.size());
    pe += std::string(24, 'C');
    // Directory 4 holds an offset in the file, unlike the others, whose first field is an address
    // in memory. It can therefore be set from the file's length.
    Set32(pe, Dirs + size_t{8} * 4, certAt);
    Set32(pe, Dirs + size_t{8} * 4 + 4, 24);
    winres::Changes changes;
    changes.version = winres::VersionStrings{{"FileVersion", "1"},
                                             {"ProductVersion", "1"}};
    std::string out = winres::RewriteResources(pe, changes);
    // The signature would not match the changed file, so both fields of its entry must be cleared
    // along with the bytes, while the records in front of it stay.
    EXPECT_EQ(Get32(out, Dirs + size_t{8} * 4), 0u);
    EXPECT_EQ(Get32(out, Dirs + size_t{8} * 4 + 4), 0u);
    EXPECT_EQ(out.find("CCCC"), std::string::npos);
    EXPECT_NE(out.find("RECORDS"), std::string::npos);
}

TEST(Rewrite, RefusesWhatItCannotRewriteSafely)
{
    std::string noResources = MakePe(
        {{".text", CodeFlags, std::string(0x300, '\xc3')}});
    std::string dataAfter = MakePe({{".text", CodeFlags, "x"},
                                    {".rsrc", RsrcFlags, ""},
                                    {".data", DataFlags, "y"}});
    std::string certInside = StandardPe("RECORDS");
    // Points at the first 8 bytes of .text, so cutting the table off would cut into the image.
    Set32(certInside, Dirs + size_t{8} * 4, 0x400);
    Set32(certInside, Dirs + size_t{8} * 4 + 4, 8);
    std::string loop = StandardPe();
    // The field at 0x38 + 4 is the target of id 7 below "DATA". With only the top bit set it names
    // the directory at offset 0, the root, and a reader that follows it would never end.
    Set32(loop, Sections(loop)[1].rawAt + 0x38 + 4,
          0x80000000); /* back to the root */
    std::string twoLevels = StandardPe();
    // Without the top bit the target is a data entry, here directly below the id, where the
    // directory of languages should be.
    Set32(twoLevels, Sections(twoLevels)[1].rawAt + 0x38 + 4, 0xb8);
    std::string notPe = StandardPe();
    notPe[PeAt] = 'X';
    struct Case {
        std::string pe;
        const char *message;
    } cases[] = {
        {"", "no MZ header"},
        {"#!/bin/sh\necho hi\n" + std::string(64, ' '), "no MZ header"},
        {notPe, "no PE header"},
        {StandardPe().substr(0, 0x300), "lies beyond the end of the file"},
        {noResources, "it has no resource section"},
        {dataAfter, "section .data follows the resource section"},
        {certInside, "its certificate table does not end the file"},
        {loop, "refers to itself"},
        {twoLevels, "not three levels deep"},
    };
    winres::Changes changes;
    // These changes are valid in themselves, so every error in the loop comes from the image.
    changes.version = winres::VersionStrings{{"FileVersion", "1"},
                                             {"ProductVersion", "1"}};
    for (const Case &c : cases) {
        try {
            winres::RewriteResources(c.pe, changes);
            ADD_FAILURE() << "accepted: " << c.message;
        } catch (const Error &e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos)
                << e.what();
        }
    }
}

TEST(SignatureStart, InFrontOfACertificateTable)
{
    auto endOf = [](const std::string &file) {
        io::MemorySource source(file);
        return winres::SignatureStart(source, file.size());
    };
    // Signs as a signing tool lays out the file: zeros up to a multiple of 8, then the table, with
    // its offset and size in directory 4. A certAt other than 0 replaces the true offset, to build
    // a table that does not end the file.
    auto sign = [](std::string file, uint32_t certSize, uint32_t certAt = 0) {
        file.append((8 - file.size() % 8) % 8, '\0');
        Set32(file, Dirs + size_t{8} * 4,
              certAt ? certAt : uint32_t(file.size()));
        Set32(file, Dirs + size_t{8} * 4 + 4, certSize);
        return file + std::string(certSize, 'C');
    };
    std::string wrapped = StandardPe(
        "records@->stowCask  4.4"); /* 23 bytes: padded by 1 */
    std::string aligned = StandardPe(
        "records@->stowCask  4.4!"); /* 24 bytes: no padding */
    // The end is where attached records stop, without the padding. A table that is empty or does
    // not reach the end of the file is not taken as a signature, so there the whole length counts,
    // the added zero included.
    struct Case {
        const char *what;
        std::string file;
        uint64_t end;
    } cases[] = {
        {"unsigned", wrapped, wrapped.size()},
        {"signed, padded", sign(wrapped, 40), wrapped.size()},
        {"signed, no padding", sign(aligned, 40), aligned.size()},
        {"table not at the end", sign(wrapped, 40, 0x400),
         wrapped.size() + 1 + 40},
        {"empty table", sign(wrapped, 0), wrapped.size() + 1},
        {"not a PE file", std::string(100, 'x'), 100},
        {"short file", "MZ", 2},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(endOf(c.file), c.end) << c.what;
    }
}

/*
 * A standard image with a COFF string table behind its sections, of odd
 * length and ending in a NUL, as the runtime built by mingw has one: the
 * padding that signing adds must not be taken for more than it is.
 */
std::string ImageEndingInNul()
{
    std::string pe = StandardPe();
    // This field of the file header is the offset of the symbol table. The string table follows
    // the symbols, and with a count of zero it starts at that same offset.
    Set32(pe, PeAt + 4 + 8, uint32_t(pe.size())); /* no symbols, then: */
    std::string strings;
    // A string table begins with its own length, these 4 bytes included: 4 + 7 = 11. The image
    // becomes 0xc00 + 11 = 3083 bytes long, and signing adds 5 zeros behind the NUL that belongs
    // to it.
    Put32(strings, 11);
    strings += std::string("abc\0de\0", 7);
    return pe + strings;
}

std::string Signed(std::string file, uint32_t certSize = 40)
{
    file.append((8 - file.size() % 8) % 8, '\0');
    Set32(file, Dirs + size_t{8} * 4, uint32_t(file.size()));
    Set32(file, Dirs + size_t{8} * 4 + 4, certSize);
    // Also overwrites the checksum, so a copy without the signature has to compute it again and
    // cannot keep the one it finds.
    Set32(file, Optional + 64, 0x5eed);
    return file + std::string(certSize, 'C');
}

TEST(Signature, CopyUnsignedGivesTheImageBack)
{
    const std::string image = ImageEndingInNul();
    // The tests below need an image whose end is not aligned, so that padding follows its own last
    // NUL.
    ASSERT_EQ(image.size() % 2, 1u);
    std::string expected = image;
    // The only difference from the image as built, whose checksum field is zero. Directory 4 must
    // be zero again as well.
    Set32(expected, Optional + 64, winres::PeChecksum(image, Optional + 64));
    auto endOf = [](const std::string &file) {
        io::MemorySource source(file);
        return winres::SignatureStart(source, file.size());
    };
    EXPECT_EQ(winres::CopyUnsigned(Signed(image)), expected);
    // Of the six zeros in front of the table only five are padding. The length in the string table
    // tells where the image ends; dropping all zeros would lose one byte.
    EXPECT_EQ(endOf(Signed(image)), image.size());
    EXPECT_EQ(endOf(image), image.size());
    /* Records behind the image: their trailer ends in a digit. */
    std::string wrapped = image + "records@->stowCask  4.4";
    std::string wrappedExpected = wrapped;
    Set32(wrappedExpected, Optional + 64,
          winres::PeChecksum(wrapped, Optional + 64));
    EXPECT_EQ(winres::CopyUnsigned(Signed(wrapped)), wrappedExpected);
    EXPECT_EQ(endOf(Signed(wrapped)), wrapped.size());

    // An empty result means that there is no signature to remove, which holds for files that are
    // no PE image too. A table in the middle of the file is an error instead.
    EXPECT_EQ(winres::CopyUnsigned(image), std::nullopt);
    EXPECT_EQ(winres::CopyUnsigned("#!/bin/sh\n" + std::string(100, ' ')),
              std::nullopt);
    std::string inside = image;
    Set32(inside, Dirs + size_t{8} * 4, 0x400);
    Set32(inside, Dirs + size_t{8} * 4 + 4, 8);
    EXPECT_THROW(winres::CopyUnsigned(inside), Error);
}

TEST(PeHeaders, WhatEveryReaderOfAnImageAsks)
{
    const std::string pe = StandardPe();
    const std::string wrapped = pe + "records@->stowCask  4.4";
    io::MemorySource source(wrapped);
    std::optional<winres::PeHeaders> h = winres::ReadPeHeaders(source,
                                                               wrapped.size());
    ASSERT_TRUE(h);
    // head reaches to the end of the section table and no further: 328 + 3 * 40 = 448 bytes.
    EXPECT_EQ(h->head.size(), SectionTable + size_t{3} * 40);
    EXPECT_EQ(h->optional, Optional);
    EXPECT_EQ(h->magic, 0x20b);
    EXPECT_EQ(h->dirs, Dirs);
    EXPECT_EQ(h->dirCount, 16u);
    ASSERT_EQ(h->sections.size(), 3u);
    EXPECT_EQ(h->sections[1].name, ".rsrc");
    EXPECT_EQ(h->DirRva(winres::DirResource), h->sections[1].va);
    EXPECT_EQ(h->DirEntry(winres::DirSecurity), Dirs + size_t{8} * 4);
    // The directories are numbered 0 to 15, so 16 is the first one out of range; 0 stands for no
    // entry.
    EXPECT_EQ(h->DirEntry(16), 0u);
    // The whole range must lie in the section: bytes 4 to 11 of the 17 in .reloc do. The pointer
    // refers into h->sections and lasts only as long as h keeps them.
    EXPECT_EQ(h->Holding(h->sections[2].va + 4, 8), &h->sections[2]);
    EXPECT_EQ(h->Holding(0x90000, 1), nullptr);
    /* The attached records are not the image's. */
    EXPECT_EQ(h->dataEnd, pe.size());

    /* A string table behind the sections ends the image. */
    const std::string nul = ImageEndingInNul();
    io::MemorySource withStrings(nul);
    h = winres::ReadPeHeaders(withStrings, nul.size());
    ASSERT_TRUE(h);
    EXPECT_EQ(h->dataEnd, nul.size());

    std::string notPe = StandardPe();
    notPe[PeAt] = 'X';
    std::string manySections = StandardPe();
    // Offset 7 is the high byte of the count of sections, so 3 becomes 3 + 4 * 256 = 1027. Their
    // headers would need 41080 bytes, far more than the file has.
    manySections[PeAt + 7] = 4; /* 0x403 sections */
    struct Case {
        std::string file;
        const char *why;
    } cases[] = {
        {"", "no MZ header"},
        {"\177ELF" + std::string(100, '\0'), "no MZ header"},
        {notPe, "no PE header"},
        {manySections, "its section table is cut short"},
    };
    for (const Case &c : cases) {
        io::MemorySource file(c.file);
        const char *why = nullptr;
        EXPECT_FALSE(winres::ReadPeHeaders(file, c.file.size(), &why));
        // Stops the test here if no reason was given, since the next line builds a string from the
        // pointer.
        ASSERT_NE(why, nullptr) << c.why;
        EXPECT_NE(std::string(why).find(c.why), std::string::npos) << why;
    }
}

TEST(Signature, RewriteDropsThePaddingToo)
{
    const std::string image = ImageEndingInNul();
    winres::Changes changes;
    changes.version = winres::VersionStrings{{"FileVersion", "1"},
                                             {"ProductVersion", "1"}};
    // Rewriting the signed and the unsigned image must give the same file, so neither the
    // certificate nor its padding may leave a trace. The last 7 bytes then show that the string
    // table kept its own closing NUL.
    std::string plain = winres::RewriteResources(image, changes);
    std::string out = winres::RewriteResources(Signed(image), changes);
    EXPECT_EQ(out, plain);
    EXPECT_EQ(out.substr(out.size() - 7), std::string("abc\0de\0", 7));
}

} // namespace

// The platform of an executable comes from its header: an ELF64
// little-endian file by e_machine, a PE image by its Machine; any other
// class, byte order or machine is no platform of the table.
TEST(TargetPlatform, FromTheHeader)
{
    auto platformOf = [](const std::string &file) -> std::string {
        io::MemorySource source(file);
        // A null pointer stands for a file of no known platform; "none" makes it comparable with
        // the names.
        const archive::Platform *p = archive::ImagePlatform(
            source, static_cast<int64_t>(file.size()));
        return p != nullptr ? std::string(p->name) : "none";
    };
    auto elf = [](char elfClass, char data, uint16_t machine) {
        std::string f(64, '\0');
        // The literal is split because E is a hexadecimal digit and would be read as part of the
        // escape.
        std::memcpy(f.data(),
                    "\x7f"
                    "ELF",
                    4);
        // Byte 4 is the class (1 for 32 bits, 2 for 64), byte 5 the byte order (1 for
        // little-endian, 2 for big-endian), and e_machine lies at 18 and 19. The rest stays zero.
        f[4] = elfClass;
        f[5] = data;
        f[18] = static_cast<char>(machine & 0xff);
        f[19] = static_cast<char>(machine >> 8);
        return f;
    };
    std::string pe = StandardPe();
    std::string arm64Pe = pe;
    Set32(arm64Pe, PeAt + 4, 0xaa64); /* IMAGE_FILE_MACHINE_ARM64 */
    // 62 is x86-64 and 183 is AArch64. The cases after these two change one property at a time, so
    // a right machine alone is not enough.
    EXPECT_EQ(platformOf(elf(2, 1, 62)), "linux-x86_64");
    EXPECT_EQ(platformOf(elf(2, 1, 183)), "linux-aarch64");
    EXPECT_EQ(platformOf(elf(1, 1, 62)), "none");  /* ELF32 */
    EXPECT_EQ(platformOf(elf(2, 2, 183)), "none"); /* big-endian */
    EXPECT_EQ(platformOf(elf(2, 1, 243)), "none"); /* RISC-V */
    EXPECT_EQ(platformOf(pe), "windows-x86_64");
    EXPECT_EQ(platformOf(arm64Pe), "none");
    EXPECT_EQ(platformOf("#!/bin/sh\n"), "none");
    EXPECT_EQ(platformOf(""), "none");
    // 19 bytes end in the middle of e_machine: its low byte is there, its high byte is not.
    EXPECT_EQ(platformOf(elf(2, 1, 183).substr(0, 19)), "none");
}
