# mkbuiltin.tcl --
#
#	Build-time generator of the table of compiled-in files. Reads Tcl's
#	script library from an unpacked Tcl source tree and the system's own
#	start-up script, compacts every *.tcl file, packs the data Tcl reads
#	on demand (time zones, encodings, message catalogues) with deflate,
#	and writes a C++ source file that defines the compiled-in records
#	and the directories their names imply. Runs under the build host's tclsh, so it serves native
#	builds and cross builds alike.
#
# Usage:
#	tclsh mkbuiltin.tcl -libdir DIR -tklibdir DIR -guiname NAME -scriptdir DIR -chains N \
#		-platform windows|unix ?-packpackages 0|1? ?-tk TK_SOURCE_TREE? \
#		OUTPUT TCL_SOURCE_TREE SCRIPT ?SCRIPT ...?
#
# The build passes what it owns: the library directory under which the
# library is stored (-libdir), the directory of the system's own scripts,
# the start-up script first (-scriptdir: "<dir>/<file name>"), and the
# number of hash chains of the store (-chains), and the target's platform
# (-platform), for which init.tcl is trimmed (inittrim.tcl). With
# -packpackages 1 the packages of Tcl's library, which only an
# application's "package require" reads (the modules, http1.0, the cookie
# jar's scripts, opt), are stored packed too; the Tcl 9 build asks for it.
#
# Tcl modules go where Tcl's module search looks from the library
# directory ("<libdir>/../tcl<major>/<major>.x/name-version.tm"), at the names the
# source tree's unix/Makefile.in installs them under.
#
# Tk's script library (for the GUI runtime, with -tk) is stored under the
# Tk library directory (-tklibdir). Both tables hold a package index
# there: the GUI runtime's loads its statically linked Tk, the console
# runtime's refuses Tk with a message, so that no host Tk is loaded into
# it.

# compact --
#
#	Applies the compaction rule to the text of a *.tcl file: whole-line
#	comments and blank lines are dropped, leading blanks and tabs are
#	removed, a line that continues a kept line ending in a backslash is
#	kept unchanged, and every stored line ends with one newline.
#
#	A comment whose line ends in a backslash continues onto the next
#	line, for Tcl as well: such continuation lines are dropped with the
#	comment, so no comment text ever turns into a command.

proc compact {text} {
    set lines [split $text \n]
    if {[lindex $lines end] eq ""} {
        set lines [lrange $lines 0 end-1]
    }
    set out {}
    set keepNext 0
    set dropNext 0
    foreach line $lines {
        set continues [regexp {\\$} $line]
        if {$keepNext} {
            append out $line \n
            set keepNext $continues
            continue
        }
        if {$dropNext} {
            set dropNext $continues
            continue
        }
        set trimmed [string trimleft $line " \t"]
        if {$trimmed eq ""} {
            continue
        }
        if {[string index $trimmed 0] eq "#"} {
            set dropNext $continues
            continue
        }
        append out $trimmed \n
        set keepNext $continues
    }
    return $out
}

# foldByte --
#
#	Folds one byte of a name as the store does: ASCII capitals to lower
#	case, backslash to slash.

proc foldByte {v} {
    if {$v >= 65 && $v <= 90} {
        return [expr {$v + 32}]
    } elseif {$v == 92} {
        return 47
    }
    return $v
}

# chainOf --
#
#	The store's hash of a name (over its bytes with ASCII letters folded
#	to lower case and backslash to slash, each folded byte taken as a
#	signed 8-bit value), reduced to one of the chains. The runtime
#	computes the same for names registered while it runs.

proc chainOf {name} {
    set h 0
    binary scan [encoding convertto utf-8 $name] c* bytes
    foreach v $bytes {
        set v [foldByte $v]
        set h [expr {($h ^ ($h << 5) ^ $v) & 0xFFFFFFFF}]
    }
    if {$h >= 0x80000000} {
        set h [expr {(0x100000000 - $h) & 0xFFFFFFFF}]
    }
    return [expr {$h % $::chains}]
}

# linkChains --
#
#	Links records into the chains as the runtime would, each at the head
#	of its chain in table order. Returns {nexts heads}: for each record
#	the index of the next one in its chain (-1 for none), and for each
#	chain the index of its head (-1 for empty).

proc linkChains {names} {
    set heads [lrepeat $::chains -1]
    set nexts {}
    foreach name $names {
        set chain [chainOf $name]
        lappend nexts [lindex $heads $chain]
        lset heads $chain [expr {[llength $nexts] - 1}]
    }
    return [list $nexts $heads]
}

# cRecordRef --
#
#	A C++ reference to record index in the array, or nullptr.

proc cRecordRef {array index} {
    expr {$index < 0 ? "nullptr" : "&${array}\[$index\]"}
}

# readBytes --
#
#	Returns the bytes of a file, one character per byte.

proc readBytes {path} {
    set f [open $path rb]
    set data [read $f]
    close $f
    return $data
}

# moduleTable --
#
#	Returns a list of pairs {source-file module-path} for the Tcl modules
#	that the source tree's unix/Makefile.in installs, module-path being
#	relative to the module directory (for example 8.5/msgcat-1.6.1.tm).

proc moduleTable {tree} {
    set text [readBytes [file join $tree unix Makefile.in]]
    set re {\$\(TOP_DIR\)/library/(\S+)\s*\\\s*\n\s*"\$\(MODULE_INSTALL_DIR\)/([^"]+\.tm)"}
    set result {}
    foreach {- src dst} [regexp -all -inline $re $text] {
        lappend result [list $src $dst]
    }
    if {[llength $result] == 0} {
        error "no Tcl modules found in $tree/unix/Makefile.in"
    }
    return $result
}

# treeFiles --
#
#	Returns the files under a directory, at every depth, as paths
#	relative to it, in sorted order.

proc treeFiles {dir {prefix ""}} {
    set result {}
    foreach path [lsort [glob -nocomplain -directory $dir *]] {
        set rel $prefix[file tail $path]
        if {[file isdirectory $path]} {
            lappend result {*}[treeFiles $path $rel/]
        } else {
            lappend result $rel
        }
    }
    return $result
}

# collect --
#
#	Returns the list of {stored-name source-path packed} triples to
#	compile in. Data that Tcl reads only on demand (time zones, encoding
#	tables, message catalogues) is stored packed; the scripts that every
#	start-up reads are stored as they are, so start-up inflates nothing.
#	The packages of the library are packed when packPackages is set.

proc collect {tree scripts} {
    global libDir moduleDir packPackages
    set lib [file join $tree library]
    set files {}
    set names {auto.tcl clock.tcl history.tcl init.tcl package.tcl
            parray.tcl safe.tcl tclIndex tm.tcl word.tcl}
    # And the other scripts that Tcl's auto-load index names (Tcl 9's
    # readfile.tcl, writefile.tcl, foreachline.tcl, icu.tcl).
    set indexed [regexp -all -inline {file join \$dir ([A-Za-z0-9_]+\.tcl)} \
            [readBytes [file join $lib tclIndex]]]
    foreach {- name} $indexed {
        if {$name ni $names} {
            lappend extra $name
        }
    }
    if {[info exists extra]} {
        lappend names {*}[lsort -unique $extra]
    }
    foreach name $names {
        lappend files [list $libDir/$name [file join $lib $name] 0]
    }
    # Directories a tree may lack are optional: http1.0 is Tcl 8.6's
    # only, the cookie jar Tcl 9's only.
    # The public suffix list is compressed already.
    set pkg $packPackages
    foreach {srcDir dstDir pattern packed optional} [list \
        http1.0 http1.0 *.tcl $pkg 1 \
        cookiejar cookiejar0.2 *.tcl $pkg 1 \
        cookiejar cookiejar0.2 *.gz 0 1 \
        opt opt0.4 *.tcl $pkg 0 \
        msgs msgs *.msg 1 0 \
        encoding encoding *.enc 1 0 \
    ] {
        set dir [file join $lib $srcDir]
        if {$optional && ![file isdirectory $dir]} {
            continue
        }
        foreach path [lsort [glob -directory $dir $pattern]] {
            lappend files [list $libDir/$dstDir/[file tail $path] $path $packed]
        }
    }
    set tzdata [file join $lib tzdata]
    set zones [treeFiles $tzdata]
    if {[llength $zones] == 0} {
        error "no time zones found in $tzdata"
    }
    foreach rel $zones {
        lappend files [list $libDir/tzdata/$rel [file join $tzdata $rel] 1]
    }
    foreach pair [moduleTable $tree] {
        lassign $pair src dst
        lappend files [list $moduleDir/$dst [file join $lib $src] $packPackages]
    }
    foreach script $scripts {
        lappend files [list $::scriptDir/[file tail $script] $script 0]
    }
    return $files
}

# collectTk --
#
#	Returns the {stored-name source-path packed} triples of Tk's script
#	library (none packed):
#	the scripts and index of library/, ttk/, the message catalogues and
#	the images (the demos are left out).

proc collectTk {tree} {
    global tkLibDir
    set lib [file join $tree library]
    set files {}
    foreach {srcDir pattern} {. *.tcl . tclIndex ttk *.tcl msgs *.msg
            images *.gif images *.eps} {
        set dstDir [expr {$srcDir eq "." ? $tkLibDir : "$tkLibDir/$srcDir"}]
        foreach path [lsort [glob -directory [file join $lib $srcDir] $pattern]] {
            lappend files [list $dstDir/[file tail $path] $path 0]
        }
    }
    if {[llength $files] < 2} {
        error "no Tk script library found in $tree/library"
    }
    return $files
}

# tkIndex --
#
#	The text of the package index for Tk stored in the table. With Tk
#	linked in (tkTree given) it loads the static package of the version
#	the tree's tk.h names; without, it refuses Tk with a message.

proc tkIndex {tkTree} {
    if {$tkTree ne ""} {
        set header [readBytes [file join $tkTree generic tk.h]]
        if {![regexp {#\s*define\s+TK_PATCH_LEVEL\s+"([0-9.]+)"} $header - version]} {
            error "no TK_PATCH_LEVEL in $tkTree/generic/tk.h"
        }
        return "package ifneeded Tk $version \[list load {} Tk\]\n"
    }
    set message "Tk is not part of the console runtime: wrap Tk\
            applications with the GUI runtime $::guiName (option -gui)"
    # The package search reads this index after those of the host's
    # directories (auto_path is searched from its end), so it overrides
    # every Tk version the host offers as well.
    set refuse [list error $message]
    return "foreach v \[lsort -unique \[list 8.6 {*}\[package versions Tk\]\]\] {\n\
            package ifneeded Tk \$v [list $refuse]\n}\n"
}

# moduleRoots --
#
#	Applies to the compacted text of tm.tcl the one change the store's
#	copy carries: the module search's second root, the lib directory
#	beside the executable's directory, is left out while the variable
#	::tcl::tm::ownRootsOnly exists. The launcher sets it, so that a
#	module placed in a directory that merely lies near the executable
#	never replaces one the application or the runtime carries; the shell
#	keeps tclsh's roots. Fails the build when Tcl's text has changed, so
#	the change is never silently lost.

proc moduleRoots {text} {
    set root {[file join [file dirname [file dirname $exe]] lib]}
    set variant "{*}\[if {!\[info exists ::tcl::tm::ownRootsOnly\]} {::list $root}\]"
    set at [string first "$root \\\n" $text]
    if {$at < 0} {
        error "tm.tcl: the module root beside the executable was not found"
    }
    return [string replace $text $at [expr {$at + [string length $root] - 1}] $variant]
}

# packageRoots --
#
#	Applies to the compacted text of init.tcl the one change the store's
#	copy carries, the counterpart of moduleRoots: the host's package
#	directories (the lib directory beside the executable's directory and
#	the entries of tcl_pkgPath) are not added to auto_path while
#	::tcl::tm::ownRootsOnly exists. The launcher's main interpreter has
#	run init.tcl before it sets the variable, and takes those entries out
#	itself (SetPackagePath in launcher/launch.cpp); every interpreter
#	created after it (a child, a thread's) has the variable from
#	Tcl_Init's pre-init script before init.tcl runs. Fails the build when Tcl's text has
#	changed, so the change is never silently lost.

proc packageRoots {text} {
    set from [string first "set Dir \[file join \[file dirname \[file dirname \\\n" $text]
    set to [expr {[string first "\}\}\n" $text $from] + 2}]
    set block [string range $text $from $to]
    if {$from < 0 || $to < 2 || [string first {[info nameofexecutable]} $block] < 0
            || [string first {$::tcl_pkgPath} $block] < 0} {
        error "init.tcl: the host's package directories were not found"
    }
    return [string replace $text $from $to \
            "if {!\[info exists ::tcl::tm::ownRootsOnly\]} {\n$block}\n"]
}

# cLiteral --
#
#	Returns the bytes as a sequence of C++ string literals, one per line
#	of text, with every byte that is not plain printable ASCII written as
#	a three-digit octal escape.

proc cLiteral {bytes} {
    set map {}
    for {set i 0} {$i < 256} {incr i} {
        set c [format %c $i]
        if {$i == 10 || ($i >= 32 && $i < 127 && $c ni {\" \\ ?})} {
            continue
        }
        lappend map $c [format {\%03o} $i]
    }
    lappend map \n "\\n\"\n    \""
    return "    \"[string map $map $bytes]\""
}

source [file join [file dirname [info script]] inittrim.tcl]

proc main {argv} {
    global libDir moduleDir scriptDir chains tkLibDir guiName packPackages
    set usage "usage: mkbuiltin.tcl -libdir DIR -tklibdir DIR -guiname NAME -scriptdir DIR -chains N\
            -platform windows|unix ?-packpackages 0|1? ?-tk TK_SOURCE_TREE?\
            OUTPUT TCL_SOURCE_TREE SCRIPT ?SCRIPT ...?"
    set tkTree ""
    set packPackages 0
    while {[string match -* [lindex $argv 0]]} {
        set argv [lassign $argv option value]
        switch -- $option {
            -libdir {set libDir $value}
            -tklibdir {set tkLibDir $value}
            -guiname {set guiName $value}
            -scriptdir {set scriptDir $value}
            -chains {set chains $value}
            -platform {set platform $value}
            -tk {set tkTree $value}
            -packpackages {set packPackages $value}
            default {error $usage}
        }
    }
    set scripts [lassign $argv output tree]
    if {[llength $scripts] == 0 || ![info exists libDir] || ![info exists tkLibDir]
            || ![info exists guiName]
            || ![info exists scriptDir] || ![string is integer -strict $chains]
            || ![info exists platform] || $platform ni {windows unix}
            || $packPackages ni {0 1}} {
        error $usage
    }
    # Tcl's module search looks under tcl<major>/ beside the library.
    set header [readBytes [file join $tree generic tcl.h]]
    if {![regexp {#\s*define\s+TCL_MAJOR_VERSION\s+([0-9]+)} $header - major]} {
        error "no TCL_MAJOR_VERSION in $tree/generic/tcl.h"
    }
    set moduleDir [file dirname $libDir]/tcl$major
    set files [collect $tree $scripts]
    if {$tkTree ne ""} {
        lappend files {*}[collectTk $tkTree]
    }
    lappend files [list $tkLibDir/pkgIndex.tcl "" 0 [tkIndex $tkTree]]
    set out "// Generated by scripts/mkbuiltin.tcl from [file tail $tree]; do not edit.\n\n"
    append out "#include \"store/image.h\"\n#include \"store/store.h\"\n\n"
    append out "static_assert(BUILTIN_CHAINS == $chains, \"the table was hashed for $chains chains\");\n\n"
    append out "namespace {\n\n"
    set names {}
    set sizes {}
    set packedNames {}
    set packedSizes {}
    set packedStreams {}
    set dirs [dict create]
    set index 0
    foreach entry $files {
        # {stored-name source-path packed}, and the text itself as a
        # fourth element where there is no source file.
        lassign $entry name path packed data
        if {[llength $entry] < 4} {
            set data [readBytes $path]
        }
        if {[string match *.tcl $name]} {
            set data [compact $data]
        }
        if {$name eq "$libDir/tm.tcl"} {
            set data [moduleRoots $data]
        }
        if {$name eq "$libDir/init.tcl"} {
            set data [inittrim::trimInit [packageRoots $data] $platform]
        }
        if {$packed} {
            # A raw deflate stream, which the store inflates on first use.
            lappend packedNames $name
            lappend packedSizes [string length $data]
            lappend packedStreams [zlib deflate $data 9]
        } else {
            # Contents, packed or not, go to the store's own section
            # (store/image.h), away from the constants the code reads.
            append out "// $name\nconst char data$index\[\] STOWCASK_STORE_SECTION =\n[cLiteral $data];\n\n"
            lappend names $name
            lappend sizes [string length $data]
            incr index
        }
        set dir ""
        foreach part [lrange [split $name /] 0 end-1] {
            set dir [expr {$dir eq "" ? $part : "$dir/$part"}]
            dict set dirs $dir 1
        }
    }
    append out "} // namespace\n\n"

    # The records come linked into their chains, so start-up hashes
    # nothing.
    lassign [linkChains $names] nexts heads
    append out "BuiltinFile Et_CompiledFiles\[\] = {\n"
    set i 0
    foreach name $names size $sizes next $nexts {
        append out "    {\"$name\", data$i, $size,\
                [cRecordRef Et_CompiledFiles $next]},\n"
        incr i
    }
    append out "};\nconst int Et_CompiledFileCount = $index;\n"
    append out "BuiltinFile *const Et_CompiledFileHeads\[BUILTIN_CHAINS\] = {\n"
    foreach head $heads {
        append out "    [cRecordRef Et_CompiledFiles $head],\n"
    }
    append out "};\n\n"

    # Packed files: offsets into two blobs, their names and their streams,
    # and chains by index, so that the dynamic loader relocates nothing
    # for them.
    lassign [linkChains $packedNames] nexts heads
    set nameBlob ""
    set streamBlob ""
    append out "const PackedFile Et_PackedFiles\[\] = {\n"
    foreach name $packedNames size $packedSizes stream $packedStreams next $nexts {
        append out "    {[string length $nameBlob], [string length $streamBlob],\
                [string length $stream], $size, $next},\n"
        append nameBlob [encoding convertto utf-8 $name] \0
        append streamBlob $stream
    }
    append out "};\nconst int Et_PackedFileCount = [llength $packedNames];\n"
    append out "const int Et_PackedFileHeads\[BUILTIN_CHAINS\] = {[join $heads {, }]};\n"
    append out "const char Et_PackedNames\[\] =\n[cLiteral $nameBlob];\n"
    append out "const unsigned char Et_PackedStreams\[\] STOWCASK_STORE_SECTION =\n[cLiteral $streamBlob];\n\n"

    set dirNames [lsort [dict keys $dirs]]
    lassign [linkChains $dirNames] nexts heads
    append out "BuiltinDir Et_CompiledDirs\[\] = {\n"
    foreach dir $dirNames next $nexts {
        append out "    {\"$dir\", [cRecordRef Et_CompiledDirs $next]},\n"
    }
    append out "};\nconst int Et_CompiledDirCount = [llength $dirNames];\n"

    # The distinct folded first bytes and lengths of all these names, so
    # that start-up sets up the store's quick filter without reading the
    # names themselves.
    set firsts [dict create]
    set lengths [dict create]
    foreach name [concat $names $packedNames $dirNames] {
        binary scan [encoding convertto utf-8 $name] cu* bytes
        dict set firsts [foldByte [lindex $bytes 0]] 1
        dict set lengths [llength $bytes] 1
    }
    set firsts [lsort -integer [dict keys $firsts]]
    set lengths [lsort -integer [dict keys $lengths]]
    append out "const unsigned char Et_CompiledFirstBytes\[\] = {[join $firsts {, }]};\n"
    append out "const int Et_CompiledFirstByteCount = [llength $firsts];\n"
    append out "const int Et_CompiledNameLengths\[\] = {[join $lengths {, }]};\n"
    append out "const int Et_CompiledNameLengthCount = [llength $lengths];\n"
    append out "BuiltinDir *const Et_CompiledDirHeads\[BUILTIN_CHAINS\] = {\n"
    foreach head $heads {
        append out "    [cRecordRef Et_CompiledDirs $head],\n"
    }
    append out "};\n"

    # Write to a temporary name and rename, so an interrupted build never
    # leaves a truncated table behind.
    set f [open $output.tmp wb]
    puts -nonewline $f $out
    close $f
    file rename -force $output.tmp $output
}

main $argv
