/*
 * coldtext.ld -- linker script fragment of the Linux runtimes (GNU ld):
 * the code that starting a script does not run goes to an output
 * section of its own, .text.cold, after .text.
 *
 * The kernel maps a program's pages around every page it touches (whole
 * blocks of the page cache at a time), so how much of the executable
 * becomes resident depends on how much of it lies near anything that
 * runs. Without this fragment the code of the wrapping tool, Windows
 * resources, extraction and the parts of Tcl and zlib that a start-up
 * never reaches (regular expressions, the assembler, pipes, sockets,
 * bignums, deflate ...) lay among the code every start runs, and the
 * whole text became resident. Together here they stay out of memory
 * until an application uses them.
 *
 * The section begins with the code a GUI start runs and a console start
 * does not (regular expressions, inflate), next to the code both run;
 * Tk's widgets that a start creates none of come last but one.
 *
 * Only each object's own functions move (.text, .text.unlikely); the
 * inline functions it shares with others (.text._Z...) stay with the
 * code that runs. The objects are named as the static libraries hold
 * them; a name that is not linked matches nothing. Moving code changes
 * where it lies, never what it does.
 */
SECTIONS
{
  .text.cold :
  {
    /* Tcl and zlib code that a GUI start runs, a console one not. */
    *libtcl8.6.a:regcomp.o(.text .text.unlikely)
    *libtcl8.6.a:regexec.o(.text .text.unlikely)
    *libtcl8.6.a:tclDisassemble.o(.text .text.unlikely)
    *libtcl8.6.a:tclGet.o(.text .text.unlikely)
    *libtcl8.6.a:tclLoad.o(.text .text.unlikely)
    *libtcl8.6.a:tclPosixStr.o(.text .text.unlikely)
    *libtcl8.6.a:tclRegexp.o(.text .text.unlikely)
    *libtcl8.6.a:tclStubLib.o(.text .text.unlikely)
    *libtcl8.6.a:tclUnixTime.o(.text .text.unlikely)
    *libz.a:adler32.o(.text .text.unlikely)
    *libz.a:crc32.o(.text .text.unlikely)
    *libz.a:inflate.o(.text .text.unlikely)
    *libz.a:inftrees.o(.text .text.unlikely)
    /* The wrapping tool, --list/--extract/--verify, Windows resources,
       the shell commands, loading extensions. */
    *libstowcask_core.a:scan.cpp.o(.text .text.unlikely)
    *libstowcask_core.a:fileset.cpp.o(.text .text.unlikely)
    *libstowcask_core.a:archivecmd.cpp.o(.text .text.unlikely)
    *libstowcask_core.a:extract.cpp.o(.text .text.unlikely)
    *libstowcask_core.a:extract_unix.cpp.o(.text .text.unlikely)
    *libstowcask_core.a:listfile.cpp.o(.text .text.unlikely)
    *libstowcask_core.a:peresources.cpp.o(.text .text.unlikely)
    *libstowcask_core.a:slurp.cpp.o(.text .text.unlikely)
    *libstowcask_core.a:cleanup_unix.cpp.o(.text .text.unlikely)
    *libstowcask_core.a:rsrc.cpp.o(.text .text.unlikely)
    *libstowcask_core.a:content.cpp.o(.text .text.unlikely)
    *libstowcask_core.a:manifest.cpp.o(.text .text.unlikely)
    *libstowcask_core.a:extractplan.cpp.o(.text .text.unlikely)
    *libstowcask_core.a:sha256.cpp.o(.text .text.unlikely)
    *libstowcask_core.a:shell_unix.cpp.o(.text .text.unlikely)
    *libstowcask_core.a:shell_cmds.cpp.o(.text .text.unlikely)
    *libstowcask_core.a:load_unix.cpp.o(.text .text.unlikely)
    *libstowcask_core.a:load.cpp.o(.text .text.unlikely)
    /* Tcl: the assembler, reflected and transformed channels, pipes,
       sockets, file copying, scan, dates, history, panics, the object
       system's method calls, bignums. */
    *libtcl8.6.a:bn_mp_add_d.o(.text .text.unlikely)
    *libtcl8.6.a:bn_mp_and.o(.text .text.unlikely)
    *libtcl8.6.a:bn_mp_div.o(.text .text.unlikely)
    *libtcl8.6.a:bn_mp_div_2d.o(.text .text.unlikely)
    *libtcl8.6.a:bn_mp_div_d.o(.text .text.unlikely)
    *libtcl8.6.a:bn_mp_init_multi.o(.text .text.unlikely)
    *libtcl8.6.a:bn_mp_or.o(.text .text.unlikely)
    *libtcl8.6.a:bn_mp_sqrt.o(.text .text.unlikely)
    *libtcl8.6.a:bn_mp_sub_d.o(.text .text.unlikely)
    *libtcl8.6.a:bn_mp_to_radix.o(.text .text.unlikely)
    *libtcl8.6.a:bn_mp_xor.o(.text .text.unlikely)
    *libtcl8.6.a:bn_s_mp_add.o(.text .text.unlikely)
    *libtcl8.6.a:bn_s_mp_balance_mul.o(.text .text.unlikely)
    *libtcl8.6.a:bn_s_mp_karatsuba_mul.o(.text .text.unlikely)
    *libtcl8.6.a:bn_s_mp_karatsuba_sqr.o(.text .text.unlikely)
    *libtcl8.6.a:bn_s_mp_mul_digs.o(.text .text.unlikely)
    *libtcl8.6.a:bn_s_mp_mul_digs_fast.o(.text .text.unlikely)
    *libtcl8.6.a:bn_s_mp_sqr.o(.text .text.unlikely)
    *libtcl8.6.a:bn_s_mp_toom_mul.o(.text .text.unlikely)
    *libtcl8.6.a:bn_s_mp_toom_sqr.o(.text .text.unlikely)
    *libtcl8.6.a:regerror.o(.text .text.unlikely)
    *libtcl8.6.a:tclAssembly.o(.text .text.unlikely)
    *libtcl8.6.a:tclDate.o(.text .text.unlikely)
    *libtcl8.6.a:tclFCmd.o(.text .text.unlikely)
    *libtcl8.6.a:tclHistory.o(.text .text.unlikely)
    *libtcl8.6.a:tclIOGT.o(.text .text.unlikely)
    *libtcl8.6.a:tclIORTrans.o(.text .text.unlikely)
    *libtcl8.6.a:tclIOSock.o(.text .text.unlikely)
    *libtcl8.6.a:tclLoadDl.o(.text .text.unlikely)
    *libtcl8.6.a:tclOOBasic.o(.text .text.unlikely)
    *libtcl8.6.a:tclOOCall.o(.text .text.unlikely)
    *libtcl8.6.a:tclPanic.o(.text .text.unlikely)
    *libtcl8.6.a:tclPipe.o(.text .text.unlikely)
    *libtcl8.6.a:tclScan.o(.text .text.unlikely)
    *libtcl8.6.a:tclTomMathStubLib.o(.text .text.unlikely)
    *libtcl8.6.a:tclUnixEvent.o(.text .text.unlikely)
    /* zlib: deflate and the gzip files. */
    *libz.a:compress.o(.text .text.unlikely)
    *libz.a:deflate.o(.text .text.unlikely)
    *libz.a:gzlib.o(.text .text.unlikely)
    *libz.a:gzread.o(.text .text.unlikely)
    *libz.a:gzwrite.o(.text .text.unlikely)
    *libz.a:infback.o(.text .text.unlikely)
    *libz.a:inffast.o(.text .text.unlikely)
    *libz.a:trees.o(.text .text.unlikely)
    *libz.a:uncompr.o(.text .text.unlikely)
    /* Tk (the GUI runtime): text, canvas, entry, listbox, menus, scales,
       scroll bars, images, the console, clipboard, busy windows. */
    *libtk8.6.a:tkArgv.o(.text .text.unlikely)
    *libtk8.6.a:tkBusy.o(.text .text.unlikely)
    *libtk8.6.a:tkCanvArc.o(.text .text.unlikely)
    *libtk8.6.a:tkCanvBmap.o(.text .text.unlikely)
    *libtk8.6.a:tkCanvLine.o(.text .text.unlikely)
    *libtk8.6.a:tkCanvPoly.o(.text .text.unlikely)
    *libtk8.6.a:tkCanvPs.o(.text .text.unlikely)
    *libtk8.6.a:tkCanvText.o(.text .text.unlikely)
    *libtk8.6.a:tkCanvUtil.o(.text .text.unlikely)
    *libtk8.6.a:tkCanvWind.o(.text .text.unlikely)
    *libtk8.6.a:tkCanvas.o(.text .text.unlikely)
    *libtk8.6.a:tkClipboard.o(.text .text.unlikely)
    *libtk8.6.a:tkConsole.o(.text .text.unlikely)
    *libtk8.6.a:tkCursor.o(.text .text.unlikely)
    *libtk8.6.a:tkEntry.o(.text .text.unlikely)
    *libtk8.6.a:tkImgBmap.o(.text .text.unlikely)
    *libtk8.6.a:tkImgGIF.o(.text .text.unlikely)
    *libtk8.6.a:tkImgPhInstance.o(.text .text.unlikely)
    *libtk8.6.a:tkListbox.o(.text .text.unlikely)
    *libtk8.6.a:tkMenu.o(.text .text.unlikely)
    *libtk8.6.a:tkMenuDraw.o(.text .text.unlikely)
    *libtk8.6.a:tkMenubutton.o(.text .text.unlikely)
    *libtk8.6.a:tkMessage.o(.text .text.unlikely)
    *libtk8.6.a:tkRectOval.o(.text .text.unlikely)
    *libtk8.6.a:tkScale.o(.text .text.unlikely)
    *libtk8.6.a:tkScrollbar.o(.text .text.unlikely)
    *libtk8.6.a:tkStubLib.o(.text .text.unlikely)
    *libtk8.6.a:tkText.o(.text .text.unlikely)
    *libtk8.6.a:tkTextBTree.o(.text .text.unlikely)
    *libtk8.6.a:tkTextDisp.o(.text .text.unlikely)
    *libtk8.6.a:tkTextImage.o(.text .text.unlikely)
    *libtk8.6.a:tkTextIndex.o(.text .text.unlikely)
    *libtk8.6.a:tkTextMark.o(.text .text.unlikely)
    *libtk8.6.a:tkTextTag.o(.text .text.unlikely)
    *libtk8.6.a:tkTextWind.o(.text .text.unlikely)
    *libtk8.6.a:tkTrig.o(.text .text.unlikely)
    *libtk8.6.a:tkUndo.o(.text .text.unlikely)
    *libtk8.6.a:tkUnixCursor.o(.text .text.unlikely)
    *libtk8.6.a:tkUnixFocus.o(.text .text.unlikely)
    *libtk8.6.a:tkUnixMenubu.o(.text .text.unlikely)
    *libtk8.6.a:tkUnixScale.o(.text .text.unlikely)
    *libtk8.6.a:tkUnixScrlbr.o(.text .text.unlikely)
    *libtk8.6.a:tkVisual.o(.text .text.unlikely)
    *libtk8.6.a:ttkBlink.o(.text .text.unlikely)
    *libtk8.6.a:ttkManager.o(.text .text.unlikely)
    *libtk8.6.a:ttkScroll.o(.text .text.unlikely)
    *libtk8.6.a:ttkSquare.o(.text .text.unlikely)
    *libtk8.6.a:ttkStubLib.o(.text .text.unlikely)
    *libtk8.6.a:ttkTagSet.o(.text .text.unlikely)
    *libtk8.6.a:ttkTrace.o(.text .text.unlikely)
    *libtk8.6.a:ttkTrack.o(.text .text.unlikely)
    /* The C++ runtime's demangler, for a message at an uncaught exception. */
    *libstdc++.a:cp-demangle.o(.text .text.unlikely)
  }
}
INSERT AFTER .text;
