# stowcaskLAUNCH.tcl --
#
#	The launcher role, sourced by the start-up script at global level when
#	the running executable carries attachments: extract them, tidy up the
#	start-up's own procedures and globals, run the main script and exit.
#	Every script and binary record other than the main script becomes a
#	built-in file; package files are only located, in ::stowcask::pkgInfo.

# The walk leaves the channel on the first byte after the stub (a signed
# executable has its certificate table behind the attachments).
_stowcask_extract $_stowcask_filein 1 $execname
set ::stowcask::stubsize [tell $_stowcask_filein]
close $_stowcask_filein
rename _stowcask_wrapit ""
rename _stowcask_extract ""
rename _stowcask_getExec ""
rename _stowcask_walk ""
rename _stowcask_probe ""
rename _stowcask_peresources ""
unset _stowcask_filein execname encrypt _stowcask_hasscript
set tcl_interactive 0

# While the main script runs, info script names it.
info script [expr {[info exists _stowcask_mainname] ? $_stowcask_mainname : ""}]
unset -nocomplain _stowcask_mainname
eval $_stowcask_progsrc
exit
