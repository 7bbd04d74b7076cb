# The bundled example application. Wrapped, it finds its script library,
# data file, image and package file inside its own executable.

source lib/greet.tcl

set f [open data/message.txt]
set message [string trim [read $f]]
close $f

set f [open images/logo.gif rb]
binary scan [read $f 10] a6ss magic width height
close $f

puts [greet [expr {[llength $argv] ? [lindex $argv 0] : "world"}]]
puts "message: $message"
puts "logo: $magic image, ${width}x$height"

# A package file stays in the executable until it is copied out.
set copy [file join [expr {[info exists env(TMPDIR)] ? $env(TMPDIR) : "/tmp"}] \
        stowcask-demo-manual.[pid].txt]
set problem [::stowcask::pkgfilecopy docs/manual.txt $copy]
if {$problem ne ""} {
    puts "manual: $problem"
} else {
    set f [open $copy]
    puts "manual: [gets $f]"
    close $f
    file delete $copy
}
puts "wrapped: [expr {[array size ::stowcask::pkgInfo] > 0}],\
        Tcl [info patchlevel], library at [info library]"
