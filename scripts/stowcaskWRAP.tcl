# stowcaskWRAP.tcl --
#
#	The body of the wrapping tool, sourced by _stowcask_wrapit in its own
#	frame only when the executable runs under the tool name. It builds one
#	wrapped executable from the command line in argv and ends the
#	process: 0 when the output was written, 1 or 3 when no main script
#	was given, 2 when a file to wrap cannot be read, 6 when the output
#	cannot be written or would overwrite an input, 7 when the resources
#	asked for cannot be given to the stub. An error while writing
#	removes the partial output and goes on to the caller.

global argv encrypt
set binexts {.gif .ppm .pgm .ico .bin .so .dll .jpg .jpeg .com .exe}

# The command line after the program name. When the main loop took no
# script path and standard input is not a terminal, the start-up script put
# the invocation name in front of argv; it is no file to wrap.
if {!$::tcl_interactive && !$::_stowcask_hasscript} {
    set words [lrange $argv 1 end]
} else {
    set words $argv
}

if {$words eq "--help"} {
    puts [join [list \
        "Usage: $::stowcask::progname ?options? main.tcl ?file ...?" \
        "Builds a wrapped executable: a copy of the runtime (or of the -w" \
        "stub) with the listed files attached. The output is named after" \
        "the main script, with the stub's extension (main.tcl gives main," \
        "or main.exe for a Windows stub). Files ending in [join $binexts]" \
        "are attached byte for byte; other files are scripts." \
        "  -b list   each line of the file list names a binary file" \
        "  -f list   each line of the file list names a file of any kind" \
        "  -p list   each line of the file list names a package file," \
        "            for ::stowcask::pkgfilecopy" \
        "  -w stub   copy the executable stub instead of the running one" \
        "  -e        store scripts plain instead of scrambled (scrambling" \
        "            only hides text; it is not encryption)" \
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
        "Put the main script first." \
    ] \n]
    exit 0
}
if {$words eq "--version"} {
    puts "stowCask $::stowcask::patchLevel (Tcl [info patchlevel])"
    exit 0
}

# Parse the command line into typed entries.
set entries {}
set inputs {}
set stub ""
set resopts {}
set pending {}
foreach arg $words {
    switch -exact -- $arg {
        "" {continue}
        -e {set encrypt 0; continue}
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
            if {[catch {open $arg r} list]} {
                puts "stowCask error! File to wrap not found.\n\n$arg"
                exit 2
            }
            set lines [split [read $list] \n]
            close $list
            lappend inputs $arg
            foreach line $lines {
                set line [string trim $line]
                if {$line eq ""} {
                    continue
                }
                switch -- $option {
                    -b {set type b}
                    -p {set type p}
                    -f {
                        set ext [string tolower [file extension $line]]
                        set type [expr {$ext in $binexts ? "b" : "s"}]
                    }
                }
                lappend entries $type$line
            }
        }
        default {
            set ext [string tolower [file extension $arg]]
            lappend entries [expr {$ext in $binexts ? "b" : "s"}]$arg
        }
    }
}

if {[llength $entries] == 0} {
    puts "stowCask error! No main application script specified."
    exit 3
}
if {$stub eq ""} {
    set stub [_stowcask_getExec]
}
if {[string index [lindex $entries 0] 0] ne "s"} {
    puts "stowCask error! No main application script specified."
    exit 1
}
set outname [file rootname [string range [lindex $entries 0] 1 end]]
append outname [file extension $stub]

# Refuse what the format cannot hold, and an output that would
# destroy one of the inputs, before anything is written.
set outNorm [file normalize $outname]
foreach entry $entries {
    set path [string map {\\ /} [string range $entry 1 end]]
    lappend inputs $path
    if {[string length [encoding convertto utf-8 $path]] > 999} {
        puts "stowCask error! File name too long to wrap (at most 999\
                bytes).\n\n$path"
        exit 2
    }
}
foreach path [linsert $inputs 0 $stub] {
    if {[file normalize $path] eq $outNorm} {
        puts "stowCask error! Output file would overwrite an input\
                file.\n\n$outname"
        exit 6
    }
}

if {[file isdirectory $outname]
        || ![file writable [file dirname $outname]]} {
    puts "stowCask error! Unable to write output file.\n\n$outname"
    exit 6
}

# The output is built under a temporary name beside it and renamed
# into place when complete, so a failure never leaves a partial file
# and never destroys an older output.
set partial [file join [file dirname $outname] \
        ".[file tail $outname].[pid].partial"]
set fileout ""
# A Windows stub with resources asked for: the stub with its resources
# rewritten is written as the head of the output. Bad input is refused
# before anything is written; a failure leaves nothing behind.
if {[llength $resopts] && [catch {_stowcask_peresources $stub $outname \
        $::stowcask::patchLevel $partial {*}$resopts} message]} {
    puts "stowCask error! $message"
    exit 7
}
try {
    if {[llength $resopts]} {
        if {$::tcl_platform(platform) eq "unix"} {
            file attributes $partial -permissions \
                    [file attributes $stub -permissions]
        }
    } else {
        file copy -force $stub $partial
    }
    if {[catch {open $partial a} fileout]} {
        set fileout ""
        file delete -force $partial
        puts "stowCask error! Unable to write output file.\n\n$outname"
        exit 6
    }
    # Large buffers: binary and package files are copied channel to
    # channel, and gigabytes in 4 KiB pieces would cost a system call each.
    fconfigure $fileout -translation binary -buffersize 1048576
    foreach entry [lreverse $entries] {
        set entry [string map {\\ /} $entry]
        set type [string index $entry 0]
        set srcname [string range $entry 1 end]
        if {[catch {open $srcname r} filein]} {
            close $fileout
            set fileout ""
            file delete -force $partial
            puts "stowCask error! File to wrap not found.\n\n$srcname"
            exit 2
        }
        try {
            switch -- $type {
                p {
                    fconfigure $filein -translation binary -buffersize 1048576
                    set length [_stowcask_extract $filein 0 $srcname]
                    if {$length != 0} {
                        set size [fcopy $filein $fileout -size $length]
                        set sign @%sign%@
                    } else {
                        set size [fcopy $filein $fileout]
                        set sign @#sign#@
                    }
                }
                b {
                    fconfigure $filein -translation binary -buffersize 1048576
                    set size [fcopy $filein $fileout]
                    set sign @*sign*@
                }
                s {
                    set data [encoding convertto utf-8 [read $filein]]
                    if {$encrypt} {
                        set data [::stowcask::encrypt $data]
                        set sign @+sign+@
                    } else {
                        set sign @-sign-@
                    }
                    puts -nonewline $fileout $data
                    set size [string length $data]
                }
            }
        } finally {
            close $filein
        }
        set time [file mtime $srcname]
        set name [encoding convertto utf-8 $srcname]
        puts -nonewline $fileout [format "%12d%10d%s%3d%s" $size $time \
                $name [string length $name] $sign]
    }
    puts -nonewline $fileout \
            [format "@->stowCask%5s" $::stowcask::patchLevel]
    close $fileout
    set fileout ""
    file rename -force $partial $outname
} on error {message options} {
    if {$fileout ne ""} {
        catch {close $fileout}
    }
    catch {file delete -force $partial}
    return -options $options $message
}
exit 0
