# stowcaskBGERROR.tcl --
#
#	The start-up error reporter, of the console and the GUI runtime
#	alike: Et_StartInterp sources it from the store before anything else
#	of start-up can fail, and every error that escapes start-up comes
#	here (Et_FailStartup). The one difference between the runtimes is
#	Et_MessageBox, which the Windows GUI runtime defines (runtime/
#	main_wish.cpp): a program without a console shows the report in a
#	message box.

# Et_Bgerror --
#
#	Hands the error to an application's bgerror when there is one (not
#	to Tk's default bgerror, a dialog that waits for the user);
#	otherwise writes the full error trace, or just the message for a
#	wrapped executable found corrupted, stripped or unable to read its
#	own file (the trace would only show start-up's own steps).
#	Et_MessageBox, where one is defined, shows the report; else it goes
#	to standard error, if it can. Either way the process ends with
#	status 1.

proc Et_Bgerror err {
    global errorInfo errorCode
    if {[info exists errorCode] && [lrange $errorCode 0 1] in
            {{STOWCASK CORRUPTED} {STOWCASK UNREADABLE}}} {
        set info {}
    } elseif {[info exists errorInfo]} {
        set info $errorInfo
    } else {
        set info {}
    }
    if {[llength [info commands ::bgerror]]
            && [namespace origin ::bgerror] ne "::tk::dialog::error::bgerror"
            && ![catch {bgerror $err}]} {
        exit 1
    }
    if {$info ne ""} {
        set err $info
    }
    if {[catch {Et_MessageBox Error $err}]} {
        catch {puts stderr $err}
    }
    exit 1
}
