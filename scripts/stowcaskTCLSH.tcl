# stowcaskTCLSH.tcl --
#
#	The start-up script of the runtime, sourced from the built-in store at
#	the end of start-up. It defines the ::stowcask namespace and then
#	chooses the executable's role:
#	- launcher: the executable carries attachments; extract them, run the
#	  main script and exit;
#	- wrapping tool: the executable's file name is the tool name; build a
#	  wrapped executable and exit;
#	- shell: otherwise; check the script argument and return, so that
#	  Tcl's main loop runs the script file or reads commands.
#
#	A wrapped executable is a stub followed by one record per attached
#	file and a 16-byte trailer. A record is the payload followed by its
#	tail: size (12), modification time (10), name, name length (3) and an
#	8-byte signature that tells the record kind. Everything is found from
#	the end of the file. Script text and names are stored as UTF-8.

namespace eval ::stowcask {
    variable patchLevel 4.4
    variable stubsize 0
    variable progname ""
    variable pkgInfo
}

# iswrapped --
#
#	Tests whether a file carries attachments.
#
# Results:
#	An open binary channel on the file, standing at its end, when the
#	file ends with an attachment trailer; else the empty string. A file
#	whose trailer is damaged, while the signature of the record in front
#	of it is intact, raises an error: it is a corrupted wrapped file.

proc ::stowcask::iswrapped {filename} {
    set size [file size $filename]
    if {$size > 16} {
        set f [open $filename r]
        fconfigure $f -translation binary
        if {$size >= 24} {
            seek $f -24 end
            set sign [read $f 8]
        } else {
            seek $f -16 end
            set sign ""
        }
        if {[string range [read $f] 0 10] eq "@->stowCask"} {
            return $f
        }
        close $f
        if {$sign in {@+sign+@ @-sign-@ @*sign*@ @#sign#@ @%sign%@}} {
            error "$filename is corrupted: its attachment trailer is damaged"
        }
    }
    return ""
}

# pkgfilecopy --
#
#	Copies the package file stored under the name src out of the
#	running executable into dest. A stubless package file gets the
#	running executable's own stub in front, so it becomes a runnable
#	wrapped executable. The copy gets the stored modification time.
#
# Results:
#	The empty string on success, else a message.

proc ::stowcask::pkgfilecopy {src dest args} {
    variable pkgInfo
    variable stubsize
    set execname [info nameofexecutable]
    if {[file type $execname] eq "link"} {
        set execname [file join [file dirname $execname] \
                [file readlink $execname]]
    }
    set filein [::stowcask::iswrapped $execname]
    if {$filein eq ""} {
        return "Unable to extract installation files from $execname.\
                The file may be corrupted."
    }
    try {
        if {![info exists pkgInfo($src)]} {
            return "Can't find installation file $src in $execname.\
                    The file may be corrupted."
        }
        if {[file exists $dest] && $args ne "force"} {
            return "File already exists"
        }
        lassign $pkgInfo($src) position length time needsStub
        if {[catch {open $dest w} fileout]} {
            return $fileout
        }
        try {
            fconfigure $fileout -translation binary
            if {$needsStub} {
                seek $filein 0 start
                fcopy $filein $fileout -size $stubsize
            }
            seek $filein $position end
            fcopy $filein $fileout -size $length
        } finally {
            close $fileout
        }
        file mtime $dest $time
        if {$needsStub && $::tcl_platform(platform) eq "unix"} {
            # The copy is a complete executable: let it run.
            file attributes $dest -permissions \
                    [file attributes $execname -permissions]
        }
    } finally {
        close $filein
    }
    return ""
}

if {$::tcl_platform(platform) eq "windows"} {
    package require registry
    source tclsh/stowcaskREG.tcl
}

# Export every command of the namespace by its simple name. (The registry
# procedures are defined on Windows only, so elsewhere they never exist.)

namespace eval ::stowcask [list namespace export \
        {*}[string map {::stowcask:: {}} [info commands ::stowcask::*]]]

# _stowcask_getExec --
#
#	Returns the path of the running executable; for a symbolic link, the
#	link's target (followed once, a relative target taken from the link's
#	directory).

proc _stowcask_getExec {} {
    set execname [info nameofexecutable]
    if {[file type $execname] eq "link"} {
        set execname [file join [file dirname $execname] \
                [file readlink $execname]]
    }
    return $execname
}

# _stowcask_number --
#
#	Reads a number field of a record tail: decimal digits with blanks
#	around them (and a sign for a time). A field that holds anything else
#	means the file is corrupted.

proc _stowcask_number {text what where {signed 0}} {
    set digits [string trim $text]
    set pattern [expr {$signed ? {^-?[0-9]+$} : {^[0-9]+$}}]
    if {![regexp $pattern $digits]} {
        error "$where is corrupted: the $what field of an attachment record\
                holds \"$text\", not a number"
    }
    scan $digits %lld value
    return $value
}

# _stowcask_extract --
#
#	Walks the attachment records of a file backwards from its end, on a
#	channel in binary mode. With doit true it acts on every record: the
#	first record met is the main script, whose text goes to
#	_stowcask_progsrc; other scripts and binary files become built-in
#	files; package files are only located, in ::stowcask::pkgInfo. With
#	doit false it only measures.
#
#	The optional where names the file in error messages.
#
# Results:
#	The attachment length (0 for a file without attachments). The channel
#	is left on the first byte after the stub, or at the start of the file.
#	A record whose fields are not numbers, or whose lengths do not fit
#	the file, raises an error naming the file; nothing has been run then.

proc _stowcask_extract {filein doit {where "the wrapped file"}} {
    global _stowcask_progsrc
    seek $filein 0 end
    set fileSize [tell $filein]
    set p 0
    if {$fileSize >= 16} {
        seek $filein -16 end
        if {[string range [read $filein 16] 0 10] eq "@->stowCask"} {
            set p -16
        }
    }
    if {$p == 0} {
        seek $filein 0 start
        return 0
    }
    set kinds {@+sign+@ @-sign-@ @*sign*@ @#sign#@ @%sign%@}
    set counter 0
    while {1} {
        incr counter
        if {$fileSize + $p < 8} {
            break
        }
        incr p -8
        seek $filein $p end
        set sign [read $filein 8]
        if {$sign ni $kinds} {
            break
        }
        set fields {}
        foreach {what width} {name-length 3 name {} time 10 size 12} {
            if {$width eq {}} {
                set width $length
            }
            if {$fileSize + $p < $width} {
                error "$where is corrupted: attachment record $counter\
                        reaches before the start of the file"
            }
            incr p -$width
            seek $filein $p end
            set text [read $filein $width]
            switch -- $what {
                name-length {
                    set length [_stowcask_number $text "name length" $where]
                }
                name {
                    set name [string trim [encoding convertfrom utf-8 $text]]
                }
                time {
                    set time [_stowcask_number $text time $where 1]
                }
                size {
                    set size [_stowcask_number $text size $where]
                }
            }
        }
        if {$fileSize + $p < $size} {
            error "$where is corrupted: attachment record $counter\
                    ($name) is longer than the file"
        }
        incr p -$size
        seek $filein $p end
        if {!$doit} {
            continue
        }
        switch -- $sign {
            @+sign+@ - @-sign-@ - @*sign*@ {
                set data [read $filein $size]
                if {[string length $data] != $size} {
                    error "$where is corrupted: attachment record $counter\
                            ($name) is cut short"
                }
                if {$sign eq "@+sign+@"} {
                    set data [::stowcask::decrypt $data]
                }
                if {$counter == 1 && $sign ne "@*sign*@"} {
                    set _stowcask_progsrc [encoding convertfrom utf-8 $data]
                    set ::_stowcask_mainname $name
                } else {
                    Et_NewBuiltinFile $name $data
                }
            }
            @#sign#@ {
                set ::stowcask::pkgInfo($name) [list $p $size $time 0]
            }
            @%sign%@ {
                set ::stowcask::pkgInfo($name) [list $p $size $time 1]
            }
        }
    }
    incr p 8
    if {$p < 0 && $fileSize + $p < [_stowcask_imageEnd $filein]} {
        error "$where is corrupted: its attachment records reach into the\
                executable in front of them"
    }
    seek $filein $p end
    return [expr {-$p}]
}

# _stowcask_imageEnd --
#
#	Returns where the executable image at the start of a file ends, read
#	from its ELF or PE headers (the end of its section headers or of its
#	last section), or 0 when the file starts with neither. Records never
#	begin before that point; a stub may carry more bytes behind it, such
#	as the records of an earlier wrapping.

proc _stowcask_imageEnd {filein} {
    seek $filein 0 start
    set head [read $filein 64]
    if {[string range $head 0 3] eq "\x7fELF"
            && [binary scan $head @4c@40wu@58su@60su class shoff shentsize shnum] == 4
            && $class == 2} {
        return [expr {$shoff + $shentsize * $shnum}]
    }
    if {[string range $head 0 1] eq "MZ"
            && [binary scan $head @60iu peAt] == 1} {
        seek $filein $peAt start
        set pe [read $filein 24]
        if {[binary scan $pe a4@6su@20su sig sections optionalSize] != 3
                || $sig ne "PE\0\0"} {
            return 0
        }
        seek $filein [expr {$peAt + 24 + $optionalSize}] start
        set end 0
        for {set i 0} {$i < $sections} {incr i} {
            if {[binary scan [read $filein 40] @16iu@20iu size at] != 2} {
                return 0
            }
            if {$at + $size > $end} {
                set end [expr {$at + $size}]
            }
        }
        return $end
    }
    return 0
}

# _stowcask_wrapit --
#
#	The wrapping tool. Builds one wrapped executable from the command
#	line in argv and ends the process: 0 when the output was written, 1
#	or 3 when no main script was given, 2 when a file to wrap cannot be
#	read, 6 when the output cannot be written or would overwrite an
#	input. An error while writing removes the partial output.

proc _stowcask_wrapit {} {
    source tclsh/stowcaskWRAP.tcl
}

# The main flow: choose the role.

switch -- $tcl_platform(platform) {
    unix {set ::stowcask::progname stowcask$extname}
    windows {set ::stowcask::progname stowcask${extname}.exe}
    default {
        puts "stowCask$extname is only supported on Unix and Windows."
        exit 4
    }
}
unset extname
set encrypt 1
set _stowcask_progsrc ""
set _stowcask_rawargv $argv
# As _stowcask_getExec does; evaluated in line, which start-up does faster
# than a first procedure call.
set execname [info nameofexecutable]
if {[file type $execname] eq "link"} {
    set execname [file join [file dirname $execname] [file readlink $execname]]
}
set _stowcask_filein [::stowcask::iswrapped $execname]
set ::stowcask::stubsize [file size $execname]
if {!$tcl_interactive} {
    set argv [linsert $argv 0 $argv0]
    set argv0 $execname
    incr argc
}
set argv0 [string map {\\ /} $argv0]

if {$_stowcask_filein ne ""} {
    # Launcher.
    set ::stowcask::stubsize [expr {
        $::stowcask::stubsize - [_stowcask_extract $_stowcask_filein 1 $execname]
    }]
    close $_stowcask_filein
    rename _stowcask_wrapit ""
    rename _stowcask_extract ""
    rename _stowcask_getExec ""
    rename _stowcask_number ""
    rename _stowcask_imageEnd ""
    unset _stowcask_filein execname encrypt _stowcask_rawargv
    set tcl_interactive 0
    if {[info exists _stowcask_mainname]} {
        info script $_stowcask_mainname
        unset _stowcask_mainname
    }
    eval $_stowcask_progsrc
    exit
}

if {[string tolower [file tail $execname]] eq $::stowcask::progname} {
    _stowcask_wrapit
}

# Shell.
set argv1 [string map {\\ /} [lindex $argv 0]]
if {$argv1 eq ""} {
    set tcl_interactive 1
} elseif {[catch {open $argv1 r} _stowcask_filein]} {
    set msg "Unable to open\n$argv1"
    puts "$execname: $msg"
    exit 5
} else {
    close $_stowcask_filein
    set tcl_interactive 0
}
rename _stowcask_wrapit ""
rename _stowcask_extract ""
rename _stowcask_getExec ""
rename _stowcask_number ""
rename _stowcask_imageEnd ""
unset -nocomplain _stowcask_filein _stowcask_progsrc execname argv1 encrypt \
        _stowcask_rawargv msg
