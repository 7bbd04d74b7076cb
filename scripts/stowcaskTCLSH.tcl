# stowcaskTCLSH.tcl --
#
#	The start-up script. Chooses the executable's role.

unset extname
