# stowcaskTCLSH.tcl --
#
#	The start-up script of the wrapping tool and the shell, sourced from
#	the built-in store at the end of start-up when the running
#	executable carries no attachments (start-up has probed it natively
#	and runs the launcher role without a script). Start-up has set
#	execname, the running executable's path (a link followed), and
#	::stowcask::progname, the tool name. It chooses between:
#	- wrapping tool: the executable's file name is the tool name; build a
#	  wrapped executable and exit;
#	- shell: otherwise; tidy up and return, so that Tcl's main loop runs
#	  the script file or reads commands.

# _stowcask_getExec --
#
#	Returns the path of the running executable; for a symbolic link, the
#	link's target (followed once, a relative target taken from the link's
#	directory).

proc _stowcask_getExec {} {
    set execname [info nameofexecutable]
    if {![catch {file type $execname} type] && $type eq "link"} {
        set execname [file join [file dirname $execname] \
                [file readlink $execname]]
    }
    return $execname
}

# _stowcask_extract --
#
#	Walks the attachment records of a file backwards from its end, on a
#	channel in binary mode (the walk itself is the native _stowcask_walk).
#	With doit true it acts on every record: scripts and binary files
#	become built-in files, the first record met being the main script,
#	whose name goes to _stowcask_mainname; package files are only
#	located, in ::stowcask::pkgInfo. With
#	doit false it only measures. The optional where names the file in
#	error messages.
#
# Results:
#	The attachment length (0 for a file without attachments). The channel
#	is left on the first byte after the stub, or at the start of the file.
#	A record whose fields are not numbers, or whose lengths do not fit
#	the file, raises an error naming the file; nothing has been run then.

proc _stowcask_extract {filein doit {where "the wrapped file"}} {
    if {!$doit} {
        return [_stowcask_walk $filein 0 $where]
    }
    lassign [_stowcask_walk $filein 1 $where] length ::_stowcask_mainname
    return $length
}

# _stowcask_wrapit --
#
#	The wrapping tool. Builds one wrapped executable from the command
#	line in argv and ends the process: 0 when the output was written, 1
#	or 3 when no main script was given, 2 when a file to wrap cannot be
#	read, 6 when the output cannot be written or would overwrite an
#	input. An error while writing removes the partial output.

proc _stowcask_wrapit {} {
    source [file join [file dirname [info script]] stowcaskWRAP.tcl]
}

# The main flow: choose the role.

set encrypt 1
if {[catch {file size $execname} ::stowcask::stubsize]} {
    set ::stowcask::stubsize 0
}
set _stowcask_tool [expr {
    [string tolower [file tail $execname]] eq $::stowcask::progname
}]

# The tool sees exactly the process's arguments, whatever Tcl's main loop
# took from them, as the launcher does; the shell keeps what the main loop
# set, as tclsh does.
if {$_stowcask_tool} {
    set argv [lindex [_stowcask_cmdline] 0]
    set argc [llength $argv]
    set argv0 [string map {\\ /} $execname]
    set tcl_interactive 0
    _stowcask_wrapit
}

# Shell: Tcl's main loop runs the script file it took from the command
# line, or reads commands from standard input. A script that cannot be
# read is the main loop's to report, as tclsh reports it: the message on
# standard error and status 1.
foreach _stowcask_tool [info commands _stowcask_*] {
    rename $_stowcask_tool ""
}
unset -nocomplain _stowcask_guiname _stowcask_tool execname encrypt
