# mkwalkseeds.tcl --
#
#	Writes the seeds of the walk fuzz target that stand on real
#	executable headers: a small ELF64 image and the small PE image of the
#	resource tests (tests/e2e/pe.tcl), each wrapped by the built tool
#	with -w, so that the records, the manifest record and the trailer
#	are the tool's own; and the images alone, as plain runtimes are. The
#	walk finds where such an image ends from its headers, which the
#	other seeds (a fake stub "STUB") never exercise.
#
#	Usage: tclsh8.6 fuzz/mkwalkseeds.tcl TOOL DIR
#	    TOOL  the built stowcasktclsh (build/stowcasktclsh)
#	    DIR   where the seeds go (fuzz/corpus/walk)
#
#	Stored times come from SOURCE_DATE_EPOCH, so the seeds are the same
#	on every run with the same tool and scrambler key.

lassign $argv tool out
if {$tool eq "" || $out eq ""} {
    puts stderr "usage: tclsh8.6 fuzz/mkwalkseeds.tcl TOOL DIR"
    exit 2
}
set tool [file normalize $tool]
set out [file normalize $out]
set here [file dirname [file normalize [info script]]]

# pe.tcl also declares a test prerequisite; only its image is wanted here.
proc prerequisite {args} {}
source [file join $here .. tests e2e pe.tcl]

# elfImage --
#
#	An ELF64 header (x86-64, executable) whose section header table of
#	two empty entries follows it at offset 64, so that the image ends at
#	64 + 2 * 64 = 192 bytes. Not meant to run.

proc elfImage {} {
    set ident [binary format a4ccccx8 "\x7fELF" 2 1 1 0]
    # type, machine, version, entry, phoff, shoff, flags, ehsize,
    # phentsize, phnum, shentsize, shnum, shstrndx
    set header [binary format ssiwwwissssss 2 0x3e 1 0 0 64 0 64 56 0 64 2 0]
    return $ident$header[string repeat \0 128]
}

proc writeBytes {path bytes} {
    set f [open $path wb]
    puts -nonewline $f $bytes
    close $f
}

proc readBytes {path} {
    set f [open $path rb]
    set bytes [read $f]
    close $f
    return $bytes
}

set work [file join [expr {[info exists env(TMPDIR)] ? $env(TMPDIR) : "/tmp"}] \
        mkwalkseeds-[pid]]
file delete -force $work
file mkdir $work $out
cd $work
writeBytes elf [elfImage]
writeBytes pe.exe [peFixture]
writeBytes main.tcl "source lib.tcl\nputs \[lib\]\n"
writeBytes lib.tcl "proc lib {} {return lib}\n"
writeBytes logo.gif "GIF89a\x01\x00\x01\x00\x00\xff"
writeBytes packages.lst "logo.gif\n"
set env(SOURCE_DATE_EPOCH) 1700000000

# Each seed: its name, the tool's arguments, the output they give.
foreach {name arguments output} {
    elf-scrambled-with-manifest {main.tcl lib.tcl -w elf}           main
    elf-plain-and-package       {main.tcl lib.tcl -e -p packages.lst -w elf} main
    pe-scrambled-with-manifest  {main.tcl logo.gif -w pe.exe}       main.exe
} {
    file delete -force $output
    exec $tool {*}$arguments
    file rename -force $output [file join $out $name]
    # Seeds are data, not programs.
    file attributes [file join $out $name] -permissions 0644
}

# The images alone: a plain runtime, which ends where its image ends, and
# the same with bytes behind it that are no attachment.
file copy -force elf [file join $out elf-image-alone]
file copy -force pe.exe [file join $out pe-image-alone]
writeBytes [file join $out elf-image-and-extra-bytes] "[elfImage]extra bytes"

# The records of a wrapped ELF moved into its image: the section header
# table is said to end 32 bytes later than it does.
set bytes [readBytes [file join $out elf-scrambled-with-manifest]]
writeBytes [file join $out elf-records-in-image] \
        [string replace $bytes 40 47 [binary format w 96]]

cd /
file delete -force $work
