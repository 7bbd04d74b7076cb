# mkicon.tcl --
#
#	Draws the runtime's icon, a small cask, and writes it as an ICO file
#	with 32-bit bitmap images and PNG-compressed images:
#
#	    tclsh mkicon.tcl out.ico ?bitmapSizes? ?pngSizes? ?rgb?
#
#	defaults: bitmaps of 16, 32 and 48 pixels, a PNG of 256 pixels, the
#	colour of oak (8b5a2b). The tests draw icons of other sizes and
#	colours with it.

lassign $argv out bitmapSizes pngSizes rgb
if {$out eq ""} {
    puts stderr "usage: tclsh mkicon.tcl out.ico ?bitmapSizes? ?pngSizes? ?rgb?"
    exit 1
}
if {[llength $argv] < 2} {set bitmapSizes {16 32 48}}
if {[llength $argv] < 3} {set pngSizes {256}}
if {$rgb eq ""} {set rgb 8b5a2b}
scan $rgb %2x%2x%2x red green blue

# pixel --
#
#	The colour of the pixel at x, y (top row 0) of a size-pixel image, as
#	the four bytes R G B A: the cask's body with two dark hoops and
#	darker staves, on a transparent ground.

proc pixel {x y size} {
    global red green blue
    set u [expr {($x + 0.5) / $size * 2 - 1}]
    set v [expr {($y + 0.5) / $size * 2 - 1}]
    set halfWidth [expr {0.58 + 0.22 * (1 - $v * $v)}]
    if {abs($v) > 0.88 || abs($u) > $halfWidth} {
        return [list 0 0 0 0]
    }
    if {abs(abs($v) - 0.5) < 0.07} {
        return [list 60 60 64 255]
    }
    set stave [expr {abs(sin($u / $halfWidth * 3.1416 * 2.5)) < 0.12 ? 0.7 : 1.0}]
    set light [expr {(1.0 - 0.35 * abs($u) / $halfWidth) * $stave}]
    return [list [expr {int($red * $light)}] [expr {int($green * $light)}] \
            [expr {int($blue * $light)}] 255]
}

# bitmapImage --
#
#	A 32-bit device-independent bitmap as an ICO file holds it: the
#	40-byte header (its height counts the mask as well), the pixels in
#	B G R A order from the bottom row up, then the 1-bit transparency
#	mask, rows padded to 4 bytes.

proc bitmapImage {size} {
    set maskRow [expr {($size + 31) / 32 * 4}]
    set data [binary format iiissiiiiii 40 $size [expr {2 * $size}] 1 32 0 \
            [expr {$size * $size * 4 + $maskRow * $size}] 0 0 0 0]
    set mask ""
    for {set y [expr {$size - 1}]} {$y >= 0} {incr y -1} {
        set bits ""
        for {set x 0} {$x < $size} {incr x} {
            lassign [pixel $x $y $size] r g b a
            append data [binary format cccc $b $g $r $a]
            append bits [expr {$a == 0}]
        }
        append bits [string repeat 0 [expr {$maskRow * 8 - $size}]]
        append mask [binary format B* $bits]
    }
    return $data$mask
}

# pngImage --
#
#	An RGBA PNG image: signature, IHDR, one IDAT with the rows (filter 0)
#	compressed by zlib, IEND.

proc pngImage {size} {
    set raw ""
    for {set y 0} {$y < $size} {incr y} {
        append raw \x00
        for {set x 0} {$x < $size} {incr x} {
            append raw [binary format c4 [pixel $x $y $size]]
        }
    }
    set png "\x89PNG\r\n\x1a\n"
    foreach {type body} [list IHDR [binary format IIccccc $size $size 8 6 0 0 0] \
            IDAT [zlib compress $raw 9] IEND ""] {
        append png [binary format I [string length $body]] $type $body \
                [binary format I [zlib crc32 $type$body]]
    }
    return $png
}

set images {}
foreach size $bitmapSizes {
    lappend images $size [bitmapImage $size]
}
foreach size $pngSizes {
    lappend images $size [pngImage $size]
}
set count [expr {[llength $images] / 2}]
set header [binary format sss 0 1 $count]
set body ""
set offset [expr {6 + 16 * $count}]
foreach {size data} $images {
    set dim [expr {$size >= 256 ? 0 : $size}]
    append header [binary format ccccssii $dim $dim 0 0 1 32 \
            [string length $data] [expr {$offset + [string length $body]}]]
    append body $data
}
set f [open $out wb]
puts -nonewline $f $header$body
close $f
