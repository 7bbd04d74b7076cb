# stowcaskLAUNCH.tcl --
#
#	The launcher role, sourced by the start-up script at global level when
#	the running executable carries attachments: extract them, tidy up the
#	start-up's own procedures and globals, and hand the main script over
#	to start-up, which runs it at the top level and ends the process.
#	Every script and binary record, the main script included, becomes a
#	built-in file; package files are only located, in ::stowcask::pkgInfo.

# The walk leaves the channel on the first byte after the stub (a signed
# executable has its certificate table behind the attachments).
_stowcask_loadrecords $_stowcask_filein 1 $execname
set ::stowcask::stubsize [_stowcask_closeexe $_stowcask_filein]

# The executable is a directory as well: every attached file is reachable
# under its full path, the main script runs under that name, so that
# [file dirname [info script]] leads to the application's files from any
# directory, and packages wrapped under it or its lib directory are found.
# (info nameofexecutable is absolute already, and on Linux resolved.)
_stowcask_mount $execname
if {$_stowcask_mainname ne "" && [file pathtype $_stowcask_mainname] eq "relative"} {
    set _stowcask_mainname [file join $execname $_stowcask_mainname]
}

# The package search covers what the application carries, the runtime's
# own library, TCLLIBPATH and whatever the application adds itself, alike
# on every host: the host's package directories (Tcl's configured package
# path, the lib directory beside the executable's directory) are left out,
# so that a package missing from the application fails on the author's
# machine and not on a user's, a newer host copy never replaces a wrapped
# one, and a search never reads the index of every package the host has.
# (_stowcask_packagepath: the mount point and its lib directory first.)
_stowcask_packagepath $execname
_stowcask_launch $_stowcask_mainname
_stowcask_tidy
