# stowcaskWRAP.tcl --
#
#	The body of the wrapping tool, sourced by _stowcask_wrapit in its own
#	frame only when the executable runs under the tool name. It builds one
#	wrapped executable from the command line in argv and ends the
#	process with one of the codes of stowcaskEXIT.tcl. An error while
#	writing removes the partial output and goes on to the caller.

global argv encrypt _stowcask_partial
source [file join [file dirname [info script]] stowcaskEXIT.tcl]
# Directories a tree is wrapped without: those of version control.
set vcsdirs {.git .svn .hg .bzr CVS _darcs}
# Files attached byte for byte by their extension alone; any other file is
# a script unless its content is not text (_stowcask_text, in tool/scan.cpp,
# the one place of that rule, decides it from the bytes alone: valid UTF-8
# without control bytes other than those it names).
set binexts {.gif .ppm .pgm .ico .bin .so .dll .jpg .jpeg .com .exe
    .png .bmp .tif .tiff .webp .cur .ani .icns .ttf .otf .woff .woff2 .zip
    .gz .tgz .xz .bz2 .zst .tar .jar .pdf .sqlite .sqlite3 .db .wav .mp3
    .ogg .oga .flac .dylib .a .o}

# _stowcask_readbytes --
#
#	The bytes of a file, or the tool's failure for a file that cannot be
#	read.

proc _stowcask_readbytes {path} {
    if {[catch {_stowcask_slurp $path} bytes]} {
        _stowcask_fail 2 "File to wrap not found.\n\n$path"
    }
    return $bytes
}

# The command line after the program name, exactly as given.
set words $argv

# Ends the tool: removes the partial output, if any, prints the message
# after the tool's error prefix on standard output and exits with the
# code, one of the table of stowcaskEXIT.tcl. The one way the tool fails.
proc _stowcask_fail {code message} {
    global _stowcask_partial
    if {![dict exists [_stowcask_exitcodes] $code] || $code == 0} {
        error "exit code $code is not one of the tool's failure codes"
    }
    if {[info exists _stowcask_partial]} {
        catch {close $_stowcask_partial(chan)}
        catch {file delete -- $_stowcask_partial(path)}
        _stowcask_removeonsignal ""
    }
    puts "stowCask error! $message"
    exit $code
}

# The identity of an existing file (device and inode, the same for every
# name of it, hard links included), or an empty string.
proc _stowcask_identity {path} {
    if {[catch {_stowcask_stat $path} st] || [lindex $st 4] == 0} {
        return ""
    }
    return [lrange $st 3 4]
}

if {$words eq "--help"} {
    puts [join [list \
        "Usage: $::stowcask::progname ?options? main.tcl ?file ...?" \
        "Builds a wrapped executable: a copy of the runtime (or of the -w" \
        "stub) with the listed files attached. The output is named after" \
        "the main script, with the stub's extension (main.tcl gives main," \
        "or main.exe for a Windows stub). Files ending in [join $binexts]" \
        "are attached byte for byte, and so is any file that is not UTF-8" \
        "text; other files are scripts." \
        "  -b list   each line of the file list names a binary file" \
        "  -f list   each line of the file list names a file of any kind" \
        "  -p list   each line of the file list names a package file," \
        "            for ::stowcask::pkgfilecopy" \
        "  -w stub   copy the executable stub instead of the running one" \
        "  -gui      copy the GUI runtime (Tk) beside the running one:" \
        "            $::_stowcask_guiname, or $::_stowcask_guiname.exe on Windows" \
        "  -e        store scripts plain instead of scrambled (scrambling" \
        "            only hides text; it is not encryption)" \
        "  -v        list each file as it is added" \
        "Put the main script first. SOURCE_DATE_EPOCH, when set, replaces" \
        "every stored modification time." \
        "A Windows stub gets new resources in the output when one of these" \
        "is given (the stub file itself is never changed):" \
        "  -icon file.ico        the main icon: every image of the ICO file" \
        "  -manifest file.xml    the application manifest" \
        "  -versioninfo file     version strings, one Key=Value a line" \
        "  -version Key=Value    one version string (after -versioninfo)" \
        "      Keys: CompanyName FileDescription FileVersion InternalName" \
        "      LegalCopyright OriginalFilename ProductName ProductVersion." \
        "      Defaults: FileVersion $::stowcask::patchLevel, ProductVersion the FileVersion," \
        "      names from the output's name. Versions: a.b.c.d, one to four" \
        "      numbers from 0 to 65535." \
        "Other uses:" \
        "  $::stowcask::progname --list app        what app carries" \
        "  $::stowcask::progname --extract app ?dir? ?-force? ?-contain?" \
        "  $::stowcask::progname --verify app      check app against its manifest" \
        "Exit codes:" \
    ] \n]
    # Each code of the table, its meaning wrapped to the width of the text
    # above.
    dict for {code meaning} [_stowcask_exitcodes] {
        set line "  $code "
        foreach word [regexp -all -inline {\S+} $meaning] {
            if {[string length "$line $word"] > 72} {
                puts $line
                set line "    "
            }
            append line " " $word
        }
        puts $line
    }
    exit 0
}
if {$words eq "--version"} {
    puts "stowCask $::stowcask::patchLevel (Tcl [info patchlevel])"
    exit 0
}

if {[lindex $words 0] in {--list --extract --verify}} {
    source [file join [file dirname [info script]] stowcaskINSPECT.tcl]
}

# Counts bytes written; once a wrap has taken a second, shows how far it
# got on standard error when that is a terminal (the state is set up by
# _stowcask_build).
proc _stowcask_progress {bytes {final 0}} {
    upvar #0 _stowcask_progressState p
    if {![dict get $p tty]} {
        return
    }
    dict incr p done $bytes
    set elapsed [expr {[clock milliseconds] - [dict get $p start]}]
    if {$elapsed < 1000 && ![dict get $p shown]} {
        return
    }
    if {$final} {
        if {[dict get $p shown]} {
            puts stderr ""
        }
        return
    }
    dict set p shown 1
    set mb [expr {1024.0 * 1024.0}]
    puts -nonewline stderr [format "\rwrapping: %.1f of %.1f MB, %.1f MB/s " \
            [expr {[dict get $p done] / $mb}] [expr {[dict get $p total] / $mb}] \
            [expr {[dict get $p done] / $mb / ($elapsed / 1000.0)}]]
    flush stderr
}

# Copies a file's bytes to the output in pieces, reporting progress.
proc _stowcask_copy {in out {size -1}} {
    set copied 0
    while {$size < 0 || $copied < $size} {
        set piece [expr {$size < 0 ? 67108864 : min(67108864, $size - $copied)}]
        set n [fcopy $in $out -size $piece]
        incr copied $n
        _stowcask_progress $n
        if {$n < $piece} {
            break
        }
    }
    return $copied
}

# The times a record can store, for messages: seconds and UTC dates.
proc _stowcask_timerange {limits} {
    set min [dict get $limits mintime]
    set max [dict get $limits maxtime]
    format "%s to %s seconds, %s to %s" $min $max \
            [clock format $min -gmt 1 -format %Y-%m-%d] \
            [clock format $max -gmt 1 -format %Y-%m-%d]
}

# _stowcask_withoutOutput --
#
#	Leaves out of the files a directory walk found (scanned, a dict by
#	path) the output file outname, compared as a file (device and inode,
#	or the normalised name where the system has no inode), and the
#	temporary files of wraps to it (.NAME.PID.N.partial beside it).
#
# Results:
#	The entries (type letter and path) less those.

proc _stowcask_withoutOutput {entries scanned status outname} {
    set outId [_stowcask_identity $outname]
    set outSize -1
    if {[dict exists $status $outname]} {
        set outSize [lindex [dict get $status $outname] 0]
    } elseif {![catch {_stowcask_stat $outname} st]} {
        set outSize [lindex $st 1]
    }
    set outNorm [file normalize $outname]
    set outDir [file dirname $outNorm]
    set prefix .[file tail $outname].
    set kept {}
    foreach entry $entries {
        set path [string range $entry 1 end]
        if {[dict exists $scanned $path]} {
            if {[string match *.partial $path]
                    && [string first $prefix [file tail $path]] == 0
                    && [regexp {^\d+\.\d+\.partial$} [string range \
                        [file tail $path] [string length $prefix] end]]
                    && [file dirname [file normalize $path]] eq $outDir} {
                continue
            }
            if {$outSize >= 0 && [dict exists $status $path]
                    && [lindex [dict get $status $path] 0] == $outSize
                    && ($outId ne "" ? [_stowcask_identity $path] eq $outId
                        : [file normalize $path] eq $outNorm)} {
                continue
            }
        }
        lappend kept $entry
    }
    return $kept
}

# _stowcask_casewarn --
#
#	Warns on standard error about files whose stored names differ only in
#	ASCII letter case: the store looks names up with that case ignored on
#	every host, so the application sees one of them only (the main script,
#	else the one given last). Package files (type p) are not looked up.

proc _stowcask_casewarn {entries} {
    set fold {}
    foreach c [split ABCDEFGHIJKLMNOPQRSTUVWXYZ ""] {
        lappend fold $c [string tolower $c]
    }
    set main [string range [lindex $entries 0] 1 end]
    set visible {}
    foreach entry $entries {
        set name [string range $entry 1 end]
        if {[string index $entry 0] eq "p"} {
            continue
        }
        set key [string map $fold $name]
        if {[dict exists $visible $key]} {
            set other [dict get $visible $key]
            if {$other eq $name} {
                continue
            }
            if {$other ne $main} {
                dict set visible $key $name
            }
            puts stderr "stowCask warning! \"$other\" and \"$name\" differ only\
                    in letter case; the wrapped application looks names up\
                    with letter case ignored, on Linux as on Windows, and\
                    sees only \"[dict get $visible $key]\"."
        } else {
            dict set visible $key $name
        }
    }
}

# _stowcask_parseWords --
#
#	Parses the tool's command line into typed entries, a type letter
#	(a: a file or directory to classify, b: binary, p: package) and the
#	path. Sets in the caller entries, inputs (the files that options
#	name), stub, gui, resopts (the resource options), verbose and
#	encrypt.

proc _stowcask_parseWords {words} {
    upvar 1 entries entries inputs inputs stub stub gui gui \
            resopts resopts verbose verbose encrypt encrypt
    # Parse the command line into typed entries.
    set entries {}
    set inputs {}
    set stub ""
    set gui 0
    set resopts {}
    set pending {}
    set verbose 0
    foreach arg $words next [lrange $words 1 end] {
        if {$arg eq "-w" && $next in {-b -e -f -p -w -v -gui -icon -manifest -versioninfo -version}} {
            _stowcask_fail 2 "Option -w needs a stub file, not\
                    the option $next."
        }
    }
    foreach arg $words {
        switch -exact -- $arg {
            "" {continue}
            -e {set encrypt 0; continue}
            -v {set verbose 1; continue}
            -gui {set gui 1; continue}
            -b - -f - -p - -w - -icon - -manifest - -versioninfo - -version {
                if {$arg ni $pending} {
                    lappend pending $arg
                }
                continue
            }
        }
        set option ""
        foreach candidate {-f -p -b -w -icon -manifest -versioninfo -version} {
            if {$candidate in $pending} {
                set option $candidate
                set pending [lsearch -all -inline -not -exact $pending $option]
                break
            }
        }
        switch -- $option {
            -w {
                set stub [string map {\\ /} $arg]
            }
            -icon - -manifest - -versioninfo - -version {
                lappend resopts $option $arg
                if {$option ne "-version"} {
                    lappend inputs $arg
                }
            }
            -b - -f - -p {
                if {[file isdirectory $arg]} {
                    _stowcask_fail 2 "The list file $option names\
                            is a directory.\n\n$arg"
                }
                lappend inputs $arg
                # One name a line (tool/listfile.cpp says how it is read).
                if {[catch {_stowcask_readlist $arg} names]} {
                    _stowcask_fail 2 "$names\n\n$arg"
                }
                foreach line $names {
                    switch -- $option {
                        -b {set type b}
                        -p {set type p}
                        -f {set type a}
                    }
                    lappend entries $type$line
                }
            }
            default {
                lappend entries a$arg
            }
        }
    }
}

# _stowcask_expandDirs --
#
#	Replaces each directory among the caller's entries by the files under
#	it. Sets in the caller expanded (the entries so found), status, preread
#	and scanned (what the walks learnt of each file), and mainGiven (the
#	name the main script was given by), when there is one.

proc _stowcask_expandDirs {vcsdirs} {
    upvar 1 entries entries status status preread preread \
            expanded expanded scanned scanned mainGiven mainGiven
    # Directories wrap every file under them, in sorted order, named as the
    # directory was given followed by the path inside it; version-control
    # directories are left out. A symbolic link to a file counts as that
    # file under the link's name; links to directories are not followed, so
    # a tree never loops and never reaches outside what was named; dangling
    # links and special files are left out with a warning. Then each file
    # of any kind is a binary file by its extension or its content, else a
    # script.
    # Each file's status, taken once: {size mtime} by path; and the content
    # of the small files the walk of a tree read on its way.
    set status {}
    set preread {}
    set expanded {}
    # The files that a directory walk found (not named by the user).
    set scanned {}
    foreach entry $entries {
        set type [string index $entry 0]
        set path [string range $entry 1 end]
        if {$path eq "" || ![file isdirectory $path]} {
            # The output is named after the main script as it was given.
            if {![llength $expanded]} {
                set mainGiven $path
            }
            lappend expanded $type[string map {\\ /} $path]
            continue
        }
        if {[catch {_stowcask_scan $path $vcsdirs} files]} {
            _stowcask_fail 2 "A directory to wrap cannot be\
                    read.\n\n$files"
        }
        foreach {file size mtime content} $files {
            if {$size == -2} {
                # A dangling link, a FIFO, a socket or a device: nothing to
                # wrap, and a FIFO would hold the wrap up. Archivers skip
                # them too; named on their own they are refused below.
                puts stderr "stowCask warning! $file is left out: it is $content."
                continue
            }
            if {![llength $expanded]} {
                set mainGiven $file
            }
            lappend expanded $type$file
            dict set scanned $file 1
            if {$size >= 0} {
                dict set status $file [list $size $mtime]
            }
            if {$size > 0 && [string length $content] == $size} {
                dict set preread $file $content
            }
        }
    }
}

# _stowcask_classify --
#
#	Gives each of the caller's expanded entries of type a its type: b
#	(binary) by its extension, its size or its content, else s (script),
#	its text kept. Sets in the caller entries, scriptText, wasRead and
#	notText; reads and drops preread.

proc _stowcask_classify {binexts} {
    upvar 1 expanded expanded status status preread preread \
            entries entries scriptText scriptText wasRead wasRead \
            notText notText
    set entries {}
    set scriptText {}
    # The files read already, which need no other test of readability.
    set wasRead {}
    # The files stored byte for byte because their content is not text.
    set notText {}
    set loadable [dict get [_stowcask_archive limits] loadable]
    foreach entry $expanded {
        set type [string index $entry 0]
        set path [string range $entry 1 end]
        if {[dict exists $status $path]} {
            set size [lindex [dict get $status $path] 0]
        } elseif {![catch {_stowcask_stat $path} st] && [lindex $st 0] ne "directory"} {
            if {[lindex $st 0] ne "file"} {
                # Opening a FIFO would wait for a writer for ever.
                _stowcask_fail 2 "File to wrap is [lindex $st 0],\
                        not a regular file.\n\n$path"
            }
            set size [lindex $st 1]
            dict set status $path [lrange $st 1 2]
        } else {
            set size -1
        }
        if {$type eq "a"} {
            if {[string tolower [file extension $path]] in $binexts} {
                set type b
            } elseif {$size < 0} {
                # Missing: refused below.
                set type s
            } elseif {$size > $loadable} {
                # Too large for a script; refused below with a word about -p.
                set type b
            } else {
                # The text is kept, so that the file is read once.
                if {[dict exists $preread $path]} {
                    set text [_stowcask_text [dict get $preread $path]]
                } else {
                    set text [_stowcask_text [_stowcask_readbytes $path]]
                }
                if {[llength $text]} {
                    set type s
                    dict set scriptText $path [lindex $text 0]
                } else {
                    set type b
                    dict set notText $path 1
                }
                dict set wasRead $path 1
            }
        }
        lappend entries $type$path
    }
    unset preread
}

# _stowcask_checkScripts --
#
#	Refuses, for a stub built on Tcl 9, a script that is not UTF-8: Tcl 9
#	reads scripts as strict UTF-8, so the application would fail only
#	when it sources the file. The scripts concerned are the files stored
#	byte for byte because their content is not text (notText) that are
#	named as scripts (*.tcl, *.tm, tclIndex). The engine is the stub's
#	(stubEngine of _stowcask_openStub); a stub of Tcl 8.6, which reads
#	such a file as it always did, is not checked.

proc _stowcask_checkScripts {engine notText} {
    if {$engine eq "" || ![package vsatisfies $engine 9-]} {
        return
    }
    foreach path [dict keys $notText] {
        if {[string tolower [file extension $path]] ni {.tcl .tm}
                && [file tail $path] ne "tclIndex"} {
            continue
        }
        set offset [_stowcask_utf8offset [_stowcask_readbytes $path]]
        if {$offset >= 0} {
            _stowcask_fail 2 "A script is not UTF-8, which Tcl $engine\
                    requires of scripts.\n\n$path: not UTF-8 at byte offset $offset"
        }
    }
}

# _stowcask_openStub --
#
#	Finds the caller's stub (the running tool, the GUI runtime beside it
#	or the file -w names) and checks that it can be read. Sets in the
#	caller stub and stubFile, the file to read, and stubEngine, the Tcl
#	engine the stub is built on (8.6, 9.0; empty when it does not say):
#	the tool's own for itself and the GUI runtime beside it, else read
#	from the stub's engine marker.

proc _stowcask_openStub {} {
    upvar 1 stub stub gui gui stubFile stubFile stubEngine stubEngine
    # The stub: its content is copied, never the link that may name it. The
    # running executable is read by the name the system gave it (its
    # directory's name need not be valid UTF-8, which Tcl's names are).
    set self 0
    set beside [expr {$stub eq ""}]
    if {$stub eq ""} {
        set stub $::execname
        set self [expr {!$gui}]
        if {$gui} {
            set stub [file join [file dirname $stub] \
                    $::_stowcask_guiname[file extension $stub]]
            if {![file isfile $stub] || ![file readable $stub]} {
                _stowcask_fail 2 "The GUI runtime beside the tool\
                        is missing or unreadable.\n\n$stub"
            }
        }
    }
    if {$self} {
        set stubFile $stub
    } elseif {[catch {_stowcask_resolve $stub} stubFile] || ![file exists $stubFile]} {
        _stowcask_fail 2 "Stub file not found.\n\n$stub"
    } elseif {![file isfile $stubFile]} {
        _stowcask_fail 2 "The stub is not a regular file.\n\n$stub"
    }
    if {[catch {_stowcask_openexe $stubFile} filein]} {
        regsub {^couldn't open "[^\n]*": } $filein {} filein
        _stowcask_fail 2 "Stub file cannot be read.\n\n$stub: $filein"
    }
    close $filein
    if {$beside} {
        set stubEngine [_stowcask_archive engine ""]
    } elseif {[catch {_stowcask_archive engine $stubFile} stubEngine]} {
        set stubEngine ""
    }
}

# _stowcask_sourceDateEpoch --
#
#	The time given to every stored file, from SOURCE_DATE_EPOCH, or an
#	empty string when it is not set; limits are the archive's.

proc _stowcask_sourceDateEpoch {limits} {
    # A build pipeline makes identical executables on any machine by giving
    # every stored time as SOURCE_DATE_EPOCH: decimal seconds, as the
    # reproducible-builds convention writes them (no sign, no 0x).
    set epoch ""
    if {[info exists ::env(SOURCE_DATE_EPOCH)] && $::env(SOURCE_DATE_EPOCH) ne ""} {
        set epoch $::env(SOURCE_DATE_EPOCH)
        if {![regexp {^[0-9]+$} $epoch]} {
            _stowcask_fail 2 "SOURCE_DATE_EPOCH is not a number of\
                    seconds (decimal digits): $epoch"
        }
        # Leading zeros would make an octal number of it.
        set epoch [string trimleft $epoch 0]
        if {$epoch eq ""} {
            set epoch 0
        }
        if {[string length $epoch] > 15 || $epoch > [dict get $limits maxtime]} {
            _stowcask_fail 2 "SOURCE_DATE_EPOCH is out of range\
                    ([_stowcask_timerange $limits]): $::env(SOURCE_DATE_EPOCH)"
        }
    }
    return $epoch
}

# _stowcask_checkInputs --
#
#	Checks every one of the caller's entries against the archive's
#	limits and adds it to the caller's inputs.
#
#	Results:
#		The total size of the files to wrap.

proc _stowcask_checkInputs {limits epoch} {
    upvar 1 entries entries inputs inputs status status wasRead wasRead
    # Every file to wrap must be there and fit the format, before anything is
    # written: a record the launcher could not load is refused here, not
    # called corrupted at launch.
    set total 0
    foreach entry $entries {
        set type [string index $entry 0]
        set path [string range $entry 1 end]
        lappend inputs $path
        if {![dict exists $status $path]
                || (![dict exists $wasRead $path] && ![file readable $path])} {
            _stowcask_fail 2 "File to wrap not found.\n\n$path"
        }
        set size [lindex [dict get $status $path] 0]
        if {[string length [encoding convertto utf-8 $path]] > [dict get $limits name]} {
            _stowcask_fail 2 "File name too long to wrap (at\
                    most [dict get $limits name] bytes).\n\n$path"
        }
        set mtime [lindex [dict get $status $path] 1]
        if {$epoch eq "" && ($mtime < [dict get $limits mintime]
                || $mtime > [dict get $limits maxtime])} {
            _stowcask_fail 2 "File modification time out of range\
                    ([_stowcask_timerange $limits]): $mtime seconds\
                    ([clock format $mtime -gmt 1 -format %Y-%m-%d]); set\
                    SOURCE_DATE_EPOCH or the file's time.\n\n$path"
        }
        incr total $size
        if {$type ne "p" && $size > [dict get $limits loadable]} {
            _stowcask_fail 2 "File too large to attach as a\
                    script or binary file (at most [dict get $limits loadable]\
                    bytes); attach it as a package file with -p.\n\n$path"
        }
    }
    return $total
}

# _stowcask_checkOutput --
#
#	Refuses an output that is a directory or one of the files it is made
#	of.

proc _stowcask_checkOutput {outname stub stubFile inputs status} {
    # The output must not be any of the inputs, the stub or the running
    # executable, whatever names or links lead to them.
    set outNorm [file normalize $outname]
    # Only an existing file can be overwritten: when the output exists, each
    # input is compared with it as a file (device and inode), or by its
    # normalised name where the system gives no inode. A file to wrap whose
    # size differs from the output's cannot be the output, and is passed
    # over without asking the system again.
    if {[file exists $outname]} {
        set outId [_stowcask_identity $outname]
        set outSize [file size $outname]
        foreach path [list $stub $stubFile [info nameofexecutable] {*}$inputs] {
            if {[dict exists $status $path]
                    && [lindex [dict get $status $path] 0] != $outSize} {
                continue
            }
            # (A file whose identity cannot be had, such as the running
            # executable under a name Tcl cannot give back, by its name.)
            set id [expr {$outId ne "" ? [_stowcask_identity $path] : ""}]
            if {$id ne "" ? $id eq $outId : [file normalize $path] eq $outNorm} {
                _stowcask_fail 6 "Output file would overwrite an\
                        input file.\n\n$outname"
            }
        }
    }
    if {[file isdirectory $outname]} {
        _stowcask_fail 6 "Unable to write output file.\n\n$outname:\
                it is a directory"
    }
}

# _stowcask_createPartial --
#
#	Creates the temporary file the output is written to. Sets in the
#	caller partial (its name) and fileout (its channel).

proc _stowcask_createPartial {outname} {
    global _stowcask_partial
    upvar 1 partial partial fileout fileout
    # The output is built under a temporary name beside it, created anew
    # (never through an existing file or link of that name), and renamed into
    # place when complete, so a failure or an interrupting signal never leaves
    # a partial file and never destroys an older output.
    set base [file join [file dirname $outname] ".[file tail $outname].[pid]"]
    for {set n 0} {1} {incr n} {
        set partial $base.$n.partial
        if {![catch {open $partial {WRONLY CREAT EXCL BINARY} 0777} fileout]} {
            break
        }
        if {$n >= 100 || ![file exists $partial]} {
            _stowcask_fail 6 "Unable to write output file.\n\n$outname:\
                    [string map [list "couldn't open \"$partial\": " ""] $fileout]"
        }
    }
    array set _stowcask_partial [list path $partial chan $fileout]
    _stowcask_removeonsignal $partial

    # Write failures (a full disk, a lost device) end with code 6; a package
    # file that is corrupted, or any other error, goes on to the caller after
    # the partial output is removed.
    # Large buffers: binary and package files are copied channel to channel,
    # and gigabytes in 4 KiB pieces would cost a system call each.
    fconfigure $fileout -translation binary -buffersize 1048576
}

# _stowcask_rewriteStub --
#
#	Writes the head of a Windows output whose stub has its resources
#	rewritten or its signature removed.
#
#	Results:
#		Whether the stub, unsigned, is written already.

proc _stowcask_rewriteStub {stubFile outname resopts fileout} {
    # A Windows stub with resources asked for: the stub with its resources
    # rewritten is the head of the output (the stub file is only read). Bad
    # input is refused with code 7, the partial output removed.
    if {[llength $resopts] && [catch {_stowcask_peresources $stubFile $outname \
            $::stowcask::patchLevel $fileout {*}$resopts} message]} {
        _stowcask_fail 7 "$message"
    }
    # A signed Windows stub (a signed tool, or a signed -w or -gui stub) is
    # copied as it was before it was signed: its signature would not hold
    # for the output, and the records must follow the image.
    set unsigned 0
    if {![llength $resopts] && [catch {_stowcask_peunsigned $stubFile $fileout} \
            unsigned options]} {
        if {[dict get $options -errorcode] eq {STOWCASK RESOURCES}} {
            _stowcask_fail 2 "$unsigned"
        }
        _stowcask_fail 6 "Unable to write output file.\n\n$outname:\
                $unsigned"
    }
    return $unsigned
}

# _stowcask_copyStub --
#
#	Copies the stub to the output, unless written already, and marks the
#	copy as wrapped.

proc _stowcask_copyStub {stubFile fileout partial resopts unsigned} {
    if {![llength $resopts] && !$unsigned} {
        set filein [_stowcask_openexe $stubFile]
        try {
            fconfigure $filein -buffersize 1048576
            _stowcask_copy $filein $fileout
        } finally {
            close $filein
        }
    }
    # The copy of the runtime now knows that it is wrapped: should its
    # attachments be stripped, it stops with a message instead of
    # starting as a Tcl shell. (Before the manifest, whose digest of
    # the stub covers the mark.)
    flush $fileout
    set patches [_stowcask_archive mark $partial]
    if {[llength $patches]} {
        foreach {offset bytes} $patches {
            seek $fileout $offset
            puts -nonewline $fileout $bytes
        }
        seek $fileout 0 end
    }
}

# _stowcask_writeRecords --
#
#	Writes a record of each of the caller's entries to the output, last
#	to first, so that the main script comes last.

proc _stowcask_writeRecords {fileout encrypt epoch verbose} {
    upvar 1 entries entries scriptText scriptText status status
    foreach entry [lreverse $entries] {
        set type [string index $entry 0]
        set srcname [string range $entry 1 end]
        if {$type eq "s" && [dict exists $scriptText $srcname]} {
            # Read and checked already.
            set data [dict get $scriptText $srcname]
            dict unset scriptText $srcname
        } elseif {[catch {open $srcname rb} filein]} {
            _stowcask_fail 2 "File to wrap not found.\n\n$srcname"
        } else {
            fconfigure $filein -buffersize 1048576
            try {
                switch -- $type {
                    p {
                        set length [_stowcask_loadrecords $filein 0 $srcname]
                        if {$length != 0} {
                            set size [_stowcask_copy $filein $fileout $length]
                            set kind stubless
                        } else {
                            set size [_stowcask_copy $filein $fileout]
                            set kind package
                        }
                    }
                    b {
                        set size [_stowcask_copy $filein $fileout]
                        set kind binary
                    }
                    s {
                        # The whole text on every host: no end at a Ctrl-Z.
                        set data [lindex [_stowcask_text [read $filein]] 0]
                    }
                }
            } finally {
                close $filein
            }
        }
        if {$type eq "s"} {
            if {$encrypt} {
                set data [::stowcask::encrypt $data]
                set kind scrambled
            } else {
                set kind plain
            }
            puts -nonewline $fileout $data
            set size [string length $data]
            _stowcask_progress $size
        }
        if {$epoch ne ""} {
            set time $epoch
        } elseif {[dict exists $status $srcname]} {
            set time [lindex [dict get $status $srcname] 1]
        } else {
            set time [file mtime $srcname]
        }
        puts -nonewline $fileout [_stowcask_archive tail $size $time \
                [encoding convertto utf-8 $srcname] $kind]
        if {$verbose} {
            puts [format "added %-9s %12d  %s" $kind $size $srcname]
        }
    }
}

# _stowcask_build --
#
#	The tool's work on an ordinary command line: parses it, checks every
#	input, writes the output under a temporary name and renames it into
#	place. A procedure of its own, so that its loops over thousands of
#	files use compiled local variables (the steps share them by upvar).

proc _stowcask_build {words binexts vcsdirs encrypt} {
    global _stowcask_partial
    _stowcask_parseWords $words
    _stowcask_expandDirs $vcsdirs
    # The output is named after the main script, with the stub's extension.
    # A tree that holds the output (stowcasktclsh main.tcl .) wraps without
    # it, and without the temporary files of interrupted wraps to that
    # name, as found by a walk: wrapping it again works as the first time.
    # Named on its own, the output stays an input the tool refuses to
    # overwrite.
    if {$stub ne ""} {
        set stubExt [file extension $stub]
    } else {
        set stubExt [file extension $::execname]
    }
    if {[info exists mainGiven] && [dict size $scanned]} {
        set outname [file rootname $mainGiven]$stubExt
        set expanded [_stowcask_withoutOutput $expanded $scanned $status $outname]
        set first [string range [lindex $expanded 0] 1 end]
        if {$first ne "" && [dict exists $scanned $first]} {
            set mainGiven $first
        }
    }

    _stowcask_classify $binexts
    if {[llength $entries] == 0} {
        _stowcask_fail 3 "No main application script specified."
    }
    if {[string index [lindex $entries 0] 0] ne "s"} {
        set first [string range [lindex $entries 0] 1 end]
        if {[dict exists $notText $first]} {
            # Say why a file meant as the main script is not one.
            _stowcask_fail 1 "No main application script specified.\n\n$first\
                    is not text: a script is UTF-8 without NUL or other control\
                    bytes ([_stowcask_text] are text)."
        }
        _stowcask_fail 1 "No main application script specified."
    }

    _stowcask_openStub
    _stowcask_checkScripts $stubEngine $notText
    set outname [file rootname $mainGiven]$stubExt

    set limits [_stowcask_archive limits]
    set epoch [_stowcask_sourceDateEpoch $limits]
    set total [_stowcask_checkInputs $limits $epoch]

    _stowcask_casewarn $entries

    # Progress: a wrap that takes longer than a second shows how far it got on
    # standard error, when that is a terminal, and nothing otherwise.
    set progress [dict create start [clock milliseconds] done 0 total $total \
            shown 0 tty [_stowcask_isatty 2]]
    set ::_stowcask_progressState $progress

    _stowcask_checkOutput $outname $stub $stubFile $inputs $status
    _stowcask_createPartial $outname
    set unsigned [_stowcask_rewriteStub $stubFile $outname $resopts $fileout]
    try {
        _stowcask_copyStub $stubFile $fileout $partial $resopts $unsigned
        _stowcask_writeRecords $fileout $encrypt $epoch $verbose
        # Last, the manifest: the digests of the stub and of every record, for
        # --verify. The launcher skips it.
        flush $fileout
        puts -nonewline $fileout \
                [_stowcask_archive manifest $partial $::stowcask::patchLevel]
        puts -nonewline $fileout [_stowcask_archive trailer $::stowcask::patchLevel]
        _stowcask_progress 0 1
        close $fileout
        set _stowcask_partial(chan) ""
        _stowcask_replace $partial $outname
    } trap {STOWCASK CORRUPTED} {message options} {
        catch {close $fileout}
        catch {file delete -- $partial}
        return -options $options $message
    } on error {message} {
        _stowcask_fail 6 "Unable to write output file.\n\n$outname:\
                $message"
    }
    _stowcask_removeonsignal ""
    exit 0
}

_stowcask_build $words $binexts $vcsdirs $encrypt
