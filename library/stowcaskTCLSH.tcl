# stowcaskTCLSH.tcl --
#
#	The start-up script of the runtime, sourced from the built-in store at
#	the end of start-up. It defines the ::stowcask namespace and then
#	chooses the executable's role:
#	- launcher: the executable carries attachments; extract them, run the
#	  main script and exit;
#	- wrapping tool: the executable's file name is the tool name; build a
#	  wrapped executable and exit;
#	- shell: otherwise; check the script argument and return, so that
#	  Tcl's main loop runs the script file or reads commands.
#
#	A wrapped executable is a stub followed by one record per attached
#	file and a 16-byte trailer. A record is the payload followed by its
#	tail: size (12), modification time (10), name, name length (3) and an
#	8-byte signature that tells the record kind. Everything is found from
#	the end of the file. Script text and names are stored as UTF-8.

# The namespace's variables: patchLevel, the wrapper revision written into
# every trailer (start-up sets it from the build); stubsize, the size of the
# running executable without its attachments; progname, the tool name;
# pkgInfo, declared without a value, one element per package file once the
# launcher has located them.
namespace eval ::stowcask {
    variable patchLevel
    variable stubsize 0
    variable progname ""
    variable pkgInfo
}

# pkgfilecopy --
#
#	Copies the package file stored under the name src out of the
#	running executable into dest. A stubless package file gets the
#	running executable's own stub in front, so it becomes a runnable
#	wrapped executable. The copy gets the stored modification time.
#	The archive keeps no file mode, so the content decides it: a
#	program (a script starting with "#!", an ELF or a PE executable)
#	gets 0755, any other file 0644, less the umask. The copy is
#	written under a temporary name beside dest and put in place by the
#	tool's replace step (_stowcask_replace, kept hidden for this), so no
#	partial file remains, a replaced file gets that mode too, and a file
#	in use (on Windows, a running program) is refused, not replaced.
#
# Results:
#	The empty string on success, else a message.

proc ::stowcask::pkgfilecopy {src dest args} {
    variable pkgInfo
    variable stubsize
    # (Opening the file, and asking for its permissions, follow any link
    # that leads to it.)
    set execname [info nameofexecutable]
    set filein [::stowcask::iswrapped $execname]
    if {$filein eq ""} {
        return "Unable to extract installation files from $execname.\
                The file may be corrupted."
    }
    try {
        if {![info exists pkgInfo($src)]} {
            return "Can't find installation file $src in $execname.\
                    The file may be corrupted."
        }
        if {[file exists $dest] && $args ne "force"} {
            return "File already exists"
        }
        lassign $pkgInfo($src) position length time needsStub
        seek $filein $position end
        set head [read $filein [expr {min($length, 4)}]]
        set mode 0644
        if {$needsStub || [string match "#!*" $head] || $head eq "\x7fELF"
                || [string match "MZ*" $head]} {
            set mode 0755
        }
        set partial $dest.[pid].partial
        if {[catch {open $partial {WRONLY CREAT EXCL BINARY} $mode} fileout]} {
            return [string map [list $partial $dest] $fileout]
        }
        try {
            if {$needsStub} {
                seek $filein 0 start
                fcopy $filein $fileout -size $stubsize
            }
            seek $filein $position end
            fcopy $filein $fileout -size $length
            close $fileout
            file mtime $partial $time
            if {[file isdirectory $dest]} {
                error "\"$dest\" is a directory"
            }
            # As the tool replaces its output: a file in use is refused,
            # never left behind under a temporary name (common/replace.h).
            if {[catch {interp invokehidden {} _stowcask_replace $partial \
                    $dest} message]} {
                error "couldn't write \"$dest\": $message"
            }
        } on error {message} {
            catch {close $fileout}
            catch {file delete -- $partial}
            return $message
        }
        if {$needsStub && $::tcl_platform(platform) eq "unix"} {
            # The copy is a complete executable: let it run.
            file attributes $dest -permissions \
                    [file attributes $execname -permissions]
        }
    } finally {
        close $filein
    }
    return ""
}

if {$::tcl_platform(platform) eq "windows"} {
    package require registry
    source [file join [file dirname [info script]] stowcaskREG.tcl]
}

# Export every command of the namespace by its simple name. (The registry
# procedures are defined on Windows only, so elsewhere they never exist.)

namespace eval ::stowcask [list namespace export \
        {*}[string map {::stowcask:: {}} [info commands ::stowcask::*]]]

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
#	step is hidden instead, out of the application's sight), and the
#	globals that start-up's native steps (Et_RegisterPackages) and its
#	scripts set for their own use. Its list is the one place that names
#	those globals; the launcher and the shell both end start-up here.

proc _stowcask_tidy {} {
    # The replace step stays, hidden, for ::stowcask::pkgfilecopy.
    interp hide {} _stowcask_replace
    foreach command [info commands ::_stowcask_*] {
        rename $command ""
    }
    foreach name {extname _stowcask_toolname _stowcask_guiname
            _stowcask_filein _stowcask_tool _stowcask_mainname execname
            encrypt} {
        unset -nocomplain ::$name
    }
}

# The main flow: choose the role.

# The tool name comes from start-up, as the build named the executable.
switch -- $tcl_platform(platform) {
    unix {set ::stowcask::progname $_stowcask_toolname}
    windows {set ::stowcask::progname $_stowcask_toolname.exe}
    default {
        puts "stowCask$extname is only supported on Unix and Windows."
        exit 4
    }
}
set encrypt 1
# The file the process runs. (A name that Tcl cannot give back to the
# system, in a directory whose name is not valid UTF-8, is taken as it is:
# the native steps of start-up read the file by the name the system gave.)
# Only a link costs start-up a procedure call (on Linux the name is never
# one: the kernel resolved it).
set execname [info nameofexecutable]
if {![catch {file type $execname} _stowcask_filein]
        && $_stowcask_filein eq "link"} {
    set execname [_stowcask_resolve $execname]
}
# What ::stowcask::iswrapped answers, from a native test that also stops a
# damaged, truncated or stripped wrapped executable with a message, instead
# of taking it for a plain runtime.
set _stowcask_filein [_stowcask_probe $execname]
if {[catch {file size $execname} ::stowcask::stubsize]} {
    set ::stowcask::stubsize 0
}
set _stowcask_tool [expr {
    [string tolower [file tail $execname]] eq $::stowcask::progname
}]

# The launcher and the tool see exactly the process's arguments, whatever
# Tcl's main loop took from them; the shell keeps what the main loop set,
# as tclsh does.
if {$_stowcask_filein ne "" || $_stowcask_tool} {
    set argv [lindex [_stowcask_cmdline] 0]
    set argc [llength $argv]
    set argv0 [string map {\\ /} $execname]
    set tcl_interactive 0
}

# The launcher's steps are a script of their own, evaluated straight from
# the store like this one. It hands the main script over to start-up,
# which runs it once this script has returned, and ends the process.
if {$_stowcask_filein ne ""} {
    source [file join [file dirname [info script]] stowcaskLAUNCH.tcl]
    return
}

if {$_stowcask_tool} {
    _stowcask_wrapit
}

# Shell: Tcl's main loop runs the script file it took from the command
# line, or reads commands from standard input. A script that cannot be
# read is the main loop's to report, as tclsh reports it: the message on
# standard error and status 1.
_stowcask_tidy
