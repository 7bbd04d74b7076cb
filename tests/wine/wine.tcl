# wine.tcl --
#
#	Shared set-up of the Wine tests. Each test file sources it with its
#	command line: -wine (the wine64 loader), -hosttool (the Linux
#	tool of the same engine, for cross-wrapping; may be empty), -tclshs
#	(Tcl's own static shell of the same build: tclsh86s.exe or
#	tclsh90s.exe), -tcllibrary (the library directory of the Tcl source
#	tree, which that shell reads through TCL_LIBRARY), then the options of
#	the end-to-end tests' common.tcl (-exe, -shell, -work, -engine ...),
#	whose helpers it shares. Wine's environment (WINEPREFIX, a running wineserver) is set
#	up by the test driver.
#
#	Programs whose name ends in ".exe" are started through Wine by run,
#	and with them every helper built on it (shellScript, wrap). Wine
#	writes CR LF line ends on standard output and error; run turns them
#	into LF. Standard input must be a file: Wine's programs cannot read a
#	pipe there.

array set wineOpt {-wine {} -hosttool {} -tclshs {} -tcllibrary {}}
set rest {}
foreach {key value} $argv {
    if {[info exists wineOpt($key)]} {
        set wineOpt($key) $value
    } else {
        lappend rest $key $value
    }
}
set argv $rest
unset rest
source [file join [file dirname [file normalize [info script]]] .. e2e common.tcl]
if {$opt(-fixtures) eq ""} {
    set opt(-fixtures) $work
}

# The engine's patch level, as its own init.tcl requires it: the Windows
# build has no Tcl of the engine that runs on the build host.
if {![regexp -nocase {package require -exact tcl (\S+)} \
        [readFile [file join $wineOpt(-tcllibrary) init.tcl]] -> patchlevel]} {
    error "no patch level in $wineOpt(-tcllibrary)/init.tcl"
}

rename run hostRun
# The display of Wine's programs, when the test driver runs an X server
# (tests/e2e/xvfb.sh writes its name to STOWCASK_XVFB_DIR/display).
if {[info exists env(STOWCASK_XVFB_DIR)]
        && [file exists $env(STOWCASK_XVFB_DIR)/display]} {
    set env(DISPLAY) [string trim [readFile $env(STOWCASK_XVFB_DIR)/display]]
}
foreach {name value} {WINEDEBUG -all WINEDLLOVERRIDES mscoree,mshtml=} {
    if {![info exists env($name)]} {
        set env($name) $value
    }
}

# run --
#
#	As the end-to-end tests' run, for host programs and Windows programs
#	alike; with -user nobody, the program runs as the unprivileged user
#	65534, a Windows program in that user's own Wine prefix (nobodyWine).

proc run {args} {
    set options {}
    set envChanges {}
    set user {}
    while {[string match -* [lindex $args 0]]} {
        set args [lassign $args key value]
        switch -- $key {
            -env {lappend envChanges {*}$value}
            -user {
                if {$value ne "nobody"} {
                    error "run: -user takes nobody, not $value"
                }
                set user $value
            }
            default {lappend options $key $value}
        }
    }
    set as {}
    if {$user eq "nobody"} {
        set as $::nobody
        set envChanges [list {*}[nobodyWine] {*}$envChanges]
    }
    lappend options -env $envChanges
    if {![string match -nocase *.exe [lindex $args 0]]} {
        return [hostRun {*}$options {*}$as {*}$args]
    }
    # Wine 8.0 itself fails now and then as a process starts or ends
    # while others run, as often with Tcl's own tclsh86s.exe and
    # tclsh90s.exe and with a plain C program as with ours (measured in
    # doc/windows.md): killed by SIGKILL or SIGSEGV as it ends, or ended
    # with a message of its own on standard error (its memory manager's,
    # or the C library's loader's at exit). Only those outcomes make the
    # start run once more, saying so; a second failure is the outcome.
    for {set try 0} {1} {incr try} {
        try {
            set r [hostRun {*}$options {*}$as $::wineOpt(-wine) {*}$args]
            if {$try == 0 && [dict get $r status] != 0 && [wineFailed [dict get $r err]]} {
                puts "wine.tcl: Wine itself failed running\
                        [file tail [lindex $args 0]] ([string trim [dict get $r err]]);\
                        it runs again"
                continue
            }
            break
        } trap CHILDKILLED {message killed} {
            if {$try > 0 || ![wineKilled $killed]} {
                return -options $killed $message
            }
            puts "wine.tcl: Wine itself was killed\
                    ([lrange [dict get $killed -errorcode] 2 end]) running\
                    [file tail [lindex $args 0]]; it runs again"
        }
    }
    foreach key {out err} {
        dict set r $key [string map {\r\n \n} [dict get $r $key]]
    }
    return $r
}

# wineKilled --
#
#	Whether the options of a child's end (trapped CHILDKILLED) are Wine
#	killed as it ends, which run retries: by SIGSEGV or SIGKILL.

proc wineKilled {options} {
    expr {[lindex [dict get $options -errorcode] 2] in {SIGSEGV SIGKILL}}
}

# wineFailed --
#
#	Whether a start's standard error holds a message of Wine failing
#	itself: one of its memory manager's (the only debug channel the tests
#	open, below), or of the C library's loader as Wine's process ends.

proc wineFailed {err} {
    regexp {(?:^|\n)(?:(?:[0-9a-f]+:)?err:virtual:|Inconsistency detected by ld\.so: dl-fini\.c)} $err
}

# Wine's messages stay off, but for its memory manager's errors: they
# name the failures of Wine itself that run retries (a developer's own
# WINEDEBUG is kept).
if {$env(WINEDEBUG) eq "-all"} {
    set env(WINEDEBUG) -all,err+virtual
}

# The unprivileged user 65534, as whom the tests show permission faults
# (root may read and write every file); only root may switch to it.
set nobody {setpriv --reuid=65534 --regid=65534 --clear-groups}
set nobodyHome {}

# nobodyWine --
#
#	The environment (for run's -env) of Wine as the user 65534. Wine
#	refuses a prefix its user does not own, so that user gets a prefix
#	of its own on the first call: made in a temporary directory that the
#	user owns (its home as well, where Wine writes its settings), set up
#	with "wineboot -i", and served by a persistent wineserver of its own,
#	which finish stops before the directory is removed. The programs run
#	without a display: the user may not reach the X server.

proc nobodyWine {} {
    global nobodyHome
    if {$nobodyHome eq ""} {
        set nobodyHome [exec mktemp -d]
        exec chown 65534:65534 $nobodyHome
        foreach command [list [list $::wineOpt(-wine) wineboot -i] \
                [list [wineServer] -w] [list [wineServer] -p120]] {
            set r [hostRun -env [nobodyEnv] {*}$::nobody {*}$command]
            if {[dict get $r status] != 0} {
                error "cannot set up the Wine prefix of the user 65534 ($command): $r"
            }
        }
    }
    return [nobodyEnv]
}

# The environment of Wine in the user 65534's home nobodyHome.
proc nobodyEnv {} {
    list HOME $::nobodyHome WINEPREFIX $::nobodyHome/prefix DISPLAY {}
}

# wineServer --
#
#	The wineserver beside the wine64 loader (the test driver names it in
#	WINESERVER).

proc wineServer {} {
    if {[info exists ::env(WINESERVER)]} {
        return $::env(WINESERVER)
    }
    return [file join [file dirname $::wineOpt(-wine)] wineserver]
}

# Stops the user 65534's wineserver, when a test started one, and removes
# its prefix, before the test file ends.
rename finish finishTests
proc finish {} {
    global nobodyHome
    if {$nobodyHome ne ""} {
        hostRun -env [nobodyEnv] {*}$::nobody [wineServer] -k
        hostRun -env [nobodyEnv] {*}$::nobody [wineServer] -w
        file delete -force $nobodyHome
        set nobodyHome {}
    }
    finishTests
}

# winPath --
#
#	The name by which a Windows program under Wine knows a host path:
#	the host's root is drive Z.

proc winPath {path} {
    return Z:[file normalize $path]
}

# newDir --
#
#	A fresh directory under the scratch directory.

proc newDir {} {
    set dir [file join $::work dir[incr ::dirCount]]
    file mkdir $dir
    return $dir
}
set dirCount 0

# windowsApp --
#
#	Writes the files {name content ...} into a fresh directory and wraps
#	them with the Windows tool there, the first argument being the main
#	script. Returns the directory.

proc windowsApp {files main args} {
    set dir [newDir]
    foreach {name content} $files {
        writeFile [file join $dir $name] $content
    }
    set r [wrap $dir $main {*}$args]
    if {[dict get $r status] != 0
            || ![file exists $dir/[file rootname $main].exe]} {
        error "wrapping failed: $r"
    }
    return $dir
}

prerequisite hostTool {
    if {$::wineOpt(-hosttool) eq ""} {
        return "no Linux tool for cross-wrapping: configure the Windows build\
                with STOWCASK_HOST_TOOL (the preset windows names build/stowcasktclsh)"
    }
    if {![file executable $::wineOpt(-hosttool)]} {
        return "the Linux tool $::wineOpt(-hosttool) (STOWCASK_HOST_TOOL) is\
                not built: build the preset default first"
    }
}

# codePage --
#
#	The changes to the environment (for run's -env) under which Wine's
#	programs get an ANSI code page: cp1252 from the C.UTF-8 locale the
#	tests run in, cp932 from a Japanese UTF-8 locale. Wine takes the code
#	page from the C library's locale, so the Japanese one is generated
#	here once per test file with localedef, into the scratch directory:
#	LOCPATH makes the C library find it there, and nothing is installed
#	on the system.

proc codePage {name} {
    switch -- $name {
        cp1252 {
            return {LC_ALL C.UTF-8}
        }
        cp932 {
            set dir [file join $::work locales]
            if {![file exists $dir/ja_JP.UTF-8/LC_CTYPE]} {
                file mkdir $dir
                # localedef warns (status 1) about some of the locale's
                # definitions yet writes it; only a missing locale counts.
                catch {exec localedef -i ja_JP -f UTF-8 $dir/ja_JP.UTF-8 2>@1} out
                if {![file exists $dir/ja_JP.UTF-8/LC_CTYPE]} {
                    error "cannot build the ja_JP.UTF-8 locale: $out"
                }
            }
            return [list LC_ALL ja_JP.UTF-8 LOCPATH $dir]
        }
    }
    error "unknown code page $name"
}

# points --
#
#	The code points of a text, as a list of decimal numbers; the test
#	scripts print what they got this way, which reads the same whatever
#	encoding standard output has.

proc points {text} {
    lmap c [split $text {}] {scan $c %c}
}
