# stowcaskAPI.tcl --
#
#	The ::stowcask namespace's script part, sourced from the built-in
#	store by start-up for every role, before the role is chosen: its
#	variables, pkgfilecopy, the registry procedures on Windows, and the
#	export of every command of the namespace (the native ones exist
#	already).

# The namespace's variables: patchLevel, the wrapper revision written into
# every trailer (start-up sets it from the build); stubsize, the size of the
# running executable without its attachments; progname, the tool name
# (start-up sets it);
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

# Start-up exports every command of the namespace by its simple name once
# this script has run (Et_StartInterp; the registry procedures are defined
# on Windows only, so elsewhere they never exist).
