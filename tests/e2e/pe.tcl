# pe.tcl --
#
#	Helpers of the tests of Windows resources, shared by the end-to-end
#	and the Wine tests: a small PE image to use as a stub, and readers of
#	what wrestool (Debian's icoutils) extracts, written independently of
#	the runtime's own code.

# peFixture --
#
#	A PE32+ image of three sections: .text, .rsrc holding an empty
#	resource directory, and .reloc (discardable) behind it; file
#	alignment 0x200, section alignment 0x1000. Not meant to run.

proc peFixture {} {
    set dos [binary format a2x58i MZ 64]
    set fileHeader [binary format a4ssiiiss "PE\0\0" 0x8664 3 0 0 0 240 0x22]
    # Optional header (PE32+): magic, alignments, image and header sizes,
    # subsystem 3 (console), 16 data directories: resources (2) and base
    # relocations (5).
    set optional [binary format sx22wiix16iix4ssx32x4i 0x20b 0x140000000 \
            0x1000 0x200 0x4000 0x400 3 0x8160 16]
    set dirs [string repeat \0 128]
    set dirs [string replace $dirs 16 23 [binary format ii 0x2000 16]]
    set dirs [string replace $dirs 40 47 [binary format ii 0x3000 12]]
    set sections ""
    foreach {name va raw flags} {.text 0x1000 0x400 0x60000020
                                  .rsrc 0x2000 0x600 0x40000040
                                  .reloc 0x3000 0x800 0x42000040} {
        append sections [binary format a8iiiix12i $name 0x200 $va 0x200 $raw $flags]
    }
    set head $dos$fileHeader$optional$dirs$sections
    set head $head[string repeat \0 [expr {0x400 - [string length $head]}]]
    set text [string repeat \xc3 0x200]
    set rsrc [binary format x12ss 0 0][string repeat \0 [expr {0x200 - 16}]]
    set reloc [binary format iiss 0x1000 12 0xa000 0][string repeat \0 [expr {0x200 - 12}]]
    return $head$text$rsrc$reloc
}

# peChecksum --
#
#	The PE checksum as Windows computes it (CheckSumMappedFile): 16-bit
#	little-endian words with end-around carry, the checksum field left out,
#	an odd last byte as a word of its own, plus the file's length.

proc peChecksum {bytes} {
    binary scan $bytes @60iu peAt
    set field [expr {$peAt + 24 + 64}]
    set n [string length $bytes]
    set sum 0
    binary scan $bytes su* words
    set i 0
    foreach w $words {
        if {$i < $field || $i >= $field + 4} {
            set sum [expr {$sum + $w}]
        }
        incr i 2
    }
    if {$n % 2} {
        binary scan [string index $bytes end] cu last
        incr sum $last
    }
    while {$sum >> 16} {
        set sum [expr {($sum & 0xffff) + ($sum >> 16)}]
    }
    return [expr {$sum + $n}]
}

# versionStrings --
#
#	The strings of a VS_VERSIONINFO resource as a dict, read node by
#	node: length, value length, type, UTF-16 key, padding to 4 bytes,
#	value, padding, children.

proc versionStrings {data {depth 0}} {
    set result {}
    binary scan $data sss length valueLength type
    set length [expr {$length & 0xffff}]
    set at 6
    set key ""
    while {$at < $length} {
        binary scan $data @${at}s c
        incr at 2
        if {$c == 0} break
        append key [format %c [expr {$c & 0xffff}]]
    }
    set at [expr {($at + 3) & ~3}]
    set valueBytes [expr {$type == 1 ? 2 * $valueLength : $valueLength}]
    if {$depth == 3} {
        set value [encoding convertfrom unicode \
                [string range $data $at [expr {$at + $valueBytes - 3}]]]
        dict set result $key $value
    }
    set at [expr {($at + $valueBytes + 3) & ~3}]
    while {$at < $length} {
        binary scan $data @${at}s childLength
        set childLength [expr {$childLength & 0xffff}]
        if {$childLength == 0} {
            error "a version node of length 0"
        }
        set result [dict merge $result [versionStrings \
                [string range $data $at [expr {$at + $childLength - 1}]] \
                [expr {$depth + 1}]]]
        set at [expr {($at + $childLength + 3) & ~3}]
    }
    return $result
}

# fixedVersion --
#
#	The file and product versions of the fixed part of a VS_VERSIONINFO
#	resource, as a.b.c.d.

proc fixedVersion {data} {
    binary scan $data @40iiiiii signature structure fileMS fileLS productMS productLS
    set out {}
    foreach {ms ls} [list $fileMS $fileLS $productMS $productLS] {
        lappend out [format %d.%d.%d.%d [expr {($ms >> 16) & 0xffff}] \
                [expr {$ms & 0xffff}] [expr {($ls >> 16) & 0xffff}] [expr {$ls & 0xffff}]]
    }
    return $out
}

# wrestool --
#
#	Runs wrestool; returns its standard output, raw bytes.

proc wrestool {args} {
    set f [open |[list wrestool {*}$args 2>@1] rb]
    set data [read $f]
    close $f
    return $data
}
prerequisite wrestool {
    if {[auto_execok wrestool] eq ""} {
        return "wrestool is not installed (Debian package icoutils)"
    }
}

# drawIcon --
#
#	An ICO file drawn by the build's icon generator (scripts/mkicon.tcl):
#	bitmaps and PNG images of the sizes given, in a colour.

set mkicon [file join [file dirname [file normalize [info script]]] .. .. scripts mkicon.tcl]

proc drawIcon {path bitmaps pngs rgb} {
    exec [info nameofexecutable] $::mkicon $path $bitmaps $pngs $rgb
    return $path
}
