# stowcaskTCLSH.tcl --
#
#	The start-up script of the wrapping tool and the shell, sourced from
#	the built-in store at the end of start-up when the running
#	executable carries no attachments (start-up has probed it natively
#	and runs the launcher role without a script). Start-up has set
#	execname, the running executable's path (links followed), and
#	::stowcask::progname, the tool name. It chooses between:
#	- wrapping tool: the executable's file name is the tool name; build a
#	  wrapped executable and exit;
#	- shell: otherwise; tidy up and return, so that Tcl's main loop runs
#	  the script file or reads commands.

# _stowcask_resolve --
#
#	Follows a chain of symbolic links to the file at its end; a relative
#	target is taken from the link's directory. The one place that follows
#	links to the executable or a stub, and always the whole chain: what
#	is wanted is the file itself, its name (the tool name is that of the
#	file the process runs, however many links, such as those that
#	update-alternatives makes, lead to it), its directory (where the GUI
#	runtime lies beside the tool) and its extension. A path that is no
#	link, or that names nothing, comes back as it is.
#
# Results:
#	The path of the file at the end of the chain; an error for a chain
#	of more than 64 links (a loop).

proc _stowcask_resolve {path} {
    for {set hops 0} {![catch {file type $path} type] && $type eq "link"} \
            {incr hops} {
        if {$hops >= 64} {
            error "too many levels of symbolic links: $path"
        }
        set path [file join [file dirname $path] [file readlink $path]]
    }
    return $path
}

# _stowcask_loadrecords --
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

proc _stowcask_loadrecords {filein doit {where "the wrapped file"}} {
    if {!$doit} {
        return [_stowcask_walk $filein 0 $where]
    }
    lassign [_stowcask_walk $filein 1 $where] length ::_stowcask_mainname
    return $length
}

# _stowcask_wrapit --
#
#	The wrapping tool. Builds one wrapped executable from the command
#	line in argv and ends the process with one of the codes of
#	stowcaskEXIT.tcl. An error while writing removes the partial output.

proc _stowcask_wrapit {} {
    source [file join [file dirname [info script]] stowcaskWRAP.tcl]
}

# _stowcask_tidy --
#
#	Removes what start-up made for its own use before the application or
#	the shell gets control: every command named _stowcask_* (this one
#	included: Tcl finishes a procedure that deletes itself; the replace
#	step too, as only a wrapped application copies package files and the
#	launcher keeps it hidden for that, so the shell's interpreter has no
#	hidden command that tclsh's has not), and the
#	globals that start-up's native steps (Et_StartInterp: execname,
#	_stowcask_guiname) and this script set for their own use. Its list
#	is the one place that names those globals; the tool and the shell
#	end start-up here (the launcher runs natively and makes none of
#	them; it hides the replace step itself).

proc _stowcask_tidy {} {
    foreach command [info commands ::_stowcask_*] {
        rename $command ""
    }
    foreach name {_stowcask_guiname _stowcask_tool execname encrypt} {
        unset -nocomplain ::$name
    }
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
_stowcask_tidy
