# stowcaskREG.tcl --
#
#	The registry procedures of the ::stowcask namespace, which manage
#	file-type associations under HKEY_CLASSES_ROOT. Sourced by the start-up
#	script on Windows only, after the registry package is loaded. Every
#	value is written as a string; errors of the registry command that are
#	not mentioned below reach the caller.

proc ::stowcask::shell_assoc_exist {extension} {
    expr {![catch {registry get HKEY_CLASSES_ROOT\\$extension {}}]}
}
proc ::stowcask::shell_fileType_exist {fileType} {
    expr {![catch {registry get HKEY_CLASSES_ROOT\\$fileType {}}]}
}
proc ::stowcask::shell_fileExtension_setup {extension fileType} {
    registry set HKEY_CLASSES_ROOT\\$extension {} $fileType
}
proc ::stowcask::shell_fileType_setup {fileType title} {
    registry set HKEY_CLASSES_ROOT\\$fileType {} $title
}
proc ::stowcask::shell_fileType_open {fileType openCommand} {
    registry set HKEY_CLASSES_ROOT\\$fileType\\Shell\\open\\command \
            {} $openCommand
}
proc ::stowcask::shell_fileType_print {fileType printCommand} {
    registry set HKEY_CLASSES_ROOT\\$fileType\\Shell\\print\\command \
            {} $printCommand
}
proc ::stowcask::shell_fileType_icon {fileType icon} {
    registry set HKEY_CLASSES_ROOT\\$fileType\\DefaultIcon {} $icon
}
proc ::stowcask::shell_fileType_quickView {fileType quickViewCmd} {
    registry set HKEY_CLASSES_ROOT\\$fileType\\QuickView {} \
            $quickViewCmd
}
proc ::stowcask::shell_fileType_addAny_cmd {fileType cmdName cmd} {
    registry set \
            HKEY_CLASSES_ROOT\\[set fileType]\\Shell\\$cmdName\\command \
            {} $cmd
}
proc ::stowcask::shell_fileType_setMenuName {fileType cmdName str} {
    registry set HKEY_CLASSES_ROOT\\$fileType\\Shell\\$cmdName {} $str
}
proc ::stowcask::shell_fileType_showExt {fileType {yesOrNo t}} {
    if {$yesOrNo} {
        registry set HKEY_CLASSES_ROOT\\$fileType AlwaysShowExt {}
    } else {
        registry delete HKEY_CLASSES_ROOT\\$fileType AlwaysShowExt
    }
}
proc ::stowcask::shell_fileType_setCmdOrder {fileType cmds} {
    if {[llength $cmds] > 0} {
        registry set HKEY_CLASSES_ROOT\\$fileType\\Shell {} \
                [join $cmds ", "]
    }
}
proc ::stowcask::shell_fileType_neverShowExt {fileType {yesOrNo t}} {
    registry set HKEY_CLASSES_ROOT\\[set fileType] NeverShowExt {}
    if {$yesOrNo} {
        registry set HKEY_CLASSES_ROOT\\[set fileType] NeverShowExt {}
    } else {
        registry delete HKEY_CLASSES_ROOT\\[set fileType] NeverShowExt
    }
}
proc ::stowcask::shell_getCmds {file} {
    set extension [file extension $file]
    if {[catch {
        set fileType [registry get HKEY_CLASSES_ROOT\\$extension {}]
        registry keys HKEY_CLASSES_ROOT\\$fileType\\shell
    } result]} {
        puts $result
        return ""
    }
    return $result
}
proc ::stowcask::shell_getCmd_imp {file cmd} {
    set extension [file extension $file]
    if {[catch {
        set fileType [registry get HKEY_CLASSES_ROOT\\$extension {}]
        registry get HKEY_CLASSES_ROOT\\$fileType\\shell\\$cmd\\command {}
    } result]} {
        puts $result
        return ""
    }
    return $result
}
