# alternate.tcl --
#
#	Runs commands in turn, one run of each per round with the order
#	rotating from round to round, so that drift in the machine's load
#	falls on all of them alike (hyperfine runs all of one command's runs
#	before the next command's). Prints each command's median wall-clock
#	time and its ratio to the first command's.
#
#	tclsh8.6 alternate.tcl RUNS COMMAND ?COMMAND ...?
#
#	Each COMMAND is a Tcl list: a program and its arguments. Ten warm-up
#	runs of each come first. Each run's time includes starting the
#	program through exec, the same for every command.

lassign $argv runs
set commands [lrange $argv 1 end]

proc once {command} {
    set t [clock microseconds]
    exec {*}$command >/dev/null 2>/dev/null
    expr {[clock microseconds] - $t}
}

proc median {list} {
    set list [lsort -integer $list]
    lindex $list [expr {[llength $list] / 2}]
}

foreach command $commands {
    for {set i 0} {$i < 10} {incr i} {
        once $command
    }
}
set n [llength $commands]
set times [lrepeat $n {}]
for {set round 0} {$round < $runs} {incr round} {
    for {set k 0} {$k < $n} {incr k} {
        set which [expr {($round + $k) % $n}]
        lset times $which end+1 [once [lindex $commands $which]]
    }
}
set first [median [lindex $times 0]]
foreach command $commands t $times {
    set m [median $t]
    puts [format "%-70s median %.3f ms (%.3fx the first)" $command \
            [expr {$m / 1000.0}] [expr {double($m) / $first}]]
}
