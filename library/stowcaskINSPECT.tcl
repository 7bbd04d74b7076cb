# stowcaskINSPECT.tcl --
#
#	The wrapping tool's look inside wrapped executables, sourced by the
#	tool for its options --list, --extract and --verify:
#
#	    --list app                 one line per attached file, then the
#	                               stub's size and the wrapper revision,
#	                               and the target its header names
#	    --extract app ?dir? ?-force? ?-contain?
#	                               every attached file back under dir
#	    --verify app               the structure, and every record against
#	                               the manifest the tool wrote
#
#	Exit codes, of the tool's table (stowcaskEXIT.tcl): 0 done; 1 the
#	file is not wrapped, is corrupted, differs from its manifest, or an
#	extraction was refused; 2 the file cannot be read; 6 an extracted
#	file or directory cannot be written. The archive is read through the
#	same native module as the launcher reads it.

# What the archive module answers about the application file (its records,
# or the text of --list); ends the tool when the file is not wrapped.
proc _stowcask_inspected {app {what records}} {
    if {![file isfile $app] || ![file readable $app]} {
        _stowcask_fail 2 "File not found.\n\n$app"
    }
    if {[catch {_stowcask_archive $what $app} info options]} {
        if {[lrange [dict get $options -errorcode] 0 1] eq {STOWCASK CORRUPTED}} {
            if {[string match "*carries no attachments" $info]} {
                _stowcask_fail 1 "$app is not a wrapped executable."
            }
            puts stderr $info
            exit 1
        }
        _stowcask_fail 2 "$info"
    }
    return $info
}

set words [lassign $words option app]
switch -- $option {
    --list {
        if {$app eq "" || [llength $words] > 0} {
            _stowcask_fail 2 "Usage: $::stowcask::progname --list app"
        }
        puts [_stowcask_inspected $app listing]
        # The platform it runs on, as its ELF or PE header names it.
        set platform [_stowcask_target of $app]
        puts "target: [expr {$platform eq "" ? "a platform stowCask does not know" : $platform}]"
        exit 0
    }
    --verify {
        if {$app eq "" || [llength $words] > 0} {
            _stowcask_fail 2 "Usage: $::stowcask::progname --verify app"
        }
        set info [_stowcask_inspected $app]
        if {[catch {_stowcask_archive verify $app} result]} {
            puts stderr $result
            exit 1
        }
        set count [llength [dict get $info records]]
        # Signing leaves the stub's digest as it was (see the manifest); the
        # signature itself is for the system's tools to check.
        set signed ""
        if {[dict get $result signed]} {
            set signed "; it carries a signature (not checked here)"
        }
        if {![dict get $result manifest]} {
            puts "$app: not verified: it has no manifest, so nothing but the\
                    structure of its $count attached files was checked (intact);\
                    their contents, the stub and a manifest removed since\
                    wrapping cannot be told$signed"
            exit 0
        }
        set problems [dict get $result problems]
        if {[llength $problems] > 0} {
            foreach problem $problems {
                puts "$app: $problem"
            }
            exit 1
        }
        puts "$app: intact: the stub and all $count attached files match its\
                manifest$signed"
        exit 0
    }
    --extract {
        set dir ""
        set force 0
        set contain 0
        foreach word $words {
            switch -- $word {
                -force {set force 1}
                -contain {set contain 1}
                default {
                    if {$dir ne ""} {
                        _stowcask_fail 2 "Usage: $::stowcask::progname\
                                --extract app ?dir? ?-force? ?-contain?"
                    }
                    set dir $word
                }
            }
        }
        if {$app eq ""} {
            _stowcask_fail 2 "Usage: $::stowcask::progname\
                    --extract app ?dir? ?-force? ?-contain?"
        }
        set info [_stowcask_inspected $app]
        if {$dir eq ""} {
            set dir [file rootname [file tail $app]]-extracted
        }
        if {[file exists $dir] && ![file isdirectory $dir]} {
            _stowcask_fail 1 "$dir exists and is no directory."
        }

        # Every name is checked before anything is written: the plan maps
        # each stored name to path components beneath dir, refuses names
        # that would land outside (or maps them, with -contain), and
        # names that come to one path; a name stored twice is the record
        # the launcher would see.
        set records [dict get $info records]
        if {[catch {_stowcask_extractfiles plan $dir $contain $records} plan]} {
            _stowcask_fail 1 "$plan"
        }
        # What already lies there, seen without following any link: a
        # link or a file on the way is never followed nor replaced; an
        # existing file (or a link in its place, not what it points to)
        # is replaced only with -force.
        foreach item $plan {
            lassign $item index parts
            lassign [_stowcask_extractfiles look $dir $parts] state depth why
            set at [join [list $dir {*}[lrange $parts 0 $depth]] /]
            set last [expr {$depth == [llength $parts] - 1}]
            switch -- $state {
                missing {}
                file - link {
                    if {!$last} {
                        _stowcask_fail 1 "$at is a symbolic\
                                link; nothing was extracted (links in the\
                                target are never followed)."
                    }
                    if {!$force} {
                        _stowcask_fail 1 "$at exists; nothing was\
                                extracted (-force replaces existing files)."
                    }
                }
                notdir {
                    _stowcask_fail 1 "$at is no directory;\
                            nothing was extracted."
                }
                directory - other {
                    _stowcask_fail 1 "$at exists and is no\
                            regular file; nothing was extracted."
                }
                default {
                    _stowcask_fail 6 "Unable to write $why"
                }
            }
        }

        if {[catch {file mkdir $dir} message]} {
            _stowcask_fail 6 "Unable to write $dir: $message"
        }
        foreach item $plan {
            lassign $item index parts
            lassign [lindex $records $index] counter kind size time name position
            if {[catch {
                _stowcask_extractfiles write $dir $parts $app $kind $position $size \
                        $time [dict get $info stub] $force
            } message]} {
                _stowcask_fail 6 "Unable to write $message"
            }
        }
        puts "extracted [llength $plan] files into $dir"
        exit 0
    }
}
