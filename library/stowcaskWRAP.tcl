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
# a script unless its content is not text (tool/scan.cpp, the one place of
# that rule, decides it from the bytes alone: valid UTF-8 without control
# bytes other than those _stowcask_text names).
set binexts {.gif .ppm .pgm .ico .bin .so .dll .jpg .jpeg .com .exe
    .png .bmp .tif .tiff .webp .cur .ani .icns .ttf .otf .woff .woff2 .zip
    .gz .tgz .xz .bz2 .zst .tar .jar .pdf .sqlite .sqlite3 .db .wav .mp3
    .ogg .oga .flac .dylib .a .o}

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
    # The message may name a file whose name the output's encoding cannot
    # hold; Tcl 9 refuses to write such characters, 8.6 writes "?".
    if {[package vsatisfies [package provide Tcl] 9-]} {
        fconfigure stdout -profile replace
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

# _stowcask_runtimes --
#
#	The runtimes the tool can wrap for, from the one table of targets
#	(archive/target.h): a list of {platform engine gui path place}, the
#	file where the tool looks for that runtime and how that place is
#	named. A runtime of the tool's own platform lies beside the tool's
#	own executable (links followed); one of another platform in
#	runtimes/PLATFORM/ there, as the build tree and the install layout
#	(<libdir>/stowcask/runtimes/PLATFORM/) place them.

proc _stowcask_runtimes {} {
    set own [lindex [_stowcask_target own] 0]
    set toolDir [file dirname $::execname]
    set result {}
    foreach row [_stowcask_target platforms] {
        lassign $row platform suffix
        if {$platform eq $own} {
            set dir $toolDir
            set place "beside the tool"
        } else {
            set dir [file join $toolDir runtimes $platform]
            set place "in the tool's runtimes/$platform directory"
        }
        foreach engineRow [_stowcask_target engines] {
            lassign $engineRow engine console guiName
            lappend result [list $platform $engine 0 \
                    [file join $dir $console$suffix] $place]
            lappend result [list $platform $engine 1 \
                    [file join $dir $guiName$suffix] $place]
        }
    }
    return $result
}

if {$words eq "--help"} {
    puts [join [list \
        "Usage: $::stowcask::progname ?options? main.tcl ?file ...?" \
        "Builds a wrapped executable: a copy of the runtime (or of the -w" \
        "stub) with the listed files attached. The output is named after" \
        "the main script, with the target's extension (main.tcl gives main," \
        "or main.exe for Windows; a -w stub's own). Files ending in [join $binexts]" \
        "are attached byte for byte, and so is any file that is not UTF-8" \
        "text; other files are scripts." \
        "  -b list   each line of the file list names a binary file" \
        "  -f list   each line of the file list names a file of any kind" \
        "  -p list   each line of the file list names a package file," \
        "            for ::stowcask::pkgfilecopy" \
        "  -target platform  wrap for another platform's runtime (below)" \
        "  -engine version   wrap for another engine's runtime (below)" \
        "  -gui      copy the GUI runtime (Tk) instead of the console one" \
        "  -w stub   copy this executable stub instead (any file)" \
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
    ] \n]
    # The runtimes of every target, where the tool looks for them, and the
    # platform each one found names in its header.
    lassign [_stowcask_target own] ownPlatform ownEngine
    puts "Targets: this tool is $ownPlatform, Tcl $ownEngine. Runtimes of its\
            own platform\nlie beside it, those of others in runtimes/PLATFORM/\
            there:"
    foreach row [_stowcask_runtimes] {
        lassign $row platform engine gui path
        if {![file isfile $path]} {
            set found "not present"
        } elseif {[catch {_stowcask_target of $path} header] || $header eq ""} {
            set found "present, no platform stowCask knows"
        } else {
            set found "present, its header says $header"
        }
        puts [format "  %-15s %-4s %-8s %s: %s" $platform $engine \
                [expr {$gui ? "-gui" : "console"}] \
                [file tail $path] $found]
    }
    puts "Exit codes:"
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

# _stowcask_files --
#
#	Runs a step of the native table of the files to wrap (tool/fileset.cpp)
#	and ends the tool when the step refuses the input.

proc _stowcask_files {args} {
    try {
        return [_stowcask_filetable {*}$args]
    } trap {STOWCASK FAIL} {message options} {
        _stowcask_fail [lindex [dict get $options -errorcode] 2] $message
    } trap {STOWCASK MTIME} {path options} {
        set limits [_stowcask_archive limits]
        set mtime [lindex [dict get $options -errorcode] 2]
        _stowcask_fail 2 "File modification time out of range\
                ([_stowcask_timerange $limits]): $mtime seconds\
                ([clock format $mtime -gmt 1 -format %Y-%m-%d]); set\
                SOURCE_DATE_EPOCH or the file's time.\n\n$path"
    }
}

# _stowcask_parseWords --
#
#	Parses the tool's command line into typed entries, a type letter
#	(a: a file or directory to classify, b: binary, p: package) and the
#	path. Sets in the caller entries, inputs (the files that options
#	name), stub, gui, target and engine (empty when not given), resopts
#	(the resource options), verbose and encrypt.

proc _stowcask_parseWords {words} {
    upvar 1 entries entries inputs inputs stub stub gui gui \
            target target engine engine \
            resopts resopts verbose verbose encrypt encrypt
    # Parse the command line into typed entries.
    set entries {}
    set inputs {}
    set stub ""
    set gui 0
    set target ""
    set engine ""
    set resopts {}
    set pending {}
    set verbose 0
    set options {-b -e -f -p -w -v -gui -icon -manifest -versioninfo -version
            -target -engine}
    foreach arg $words next [lrange $words 1 end] {
        if {$arg eq "-w" && $next in $options} {
            _stowcask_fail 2 "Option -w needs a stub file, not\
                    the option $next."
        }
        if {$arg in {-target -engine} && $next in [concat $options {{}}]} {
            _stowcask_fail 2 "Option $arg needs a value, not\
                    [expr {$next eq "" ? "nothing" : "the option $next"}]."
        }
    }
    foreach arg $words {
        switch -exact -- $arg {
            "" {continue}
            -e {set encrypt 0; continue}
            -v {set verbose 1; continue}
            -gui {set gui 1; continue}
            -b - -f - -p - -w - -icon - -manifest - -versioninfo - -version -
            -target - -engine {
                if {$arg ni $pending} {
                    lappend pending $arg
                }
                continue
            }
        }
        set option ""
        foreach candidate {-f -p -b -w -icon -manifest -versioninfo -version
                -target -engine} {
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
            -target {set target $arg}
            -engine {set engine $arg}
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
#	it (the native table of the files to wrap holds them from now on, with
#	what the walks learnt of each file). Sets in the caller scannedAny
#	(whether a walk found files) and mainGiven (the name the main script
#	was given by), when there is one.

proc _stowcask_expandDirs {vcsdirs} {
    upvar 1 entries entries scannedAny scannedAny mainGiven mainGiven
    # Directories wrap every file under them, in sorted order, named as the
    # directory was given followed by the path inside it; version-control
    # directories are left out. A symbolic link to a file counts as that
    # file under the link's name; links to directories are not followed, so
    # a tree never loops and never reaches outside what was named; dangling
    # links and special files are left out with a warning. Then each file
    # of any kind is a binary file by its extension or its content, else a
    # script.
    set found [_stowcask_files expand $entries $vcsdirs]
    set scannedAny [lindex $found 0]
    if {[llength $found] > 1} {
        set mainGiven [lindex $found 1]
    }
}

# _stowcask_classify --
#
#	Gives each file to wrap of type a its type: b (binary) by its
#	extension, its size or its content, else s (script), its text kept so
#	that the file is read once (tool/fileset.cpp).

proc _stowcask_classify {binexts} {
    _stowcask_files classify $binexts
}

# _stowcask_selectStub --
#
#	Chooses the caller's stub from -w, or from -target, -engine and
#	-gui (by default the tool's own platform and engine, console). Sets
#	in the caller stub (empty: the running tool itself), stubExt, the
#	extension of outputs (the target's: none on Linux, .exe on Windows;
#	a -w stub's own), and stubRuntime, the {platform engine gui path
#	place} of a runtime the tool looks for, else empty.

proc _stowcask_selectStub {} {
    upvar 1 stub stub gui gui target target engine engine stubExt stubExt \
            stubRuntime stubRuntime
    set stubRuntime {}
    if {$stub ne ""} {
        if {$target ne "" || $engine ne ""} {
            _stowcask_fail 2 "Option -w names the stub itself: it does not\
                    combine with -target or -engine."
        }
        set stubExt [file extension $stub]
        return
    }
    lassign [_stowcask_target own] ownPlatform ownEngine
    set platforms [lmap row [_stowcask_target platforms] {lindex $row 0}]
    set engines [lmap row [_stowcask_target engines] {lindex $row 0}]
    if {$target eq ""} {
        set target $ownPlatform
    } elseif {$target ni $platforms} {
        _stowcask_fail 2 "Unknown target \"$target\" (-target): one of\
                [join $platforms {, }]."
    }
    if {$engine eq ""} {
        set engine $ownEngine
    } elseif {$engine ni $engines} {
        _stowcask_fail 2 "Unknown engine \"$engine\" (-engine): one of\
                [join $engines {, }]."
    }
    foreach row [_stowcask_target platforms] {
        if {[lindex $row 0] eq $target} {
            set stubExt [lindex $row 1]
        }
    }
    if {$target eq $ownPlatform && $engine eq $ownEngine && !$gui} {
        return
    }
    foreach row [_stowcask_runtimes] {
        if {[lrange $row 0 2] eq [list $target $engine $gui]} {
            set stubRuntime $row
            set stub [lindex $row 3]
        }
    }
}

# _stowcask_checkScripts --
#
#	Refuses, for a stub built on Tcl 9, a script that is not UTF-8: Tcl 9
#	reads scripts as strict UTF-8, so the application would fail only
#	when it sources the file. The scripts concerned are the files stored
#	byte for byte because their content is not text that are named as
#	scripts (*.tcl, *.tm, tclIndex; _stowcask_files notutf8 finds those
#	that are not UTF-8). The engine is the stub's (stubEngine of
#	_stowcask_openStub); a stub of Tcl 8.6, which reads such a file as it
#	always did, is not checked.

proc _stowcask_checkScripts {engine} {
    if {$engine eq "" || ![package vsatisfies $engine 9-]} {
        return
    }
    foreach row [_stowcask_files notutf8] {
        lassign $row path offset
        _stowcask_fail 2 "A script is not UTF-8, which Tcl $engine\
                requires of scripts.\n\n$path: not UTF-8 at byte offset $offset"
    }
}

# _stowcask_openStub --
#
#	Finds the caller's stub (the running tool, the runtime that
#	_stowcask_selectStub chose, or the file -w names) and checks that it
#	can be read and, for a chosen runtime, that its header names the
#	target's platform. Sets in the caller stub and stubFile, the file to
#	read, and stubEngine, the Tcl engine the stub is built on (8.6, 9.0;
#	empty when it does not say): the tool's own for itself, else read
#	from the stub's engine marker, else the chosen runtime's.

proc _stowcask_openStub {} {
    upvar 1 stub stub stubRuntime stubRuntime stubFile stubFile \
            stubEngine stubEngine
    # The stub: its content is copied, never the link that may name it. The
    # running executable is read by the name the system gave it (its
    # directory's name need not be valid UTF-8, which Tcl's names are).
    set self 0
    if {$stub eq ""} {
        set stub $::execname
        set self 1
    } elseif {[llength $stubRuntime]} {
        lassign $stubRuntime platform engine gui path place
        set what "[expr {$gui ? "GUI" : "console"}] runtime"
        set target "$platform, Tcl $engine"
        if {![file isfile $stub] || ![file readable $stub]} {
            _stowcask_fail 2 "The $what $place is missing or unreadable\
                    (target $target): $stub"
        }
        if {[catch {_stowcask_target of $stub} found] || $found ne $platform} {
            if {$found eq ""} {
                set found "no platform stowCask knows"
            }
            _stowcask_fail 2 "The $what $place is for $found, not\
                    $platform: $stub"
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
    if {$self} {
        set stubEngine [_stowcask_archive engine ""]
    } elseif {[catch {_stowcask_archive engine $stubFile} stubEngine]
            || $stubEngine eq ""} {
        set stubEngine [lindex $stubRuntime 1]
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
#	Checks every file to wrap against the archive's limits: every file
#	must be there and fit the format, before anything is written, so that
#	a record the launcher of the stub's engine could not load is refused
#	here, not called corrupted at launch.
#
#	Results:
#		The total size of the files to wrap.

proc _stowcask_checkInputs {epoch engine} {
    return [_stowcask_files check $epoch $engine]
}

# _stowcask_checkOutput --
#
#	Refuses an output that is a directory or one of the files it is made
#	of.

proc _stowcask_checkOutput {outname stub stubFile inputs} {
    # The output must not be any of the inputs, the stub or the running
    # executable, whatever names or links lead to them.
    set outNorm [file normalize $outname]
    # Only an existing file can be overwritten: when the output exists, each
    # input is compared with it as a file (device and inode), or by its
    # normalised name where the system gives no inode. A file to wrap whose
    # size differs from the output's cannot be the output, and is passed
    # over without asking the system again (tool/fileset.cpp).
    if {[file exists $outname]} {
        if {[_stowcask_files overlaps $outname]} {
            _stowcask_fail 6 "Output file would overwrite an\
                    input file.\n\n$outname"
        }
        set outId [_stowcask_identity $outname]
        foreach path [list $stub $stubFile [info nameofexecutable] {*}$inputs] {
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
#	Writes a record of each file to wrap to the output, last to first, so
#	that the main script comes last (tool/fileset.cpp).

proc _stowcask_writeRecords {fileout encrypt epoch verbose} {
    _stowcask_files write $fileout $encrypt $epoch $verbose \
            [dict get $::_stowcask_progressState tty]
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
    _stowcask_selectStub
    _stowcask_expandDirs $vcsdirs
    # The output is named after the main script, with the stub's extension.
    # A tree that holds the output (stowcasktclsh main.tcl .) wraps without
    # it, and without the temporary files of interrupted wraps to that
    # name, as found by a walk: wrapping it again works as the first time.
    # Named on its own, the output stays an input the tool refuses to
    # overwrite.
    if {[info exists mainGiven] && $scannedAny} {
        set outname [file rootname $mainGiven]$stubExt
        set first [_stowcask_files without $outname]
        if {$first ne ""} {
            set mainGiven $first
        }
    }

    _stowcask_classify $binexts
    set first [_stowcask_files first]
    if {[llength $first] == 0} {
        _stowcask_fail 3 "No main application script specified."
    }
    lassign $first firstType first firstNotText
    if {$firstType ne "s"} {
        if {$firstNotText} {
            # Say why a file meant as the main script is not one.
            _stowcask_fail 1 "No main application script specified.\n\n$first\
                    is not text: a script is UTF-8 without NUL or other control\
                    bytes ([_stowcask_text] are text)."
        }
        _stowcask_fail 1 "No main application script specified."
    }

    _stowcask_openStub
    _stowcask_checkScripts $stubEngine
    set outname [file rootname $mainGiven]$stubExt

    set limits [_stowcask_archive limits]
    set epoch [_stowcask_sourceDateEpoch $limits]
    set total [_stowcask_checkInputs $epoch $stubEngine]

    _stowcask_files casewarn

    # Progress: a wrap that takes longer than a second shows how far it got on
    # standard error, when that is a terminal, and nothing otherwise.
    set progress [dict create start [clock milliseconds] done 0 total $total \
            shown 0 tty [_stowcask_isatty 2]]
    set ::_stowcask_progressState $progress

    _stowcask_checkOutput $outname $stub $stubFile $inputs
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
