# inittrim.tcl --
#
#	The store's variant of Tcl's init.tcl, trimmed of what a runtime
#	that carries its own library never runs: sourced by mkbuiltin.tcl,
#	which applies trimInit to the compacted text.
#
#	Every start evaluates init.tcl, and Tcl pays for each byte of it
#	(parsing, line counting) and for each "if" or "namespace eval" body
#	it compiles to run once. The variant leaves out the commands whose
#	outcome the build already knows: the guard for pre-7.5 libraries (the
#	library is stored with the Tcl it was built with), and the branches
#	for a platform other than the target's. A branch kept is put in place
#	of its "if", where it runs as the "if" would have run it; nothing an
#	application can see changes (the procedures, variables and handlers
#	init.tcl leaves behind are the same, and a child or Safe interpreter
#	still runs its own tests, such as [interp issafe]).
#
#	The rules are data: for each Tcl version whose init.tcl the build
#	knows, the condition of each "if" concerned and what the variant
#	does with that "if" on each platform. A rule must find its "if"
#	exactly once, of the shape it expects, or the build fails: a changed
#	init.tcl is never trimmed by guesswork, and an init.tcl of a version
#	without rules fails the build too.

namespace eval inittrim {
    # Tcl version, then for each "if" concerned: its condition (blanks
    # and line ends as one space), and the actions on a Windows and on a
    # Unix target:
    #   keep   the command as it is
    #   drop   the command left out
    #   then   the "if" replaced by its first body
    #   else   the "if" replaced by its else body
    variable rules {
        8.6 {
            {[info commands package] == ""} drop drop
            {(![interp issafe]) && ($tcl_platform(platform) eq "windows")} keep drop
            {$tcl_platform(os) eq "Darwin" && $tcl_platform(platform) eq "unix"} else else
            {$tcl_platform(platform) eq "windows"} then else
        }
        9.0 {
            {$tcl_platform(os) eq "Darwin" && $tcl_platform(platform) eq "unix"} else else
            {$tcl_platform(platform) eq "windows"} then else
        }
    }
}

# inittrim::commandAt --
#
#	The extent {first last} (character indices) of the command that
#	starts at index "at" of the text, at the start of a line: its lines
#	up to the first at which the command is complete.

proc inittrim::commandAt {text at} {
    set end $at
    while {1} {
        set nl [string first \n $text $end]
        if {$nl < 0} {
            error "init.tcl: the command at offset $at never ends"
        }
        if {[info complete [string range $text $at $nl]]} {
            return [list $at $nl]
        }
        set end [expr {$nl + 1}]
    }
}

# inittrim::applyRule --
#
#	Applies one rule's action to the text: to the one "if" command,
#	at the start of a line at any depth, whose condition is the rule's.

proc inittrim::applyRule {text condition action} {
    set found {}
    foreach at [regexp -all -indices -inline -line {^if } $text] {
        set extent [commandAt $text [lindex $at 0]]
        set command [string range $text {*}$extent]
        if {![catch {lindex $command 1} word]
                && [regsub -all {\s+} [string trim $word] " "] eq $condition} {
            lappend found $extent
        }
    }
    if {[llength $found] != 1} {
        error "init.tcl: [llength $found] \"if\" commands test {$condition},\
                where the trim expects one: Tcl's text has changed"
    }
    lassign [lindex $found 0] first last
    set command [string range $text $first $last]
    if {[catch {llength $command} words]
            || !($words == 3 || ($words == 5 && [lindex $command 3] eq "else"))} {
        error "init.tcl: the \"if\" testing {$condition} is no longer\
                \"if COND BODY ?else BODY?\": Tcl's text has changed"
    }
    switch -- $action {
        keep {return $text}
        drop {set body ""}
        then {set body [lindex $command 2]}
        else {set body [lindex $command 4]}
        default {error "inittrim: unknown action \"$action\""}
    }
    # The body's lines, each on a line of its own as the compaction left
    # them, in the place of the "if".
    set body [string trim $body \n]
    if {$body ne ""} {
        append body \n
    }
    return [string replace $text $first $last $body]
}

# inittrim::trimInit --
#
#	Returns the variant of the compacted text of init.tcl for a target
#	platform (windows or unix), by the rules of the Tcl version the text
#	requires.

proc inittrim::trimInit {text platform} {
    variable rules
    if {![regexp -line {^package require -exact [Tt]cl ([0-9]+\.[0-9]+)} $text - version]} {
        error "init.tcl: no \"package require -exact Tcl VERSION\" line"
    }
    if {![dict exists $rules $version]} {
        error "init.tcl: no trimming rules for Tcl $version\
                (scripts/inittrim.tcl has rules for [join [dict keys $rules] {, }])"
    }
    if {$platform ni {windows unix}} {
        error "inittrim: unknown platform \"$platform\""
    }
    foreach {condition windows unix} [dict get $rules $version] {
        set action [expr {$platform eq "windows" ? $windows : $unix}]
        set text [applyRule $text $condition $action]
    }
    return $text
}
