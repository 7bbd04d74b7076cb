# common.tcl --
#
#	Shared set-up of the end-to-end tests. Each test file sources it with
#	its own command line: -exe (the runtime under its tool name), -shell
#	(the same program under the shell name), -fixtures (a directory of
#	fixtures built by the build), -work (a scratch directory, emptied
#	here); and the target the executables are built for, when it is not
#	the build host: -cc (the C compiler of the target, with the options
#	that build a shared library for it), -tclstub (its Tcl stub library),
#	-binprefix (the prefix of its strip and objcopy), -loader (its
#	dynamic loader), -platform (its name as the tool's -target gives
#	it), -hosttool (the build host's tool, which wraps for it with
#	-target; may be empty), -tclsh and -tcllibrary (Tcl's own tclsh for the
#	target and its script library; by default the tclsh running the
#	tests); and the engine the executables are built on, when it is not
#	Tcl 8.6: -engine (9.0), -tclsh and -wish (the plain shells of that
#	engine's build, the yardsticks), -tclinclude (its Tcl headers) with
#	-tclstub; and the other engine's tool, where the build has both:
#	-otherexe and -otherengine. Any other options go to tcltest.

package require tcltest 2.5
namespace import ::tcltest::*

array set opt {-exe {} -shell {} -fixtures {} -work {} -cc cc
    -tclstub -ltclstub8.6 -binprefix {} -loader /lib64/ld-linux-x86-64.so.2
    -platform linux-x86_64 -hosttool {} -tclsh {} -tcllibrary {}
    -engine 8.6 -wish wish8.6 -tclinclude /usr/include/tcl8.6
    -otherexe {} -otherengine {}}
set tcltestArgs {}
foreach {key value} $argv {
    if {[info exists opt($key)]} {
        set opt($key) $value
    } else {
        lappend tcltestArgs $key $value
    }
}
# Errors and skips are reported as they happen (a skip names the
# constraint that kept the test from running; finish says why).
configure {*}$tcltestArgs -verbose es

# Test files, names and arguments are UTF-8, whatever the locale of the run.
encoding system utf-8
set env(LC_ALL) C.UTF-8
foreach key {-exe -shell -fixtures -work} {
    if {$opt($key) ne ""} {
        set opt($key) [file normalize $opt($key)]
    }
}
# The engine's names: the tool's (stowcasktclsh, stowcask9tclsh), the
# GUI runtime's beside it (stowcaskwish, stowcask9wish) and the shell's.
set engine $opt(-engine)
set toolName [file tail $opt(-exe)]
set guiName [string map {tclsh wish} $toolName]
set shellName [file tail $opt(-shell)]
testConstraint tcl86 [expr {$engine eq "8.6"}]
testConstraint tcl9 [expr {$engine eq "9.0"}]
# The yardsticks, the plain tclsh and wish of the engine (for 8.6 the
# host's: the tclsh that runs these tests), and what they report.
if {$engine eq "8.6"} {
    set yardstick [info nameofexecutable]
} else {
    set yardstick $opt(-tclsh)
}
set wishYardstick [lindex [auto_execok $opt(-wish)] 0]
if {$engine eq "8.6"} {
    set patchlevel [info patchlevel]
} elseif {$yardstick ne ""} {
    set patchlevel [exec $yardstick << {puts [info patchlevel]}]
} else {
    # No tclsh of the engine runs here (the Wine tests): the caller sets it.
    set patchlevel {}
}
# Where Tcl's module search looks beside an executable: lib/tcl8/8.5 (the
# oldest root of 8.6) or lib/tcl9/9.0.
set moduleRoot [expr {$engine eq "8.6" ? "tcl8/8.5" : "tcl9/9.0"}]
file delete -force $opt(-work)
file mkdir $opt(-work)
set work [file normalize $opt(-work)]
cd $work

# run --
#
#	Runs a program with arguments, standard input from a file (or the
#	empty /dev/null) and the environment changes given as -env {NAME
#	value ...}; NAME with the value {} is removed for the run.
#
# Results:
#	A dict with status (exit code), out and err (the text written to
#	standard output and error, line ends as written).

proc run {args} {
    set stdin /dev/null
    set envChanges {}
    while {[string match -* [lindex $args 0]]} {
        set args [lassign $args key value]
        switch -- $key {
            -stdin {set stdin $value}
            -env {set envChanges $value}
            default {error "run: unknown option $key"}
        }
    }
    global env
    set saved {}
    foreach {name value} $envChanges {
        if {[info exists env($name)]} {
            lappend saved $name $env($name)
        } else {
            lappend saved $name {}
        }
    }
    foreach {name value} $envChanges {
        if {$value eq {}} {
            unset -nocomplain env($name)
        } else {
            set env($name) $value
        }
    }
    set outFile [file join $::work stdout.[pid].txt]
    set errFile [file join $::work stderr.[pid].txt]
    set status 0
    try {
        exec -- {*}$args <$stdin >$outFile 2>$errFile
    } trap CHILDSTATUS {- options} {
        set status [lindex [dict get $options -errorcode] 2]
    } finally {
        foreach {name value} $saved {
            if {$value eq {}} {
                unset -nocomplain env($name)
            } else {
                set env($name) $value
            }
        }
    }
    set result [dict create status $status]
    foreach {key path} [list out $outFile err $errFile] {
        set f [open $path]
        fconfigure $f -translation binary
        dict set result $key [encoding convertfrom utf-8 [read $f]]
        close $f
        file delete $path
    }
    return $result
}

# targetTclsh --
#
#	The command that runs Tcl's own tclsh on the target the executables
#	are built for, the yardstick where a script loads the target's
#	binary extensions on disk.

proc targetTclsh {} {
    if {$::opt(-tclsh) eq ""} {
        return [list [info nameofexecutable]]
    }
    if {$::opt(-tcllibrary) eq ""} {
        return [list $::opt(-tclsh)]
    }
    return [list env TCL_LIBRARY=$::opt(-tcllibrary) $::opt(-tclsh)]
}

# shellScript --
#
#	Writes a script file and runs it in the shell role with the given
#	script arguments and options of run.

proc shellScript {script {scriptArgs {}} {runOptions {}}} {
    set path [file join $::work script[incr ::scriptCounter].tcl]
    set f [open $path w]
    fconfigure $f -encoding utf-8
    puts -nonewline $f $script
    close $f
    return [run {*}$runOptions $::opt(-shell) $path {*}$scriptArgs]
}
set scriptCounter 0

# writeFile --
#
#	Writes text (UTF-8) or, with -binary, bytes to a file under the
#	scratch directory; returns the path.

proc writeFile {path data {mode text}} {
    file mkdir [file dirname $path]
    set f [open $path w]
    if {$mode eq "binary"} {
        fconfigure $f -translation binary
    } else {
        fconfigure $f -encoding utf-8
    }
    puts -nonewline $f $data
    close $f
    return $path
}

proc readFile {path {mode text}} {
    set f [open $path]
    if {$mode eq "binary"} {
        fconfigure $f -translation binary
    } else {
        fconfigure $f -encoding utf-8
    }
    set data [read $f]
    close $f
    return $data
}

# The skip policy. A test skipped because a prerequisite is missing (root,
# a display, a tool) looks like a pass from outside, so a missing
# prerequisite would hide every fault of the tests it guards. Each
# prerequisite therefore says why it does not hold, finish prints that
# reason for every constraint that skipped tests, and under CI (the
# environment variable CI set to true) a skip fails the test file unless its
# constraint is on the allow-list below: the cases that cannot run on this
# platform at all. doc/testing.md describes the policy; keep the list
# short and its reasons there in step with it.

array set skipAllowed {
    win     "a Windows-host case (tcltest's platform constraint); Linux runs have none to do"
    winOnly "a Windows-host case (tcltest's platform constraint); Linux runs have none to do"
    aarch64Emulator "this kernel cannot start aarch64 programs (scripts/test.sh skips the arm64 part too, saying so)"
    tcl9    "a case of the Tcl 9 engine alone (its zip file system); the e2e9 run of the same file does it"
    tcl86   "a case of the Tcl 8.6 engine alone; the e2e run of the same file does it"
}
array set skipReason {}
set underCI [expr {[info exists env(CI)] && $env(CI) eq "true"}]

# prerequisite --
#
#	Defines the test constraint NAME from a check: a script (run as a
#	procedure body in the global namespace) that returns the empty
#	string when the prerequisite holds, else the reason why not, which
#	finish prints when the constraint kept a test from running.
#
# Results:
#	1 when the prerequisite holds, else 0.

proc prerequisite {name check} {
    if {[catch {apply [list {} $check ::]} reason]} {
        set reason "its check failed: $reason"
    }
    testConstraint $name [expr {$reason eq ""}]
    if {$reason eq ""} {
        unset -nocomplain ::skipReason($name)
        return 1
    }
    set ::skipReason($name) $reason
    return 0
}

# finish --
#
#	Reports the tests, with the reason for each constraint that kept
#	tests from running, and ends the test file: with a non-zero status
#	when a test failed, or when under CI a test was skipped for a
#	constraint that is not on the allow-list.

proc finish {} {
    set failed $::tcltest::numTests(Failed)
    set refused {}
    foreach constraint [lsort [array names ::tcltest::skippedBecause]] {
        set count $::tcltest::skippedBecause($constraint)
        if {[info exists ::skipAllowed($constraint)]} {
            set why "allowed: $::skipAllowed($constraint)"
        } else {
            if {[info exists ::skipReason($constraint)]} {
                set why $::skipReason($constraint)
            } elseif {[info exists ::tcltest::testConstraints($constraint)]} {
                set why "no reason given (define it with prerequisite)"
            } else {
                set why "not defined"
            }
            lappend refused $constraint
        }
        puts [outputChannel] "---- $count skipped for $constraint: $why"
    }
    cleanupTests
    if {$::underCI && [llength $refused]} {
        puts [outputChannel] "---- CI=true: tests skipped for [join $refused {, }],\
                which the allow-list of tests/e2e/common.tcl does not hold:\
                this test file fails (see doc/testing.md)"
        exit 1
    }
    exit [expr {$failed > 0}]
}

# runTty --
#
#	Runs a program with a terminal on its standard input (through
#	util-linux "script"); its standard output and error arrive together
#	in out, with the terminal's CR LF line ends turned into LF.

proc runTty {args} {
    set command ""
    foreach word $args {
        append command " '[string map {' '\\''} $word]'"
    }
    set r [run script -qec $command /dev/null]
    dict set r out [string map [list \r\r\n \n \r\n \n] [dict get $r out]]
    return $r
}
# The other engine's tool: "none" when the build makes one engine only on
# purpose (STOWCASK_ENGINES 8.6), where its cases cannot run.
prerequisite otherEngine {
    switch -- $::opt(-otherexe) {
        "" {return "no -otherexe given"}
        none {return "this build makes one engine only (STOWCASK_ENGINES)"}
    }
    return ""
}
if {$opt(-otherexe) eq "none"} {
    set skipAllowed(otherEngine) "this build makes one engine only (STOWCASK_ENGINES); the default build runs these cases for both"
}

# The runtimes' names of each engine (console, GUI), as the guides name
# them.
set engines {8.6 {stowcasktclsh stowcaskwish} 9.0 {stowcask9tclsh stowcask9wish}}

# The build host's tools that wrap for this target in a cross build's
# suite: a dict from "own" (-hosttool, the engine's own) and "other" (the
# other engine's, beside it) to {tool options}, the options by which the
# tool chooses this engine. The prerequisite hostTool holds when both
# are there.
set hostTools {}
if {$opt(-platform) ne "linux-x86_64"} {
    dict set hostTools own [list $opt(-hosttool) {}]
    dict for {eng names} $engines {
        if {$eng ne $engine} {
            dict set hostTools other [list [file join [file dirname $opt(-hosttool)] \
                    [lindex $names 0]] [list -engine $engine]]
        }
    }
}
prerequisite hostTool {
    if {![dict size $::hostTools]} {
        return "the tests run on the build host: no cross build's suite"
    }
    dict for {which toolOptions} $::hostTools {
        set tool [lindex $toolOptions 0]
        if {![file executable $tool]} {
            return "no build host's tool \"$tool\" (-hosttool, STOWCASK_HOST_TOOL,\
                    and the other engine's beside it): build the preset default first"
        }
    }
}

prerequisite tty {
    if {[auto_execok script] eq ""} {
        return "util-linux's script (which gives a program a terminal) is not installed"
    }
}

# The tests that show permission faults run programs as an unprivileged
# user (nobody, uid 65534) through setpriv, which only root may do.
prerequisite root {
    if {[exec id -u] != 0} {
        return "running as uid [exec id -u]: only root can run a program as\
                the unprivileged user 65534 (setpriv) or mount (unshare -m)"
    }
    if {[auto_execok setpriv] eq ""} {
        return "util-linux's setpriv is not installed"
    }
}

# A C compiler and Tcl's headers, for the tests that build shared
# libraries of their own.
prerequisite cc {
    if {[auto_execok cc] eq ""} {
        return "no C compiler (cc) on PATH"
    }
    if {![file exists /usr/include/tcl8.6/tcl.h]} {
        return "Tcl's headers are not installed (/usr/include/tcl8.6/tcl.h: tcl8.6-dev)"
    }
}

# A private mount namespace, in which the tests hide the host's Tcl
# directories behind empty mounts.
prerequisite hostless {
    if {[auto_execok unshare] eq ""} {
        return "util-linux's unshare is not installed"
    }
    if {[catch {exec unshare -m true} msg]} {
        return "a private mount namespace needs root: unshare -m: $msg"
    }
}

# withoutTcl --
#
#	The command words that run a program with the host's Tcl and Tk
#	directories behind empty tmpfs mounts in a private mount namespace
#	(the prerequisite hostless), checking first that Tcl's library is
#	gone.

proc withoutTcl {args} {
    set hide ""
    foreach dir {/usr/share/tcltk /usr/lib/tcltk /usr/lib/x86_64-linux-gnu/tcl8.6
            /usr/lib/x86_64-linux-gnu/tk8.6 /usr/lib/aarch64-linux-gnu/tcl8.6
            /usr/lib/aarch64-linux-gnu/tk8.6} {
        if {[file isdirectory $dir]} {
            append hide "mount -t tmpfs tmpfs $dir && "
        }
    }
    list unshare -m sh -c "$hide test ! -e /usr/share/tcltk/tcl8.6/init.tcl &&\
            exec \"\$@\"" sh {*}$args
}

# targetTool --
#
#	A command line of GNU binutils (strip, objcopy, readelf) for the
#	target the executables are built for: the host's own, or the cross
#	tools' of the same name.

proc targetTool {command} {
    return [regsub {^(strip|objcopy|readelf)\M} [string trim $command] \
            "$::opt(-binprefix)\\1"]
}

# neededLibraries --
#
#	The shared libraries an executable names (its DT_NEEDED entries),
#	read from its file: the target's, whatever machine runs the tests.

proc neededLibraries {path} {
    regexp -all -inline {Shared library: \[[^]]*\]} \
            [exec {*}[targetTool "readelf -d $path"]]
}

# wrap --
#
#	Runs the wrapping tool with the given arguments in a directory.

proc wrap {dir args} {
    return [wrap-with $::opt(-exe) $dir {*}$args]
}

# wrap-with --
#
#	As wrap, with another tool (the build host's, for cross-wrapping).

proc wrap-with {tool dir args} {
    set old [pwd]
    cd $dir
    try {
        return [run $tool {*}$args]
    } finally {
        cd $old
    }
}

# outcome --
#
#	The {status out err} of a run's result.

proc outcome {r} {
    list [dict get $r status] [dict get $r out] [dict get $r err]
}

# records --
#
#	Reads the attachment records of a wrapped file, independently of the
#	runtime's own reader. Returns {stubSize records} where each record
#	is a dict with sign, name, time, size and data (payload bytes), in
#	file order. The manifest record that the tool writes last is left
#	out (manifest below reads it).

proc records {path} {
    set data [readFile $path binary]
    set end [string length $data]
    if {[string range $data end-15 end-5] ne "@->stowCask"} {
        error "$path has no trailer"
    }
    set p [expr {$end - 16}]
    set result {}
    while {1} {
        set sign [string range $data $p-8 $p-1]
        if {$sign ni {@+sign+@ @-sign-@ @*sign*@ @#sign#@ @%sign%@ @&sign&@}} {
            break
        }
        incr p -8
        set nameLength [scan [string range $data $p-3 $p-1] %d]
        incr p -3
        set name [string range $data $p-$nameLength $p-1]
        incr p -$nameLength
        set time [scan [string range $data $p-10 $p-1] %d]
        incr p -10
        set size [scan [string range $data $p-12 $p-1] %d]
        incr p -12
        set payload [string range $data $p-$size $p-1]
        incr p -$size
        if {$sign eq "@&sign&@"} {
            continue
        }
        set result [linsert $result 0 [dict create sign $sign \
                name [encoding convertfrom utf-8 $name] time $time \
                size $size data $payload]]
    }
    return [list $p $result]
}

# withoutManifest --
#
#	The bytes of a wrapped file less its manifest record, as a tool that
#	writes none would have written it.

proc withoutManifest {bytes} {
    if {[string range $bytes end-23 end-16] ne "@&sign&@"} {
        return $bytes
    }
    set p [expr {[string length $bytes] - 24}]
    set nameLength [scan [string range $bytes $p-3 $p-1] %d]
    set sizeAt [expr {$p - 3 - $nameLength - 22}]
    set size [scan [string range $bytes $sizeAt $sizeAt+11] %d]
    set start [expr {$sizeAt - $size}]
    return "[string range $bytes 0 $start-1][string range $bytes end-15 end]"
}

# summary --
#
#	The records of a wrapped file as a list of "sign name" pairs.

proc summary {path} {
    lmap r [lindex [records $path] 1] {
        list [dict get $r sign] [dict get $r name]
    }
}

# scramble --
#
#	Scrambles bytes in a shell-role run of the runtime.

proc scramble {bytes} {
    set in [writeFile [file join $::work scramble.in] $bytes binary]
    set r [shellScript {
        set f [open [lindex $argv 0] rb]; set d [read $f]; close $f
        set f [open [lindex $argv 0].out wb]
        puts -nonewline $f [::stowcask::encrypt $d]; close $f
    } [list $in]]
    return [readFile $in.out binary]
}

# markedStub --
#
#	The bytes of a runtime as the tool writes them into a wrapped
#	executable: the state byte behind the wrap marker's magic set to 1
#	(wrapped). The magic occurs once in the runtime.

set wrapMagic "\xf0\x9fstowCask:mark\x7e"
proc markedStub {bytes} {
    set at [string first $::wrapMagic $bytes]
    if {$at < 0 || [string first $::wrapMagic $bytes $at+1] >= 0} {
        error "the runtime does not hold the wrap marker's magic once"
    }
    set at [expr {$at + [string length $::wrapMagic]}]
    return [string replace $bytes $at $at \x01]
}
