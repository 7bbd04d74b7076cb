# stowcaskLAUNCH.tcl --
#
#	The launcher role, sourced by the start-up script at global level when
#	the running executable carries attachments: extract them, tidy up the
#	start-up's own procedures and globals, run the main script and exit.
#	Every script and binary record other than the main script becomes a
#	built-in file; package files are only located, in ::stowcask::pkgInfo.

set ::stowcask::stubsize [expr {
    $::stowcask::stubsize - [_stowcask_extract $_stowcask_filein 1 $execname]
}]
close $_stowcask_filein
rename _stowcask_wrapit ""
rename _stowcask_extract ""
rename _stowcask_getExec ""
rename _stowcask_walk ""
rename _stowcask_probe ""
unset _stowcask_filein execname encrypt _stowcask_hasscript
set tcl_interactive 0

# While the main script runs, info script names it.
info script [expr {[info exists _stowcask_mainname] ? $_stowcask_mainname : ""}]
unset -nocomplain _stowcask_mainname
eval $_stowcask_progsrc
# With Tk (the GUI runtime), as in wish: the event loop serves the windows
# until the application exits or its main window is destroyed (tkwait
# fails at once when the main script destroyed it already).
if {[llength [info commands ::tkwait]]} {
    catch {tkwait window .}
}
exit
