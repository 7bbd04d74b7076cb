# stowcaskEXIT.tcl --
#
#	The wrapping tool's exit codes, with what each one means: the one
#	table that the tool's failures (_stowcask_fail takes no code outside
#	it), its usage text (--help) and the tests read; the tests also check
#	that the man page lists exactly these codes. Sourced by the tool,
#	and by the tests on their own.

proc _stowcask_exitcodes {} {
    return {
        0 {the output was written; --list, --extract or --verify found
           nothing wrong}
        1 {the first file is not a script; an inspected file is not
           wrapped, is corrupted or differs from its manifest; an
           extraction was refused}
        2 {a file, list file or stub is missing, unreadable or cannot be
           wrapped, or an option is misused}
        3 {no files at all}
        6 {the output cannot be written, or it would overwrite an input,
           the stub or the running tool}
        7 {a resource option (-icon, -manifest, -versioninfo, -version)
           is bad, or the stub cannot take resources}
    }
}
