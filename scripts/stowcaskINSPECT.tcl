# stowcaskINSPECT.tcl --
#
#	The wrapping tool's look inside wrapped executables, sourced by the
#	tool for its options --list, --extract and --verify:
#
#	    --list app                 one line per attached file, then the
#	                               stub's size and the wrapper revision
#	    --extract app ?dir? ?-force? ?-contain?
#	                               every attached file back under dir
#	    --verify app               the structure, and every record against
#	                               the manifest the tool wrote
#
#	Exit codes: 0 done; 1 the file is not wrapped, is corrupted, differs
#	from its manifest, or an extraction was refused; 2 the file cannot be
#	read. The archive is read through the same native module as the
#	launcher reads it.

# What the archive module answers about the application file (its records,
# or the text of --list); ends the tool when the file is not wrapped.
proc _stowcask_inspected {app {what records}} {
    if {![file isfile $app] || ![file readable $app]} {
        _stowcask_fail 2 "stowCask error! File not found.\n\n$app"
    }
    if {[catch {_stowcask_archive $what $app} info options]} {
        if {[lrange [dict get $options -errorcode] 0 1] eq {STOWCASK CORRUPTED}} {
            if {[string match "*carries no attachments" $info]} {
                _stowcask_fail 1 "stowCask error! $app is not a wrapped executable."
            }
            puts stderr $info
            exit 1
        }
        _stowcask_fail 2 "stowCask error! $info"
    }
    return $info
}

# A stored name as a path under dir, or an empty string when the name
# would land outside it (absolute, a drive, "..") and contain is false.
# With contain, such names are mapped inside: "/a" to "_root/a", "C:/a" to
# "_C/a", ".." to "__".
proc _stowcask_target {dir name contain} {
    set parts {}
    set outside 0
    if {[regexp {^([A-Za-z]):(.*)$} $name -> drive rest]} {
        set outside 1
        lappend parts _$drive
        set name $rest
    } elseif {[string match /* $name]} {
        set outside 1
        lappend parts _root
    }
    foreach part [split $name /] {
        switch -- $part {
            "" - . {continue}
            .. {
                set outside 1
                lappend parts __
            }
            default {lappend parts $part}
        }
    }
    if {[llength $parts] == 0 || ($outside && !$contain)} {
        return ""
    }
    return [file join $dir {*}$parts]
}

set words [lassign $words option app]
switch -- $option {
    --list {
        if {$app eq "" || [llength $words] > 0} {
            _stowcask_fail 2 "stowCask error! Usage: $::stowcask::progname --list app"
        }
        puts [_stowcask_inspected $app listing]
        exit 0
    }
    --verify {
        if {$app eq "" || [llength $words] > 0} {
            _stowcask_fail 2 "stowCask error! Usage: $::stowcask::progname --verify app"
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
                        _stowcask_fail 2 "stowCask error! Usage: $::stowcask::progname\
                                --extract app ?dir? ?-force? ?-contain?"
                    }
                    set dir $word
                }
            }
        }
        if {$app eq ""} {
            _stowcask_fail 2 "stowCask error! Usage: $::stowcask::progname\
                    --extract app ?dir? ?-force? ?-contain?"
        }
        set info [_stowcask_inspected $app]
        if {$dir eq ""} {
            set dir [file rootname [file tail $app]]-extracted
        }
        if {[file exists $dir] && ![file isdirectory $dir]} {
            _stowcask_fail 1 "stowCask error! $dir exists and is no directory."
        }

        # Every name is checked before anything is written.
        set plan {}
        set seen {}
        foreach record [dict get $info records] {
            lassign $record counter kind size time name position
            set target [_stowcask_target $dir $name $contain]
            if {$target eq ""} {
                _stowcask_fail 1 "stowCask error! The stored name \"$name\" would\
                        land outside $dir; nothing was extracted (-contain maps\
                        such names inside)."
            }
            if {[dict exists $seen $target]} {
                continue
            }
            dict set seen $target 1
            if {[file exists $target] && !$force} {
                _stowcask_fail 1 "stowCask error! $target exists; nothing was\
                        extracted (-force replaces existing files)."
            }
            lappend plan [list $target $kind $size $time $position]
        }

        set in [open $app rb]
        foreach item $plan {
            lassign $item target kind size time position
            file mkdir [file dirname $target]
            set partial $target.[pid].partial
            set out [open $partial {WRONLY CREAT TRUNC BINARY}]
            try {
                if {$kind eq "stubless"} {
                    # A wrapped package gets the application's own stub back.
                    seek $in 0
                    fcopy $in $out -size [dict get $info stub]
                }
                seek $in $position
                if {$kind eq "scrambled"} {
                    puts -nonewline $out [::stowcask::decrypt [read $in $size]]
                } else {
                    fcopy $in $out -size $size
                }
                close $out
            } on error {message} {
                catch {close $out}
                file delete -- $partial
                _stowcask_fail 6 "stowCask error! Unable to write\
                        $target.\n\n$message"
            }
            if {$kind eq "stubless" && $::tcl_platform(platform) eq "unix"} {
                file attributes $partial -permissions 0755
            }
            file rename -force -- $partial $target
            file mtime $target $time
        }
        close $in
        puts "extracted [llength $plan] files into $dir"
        exit 0
    }
}
