# compare.tcl --
#
#	Runs test files of Tcl's own test suite (the tests/ directory of the
#	engine's source tree) through the runtime's shell role and through a
#	plain tclsh of the same version and build, and compares them: no
#	test may fail through the shell that passes through the tclsh. Prints
#	a line per file with both counts and the tests that fail through the
#	shell alone; exits 1 when there are any.
#
#	tclsh8.6 compare.tcl -shell SHELL -tclsh TCLSH -tests DIR -work DIR \
#		FILE ?FILE ...?
#
#	Each FILE is a test file's name without ".test"; one that the tree
#	does not have is named as missing (zipfs, for instance, is Tcl 9's
#	only). Each run gets a scratch directory of its own as the current
#	and the temporary directory, and at most -timeout seconds.

array set opt {-shell {} -tclsh {} -tests {} -work {} -timeout 900}
set files {}
for {set i 0} {$i < [llength $argv]} {incr i} {
    set word [lindex $argv $i]
    if {[info exists opt($word)]} {
        set opt($word) [lindex $argv [incr i]]
    } else {
        lappend files $word
    }
}
foreach key {-shell -tclsh -tests -work} {
    if {$opt($key) eq ""} {
        puts stderr "compare.tcl: $key is missing"
        exit 2
    }
    # A program named without a directory is looked up on the PATH.
    if {$key in {-shell -tclsh} && [file tail $opt($key)] eq $opt($key)} {
        set found [auto_execok $opt($key)]
        if {$found ne ""} {
            set opt($key) [lindex $found 0]
        }
    }
    set opt($key) [file normalize $opt($key)]
}

# run --
#
#	Runs one test file with one shell in its own scratch directory.
#	Returns a dict: counts (Total Passed Skipped Failed, as tcltest
#	reports them; empty when it reported none) and failed (the names of
#	the failed tests).

proc run {shell file dir} {
    global opt
    file delete -force $dir
    file mkdir $dir
    set out [file join $dir output.txt]
    set script [file join $opt(-tests) $file.test]
    # tcltest's own options: the scratch directory for its files, and
    # the names of the failed tests only.
    catch {exec sh -c {cd "$1" && shift && exec timeout "$@"} sh $dir $opt(-timeout) \
            $shell $script -tmpdir $dir -verbose e >$out </dev/null 2>@1}
    set f [open $out rb]
    set text [read $f]
    close $f
    set counts {}
    if {[regexp {Total\s+(\d+)\s+Passed\s+(\d+)\s+Skipped\s+(\d+)\s+Failed\s+(\d+)} \
            $text -> total passed skipped failed]} {
        set counts [list $total $passed $skipped $failed]
    }
    set names {}
    foreach {- name} [regexp -all -inline -line {^==== (\S+) .*FAILED\s*$} $text] {
        lappend names $name
    }
    return [dict create counts $counts failed [lsort -unique $names]]
}

set worse 0
puts [format "%-12s %-24s %-24s %s" file "shell (tot/pass/skip/fail)" \
        "tclsh (tot/pass/skip/fail)" "failing through the shell only"]
foreach file $files {
    if {![file exists [file join $opt(-tests) $file.test]]} {
        puts [format "%-12s %s" $file "(not in this tree)"]
        continue
    }
    set ours [run $opt(-shell) $file [file join $opt(-work) shell $file]]
    set theirs [run $opt(-tclsh) $file [file join $opt(-work) tclsh $file]]
    set only {}
    foreach name [dict get $ours failed] {
        if {$name ni [dict get $theirs failed]} {
            lappend only $name
        }
    }
    # A file that ended without its counts through the shell alone (a
    # crash, a hang cut by the timeout) is a failure of its own.
    if {[dict get $ours counts] eq "" && [dict get $theirs counts] ne ""} {
        lappend only "(no summary: the run did not finish)"
    }
    if {[llength $only]} {
        incr worse
    }
    set show {{counts} {expr {$counts eq "" ? "(none)" : [join $counts /]}}}
    puts [format "%-12s %-24s %-24s %s" $file [apply $show [dict get $ours counts]] \
            [apply $show [dict get $theirs counts]] [join $only " "]]
}
exit [expr {$worse ? 1 : 0}]
